// The breadcrumb trail as shown: long trails keep the first crumb and the last two, the rest in a
// drop-down; special names read as their sidebar labels.
import { isCameraUploadsName, isWebImportsName } from '@vantory/capabilities'
import type { FolderCrumb } from '@vantory/types'
import { translate } from '@/locales/i18n'

export const MAX_SHOWN_CRUMBS = 4

export interface IndexedCrumb extends FolderCrumb {
  index: number
}

export interface CollapsedTrail {
  /** Crumbs shown before the "more" button (all of them when nothing is hidden). */
  head: IndexedCrumb[]
  /** Crumbs in the drop-down; empty when the trail is short enough. */
  hidden: IndexedCrumb[]
  /** Crumbs shown after the "more" button. */
  tail: IndexedCrumb[]
}

export function collapseTrail(crumbs: readonly FolderCrumb[]): CollapsedTrail {
  const indexed = crumbs.map((crumb, index) => ({ ...crumb, index }))
  if (indexed.length <= MAX_SHOWN_CRUMBS) return { head: indexed, hidden: [], tail: [] }
  return { head: indexed.slice(0, 1), hidden: indexed.slice(1, -2), tail: indexed.slice(-2) }
}

export function crumbLabel(crumb: FolderCrumb, index: number): string {
  const name = crumb.name ?? ''
  if (index === 0 && name === 'My Drive') return translate('drive.breadcrumbs_root')
  if (index === 0 && name === 'Shared') return translate('drive.breadcrumbs_shared')
  if (isWebImportsName(name)) return translate('nav.remote_downloads')
  if (isCameraUploadsName(name)) return translate('nav.camera_uploads')
  return name
}
