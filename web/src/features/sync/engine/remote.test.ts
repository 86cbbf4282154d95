import { describe, expect, it, vi } from 'vitest'
import type { EntryId } from '@vantory/types'
import type { SyncRemote } from './host'
import { fetchRemoteTree } from './remote'

/** A cloud whose listings are given by folder id ("root" for the drive's root). */
function cloudOf(listings: Record<string, unknown>): SyncRemote {
  let calls = 0
  const unused = () => Promise.reject(new Error('not listed'))
  return {
    async listFolder(folderId) {
      // A walk that does not end fails here rather than at the test's time-out.
      if (++calls > 100) throw new Error('The walk went on without end')
      return listings[folderId === null ? 'root' : String(folderId)] ?? { folders: [], files: [] }
    },
    createFolder: unused,
    move: unused,
    remove: unused,
    upload: unused,
    download: unused,
  }
}

const folder = (id: number, name: string) => ({ id, name, type: 'folder' })
const file = (id: number, name: string) => ({ id, name, type: 'txt', size: 1 })
const split = (folders: unknown[], files: unknown[] = []) => ({ folders, files })

describe('the cloud walk', () => {
  it.each([
    {
      tree: 'a folder that holds itself',
      listings: { root: split([folder(1, 'A')]), 1: split([folder(1, 'A')], [file(9, 'f.txt')]) },
      items: ['A', 'A/f.txt'],
      incomplete: ['A'],
    },
    {
      tree: 'two folders that hold each other',
      listings: {
        root: split([folder(1, 'A')]),
        1: split([folder(2, 'B')]),
        2: split([folder(1, 'A')], [file(9, 'f.txt')]),
      },
      items: ['A', 'A/B', 'A/B/f.txt'],
      incomplete: ['A/B'],
    },
    {
      tree: 'a folder shown twice in one listing',
      listings: { root: split([folder(1, 'A'), folder(1, 'Again')]) },
      items: ['A'],
      incomplete: [''],
    },
    {
      tree: 'a folder shown below a sibling too',
      listings: { root: split([folder(1, 'A'), folder(2, 'B')]), 1: split([folder(2, 'B')]) },
      items: ['A', 'B'],
      incomplete: ['A'],
    },
    {
      tree: 'a start folder that holds itself',
      start: 1,
      listings: { 1: split([folder(1, 'Self')], [file(9, 'f.txt')]) },
      items: ['f.txt'],
      incomplete: [''],
    },
    {
      tree: 'a flat listing whose folder has counts and no type',
      listings: {
        root: { data: [{ id: 1, name: 'A', files_count: 1, folders_count: 0 }] },
        1: { data: [file(9, 'f.txt')] },
      },
      items: ['A', 'A/f.txt'],
      incomplete: [],
    },
    // Near misses: names met again, each under an id of its own.
    {
      tree: 'a folder holding one of its own name',
      listings: {
        root: split([folder(1, 'A')]),
        1: split([folder(2, 'A')]),
        2: split([], [file(9, 'g.txt')]),
      },
      items: ['A', 'A/A', 'A/A/g.txt'],
      incomplete: [],
    },
    {
      tree: 'two folders each holding a folder of one name',
      listings: {
        root: split([folder(1, 'A'), folder(2, 'B')]),
        1: split([folder(3, 'Sub')]),
        2: split([folder(4, 'Sub')]),
      },
      items: ['A', 'A/Sub', 'B', 'B/Sub'],
      incomplete: [],
    },
  ])('$tree', async ({ listings, start, items, incomplete }) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const view = await fetchRemoteTree(cloudOf(listings), {
      startId: (start ?? null) as EntryId | null,
      patterns: [],
      failureText: 'listing failed for ',
    })
    expect(view.items.map((item) => item.relPath)).toEqual(items)
    expect(view.incomplete).toEqual(incomplete)
    // Each listing taken as incomplete says why.
    expect(warn).toHaveBeenCalledTimes(incomplete.length)
  })
})
