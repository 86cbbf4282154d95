// Folder pairs in their three directions, each with changes on either side.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { nodeFs, sha256Hex } from '@/testing/nodeFiles'
import type { SyncDirection } from '../manifest'
import { Harness, startService, type Service, pairAt } from './harness'
import { emptyLog, type OperationLog } from './nodeHost'

let service: Service
let h: Harness
let local = ''

beforeAll(async () => {
  service = await startService()
})
afterAll(() => service?.stop())
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => h?.dispose())

const pairOf = (direction: SyncDirection, localPath: string) =>
  pairAt(localPath, { syncDirection: direction })

/** A pair in step: one file made on each side before the first pass (by direction). */
async function paired(direction: SyncDirection) {
  h = await Harness.create(service)
  // Pairs only: a root over the whole drive would hold the pair's cloud folder too.
  await h.engine.setSyncRoot(null)
  local = h.pairFolder('Pair')
  h.engine.addFolderPair(pairOf(direction, local))
  h.writeLocal(`${local}/mine.txt`, 'mine')
  h.writeLocal(`${local}/Sub/deep.txt`, 'deep')
  await h.writeCloud('Paired/theirs.txt', 'theirs')
  await h.pass()
  expect(h.engine.getFolderPair('p1')?.status).toBe('idle')
}

const p = (path: string) => `${local}/${path}`

interface Row {
  direction: SyncDirection
  row: string
  change: (h: Harness) => unknown
  check: (h: Harness, log: OperationLog) => unknown
  /** Both sides equal afterwards (two-way, or a one-way pair in step). */
  same?: boolean
}

const rows: Row[] = [
  {
    direction: 'two_way',
    row: 'a local file goes up',
    change: (h) => h.writeLocal(p('new.txt'), 'new'),
    check: async (h) => expect((await h.cloudTree('Paired'))['new.txt']).toBeTruthy(),
    same: true,
  },
  {
    direction: 'two_way',
    row: 'a cloud file comes down',
    change: (h) => h.writeCloud('Paired/Sub/down.txt', 'down'),
    check: (h) => expect(h.readLocal(p('Sub/down.txt'))).toBe('down'),
    same: true,
  },
  {
    direction: 'two_way',
    row: 'a local deletion reaches the cloud',
    change: (h) => h.removeLocal(p('mine.txt')),
    check: async (h) => expect((await h.cloudTree('Paired'))['mine.txt']).toBeUndefined(),
    same: true,
  },
  {
    direction: 'two_way',
    row: 'a cloud deletion reaches the disk',
    change: (h) => h.removeCloud('Paired/theirs.txt'),
    check: () => expect(nodeFs.existsSync(p('theirs.txt'))).toBe(false),
    same: true,
  },
  {
    direction: 'upload_only',
    row: 'a local file goes up',
    change: (h) => h.writeLocal(p('new.txt'), 'new'),
    check: async (h) => expect((await h.cloudTree('Paired'))['new.txt']).toBeTruthy(),
  },
  {
    direction: 'upload_only',
    row: 'a new local file in a folder both sides hold goes up',
    change: async (h) => {
      await h.mkdirCloud('Paired/Both')
      h.writeLocal(p('Both/later.txt'), 'later')
    },
    check: async (h) => expect((await h.cloudTree('Paired'))['Both/later.txt']).toBeTruthy(),
  },
  {
    direction: 'upload_only',
    row: 'a file deleted in the cloud is sent again',
    change: (h) => h.removeCloud('Paired/mine.txt'),
    check: async (h) => expect((await h.cloudTree('Paired'))['mine.txt']).toBeTruthy(),
  },
  {
    direction: 'upload_only',
    row: 'a cloud file never comes down',
    change: (h) => h.writeCloud('Paired/cloud.txt', 'cloud'),
    check: (_h, log) => {
      expect(log.downloads).toEqual([])
      expect(nodeFs.existsSync(p('cloud.txt'))).toBe(false)
    },
  },
  {
    direction: 'download_only',
    row: 'a cloud file comes down',
    change: (h) => h.writeCloud('Paired/down.txt', 'down'),
    check: (h) => expect(h.readLocal(p('down.txt'))).toBe('down'),
  },
  {
    direction: 'download_only',
    row: 'a file deleted locally comes down again',
    change: (h) => h.removeLocal(p('theirs.txt')),
    check: (h) => expect(h.readLocal(p('theirs.txt'))).toBe('theirs'),
  },
  {
    direction: 'download_only',
    row: 'a local file never goes up',
    change: (h) => h.writeLocal(p('local.txt'), 'local'),
    check: async (h, log) => {
      expect(log.uploads).toEqual([])
      expect((await h.cloudTree('Paired'))['local.txt']).toBeUndefined()
    },
  },
]

describe('folder pairs', () => {
  it.each(rows)('$direction: $row', async ({ direction, change, check, same }) => {
    await paired(direction)
    await change(h)
    const log = await h.pass()
    await check(h, log)
    expect(h.engine.getFolderPair('p1')?.status).toBe('idle')
    if (same) await h.expectInSync(local, 'Paired')
    else expect(await h.pass()).toEqual(emptyLog())
  })

  it("a pair's own pass brings its change and shows as a pass meanwhile", async () => {
    await paired('two_way')
    h.writeLocal(p('later.txt'), 'later')
    const readDir = h.host.disk.readDir.bind(h.host.disk)
    const syncingAtRead: boolean[] = []
    vi.spyOn(h.host.disk, 'readDir').mockImplementation((path) => {
      syncingAtRead.push(h.engine.getStats().isSyncing)
      return readDir(path)
    })
    await h.engine.syncFolderPair('p1')
    expect((await h.cloudTree('Paired'))['later.txt']).toBeTruthy()
    expect(syncingAtRead.length).toBeGreaterThan(0)
    expect(syncingAtRead.every(Boolean)).toBe(true)
    expect(h.engine.getStats().isSyncing).toBe(false)
  })

  // The service's answer to making a folder, in each form it comes in: the pair's cloud folder
  // and the folder below it are made once, and the pair syncs in its first pass.
  it.each([
    { form: 'under data', reply: (answer: { data: unknown }): unknown => answer },
    {
      form: 'under folder',
      reply: (answer: { data: unknown }): unknown => ({ folder: answer.data }),
    },
    { form: 'bare', reply: (answer: { data: unknown }): unknown => answer.data },
  ])('a new pair reads the answer to making its cloud folder $form', async ({ reply }) => {
    h = await Harness.create(service)
    await h.engine.setSyncRoot(null)
    local = h.pairFolder('Pair')
    h.engine.addFolderPair(pairOf('two_way', local))
    h.writeLocal(p('mine.txt'), 'mine')
    h.writeLocal(p('Sub/deep.txt'), 'deep')
    h.host.faults.createFolderAnswer = (answer) => reply(answer as { data: unknown })
    const log = await h.pass()
    expect(h.engine.getFolderPair('p1')).toMatchObject({ status: 'idle', errorMessage: null })
    expect(h.engine.getFolderPair('p1')?.remoteFolderId).toBe(await h.cloudId('Paired'))
    expect(log.remoteChanges.filter((c) => c.startsWith('create')).sort()).toEqual([
      'create Paired',
      'create Sub',
    ])
    expect(await h.cloudTree('Paired')).toEqual(h.localTree(local))
    await h.expectInSync(local, 'Paired')
  })

  it('D9 a pair moved to another local folder deletes nothing in the cloud', async () => {
    await paired('two_way')
    const other = h.pairFolder('Elsewhere')
    h.engine.updateFolderPair('p1', { localPath: other })
    const log = await h.pass()
    expect(log.remoteChanges.filter((c) => c.startsWith('delete'))).toEqual([])
    local = other
    expect(h.readLocal(p('mine.txt'))).toBe('mine')
    await h.expectInSync(other, 'Paired')
  })

  it('D10 a two-way pair whose folder was emptied trips the brake', async () => {
    await paired('two_way')
    for (const name of ['mine.txt', 'Sub', 'theirs.txt']) h.removeLocal(p(name))
    const log = await h.pass()
    expect(log.remoteChanges).toEqual([])
    expect(h.engine.getMassDeletionAlert()?.pairId).toBe('p1')
    // Held by the brake, not running.
    expect(h.engine.getFolderPair('p1')?.status).toBe('idle')
    await h.engine.cancelMassDeletion(h.engine.getMassDeletionAlert()!.id)
    expect(h.readLocal(p('mine.txt'))).toBe('mine')
    await h.expectInSync(local, 'Paired')
  })
})

// A pair's cloud folder given as a path: found or made one folder at a time, each below the one
// before, a segment found as one name is (by its exact name, any letter case where the disk
// ignores it); empty segments are no names.
describe('a pair with a cloud folder path', () => {
  const cases: {
    row: string
    typed: string
    before?: string[]
    caseInsensitive?: boolean
    /** Where the pair's files land in the cloud. */
    at: string
    /** Every cloud folder afterwards. */
    folders: string[]
  }[] = [
    {
      row: 'a path of two folders neither of which exists',
      typed: 'Documents/Archive',
      at: 'Documents/Archive',
      folders: ['Documents', 'Documents/Archive'],
    },
    {
      row: 'a path whose first folder exists: the second is made inside it',
      typed: 'Documents/Archive',
      before: ['Documents'],
      at: 'Documents/Archive',
      folders: ['Documents', 'Documents/Archive'],
    },
    {
      row: 'a path in other letter case, on a disk that ignores case: found',
      typed: 'documents/archive',
      before: ['Documents/Archive'],
      caseInsensitive: true,
      at: 'Documents/Archive',
      folders: ['Documents', 'Documents/Archive'],
    },
    {
      row: 'a name with no slash',
      typed: 'Paired',
      before: ['Documents'],
      at: 'Paired',
      folders: ['Documents', 'Paired'],
    },
    {
      row: 'empty segments and slashes around it',
      typed: '/a//b/',
      at: 'a/b',
      folders: ['a', 'a/b'],
    },
  ]

  it.each(cases)('$row', async ({ typed, before = [], caseInsensitive, at, folders }) => {
    h = await Harness.create(service, { caseInsensitive: caseInsensitive === true })
    await h.engine.setSyncRoot(null)
    for (const folder of before) await h.mkdirCloud(folder)
    local = h.pairFolder('Pair')
    h.engine.addFolderPair({ ...pairOf('two_way', local), remoteFolderName: typed })
    h.writeLocal(p('mine.txt'), 'mine')
    await h.pass()
    expect(h.engine.getFolderPair('p1')).toMatchObject({
      status: 'idle',
      errorMessage: null,
      remoteFolderName: typed,
      remoteFolderId: await h.cloudId(at),
    })
    const tree = await h.cloudTree()
    expect(Object.keys(tree).filter((path) => tree[path] === 'dir')).toEqual(folders)
    expect(tree[`${at}/mine.txt`]).toBe(sha256Hex(new TextEncoder().encode('mine')))
    await h.expectInSync(local, at)
  })

  it('says on the pair why its cloud folder path could not be made', async () => {
    h = await Harness.create(service)
    await h.engine.setSyncRoot(null)
    local = h.pairFolder('Pair')
    h.engine.addFolderPair({ ...pairOf('two_way', local), remoteFolderName: 'Documents/Archive' })
    h.writeLocal(p('mine.txt'), 'mine')
    await h.service.standIn.admin('POST', 'faults', {
      kind: 'maintenance',
      method: 'POST',
      path: '/api/client/v1/drive/folders',
      message: 'Folders cannot be made now',
    })
    await h.pass()
    expect(h.engine.getFolderPair('p1')).toMatchObject({
      status: 'error',
      remoteFolderId: null,
      errorMessage: 'The cloud folder Documents could not be made: Folders cannot be made now',
    })
  })
})

describe('folders that overlap', () => {
  const FILES = ['s.txt', 't.txt', 'u.txt', 'v.txt']
  const digest = (text: string) => sha256Hex(new TextEncoder().encode(text))
  const parentOf = (path: string) => path.slice(0, path.lastIndexOf('/'))

  /**
   * The root R in step with files at R/Sub and the same files in the cloud folder X, which the
   * root brings down as R/X; then a pair of `localPath` with X. `stored`: written straight into
   * the manifest, as a version that let any folder be paired did, and read by a fresh engine.
   */
  async function withPair(
    localPath: (h: Harness) => string,
    stored: boolean,
    caseInsensitive = false,
  ) {
    h = await Harness.create(service, { caseInsensitive })
    for (const name of FILES) {
      h.writeLocal(`Sub/${name}`, `${name} body`)
      await h.writeCloud(`X/${name}`, `${name} body`)
    }
    await h.pass()
    expect(h.readLocal('X/s.txt')).toBe('s.txt body')
    local = localPath(h)
    for (const name of FILES) h.writeLocal(`${local}/${name}`, `${name} body`)
    const pair = { ...pairOf('two_way', local), remoteFolderName: 'X' }
    if (stored) {
      h.engine.manifestManager.addFolderPair(pair)
      await h.engine.manifestManager.flush()
      await h.restart()
    } else h.engine.addFolderPair(pair)
    await h.pass()
  }

  const held: {
    row: string
    at: (h: Harness) => string
    caseInsensitive?: boolean
    text: (h: Harness) => string
  }[] = [
    {
      row: 'a pair inside the root',
      at: (h) => h.path('Sub'),
      text: (h) =>
        `“${h.path('Sub')}” is inside the sync folder “${h.root}”. Choose a folder outside it.`,
    },
    {
      row: 'a pair on the folder that holds the root',
      at: (h) => parentOf(h.root),
      text: (h) =>
        `“${parentOf(h.root)}” contains the sync folder “${h.root}”. Choose a folder that does not contain it.`,
    },
    {
      row: 'a pair on the root in other letter case, on a disk that ignores case',
      at: (h) => `${parentOf(h.root)}/vantory/`,
      caseInsensitive: true,
      text: (h) => `“${parentOf(h.root)}/vantory” is the sync folder. Choose another folder.`,
    },
  ]

  it.each(held)(
    'a stored $row is held with the root, and a deleted duplicate stays',
    async ({ at, caseInsensitive, text }) => {
      await withPair(at, true, caseInsensitive)
      h.removeLocal('X/s.txt')
      const logs: OperationLog[] = []
      for (let i = 0; i < 3; i++) logs.push(await h.pass())
      // Live in the cloud and on the disk: the deletion of the duplicate went nowhere.
      expect(Object.values(await h.cloudTree())).toContain(digest('s.txt body'))
      expect(h.existsLocal('Sub/s.txt')).toBe(true)
      expect(logs).toEqual([emptyLog(), emptyLog(), emptyLog()])
      expect(h.engine.getFolderPair('p1')).toMatchObject({
        status: 'error',
        errorMessage: text(h),
      })
      expect(h.engine.lastPassError).toMatch(/^The sync folder “.+” is not synced while/)
    },
  )

  it.each([
    { row: 'beside the root, its name sharing the start', name: 'Vantory-other' },
    { row: "on the root's name in other letter case, on a disk that heeds case", name: 'vantory' },
  ])('a pair $row syncs as any pair', async ({ name }) => {
    await withPair((h) => h.pairFolder(name), false)
    h.writeLocal(p('new.txt'), 'new')
    await h.pass()
    expect((await h.cloudTree('X'))['new.txt']).toBe(digest('new'))
    expect(h.engine.getFolderPair('p1')).toMatchObject({ status: 'idle', errorMessage: null })
    expect(h.engine.lastPassError).toBeNull()
  })

  it('a held pair given a folder outside the root syncs again, and so does the root', async () => {
    await withPair((h) => h.path('Sub'), true)
    const other = h.pairFolder('Elsewhere')
    h.engine.updateFolderPair('p1', { localPath: other })
    local = other
    h.writeLocal(p('new.txt'), 'new')
    h.writeLocal('root.txt', 'root')
    await h.pass()
    expect(h.engine.getFolderPair('p1')).toMatchObject({ status: 'idle', errorMessage: null })
    expect(h.engine.lastPassError).toBeNull()
    const cloud = await h.cloudTree()
    expect([cloud['X/new.txt'], cloud['root.txt']]).toEqual([digest('new'), digest('root')])
  })
})
