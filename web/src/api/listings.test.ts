import { describe, expect, it } from 'vitest'
import { isRemoteFolder, normalizeListing } from './listings'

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

describe('cloud entry kinds', () => {
  it.each([
    [{ type: 'folder' }, true],
    [{ files_count: 2 }, true],
    [{ files_count: 2, extension: 'txt' }, false],
    [{ folders_count: 0, size: 10 }, false],
    [{ type: 'txt', size: 0 }, false],
  ])('%j is a folder: %s', (entry, folder) => {
    expect(isRemoteFolder(entry)).toBe(folder)
  })
})
