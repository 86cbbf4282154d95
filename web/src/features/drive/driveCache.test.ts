import { beforeEach, describe, expect, it } from 'vitest'
import {
  CACHED_FAVORITES_KEY,
  CACHED_ROOT_KEY,
  CACHED_TREE_KEY,
  FAVORITE_IDS_KEY,
} from '@/shared/persisted'
import {
  loadCachedFavorites,
  loadCachedRootEntries,
  loadCachedTree,
  loadFavoriteIds,
} from './driveCache'

beforeEach(() => localStorage.clear())

describe('cache loaders', () => {
  it('give their defaults for invalid JSON', () => {
    for (const key of [CACHED_TREE_KEY, CACHED_ROOT_KEY, CACHED_FAVORITES_KEY, FAVORITE_IDS_KEY]) {
      localStorage.setItem(key, '{not json')
    }
    expect(loadCachedTree()).toHaveLength(1)
    expect(loadCachedTree()[0]!.id).toBeUndefined()
    expect(loadCachedRootEntries()).toEqual({ folders: [], files: [] })
    expect(loadCachedFavorites()).toEqual({ folders: [], files: [] })
    expect(loadFavoriteIds().size).toBe(0)
  })

  it('show a cached root listing without the downloads and camera-uploads folders', () => {
    localStorage.setItem(
      CACHED_ROOT_KEY,
      JSON.stringify({
        folders: [
          { id: 1, type: 'folder', folder_type: 'downloads', name: 'Web Imports' },
          { id: 2, type: 'folder', name: 'Camera Uploads' },
          { id: 3, type: 'folder', name: 'Docs' },
        ],
        files: [],
        currentFolder: { id: null, name: 'My Drive' },
      }),
    )
    expect(loadCachedRootEntries().folders.map((f) => f.id)).toEqual([3])
  })
})
