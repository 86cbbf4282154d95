import { describe, expect, it, vi } from 'vitest'
import { shownName } from '@vantory/capabilities'
import type { EntryId } from '@vantory/types'
import type { SyncRemote } from './host'
import { fetchRemoteTree, isSafeName } from './remote'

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
    rename: unused,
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

  it('says a folder whose listing, asked ahead, failed is incomplete, and leaves no failure unheard', async () => {
    const unheard: unknown[] = []
    const note = (reason: unknown) => unheard.push(reason)
    const node = (globalThis as unknown as { process: NodeJS.EventEmitter }).process
    node.on('unhandledRejection', note)
    try {
      const listings: Record<string, unknown> = {
        root: split([folder(1, 'A'), folder(2, 'B'), folder(3, 'C')]),
        3: split([], [file(9, 'c.txt')]),
      }
      const cloud = cloudOf(listings)
      const list = cloud.listFolder.bind(cloud)
      cloud.listFolder = async (id, page) => {
        if (id === 1 || id === 2) throw new Error(`listing ${String(id)} failed`)
        return list(id, page)
      }
      const view = await fetchRemoteTree(cloud, {
        startId: null,
        patterns: [],
        failureText: 'listing failed for ',
      })
      expect(view.items.map((item) => item.relPath)).toEqual(['A', 'B', 'C', 'C/c.txt'])
      expect(view.incomplete).toEqual(['A', 'B'])
      // A rejection nobody handles is reported once the current turn's work is done.
      await new Promise((resolve) => setTimeout(resolve, 0))
      expect(unheard).toEqual([])
    } finally {
      node.off('unhandledRejection', note)
    }
  })
})

describe('names synced as they are', () => {
  it.each(
    (
      [
        ['report.pdf', true],
        ['a:b', false],
        ['what?', false],
        ['tab\tname', false],
        ['..', false],
        ['trailing.', false],
        [' leading', false],
        // A bidirectional control would let the name show another extension than it has.
        ['invoice\u202Efdp.exe', false],
        ['a\u202Ab', false],
        ['a\u202Bb', false],
        ['a\u202Cb', false],
        ['a\u202Db', false],
        ['a\u2066b', false],
        ['a\u2067b', false],
        ['a\u2068b', false],
        ['a\u2069b', false],
        ['a\u200Eb', false],
        ['a\u200Fb', false],
        ['a\u061Cb', false],
        // Letters of right-to-left scripts and other non-ASCII letters are synced.
        ['שלום.txt', true],
        ['مرحبا.txt', true],
        ['Grüße 日本.txt', true],
      ] as const
    ).map(([name, safe]) => ({ name, safe, shown: shownName(name) })),
  )('$shown: $safe', ({ name, safe }) => {
    expect(isSafeName(name)).toBe(safe)
  })

  it('lists a cloud name that is not safe, for the planner to leave alone, and walks nothing below it', async () => {
    const listings = {
      root: split(
        [folder(1, 'Bills\u2067'), folder(2, 'Docs')],
        [file(8, 'invoice\u202Efdp.exe'), file(9, 'שלום.txt')],
      ),
      1: split([], [file(10, 'a.txt')]),
      2: split([], [file(11, 'a:b')]),
    }
    const view = await fetchRemoteTree(cloudOf(listings), {
      startId: null,
      patterns: [],
      failureText: 'listing failed for ',
    })
    expect(view.items.map((item) => item.relPath)).toEqual([
      'Bills\u2067',
      'Docs',
      'Docs/a:b',
      'invoice\u202Efdp.exe',
      'שלום.txt',
    ])
    expect(view.incomplete).toEqual([])
  })
})
