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
  normalizeListing,
} from './listings'

beforeEach(() => localStorage.clear())

describe('normalizeListing', () => {
  it('turns the counts of a split folder into numbers and asks the favourite test', () => {
    const listing = normalizeListing(
      { folders: [{ id: 1, type: 'folder', files_count: '3', folders_count: null }], files: [] },
      (id) => String(id) === '1',
    )
    expect(listing.folders[0]).toEqual({
      id: 1,
      type: 'folder',
      files_count: 3,
      items_count: 3,
      is_favorite: true,
    })
  })

  it('reads split files: extension, thumbnail and preview fallbacks', () => {
    const [file] = normalizeListing({
      folders: [],
      files: [{ id: 2, name: 'a.JPG', mime: 'image/jpeg', url: 'u', stream_url: '' }],
    }).files
    expect(file).toMatchObject({
      extension: 'JPG',
      thumbnail_url: 'u',
      preview_url: 'u',
      is_favorite: false,
    })
    expect(file).not.toHaveProperty('stream_url')
  })

  it.each([
    ['entries.data', { entries: { data: [{ id: 3, name: 'n.txt', created_at: 'T' }] } }],
    ['a bare list', [{ id: 3, name: 'n.txt', created_at: 'T' }]],
    ['results', { results: [{ id: 3, name: 'n.txt', created_at: 'T' }] }],
  ])('reads flat files from %s, keeping created_at', (_shape, answer) => {
    expect(normalizeListing(answer).files).toEqual([
      expect.objectContaining({
        id: 3,
        name: 'n.txt',
        size: 0,
        extension: 'txt',
        created_at: 'T',
        has_thumbnail: false,
      }),
    ])
  })

  it('gives an empty listing for nothing', () => {
    expect(normalizeListing(null)).toEqual({ folders: [], files: [] })
  })
})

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
