// How entries read in cards and rows: labels of special folders, item counts, kinds, dates.
import {
  shownName,
  isCameraUploadsFolder,
  isDownloadsFolder,
  isScreenshotsFolder,
} from '@vantory/capabilities'
import type { DriveEntry } from '@vantory/types'
import { translate } from '@/locales/i18n'

export type FolderKind = 'camera' | 'downloads' | 'screenshots' | 'plain'

export function folderKind(folder: DriveEntry, parent?: DriveEntry | null): FolderKind {
  if (isCameraUploadsFolder(folder)) return 'camera'
  if (isDownloadsFolder(folder)) return 'downloads'
  if (
    isScreenshotsFolder(folder) &&
    (folder.folder_type === 'screenshots' || isCameraUploadsFolder(parent))
  )
    return 'screenshots'
  return 'plain'
}

export function folderLabel(folder: DriveEntry): string {
  if (isCameraUploadsFolder(folder)) return translate('nav.camera_uploads')
  if (isDownloadsFolder(folder)) return translate('nav.remote_downloads')
  return shownName(folder.name ?? '')
}

/** The count of a folder's contents, when the service gave any. */
export function itemCount(folder: DriveEntry): number | null {
  if (folder.items_count !== null && folder.items_count !== undefined)
    return Number(folder.items_count)
  const files = folder.files_count
  const folders = folder.folders_count
  if ((files === null || files === undefined) && (folders === null || folders === undefined))
    return null
  return (Number(files) || 0) + (Number(folders) || 0)
}

/** The card's sub-label: "3 items", else "Folder". */
export function folderSubLabel(folder: DriveEntry): string {
  const count = itemCount(folder)
  return count === null
    ? translate('drive.folder_label')
    : translate('settings.sync_tab.items_count', { count })
}

/** The list row's count: English on purpose, "—" when unknown. */
export function rowItemText(folder: DriveEntry): string {
  const count = itemCount(folder)
  if (count === null) return '—'
  return `${count} ${count === 1 ? 'item' : 'items'}`
}

// One formatter for every card: making one per call costs a new ICU formatter each time.
let dayFormat: Intl.DateTimeFormat | undefined

export function shortDate(value?: string | null): string {
  if (!value) return ''
  const date = new Date(value)
  if (Number.isNaN(date.getTime())) return ''
  dayFormat ??= new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric' })
  return dayFormat.format(date)
}

export const folderTone: Record<FolderKind, string> = {
  camera: 'text-amber-400 bg-amber-400/10',
  downloads: 'text-emerald-400 bg-emerald-400/10',
  screenshots: 'text-violet-400 bg-violet-400/10',
  plain: 'text-sky-400 bg-sky-400/10',
}
