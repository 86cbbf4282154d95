// Where the drive browser is: the section, the folder shown and its trail, the shared filter.
import type { DriveEntry, EntryId, FolderCrumb } from '@vantory/types'
import { ref } from 'vue'
import { translate } from '@/locales/i18n'

export type DriveSection =
  'drive' | 'shared' | 'favorites' | 'recent' | 'trash' | 'vault' | 'requests'
export type SharedFilter = 'with_me' | 'by_me'
export type ListedSection = Exclude<DriveSection, 'requests'>
export type Id = EntryId | null | undefined

export const keyOf = (id: Id) => (id === null || id === undefined ? 'root' : String(id))
export const isRootFolder = (entry?: DriveEntry | null) =>
  !entry || entry.id === null || entry.id === undefined
export const driveRoot = (): DriveEntry => ({
  id: null,
  name: translate('nav.my_drive'),
  parent_id: null,
})
export const sharedRoot = (): DriveEntry => ({
  id: null,
  name: translate('nav.shared'),
  parent_id: null,
})
export const crumbOf = (entry: DriveEntry): FolderCrumb => ({
  id: entry.id ?? null,
  name: entry.name ?? '',
})

export function createNavigationState() {
  const currentSection = ref<DriveSection>('drive')
  const currentFolder = ref<DriveEntry>(driveRoot())
  const breadcrumbs = ref<FolderCrumb[]>([crumbOf(driveRoot())])
  const sharedFilter = ref<SharedFilter>('with_me')

  /** The root folder of the section shown: the shared root in "shared", else the drive's. */
  const sectionRoot = () => (currentSection.value === 'shared' ? sharedRoot() : driveRoot())
  const sectionCrumb = () => crumbOf(sectionRoot())

  return {
    currentSection,
    currentFolder,
    breadcrumbs,
    sharedFilter,
    sectionRoot,
    sectionCrumb,
    crumbOf,
  }
}

export type NavigationState = ReturnType<typeof createNavigationState>
