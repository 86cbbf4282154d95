import { describe, expect, it } from 'vitest'
import { folderRecordOf, isRemoteFolder, normalizeListing } from './listings'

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

  it('splits a flat listing by the folder rule: by type, else by counts alone', () => {
    const listing = normalizeListing({
      data: [
        { id: 1, name: 'Typed', type: 'folder' },
        { id: 2, name: 'Counted', files_count: 3, folders_count: 0 },
        { id: 3, name: 'notes.txt', files_count: 3, extension: 'txt', size: 4 },
        { id: 4, name: 'a.txt', type: 'txt', size: 1 },
      ],
    })
    expect(listing.folders.map((f) => [f.id, f.type])).toEqual([
      [1, 'folder'],
      [2, 'folder'],
    ])
    expect(listing.files.map((f) => f.id)).toEqual([3, 4])
  })

  it('gives an empty listing for nothing', () => {
    expect(normalizeListing(null)).toEqual({ folders: [], files: [] })
  })
})

describe('cloud entry kinds', () => {
  it.each([
    [{ type: 'folder' }, true],
    [{ type: 'folder', size: 10 }, true],
    [{ files_count: 2 }, true],
    [{ folders_count: 0 }, true],
    [{ files_count: 1, folders_count: 1, size: 0 }, true],
    [{ files_count: 2, type: null, extension: '', size: null }, true],
    // Each a fact away from a folder by its counts.
    [{ files_count: 2, extension: 'txt' }, false],
    [{ folders_count: 0, size: 10 }, false],
    [{ files_count: '2', size: '10' }, false],
    [{ files_count: 2, type: 'txt' }, false],
    [{ files_count: null, folders_count: null }, false],
    [{ type: 'txt', size: 0 }, false],
    [{ name: 'README', size: 0 }, false],
  ])('%j is a folder: %s', (entry, folder) => {
    expect(isRemoteFolder(entry)).toBe(folder)
  })
})

describe('created folder answers', () => {
  const made = { id: 7, name: 'Made', updated_at: 'T' }
  it.each([
    ['under data', { data: made }],
    ['under folder', { folder: made }],
    ['as the answer itself', made],
    ['under data before folder', { data: made, folder: { id: 8, name: 'Other' } }],
    ['as the answer itself, whose folder is no record', { ...made, folder: 'Other' }],
  ])('reads the folder %s', (_form, answer) => {
    expect(folderRecordOf(answer, 3)).toMatchObject({
      id: 7,
      name: 'Made',
      type: 'folder',
      parent_id: 3,
      updated_at: 'T',
    })
  })
})
