import type { DriveEntry } from '@vantory/types'
import { describe, expect, it } from 'vitest'
import {
  accountCapacity,
  categoryOf,
  largeFiles,
  LARGE_FILE_BYTES,
  storageBreakdown,
  type StorageCategory,
} from './storageBreakdown'

describe('the kind a file counts as', () => {
  it.each<[string, DriveEntry, StorageCategory]>([
    ['a video type', { name: 'x', type: 'video' }, 'videos'],
    ['a video MIME type', { name: 'clip', mime: 'video/x-matroska' }, 'videos'],
    ['a 3gp extension', { name: 'CLIP.3GP' }, 'videos'],
    ['an image type', { name: 'x', type: 'image' }, 'photos'],
    ['a HEIC photo by its extension field', { name: 'IMG', extension: 'HEIC' }, 'photos'],
    ['ogg, which counts as audio here', { name: 'song.ogg' }, 'audio'],
    ['an audio MIME type', { name: 'x', mime: 'audio/mpeg' }, 'audio'],
    ['a pdf type', { name: 'x', type: 'pdf' }, 'documents'],
    ['a PDF MIME type', { name: 'scan', mime: 'application/pdf' }, 'documents'],
    ['a spreadsheet', { name: 'Budget 2026.xlsx' }, 'documents'],
    ['an archive', { name: 'backup.tar.gz' }, 'archives'],
    ['source code', { name: 'main.rs' }, 'code_other'],
    ['a code type', { name: 'x', type: 'code' }, 'code_other'],
    ['no extension at all', { name: 'README' }, 'code_other'],
    [
      'the first matching kind (video type before an image extension)',
      { name: 'a.png', type: 'video' },
      'videos',
    ],
  ])('%s', (_, file, category) => {
    expect(categoryOf(file)).toBe(category)
  })
})

describe('the breakdown of a listing', () => {
  it('sums sizes per kind and rounds each share of all bytes', () => {
    const { categories, totalBytes } = storageBreakdown([
      { name: 'a.mp4', size: 600 },
      { name: 'b.jpg', size: 300 },
      { name: 'c.txt', size: 100 },
      { name: 'd.zip' },
    ])
    expect(totalBytes).toBe(1000)
    expect(categories.map((c) => [c.category, c.bytes, c.percent])).toEqual([
      ['videos', 600, 60],
      ['photos', 300, 30],
      ['audio', 0, 0],
      ['documents', 100, 10],
      ['archives', 0, 0],
      ['code_other', 0, 0],
    ])
  })

  it('shows every kind at 0 % when the files have no size', () => {
    const { categories } = storageBreakdown([{ name: 'a.mp4' }, { name: 'b.txt', size: 0 }])
    expect(categories.every((c) => c.percent === 0)).toBe(true)
  })
})

describe('large files', () => {
  it('lists those of at least 50 MiB, largest first', () => {
    const files = [
      { id: 1, size: LARGE_FILE_BYTES - 1 },
      { id: 2, size: LARGE_FILE_BYTES },
      { id: 3, size: LARGE_FILE_BYTES * 3 },
      { id: 4 },
    ]
    expect(largeFiles(files).map((f) => f.id)).toEqual([3, 2])
  })
})

describe('the capacity line', () => {
  it.each([
    [{ used_storage: 1536, storage_limit: 10 * 1024 ** 3 }, '1.5 KB / 10 GB'],
    [{ used_storage: 2048 }, '2 KB / 1000 GB'],
    [null, '0 B / 1000 GB'],
  ])('%j reads %s', (user, text) => {
    expect(accountCapacity(user)).toBe(text)
  })
})
