// The drive caches in local storage that the drive store starts from, before the first answer.
import { isCameraUploadsFolder, isDownloadsFolder } from '@vantory/capabilities'
import type { DriveEntry, DriveListing, FolderTreeNode } from '@vantory/types'
import { translate } from '@/locales/i18n'
import { isObject } from '@/shared/json'
import {
  CACHED_FAVORITES_KEY,
  CACHED_RECENT_KEY,
  CACHED_ROOT_KEY,
  CACHED_TREE_KEY,
  FAVORITE_IDS_KEY,
  readJson,
} from '@/shared/persisted'

const present = (value: unknown) => value !== undefined && value !== null
const entryList = (value: unknown) => (Array.isArray(value) ? (value as DriveEntry[]) : [])

export const rootTreeNode = (): FolderTreeNode => ({
  name: translate('nav.my_drive'),
  children: [],
})

export function loadCachedTree(): FolderTreeNode[] {
  const tree = readJson(CACHED_TREE_KEY)
  return Array.isArray(tree) ? (tree as FolderTreeNode[]) : [rootTreeNode()]
}

export function loadCachedRootEntries(): DriveListing {
  try {
    const cached = readJson(CACHED_ROOT_KEY)
    if (isObject(cached) && Array.isArray(cached.folders) && Array.isArray(cached.files)) {
      return {
        folders: (cached.folders as DriveEntry[]).filter(
          (f) => !isCameraUploadsFolder(f) && !isDownloadsFolder(f),
        ),
        files: cached.files as DriveEntry[],
        currentFolder: isObject(cached.currentFolder) ? (cached.currentFolder as DriveEntry) : null,
      }
    }
  } catch {
    // Entries of a shape the folder tests cannot read: the cache counts as absent.
  }
  return { folders: [], files: [] }
}

export function loadCachedFavorites(): { folders: DriveEntry[]; files: DriveEntry[] } {
  const cached = readJson(CACHED_FAVORITES_KEY)
  return isObject(cached)
    ? { folders: entryList(cached.folders), files: entryList(cached.files) }
    : { folders: [], files: [] }
}

export function loadCachedRecent(): { files: DriveEntry[] } {
  const cached = readJson(CACHED_RECENT_KEY)
  return { files: isObject(cached) ? entryList(cached.files) : [] }
}

export function loadFavoriteIds(): Set<string> {
  const ids = readJson(FAVORITE_IDS_KEY)
  return new Set(Array.isArray(ids) ? ids.filter(present).map(String) : [])
}
