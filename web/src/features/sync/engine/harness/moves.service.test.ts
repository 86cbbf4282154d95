// Moves and renames that meet edits: a folder or file renamed here while its cloud side changed
// is applied as a move (the cloud ids kept, nothing trashed or sent again), and the edits follow
// it by the ordinary rules; a folder renamed on both sides keeps the cloud's name.
import { describe, expect, it } from 'vitest'
import type { EntryId } from '@vantory/types'
import { sha256Hex } from '@/testing/nodeFiles'
import { Harness } from './harness'
import { serviceForFile } from './fileService'
import type { OperationLog } from './nodeHost'

let h: Harness
const suite = serviceForFile(() => h)

const digest = (text: string) => sha256Hex(new TextEncoder().encode(text))

/** The cloud ids of A and what it holds, by path below it. */
type Ids = Record<string, EntryId | null>

async function inStep(): Promise<Ids> {
  h = await Harness.create(suite.service)
  h.writeLocal('A/f.txt', 'f v1')
  h.writeLocal('A/g.txt', 'g v1')
  h.writeLocal('A/Deep/d.txt', 'd v1')
  for (let i = 0; i < 6; i++) h.writeLocal(`spare${i}.txt`, `s${i}`)
  await h.pass()
  await h.expectInSync()
  const ids: Ids = {}
  for (const path of ['', '/f.txt', '/g.txt', '/Deep', '/Deep/d.txt']) {
    ids[path] = await h.cloudId(`A${path}`)
  }
  return ids
}

/** The files below `folder` on one side, without the spares. */
const filesIn = (tree: Record<string, string>) =>
  Object.fromEntries(Object.entries(tree).filter(([p, v]) => !p.startsWith('spare') && v !== 'dir'))

interface Row {
  row: string
  change: (h: Harness) => unknown
  /** The folder the files of A end in, on both sides. */
  folder: string
  /** The files there (by name below the folder) and their content. */
  files: Record<string, string>
  /** The ids of A kept there (`/g.txt`, …), none sent again. */
  kept: string[]
  /** What the trash holds after: only the versions the cloud edits replaced. */
  trash?: Record<string, string>
  check?: (h: Harness, log: OperationLog) => unknown
}

const v1 = { 'f.txt': 'f v1', 'g.txt': 'g v1', 'Deep/d.txt': 'd v1' }
const everyId = ['', '/f.txt', '/g.txt', '/Deep', '/Deep/d.txt']

const rows: Row[] = [
  {
    row: 'A renamed here to B while A/f was edited in the cloud: B holds the edit',
    change: async (h) => {
      h.renameLocal('A', 'B')
      await h.writeCloud('A/f.txt', 'f cloud edit')
    },
    folder: 'B',
    files: { ...v1, 'f.txt': 'f cloud edit' },
    kept: everyId,
    trash: { 'B/f.txt': digest('f v1') },
    check: (_h, log) => expect(log.downloads).toEqual(['f.txt']),
  },
  {
    row: 'A renamed here to B while A/f was edited on both sides: the conflict stays inside B',
    change: async (h) => {
      h.renameLocal('A', 'B')
      h.writeLocal('B/f.txt', 'f local edit')
      await h.writeCloud('A/f.txt', 'f cloud edit')
    },
    folder: 'B',
    files: { ...v1, 'f.txt': 'f cloud edit' },
    kept: ['', '/g.txt', '/Deep', '/Deep/d.txt'],
    trash: { 'B/f.txt': digest('f v1') },
    check: (h) => {
      const [conflict] = h.engine.getConflicts()
      expect(conflict!.relativePath).toBe('B/f.txt')
      const copy = conflict!.conflictedLocalPath!.slice(h.root.length + 1)
      expect(copy).toMatch(/^B\/f \(Conflicted Copy .*\)\.txt$/)
      expect(h.readLocal(copy)).toBe('f local edit')
    },
  },
  {
    row: 'A renamed here to B and in the cloud to C: one folder C',
    change: async (h) => {
      h.renameLocal('A', 'B')
      await h.renameCloud('A', 'C')
    },
    folder: 'C',
    files: v1,
    kept: everyId,
    check: (_h, log) => expect(log.downloads).toEqual([]),
  },
  {
    row: 'near miss: A renamed here to B with nothing edited is renamed in the cloud',
    change: (h) => h.renameLocal('A', 'B'),
    folder: 'B',
    files: v1,
    kept: everyId,
    check: (_h, log) => expect(log.downloads).toEqual([]),
  },
  {
    row: 'A/g renamed here to A/k while it was edited in the cloud: A/k holds the edit',
    change: async (h) => {
      h.renameLocal('A/g.txt', 'A/k.txt')
      await h.writeCloud('A/g.txt', 'g cloud edit')
    },
    folder: 'A',
    files: { 'f.txt': 'f v1', 'k.txt': 'g cloud edit', 'Deep/d.txt': 'd v1' },
    kept: ['', '/f.txt', '/Deep', '/Deep/d.txt'],
    trash: { 'A/g.txt': digest('g v1') },
    check: async (h, log) => {
      expect(log.downloads).toEqual(['k.txt'])
      expect(await h.cloudId('A/k.txt')).toBe(ids['/g.txt'])
    },
  },
  {
    row: 'near miss: A/g renamed here to A/k with nothing edited is renamed in the cloud',
    change: (h) => h.renameLocal('A/g.txt', 'A/k.txt'),
    folder: 'A',
    files: { 'f.txt': 'f v1', 'k.txt': 'g v1', 'Deep/d.txt': 'd v1' },
    kept: ['', '/f.txt', '/Deep', '/Deep/d.txt'],
    check: async (h) => expect(await h.cloudId('A/k.txt')).toBe(ids['/g.txt']),
  },
]

let ids: Ids

describe('a move here that meets an edit', () => {
  it.each(rows.map((r) => [r.row, r] as const))('%s', async (_, row) => {
    ids = await inStep()
    await row.change(h)
    const log = await h.pass()
    expect(h.engine.lastPassError).toBeNull()
    // Nothing is sent again; a conflicted copy goes up as the new file it is.
    expect(log.uploads.filter((u) => !u.includes('Conflicted Copy'))).toEqual([])
    const expected = Object.fromEntries(
      Object.entries(row.files).map(([name, text]) => [`${row.folder}/${name}`, digest(text)]),
    )
    const cloud = filesIn(await h.cloudTree())
    for (const [path, sha] of Object.entries(expected)) expect(cloud[path]).toBe(sha)
    expect(Object.keys(cloud).every((p) => p.startsWith(`${row.folder}/`))).toBe(true)
    for (const path of row.kept) expect(await h.cloudId(`${row.folder}${path}`)).toBe(ids[path])
    expect(await h.cloudTrash()).toEqual(row.trash ?? {})
    await row.check?.(h, log)
    await h.expectInSync()
  })
})

describe('a folder renamed here while a new folder of its old name was made in the cloud', () => {
  /** In the cloud, A goes to the trash and a new A is made with a file of its own. */
  const remakeA = async (h: Harness) => {
    await h.removeCloud('A')
    await h.writeCloud('A/new.txt', 'new there')
  }

  it.each([
    { row: 'before the pass: the new A is not taken for the old one', during: false },
    { row: 'after the pass listed the old one: the rename waits for the next pass', during: true },
  ])('$row', async ({ during }) => {
    ids = await inStep()
    h.renameLocal('A', 'B')
    if (during) {
      h.host.faults.afterListing = async (id) => {
        // The pass has listed the old A whole.
        if (id !== String(ids['/Deep'])) return
        h.host.faults.afterListing = null
        await remakeA(h)
      }
    } else await remakeA(h)
    const log = await h.pass()
    if (during) {
      // Nothing was renamed in the trash, nothing sent: the pass says what it left.
      expect(h.engine.lastPassError).toMatch(/A -> B.*next pass/)
      expect(log.remoteChanges).toEqual([])
      expect(log.uploads).toEqual([])
      expect(filesIn(await h.cloudTree())).toEqual({ 'A/new.txt': digest('new there') })
      await h.pass()
    }
    expect(h.engine.lastPassError).toBeNull()
    const tree = filesIn(h.localTree())
    expect(tree).toEqual({
      'A/new.txt': digest('new there'),
      ...Object.fromEntries(Object.entries(v1).map(([n, t]) => [`B/${n}`, digest(t)])),
    })
    expect(await h.cloudId('A')).not.toBe(ids[''])
    await h.expectInSync()
  })
})
