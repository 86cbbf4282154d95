// A synced cloud folder trashed and made again under its name: the entries keep the old folder's
// id, whose listing now answers 404, while the listing shows a folder of that name. The files
// below are planned against the new folder as any other; the old ones go as a cloud deletion
// of their folder would (the brake's rules holding), and nothing is left for good.
import { describe, expect, it } from 'vitest'
import { sha256Hex } from '@/testing/nodeFiles'
import { Harness } from './harness'
import { serviceForFile } from './fileService'
import type { FolderPair } from '../manifest'
import type { OperationLog } from './nodeHost'

let h: Harness
const suite = serviceForFile(() => h)

const digest = (text: string) => sha256Hex(new TextEncoder().encode(text))

async function inStep(docs = ['a.txt', 'b.txt']) {
  h = await Harness.create(suite.service)
  for (const name of docs) h.writeLocal(`Docs/${name}`, `${name} v1`)
  h.writeLocal('Docs/Deep/d.txt', 'd v1')
  for (let i = 0; i < 6; i++) h.writeLocal(`spare${i}.txt`, `s${i}`)
  await h.pass()
  await h.expectInSync()
}

/** In the cloud, Docs goes to the trash and a new, empty Docs is made. */
async function remakeDocs(h: Harness) {
  const old = await h.cloudId('Docs')
  await h.removeCloud('Docs')
  const made = await h.mkdirCloud('Docs')
  expect(made).not.toBe(old)
}

/** What the status would show: nothing is up to date while a pass failed, a conflict or an alert stands. */
const upToDate = (h: Harness) =>
  h.engine.lastPassError === null &&
  h.engine.getConflicts().length === 0 &&
  h.engine.getMassDeletionAlert() === null

const docsIn = (tree: Record<string, string>) =>
  Object.keys(tree).filter((p) => p.startsWith('Docs/') && tree[p] !== 'dir')

interface Row {
  row: string
  change: (h: Harness) => unknown
  /** After the first pass with the change. */
  check: (h: Harness, log: OperationLog) => unknown
}

const rows: Row[] = [
  {
    row: 'made again with a new file: the new file comes down, the old files go here as a cloud deletion',
    change: async (h) => {
      await remakeDocs(h)
      await h.writeCloud('Docs/new.txt', 'new there')
    },
    check: (h, log) => {
      expect(log.downloads).toEqual(['new.txt'])
      expect(log.uploads).toEqual([])
      expect(docsIn(h.localTree())).toEqual(['Docs/new.txt'])
      expect(h.existsLocal('Docs/Deep')).toBe(false)
    },
  },
  {
    row: 'made again empty, a file edited here meanwhile: the edit goes up into the new folder',
    change: async (h) => {
      await remakeDocs(h)
      h.writeLocal('Docs/a.txt', 'a edited here')
    },
    check: async (h) => {
      expect(docsIn(h.localTree())).toEqual(['Docs/a.txt'])
      expect((await h.cloudTree())['Docs/a.txt']).toBe(digest('a edited here'))
    },
  },
  {
    row: 'made again with a file of an old name: compared as any other, the cloud file comes down',
    change: async (h) => {
      await remakeDocs(h)
      await h.writeCloud('Docs/a.txt', 'a made again')
    },
    check: (h) => {
      expect(docsIn(h.localTree())).toEqual(['Docs/a.txt'])
      expect(h.readLocal('Docs/a.txt')).toBe('a made again')
    },
  },
  {
    row: 'not made again: the folder goes here with its unchanged files',
    change: (h) => h.removeCloud('Docs'),
    check: (h) => expect(h.existsLocal('Docs')).toBe(false),
  },
]

describe('a cloud folder trashed and made again under its name', () => {
  it.each(rows.map((r) => [r.row, r] as const))('%s', async (_, { change, check }) => {
    await inStep()
    await change(h)
    const log = await h.pass()
    await check(h, log)
    expect(h.engine.lastPassError).toBeNull()
    await h.expectInSync()
    // Nothing is stuck there: a later edit in the folder reaches the cloud.
    h.writeLocal('Docs/later.txt', 'later here')
    await h.pass()
    expect((await h.cloudTree())['Docs/later.txt']).toBe(digest('later here'))
    expect(upToDate(h)).toBe(true)
    await h.expectInSync()
  })

  const twelve = Array.from({ length: 12 }, (_, i) => `f${i}.txt`)

  it.each([
    ['confirmed: the old files go here', 'confirm', []],
    ['cancelled: the old files go up into the new folder', 'cancel', [...twelve, 'Deep/d.txt']],
  ] as const)('made again, twelve files trip the brake; %s', async (_, answer, left) => {
    await inStep(twelve)
    await remakeDocs(h)
    const log = await h.pass()
    expect(log.brakes).toEqual(['local 14'])
    expect(upToDate(h)).toBe(false)
    const alert = h.engine.getMassDeletionAlert()!
    if (answer === 'confirm') await h.engine.confirmMassDeletion(alert.id)
    else await h.engine.cancelMassDeletion(alert.id)
    await h.pass()
    expect(docsIn(await h.cloudTree()).sort()).toEqual(left.map((n) => `Docs/${n}`).sort())
    expect(h.engine.lastPassError).toBeNull()
    await h.expectInSync()
    h.writeLocal('Docs/later.txt', 'later here')
    await h.pass()
    expect((await h.cloudTree())['Docs/later.txt']).toBe(digest('later here'))
    expect(upToDate(h)).toBe(true)
  })

  it('a new folder that cannot be listed when a removal is checked leaves the files, and the pass says so', async () => {
    await inStep()
    await remakeDocs(h)
    const made = String(await h.cloudId('Docs'))
    // The pass's listing of the new folder comes; every one after it fails.
    h.host.faults.afterListing = (id) => {
      if (id === made) h.host.faults.failListing = [made]
    }
    await h.pass()
    expect(h.readLocal('Docs/a.txt')).toBe('a.txt v1')
    expect(h.engine.lastPassError).toMatch(/Incomplete listing of Docs/)
    h.host.faults.afterListing = null
    h.host.faults.failListing = []
    await h.pass()
    expect(docsIn(h.localTree())).toEqual([])
    expect(upToDate(h)).toBe(true)
    await h.expectInSync()
  })

  it.each([
    ['not made again', false],
    ['made again', true],
  ])(
    'in an upload-only pair, a cloud folder trashed and %s gets its files sent up again',
    async (_, remade) => {
      h = await Harness.create(suite.service)
      await h.engine.setSyncRoot(null)
      const local = h.pairFolder('Pair')
      const pair: FolderPair = {
        id: 'p1',
        localPath: local,
        remoteFolderId: null,
        remoteFolderName: 'Paired',
        syncDirection: 'upload_only',
        enabled: true,
        lastSyncedAt: null,
        status: 'idle',
        itemCount: 0,
        errorMessage: null,
      }
      h.engine.addFolderPair(pair)
      h.writeLocal(`${local}/Sub/a.txt`, 'a v1')
      h.writeLocal(`${local}/Sub/b.txt`, 'b v1')
      await h.pass()
      expect(Object.keys(await h.cloudTree('Paired'))).toEqual(['Sub', 'Sub/a.txt', 'Sub/b.txt'])
      await h.removeCloud('Paired/Sub')
      if (remade) await h.mkdirCloud('Paired/Sub')
      h.writeLocal(`${local}/Sub/a.txt`, 'a edited here')
      await h.pass()
      expect(h.engine.getFolderPair('p1')?.status).toBe('idle')
      expect(await h.cloudTree('Paired')).toEqual({
        Sub: 'dir',
        'Sub/a.txt': digest('a edited here'),
        'Sub/b.txt': digest('b v1'),
      })
    },
  )
})
