import type { DriveEntry } from '@vantory/types'
import { describe, expect, it } from 'vitest'
import {
  nextSort,
  recentComparator,
  sortFiles,
  sortFolders,
  storedSortDirection,
  storedSortKey,
  type SortDirection,
  type SortKey,
} from './sorting'

const names = (list: DriveEntry[]) => list.map((e) => e.name)
const files = (...entries: Partial<DriveEntry>[]) =>
  entries.map((e, i) => ({ id: i + 1, type: 'file', ...e }) as DriveEntry)

describe('stored sort keys', () => {
  it.each([
    ['size', 'size'],
    ['created_at', 'created_at'],
    ['date', 'date'],
    ['bogus', 'name'],
    ['', 'name'],
    [null, 'name'],
  ])('the key %j reads as %j', (stored, expected) => {
    expect(storedSortKey(stored)).toBe(expected)
  })
  it.each([
    ['desc', 'desc'],
    ['asc', 'asc'],
    ['DESC', 'asc'],
    [null, 'asc'],
  ])('the direction %j reads as %j', (stored, expected) => {
    expect(storedSortDirection(stored)).toBe(expected)
  })
})

describe('choosing a sort', () => {
  it.each<[SortKey, SortDirection, SortKey, SortKey, SortDirection]>([
    ['name', 'asc', 'name', 'name', 'desc'],
    ['created_at', 'desc', 'date', 'created_at', 'asc'],
    ['date', 'asc', 'created_at', 'date', 'desc'],
    ['name', 'asc', 'size', 'size', 'desc'],
    ['name', 'desc', 'updated_at', 'updated_at', 'desc'],
    ['size', 'desc', 'date', 'date', 'desc'],
    ['size', 'desc', 'type', 'type', 'asc'],
    ['size', 'asc', 'extension', 'extension', 'asc'],
  ])('from %s %s, picking %s gives %s %s', (key, direction, chosen, newKey, newDirection) => {
    expect(nextSort({ key, direction }, chosen)).toEqual({ key: newKey, direction: newDirection })
  })
})

describe('sorting by name', () => {
  it.each<[string[], SortDirection, string[]]>([
    [['file10', 'file2', 'file1'], 'asc', ['file1', 'file2', 'file10']],
    [['file10', 'file2', 'file1'], 'desc', ['file10', 'file2', 'file1']],
    [['beta', 'Alpha', 'ÉCOLE', 'delta'], 'asc', ['Alpha', 'beta', 'delta', 'ÉCOLE']],
    [['résumé', 'Resume', 'resumes'], 'asc', ['résumé', 'Resume', 'resumes']],
  ])('%j %s gives %j', (given, direction, expected) => {
    expect(names(sortFiles(files(...given.map((name) => ({ name }))), 'name', direction))).toEqual(
      expected,
    )
  })
})

describe('sorting folders by size', () => {
  const folders = [
    { id: 1, name: 'none', type: 'folder' },
    { id: 2, name: 'five items', type: 'folder', items_count: 5 },
    { id: 3, name: 'zero size', type: 'folder', size: 0 },
    { id: 4, name: 'big', type: 'folder', size: 900 },
    { id: 5, name: 'files only', type: 'folder', files_count: 2 },
  ] as DriveEntry[]
  it.each<[SortDirection, string[]]>([
    ['asc', ['none', 'zero size', 'files only', 'five items', 'big']],
    ['desc', ['big', 'five items', 'files only', 'zero size', 'none']],
  ])('%s', (direction, expected) => {
    expect(names(sortFolders(folders, 'size', direction))).toEqual(expected)
  })
  it('puts a folder of size 0 before one without size but with 5 items', () => {
    const order = names(sortFolders(folders.slice(1, 3), 'size', 'asc'))
    expect(order).toEqual(['zero size', 'five items'])
  })
})

describe('sorting files', () => {
  it.each<[SortKey, SortDirection, Partial<DriveEntry>[], string[]]>([
    [
      'size',
      'desc',
      [{ name: 'b', size: 10 }, { name: 'a', size: 10 }, { name: 'c' }, { name: 'd', size: 99 }],
      ['d', 'b', 'a', 'c'],
    ],
    [
      'extension',
      'asc',
      [{ name: 'x.TXT' }, { name: 'y', extension: 'Pdf' }, { name: 'noext' }, { name: 'a.txt' }],
      ['noext', 'y', 'a.txt', 'x.TXT'],
    ],
    [
      'type',
      'asc',
      [
        { name: 'p', type: undefined, mime: 'text/plain', extension: 'txt' },
        { name: 'q', type: undefined, mime: 'image/png', extension: 'png' },
        { name: 'r', type: undefined, mime: 'image/png', extension: 'gif' },
      ],
      ['r', 'q', 'p'],
    ],
    [
      'date',
      'desc',
      [
        { name: 'old', created_at: '2024-01-01' },
        { name: 'new', created_at: '2025-01-01' },
        { name: 'updated only', updated_at: '2024-06-01' },
      ],
      ['new', 'updated only', 'old'],
    ],
    [
      'updated_at',
      'asc',
      [
        { name: 'b', updated_at: '2025-02-01' },
        { name: 'none' },
        { name: 'a', updated_at: '2025-01-01' },
      ],
      ['none', 'a', 'b'],
    ],
  ])('by %s %s', (key, direction, given, expected) => {
    expect(names(sortFiles(files(...given), key, direction))).toEqual(expected)
  })

  it('orders recent files newest first, then the larger id first', () => {
    const list = files(
      { id: 3, name: 'a', created_at: '2025-01-01' },
      { id: 9, name: 'b', created_at: '2025-01-01' },
      { id: 1, name: 'c', created_at: '2025-03-01' },
    )
    expect(names([...list].sort(recentComparator))).toEqual(['c', 'b', 'a'])
  })
})
