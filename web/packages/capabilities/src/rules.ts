// What may be done with an entry: move, rename, delete, favourite (as move), upload into.
import type { CapabilityContext, DriveEntry, FolderCrumb } from '@vantory/types'
import { isDownloadsFolder, isSpecialFolder } from './folderKinds'

/** Views in which the root takes no uploads. */
export const uploadBlockedViews = [
  'recents',
  'recent',
  'favorites',
  'favorite',
  'shared',
  'shared-by-me',
  'trash',
  'recovery',
  'downloads',
  'camera-uploads',
  'camera_uploads',
  'search',
] as const

/** The drive store's shape, as far as the rules read it. */
export interface CapabilityStore {
  currentSection?: string | null
  currentFolder?: DriveEntry | null
  breadcrumbs?: readonly FolderCrumb[] | null
  selectedItems?: readonly DriveEntry[] | null
}

type Entry = DriveEntry | null | undefined

const vaulted = (entry: unknown) => !!entry && (entry as { is_vault?: unknown }).is_vault === true

const special = (entry: Entry, context: CapabilityContext) =>
  isSpecialFolder(entry, context.currentFolder, context.ancestors as DriveEntry[] | undefined)

const anySelectedSpecial = (context: CapabilityContext) =>
  (context.selectedEntries ?? []).some((selected) => special(selected, context))

export function isVaultContext(entry: Entry, context: CapabilityContext = {}): boolean {
  return (
    vaulted(entry) ||
    context.view === 'vault' ||
    vaulted(context.currentFolder) ||
    (context.ancestors ?? []).some(vaulted) ||
    (context.selectedEntries ?? []).some(vaulted)
  )
}

export function canMoveEntry(entry: Entry, context: CapabilityContext = {}): boolean {
  return !isVaultContext(entry, context) && !special(entry, context) && !anySelectedSpecial(context)
}

export function canRenameEntry(entry: Entry, context: CapabilityContext = {}): boolean {
  return !!entry && !special(entry, context) && entry.capabilities?.can_edit === true
}

export function canDeleteEntry(entry: Entry, context: CapabilityContext = {}): boolean {
  return (
    !!entry &&
    !special(entry, context) &&
    !anySelectedSpecial(context) &&
    entry.capabilities?.can_delete === true
  )
}

/** At the root the view alone decides; every other folder needs the service's `can_upload`. */
export function canUploadInto(target: Entry, context: CapabilityContext = {}): boolean {
  if (context.view === 'trash' || context.view === 'downloads') return false
  if (isDownloadsFolder(context.currentFolder)) return false
  const folder = target ?? context.currentFolder
  if (!folder || folder.id === null || folder.id === undefined) {
    return !(uploadBlockedViews as readonly string[]).includes(String(context.view ?? ''))
  }
  if (isDownloadsFolder(folder)) return false
  return folder.capabilities?.can_upload === true
}

export function toCapabilityContext(store?: CapabilityStore | null): CapabilityContext | undefined {
  if (!store) return undefined
  return {
    view: store.currentSection,
    currentFolder: store.currentFolder,
    ancestors: store.breadcrumbs,
    selectedEntries: store.selectedItems,
  }
}

const inStore = (entry: Entry, store?: CapabilityStore | null) =>
  isSpecialFolder(entry, store?.currentFolder, store?.breadcrumbs)

export function isInVault(entry: Entry, store?: CapabilityStore | null): boolean {
  return isVaultContext(entry, toCapabilityContext(store))
}

/**
 * Whether entries may move at all where the store is: outside the vault, with no special folder
 * selected. The same for every entry shown, so a view asks it once rather than once per entry.
 */
export function movesAllowedIn(store?: CapabilityStore | null): boolean {
  const context = toCapabilityContext(store) ?? {}
  return !isVaultContext(null, context) && !anySelectedSpecial(context)
}

/** `canMove` where `movesAllowedIn(store)` answered `allowed`. */
export function canMoveHere(entry: Entry, allowed: boolean, store?: CapabilityStore | null) {
  return allowed && !vaulted(entry) && !inStore(entry, store)
}

/** Also decides whether an entry can be made a favourite. */
export function canMove(entry: Entry, store?: CapabilityStore | null): boolean {
  return canMoveHere(entry, movesAllowedIn(store), store)
}

export function canRename(entry: Entry, store?: CapabilityStore | null): boolean {
  if (!entry || inStore(entry, store)) return false
  return canRenameEntry(entry, toCapabilityContext(store))
}

export function canDelete(entry: Entry, store?: CapabilityStore | null): boolean {
  if (!entry || inStore(entry, store)) return false
  return canDeleteEntry(entry, toCapabilityContext(store))
}

export function canUpload(target: Entry, store?: CapabilityStore | null): boolean {
  return canUploadInto(target, toCapabilityContext(store))
}
