// What this front end keeps in local storage across starts (shared by both windows), and the
// JSON reads and writes of it.
import { safeStorage } from '@/api'

/** The drive's folder tree, root listing, favourites and recent files, shown before an answer. */
export const CACHED_TREE_KEY = 'vantory_cached_tree'
export const CACHED_ROOT_KEY = 'vantory_cached_root_entries'
export const CACHED_FAVORITES_KEY = 'vantory_cached_favorite_entries'
export const CACHED_RECENT_KEY = 'vantory_cached_recent_entries'
/** The ids marked favourite, kept apart from the listings. */
export const FAVORITE_IDS_KEY = 'vantory_favorite_ids'

/** The drive's caches, dropped at sign-out with the session. */
export const DRIVE_CACHE_KEYS = [
  CACHED_TREE_KEY,
  CACHED_ROOT_KEY,
  CACHED_FAVORITES_KEY,
  CACHED_RECENT_KEY,
] as const

/** The stored JSON value; undefined when there is none or it does not parse. */
export function readJson(key: string): unknown {
  const text = safeStorage.getItem(key)
  if (!text) return undefined
  try {
    return JSON.parse(text)
  } catch {
    // Written by an older or broken build: read as absent, and replaced at the next write.
    return undefined
  }
}

/** Writes JSON; a value that cannot be serialised or stored stays in memory only. */
export function writeJson(key: string, value: unknown): void {
  let text: string
  try {
    text = JSON.stringify(value)
  } catch (error) {
    console.warn(`[Storage] ${key} not stored:`, error)
    return
  }
  safeStorage.setItem(key, text)
}

/** The answer to the upload collision prompt that the user asked to keep: "keep_both" or "skip". */
export const UPLOAD_COLLISION_KEY = 'vantory_upload_collision_behavior'

/** The sync manifest (settings and synced entries), compact JSON; written by the main window. */
export const SYNC_MANIFEST_KEY = 'vantory_sync_manifest_v1'
/** Where a stored manifest that could not be read is kept, the time it was found appended. */
export const SYNC_MANIFEST_UNREADABLE_KEY = 'vantory_sync_manifest_unreadable'

/** The drive browser's sort key and direction, grid or list, and whether its sidebar is collapsed. */
export const DRIVE_SORT_BY_KEY = 'vantory_drive_sort_by'
export const DRIVE_SORT_DIR_KEY = 'vantory_drive_sort_dir'
export const DRIVE_VIEW_MODE_KEY = 'vantory_drive_view_mode'
export const SIDEBAR_COLLAPSED_KEY = 'vantory_sidebar_collapsed'
