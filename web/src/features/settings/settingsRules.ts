// The settings dialog's rules that do not need a view: the folder overlap, names taken from
// paths, the safety brake's lower bound, and the drive's root folders that selective sync reads.
import type { DriveEntry, EntryId } from '@vantory/types'
import { apiClient, apiEndpoints } from '@/api'
import { listWholeFolder, type FolderPages } from '@/api/listings'
import { shallowRef, ref } from 'vue'

export type SettingsTab = 'downloads' | 'sync' | 'transfers' | 'system'
export const SETTINGS_TABS: readonly SettingsTab[] = ['downloads', 'sync', 'transfers', 'system']
export const isSettingsTab = (value: unknown): value is SettingsTab =>
  SETTINGS_TABS.includes(value as SettingsTab)

export const SPEED_LIMITS_KBPS = [0, 5000, 10000, 25000] as const
export const MIN_BRAKE_THRESHOLD = 3
export const MAX_BRAKE_INPUT = 100

const trimmedFolder = (path: string | null | undefined) =>
  (path ?? '').trim().replace(/[/\\]+$/, '')

/** The sync folder and the download folder are the same folder (compared as written). */
export function foldersOverlap(syncRoot: string | null, downloadPath: string | null): boolean {
  const a = trimmedFolder(syncRoot)
  const b = trimmedFolder(downloadPath)
  return a !== '' && b !== '' && a === b
}

/** A path's last name, split at "/" and "\"; null for a path of separators only. */
export function lastNameSegment(path: string): string | null {
  const parts = path
    .replace(/[/\\]+$/, '')
    .split(/[/\\]/)
    .filter(Boolean)
  return parts.length ? parts[parts.length - 1]! : null
}

/** The brake's threshold from the typed text: at least 3, and 3 for an empty box. */
export function brakeThreshold(typed: string | number): number {
  const n = Math.floor(Number(typed))
  return Number.isFinite(n) && String(typed).trim() !== ''
    ? Math.max(MIN_BRAKE_THRESHOLD, n)
    : MIN_BRAKE_THRESHOLD
}

export const itemsCountOf = (folder: DriveEntry) =>
  (Number(folder.files_count) || 0) + (Number(folder.folders_count) || 0)

export const sameFolderId = (a: EntryId | null | undefined, b: EntryId | null | undefined) =>
  a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b)

// ---- The drive's root folders

/**
 * The folders at the top of the drive, every page, as the sync engine lists them when it reads
 * the selection: whatever folder the browser shows, these are the folders selective sync means.
 */
export const rootFolders = shallowRef<DriveEntry[]>([])
export const rootFoldersLoaded = ref(false)
let loading: Promise<void> | null = null

const rootListing: FolderPages = {
  async listFolder(folderId, page) {
    const params: Record<string, unknown> = { page }
    if (folderId !== null) params.parent_id = folderId
    return (await apiClient.get(apiEndpoints.DRIVE.ENTRIES, { params })).data
  },
}

/** The folders inside a cloud folder, every page; throws when a page fails. */
export async function subFoldersOf(folderId: EntryId): Promise<DriveEntry[]> {
  return (await listWholeFolder(rootListing, folderId)).folders
}

/** Loads the root folders again; a failure keeps the last list. */
export function loadRootFolders(): Promise<void> {
  loading ??= (async () => {
    try {
      const { folders } = await listWholeFolder(rootListing, null)
      rootFolders.value = folders
      rootFoldersLoaded.value = true
    } catch (error) {
      console.warn('[Settings] The root folders were not listed:', error)
    } finally {
      loading = null
    }
  })()
  return loading
}
