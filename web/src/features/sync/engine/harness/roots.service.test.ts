// The synced folders themselves: a root or pair folder unmounted (an empty mount point), emptied,
// or replaced by a link to another folder is held, and nothing is deleted on either side, nor
// is the folder given a marker or a mirror; the folder back, or the same folder, syncs. A change
// of root drops the root's entries only.
import { describe, expect, it } from 'vitest'
import { SYNC_MANIFEST_KEY, SYNC_MANIFEST_UNREADABLE_KEY } from '@/shared/persisted'
import { nodeFs } from '@/testing/nodeFiles'
import { Harness, type HarnessOptions, pairAt } from './harness'
import { serviceForFile } from './fileService'
import { emptyLog, type OperationLog } from './nodeHost'

let h: Harness
const suite = serviceForFile(() => h)

const fs = (
  globalThis as unknown as { process: { getBuiltinModule(id: string): unknown } }
).process.getBuiltinModule('node:fs') as {
  symlinkSync(target: string, path: string): void
  unlinkSync(path: string): void
  cpSync(from: string, to: string, options: { recursive: boolean }): void
  readdirSync(path: string): string[]
}

const MISSING = /Sync folder is missing or not mounted/
const brakeOff = {
  configure: (engine: Harness['engine']) =>
    engine.setSafetyBrake({
      enabled: false,
      maxDeletedFilesThreshold: 10,
      maxDeletedPercentThreshold: 50,
    }),
}

/** Twenty files on both sides, in step. */
async function inStep(options: HarnessOptions = {}) {
  h = await Harness.create(suite.service, options)
  for (let i = 0; i < 10; i++) h.writeLocal(`Docs/local${i}.txt`, `local ${i}`)
  for (let i = 0; i < 10; i++) await h.writeCloud(`Photos/cloud${i}.jpg`, `cloud ${i}`)
  await h.pass()
  await h.expectInSync()
  expect(Object.values(await h.cloudTree()).filter((v) => v !== 'dir')).toHaveLength(20)
}

const deletions = (log: OperationLog) => [
  ...log.remoteChanges.filter((c) => c.startsWith('delete')),
  ...log.localChanges.filter((c) => c.startsWith('remove')),
]

/** The root's content moves away (the disk unmounted): an empty folder at its path. */
function unmount(folder: string) {
  nodeFs.renameSync(folder, `${folder}-away`)
  nodeFs.mkdirSync(folder, { recursive: true })
}
function mountBack(folder: string) {
  // The mount point was left as it was: empty, no marker, no mirror.
  expect(fs.readdirSync(folder)).toEqual([])
  nodeFs.rmSync(folder, { recursive: true, force: false })
  nodeFs.renameSync(`${folder}-away`, folder)
}

/** The pass is held: it says why, and nothing was deleted, sent or made on either side. */
async function expectHeld(log: OperationLog, before: Record<string, string>) {
  expect(h.engine.lastPassError).toMatch(MISSING)
  expect(deletions(log)).toEqual([])
  expect(log.brakes).toEqual([])
  expect(h.engine.getMassDeletionAlert()).toBeNull()
  expect(await h.cloudTree()).toEqual(before)
  expect(await h.cloudTrash()).toEqual({})
}

describe('a root that is not the folder synced', () => {
  it.each([
    ['the safety brake at its defaults', {}],
    ['the safety brake off', brakeOff],
  ])(
    'an emptied root (an empty mount point) holds both passes, with %s; the disk back syncs',
    async (_what, options) => {
      await inStep(options)
      const before = await h.cloudTree()
      unmount(h.root)
      for (let i = 0; i < 2; i++) {
        const log = await h.pass()
        expect(log).toMatchObject({ uploads: [], downloads: [] })
        await expectHeld(log, before)
        // No save gave the folder a marker or a mirror.
        expect(nodeFs.existsSync(`${h.root}/.vantory_sync`)).toBe(false)
      }
      // Near miss: the disk mounted back, files and all, syncs, and nothing is deleted.
      mountBack(h.root)
      const log = await h.pass()
      expect(h.engine.lastPassError).toBeNull()
      expect(deletions(log)).toEqual([])
      expect(await h.cloudTree()).toEqual(before)
      await h.expectInSync()
    },
  )

  it('a root emptied in place, its marker and mirror gone with its files, is held', async () => {
    await inStep()
    const before = await h.cloudTree()
    const aside = h.pairFolder('aside')
    for (const name of fs.readdirSync(h.root)) nodeFs.renameSync(h.path(name), `${aside}/${name}`)
    await expectHeld(await h.pass(), before)
    await expectHeld(await h.pass(), before)
    expect(fs.readdirSync(h.root)).toEqual([])
    for (const name of fs.readdirSync(aside)) nodeFs.renameSync(`${aside}/${name}`, h.path(name))
    expect(deletions(await h.pass())).toEqual([])
    expect(h.engine.lastPassError).toBeNull()
    await h.expectInSync()
  })

  it.each([
    ['a backup of the root made before its last pass', true],
    ['only a copy of its mirror folder, with a marker of an earlier version', false],
  ])('a root replaced by a link to a folder holding %s is held', async (_what, backup) => {
    await inStep()
    const copy = h.pairFolder('Copy')
    if (backup) fs.cpSync(h.root, copy, { recursive: true })
    else {
      fs.cpSync(`${h.root}/.vantory_sync`, `${copy}/.vantory_sync`, { recursive: true })
      nodeFs.writeFileSync(
        `${copy}/.vantory_sync/.vantory_root`,
        new TextEncoder().encode('vantory_mount_marker'),
      )
    }
    // A pass that changed something after the copy was made.
    for (let i = 0; i < 3; i++) h.writeLocal(`Later/l${i}.txt`, `later ${i}`)
    await h.pass()
    const before = await h.cloudTree()
    const copied = h.localTree(copy)
    const mirror = nodeFs.readFileSync(`${copy}/.vantory_sync/manifest.json`).toString('utf8')
    nodeFs.renameSync(h.root, `${h.root}-away`)
    fs.symlinkSync(copy, h.root)
    for (let i = 0; i < 2; i++) {
      const log = await h.pass()
      await expectHeld(log, before)
      expect([log.uploads, log.downloads]).toEqual([[], []])
    }
    // The other folder is left as it was: its files, its mirror, its marker.
    expect(h.localTree(copy)).toEqual(copied)
    expect(nodeFs.readFileSync(`${copy}/.vantory_sync/manifest.json`).toString('utf8')).toBe(mirror)
    fs.unlinkSync(h.root)
    nodeFs.renameSync(`${h.root}-away`, h.root)
    expect(deletions(await h.pass())).toEqual([])
    expect(h.engine.lastPassError).toBeNull()
    await h.expectInSync()
  })

  it('near miss: the same root after a normal pass, unchanged, syncs', async () => {
    await inStep()
    const log = await h.pass()
    expect(log).toEqual(emptyLog())
    expect(h.engine.lastPassError).toBeNull()
    h.writeLocal('Docs/new.txt', 'new')
    h.removeLocal('Docs/local0.txt')
    const next = await h.pass()
    expect(next.uploads).toEqual(['Docs/new.txt'])
    expect(next.remoteChanges.filter((c) => c.startsWith('delete'))).toHaveLength(1)
    await h.expectInSync()
  })

  it.each([
    ['written', '.vantory_root.next'],
    ['moved into place', '.vantory_root.next -> '],
  ])(
    "a crash right after the marker's new id was %s leaves a root that syncs",
    async (_what, step) => {
      await inStep()
      h.writeLocal('Docs/new.txt', 'new')
      h.crashAfter(step)
      await h.pass()
      expect(h.host.dead).toBe(true)
      await h.restart()
      h.writeLocal('Docs/newer.txt', 'newer')
      const log = await h.pass()
      expect(h.engine.lastPassError).toBeNull()
      expect(log.uploads).toEqual(['Docs/newer.txt'])
      await h.expectInSync()
    },
  )

  it('a root gone entirely is held and not made again', async () => {
    await inStep()
    const before = await h.cloudTree()
    nodeFs.renameSync(h.root, `${h.root}-away`)
    await expectHeld(await h.pass(), before)
    expect(nodeFs.existsSync(h.root)).toBe(false)
    nodeFs.renameSync(`${h.root}-away`, h.root)
    await h.pass()
    await h.expectInSync()
  })

  it('the emptied root chosen again starts afresh: its entries turn into no deletions', async () => {
    await inStep(brakeOff)
    const before = await h.cloudTree()
    unmount(h.root)
    await expectHeld(await h.pass(), before)
    await h.engine.setSyncRoot(h.root)
    const log = await h.pass()
    expect(deletions(log)).toEqual([])
    expect(log.downloads).toHaveLength(20)
    expect(await h.cloudTree()).toEqual(before)
    await h.expectInSync()
  })

  it('a new root that is not there yet is made and marked by the first pass', async () => {
    h = await Harness.create(suite.service)
    await h.writeCloud('Docs/a.txt', 'a')
    const fresh = `${h.pairFolder('Parent')}/Fresh/Vantory`
    await h.engine.setSyncRoot(fresh)
    expect(nodeFs.existsSync(fresh)).toBe(false)
    await h.pass()
    expect(h.engine.lastPassError).toBeNull()
    expect(h.readLocal(`${fresh}/Docs/a.txt`)).toBe('a')
    expect(nodeFs.existsSync(`${fresh}/.vantory_sync/.vantory_root`)).toBe(true)
    await h.expectInSync(fresh)
  })
})

/** The stored manifest, changed as `change` says, as an earlier version would have left it. */
function rewriteStored(h: Harness, change: (manifest: Record<string, unknown>) => void) {
  const manifest = JSON.parse(h.storage.get(SYNC_MANIFEST_KEY)!)
  change(manifest)
  h.storage.set(SYNC_MANIFEST_KEY, JSON.stringify(manifest))
}

describe('manifests and folders of the earlier version', () => {
  it('a root without a recorded id syncs while its marker is there, and gets an id', async () => {
    await inStep()
    await h.engine.manifestManager.flush()
    const marker = `${h.root}/.vantory_sync/.vantory_root`
    nodeFs.writeFileSync(marker, new TextEncoder().encode('vantory_mount_marker'))
    rewriteStored(h, (m) => delete m.rootMark)
    await h.restart()
    expect(h.engine.manifestManager.getMark(null)).toBeNull()
    h.writeLocal('Docs/new.txt', 'new')
    const log = await h.pass()
    expect(h.engine.lastPassError).toBeNull()
    expect(log.uploads).toEqual(['Docs/new.txt'])
    const id = h.engine.manifestManager.getMark(null)?.id
    expect(id).toBeTruthy()
    expect(nodeFs.readFileSync(marker).toString('utf8')).toBe(`vantory_mount_marker\n${id}\n`)
    await h.expectInSync()
  })

  it('a root without a recorded id and without its marker is held, and given no marker', async () => {
    await inStep()
    const before = await h.cloudTree()
    await h.engine.manifestManager.flush()
    rewriteStored(h, (m) => delete m.rootMark)
    await h.restart()
    unmount(h.root)
    await expectHeld(await h.pass(), before)
    await expectHeld(await h.pass(), before)
    expect(h.engine.manifestManager.getMark(null)).toBeNull()
    mountBack(h.root)
    await h.pass()
    expect(h.engine.lastPassError).toBeNull()
    await h.expectInSync()
  })
})

describe('a pair folder that is not the folder synced', () => {
  let pair = ''

  /** A pair in step (pairs only), its folder marked. */
  async function paired() {
    h = await Harness.create(suite.service)
    await h.engine.setSyncRoot(null)
    pair = h.pairFolder('Pair')
    h.engine.addFolderPair(pairAt(pair))
    for (let i = 0; i < 4; i++) h.writeLocal(`${pair}/mine${i}.txt`, `mine ${i}`)
    await h.writeCloud('Paired/theirs.txt', 'theirs')
    await h.pass()
    expect(h.engine.getFolderPair('p1')).toMatchObject({ status: 'idle', errorMessage: null })
    await h.expectInSync(pair, 'Paired')
  }

  it('an emptied pair folder is held; its cloud folder keeps its files', async () => {
    await paired()
    const before = await h.cloudTree()
    unmount(pair)
    for (let i = 0; i < 2; i++) {
      const log = await h.pass()
      expect(deletions(log)).toEqual([])
      expect(h.engine.getFolderPair('p1')).toMatchObject({ status: 'error' })
      expect(h.engine.getFolderPair('p1')?.errorMessage).toMatch(MISSING)
      expect(await h.cloudTree()).toEqual(before)
      expect(await h.cloudTrash()).toEqual({})
    }
    mountBack(pair)
    await h.pass()
    expect(h.engine.getFolderPair('p1')).toMatchObject({ status: 'idle', errorMessage: null })
    await h.expectInSync(pair, 'Paired')
  })

  it('near miss: a pair left untouched syncs', async () => {
    await paired()
    expect(await h.pass()).toEqual(emptyLog())
    h.writeLocal(`${pair}/new.txt`, 'new')
    h.removeLocal(`${pair}/mine0.txt`)
    const log = await h.pass()
    expect(log.uploads).toEqual(['pair:p1:new.txt'])
    expect(log.remoteChanges.filter((c) => c.startsWith('delete'))).toHaveLength(1)
    expect(h.engine.getFolderPair('p1')).toMatchObject({ status: 'idle', errorMessage: null })
    await h.expectInSync(pair, 'Paired')
  })

  it('a pair replaced by a link to a copy made before its last pass is held', async () => {
    await paired()
    const copy = h.pairFolder('PairCopy')
    fs.cpSync(pair, copy, { recursive: true })
    h.writeLocal(`${pair}/later.txt`, 'later')
    await h.pass()
    const before = await h.cloudTree()
    nodeFs.renameSync(pair, `${pair}-away`)
    fs.symlinkSync(copy, pair)
    const log = await h.pass()
    expect(deletions(log)).toEqual([])
    expect(h.engine.getFolderPair('p1')?.errorMessage).toMatch(MISSING)
    expect(await h.cloudTree()).toEqual(before)
  })

  it.each([
    ['holding its synced files syncs, and its folder is marked', true],
    ['emptied is held, and its folder is not marked', false],
  ])('a pair of the earlier version (no marker) %s', async (_what, kept) => {
    await paired()
    const before = await h.cloudTree()
    await h.engine.manifestManager.flush()
    nodeFs.rmSync(`${pair}/.vantory_sync`, { recursive: true, force: true })
    rewriteStored(h, (m) => delete m.pairMarks)
    await h.restart()
    if (!kept) unmount(pair)
    const log = await h.pass()
    expect(deletions(log)).toEqual([])
    if (kept) {
      expect(h.engine.getFolderPair('p1')).toMatchObject({ status: 'idle', errorMessage: null })
      expect(h.engine.manifestManager.getMark('p1')).toBeTruthy()
      expect(nodeFs.existsSync(`${pair}/.vantory_sync/.vantory_pair_p1`)).toBe(true)
      await h.expectInSync(pair, 'Paired')
    } else {
      expect(h.engine.getFolderPair('p1')?.errorMessage).toMatch(MISSING)
      expect(h.engine.manifestManager.getMark('p1')).toBeNull()
      expect(await h.cloudTree()).toEqual(before)
      expect(fs.readdirSync(pair)).toEqual([])
    }
  })
})

describe('a change of root', () => {
  it('drops the root entries only: a pair file deleted here is trashed, no other comes down again', async () => {
    const pair = { path: '' }
    h = await Harness.create(suite.service, {
      configure: (engine) => {
        pair.path = `${engine.getSyncRoot()}-pair`
        nodeFs.mkdirSync(pair.path, { recursive: true })
        engine.addFolderPair(pairAt(pair.path))
      },
    })
    // The root holds Docs only (selective), the pair its own cloud folder.
    await h.writeCloud('Docs/root.txt', 'root file')
    h.engine.setSelectedFolderIds([(await h.cloudId('Docs'))!])
    h.engine.setSyncMode('selective')
    for (let i = 0; i < 4; i++) h.writeLocal(`${pair.path}/p${i}.txt`, `pair ${i}`)
    await h.writeCloud('Paired/cloud.txt', 'pair cloud')
    await h.pass()
    await h.expectInSync(pair.path, 'Paired')
    expect(h.readLocal('Docs/root.txt')).toBe('root file')

    h.removeLocal(`${pair.path}/p0.txt`)
    // Cloud files as made on the web: a file here without an entry is compared by its bytes.
    h.webHandles()
    const other = h.pairFolder('NewRoot')
    await h.engine.setSyncRoot(other)
    const keys = Object.keys(h.engine.manifestManager.getAllEntries())
    // Near miss: the root's own entries are gone, the pair's stay.
    expect(keys.filter((k) => !k.startsWith('pair:'))).toEqual([])
    expect(keys.filter((k) => k.startsWith('pair:p1:')).sort()).toEqual([
      'pair:p1:cloud.txt',
      'pair:p1:p0.txt',
      'pair:p1:p1.txt',
      'pair:p1:p2.txt',
      'pair:p1:p3.txt',
    ])
    const download = h.host.remote.download.bind(h.host.remote)
    const targets: string[] = []
    h.host.remote.download = (request) => {
      targets.push(request.targetPath)
      return download(request)
    }
    const log = await h.pass()
    expect(h.engine.lastPassError).toBeNull()
    // The deletion is honoured, not undone by a download; no pair file comes down again.
    expect(targets.filter((t) => t.startsWith(`${pair.path}/`))).toEqual([])
    expect(h.existsLocal(`${pair.path}/p0.txt`)).toBe(false)
    expect((await h.cloudTree())['Paired/p0.txt']).toBeUndefined()
    expect(Object.keys(await h.cloudTrash())).toEqual(['Paired/p0.txt'])
    // The new root syncs afresh from the cloud.
    expect(log.downloads).toEqual(['root.txt'])
    expect(h.readLocal(`${other}/Docs/root.txt`)).toBe('root file')
    expect((await h.cloudTree())['Docs/root.txt']).toBeTruthy()
    await h.expectInSync(pair.path, 'Paired')
    nodeFs.rmSync(pair.path, { recursive: true, force: true })
  })

  it("a root's own mirror brought back keeps the pairs as they are now", async () => {
    h = await Harness.create(suite.service)
    h.writeLocal('a.txt', 'a')
    await h.pass()
    await h.engine.manifestManager.flush()
    const first = h.root
    await h.engine.setSyncRoot(h.pairFolder('Other'))
    const folder = h.pairFolder('Pair')
    h.engine.addFolderPair(pairAt(folder))
    h.writeLocal(`${folder}/p.txt`, 'p')
    await h.pass()
    const pairKeys = () =>
      Object.keys(h.engine.manifestManager.getAllEntries()).filter((k) => k.startsWith('pair:'))
    expect(pairKeys()).toEqual(['pair:p1:p.txt'])
    await h.engine.setSyncRoot(first)
    expect(h.engine.manifestManager.getEntry('a.txt')).toBeTruthy()
    expect(pairKeys()).toEqual(['pair:p1:p.txt'])
    expect(h.engine.getFolderPairs().map((p) => p.id)).toEqual(['p1'])
  })
})

// The settings are kept twice, in local storage and in the root's mirror. A copy cut short
// (a crash while it was written, a full disk) comes back from the other one; with both cut the
// user is told and asked for the root again, whose entries are then found again by checksum.
// A cut copy is kept aside, never written over.
describe('a stored copy of the settings cut short', () => {
  const half = (text: string) => text.slice(0, Math.floor(text.length / 2))
  const MIRROR = '.vantory_sync/manifest.json'
  const keptInStorage = () =>
    [...h.storage].filter(([key]) => key.startsWith(SYNC_MANIFEST_UNREADABLE_KEY)).map(([, v]) => v)
  const keptOnDisk = () =>
    fs
      .readdirSync(`${h.root}/.vantory_sync`)
      .filter((name) => name.startsWith('manifest.json.unreadable'))
      .map((name) => h.readLocal(`.vantory_sync/${name}`))
  const settings = () => ({
    root: h.engine.getSyncRoot(),
    pairs: h.engine.getFolderPairs().map(({ id, localPath, remoteFolderName }) => ({
      id,
      localPath,
      remoteFolderName,
    })),
    patterns: h.engine.getIgnorePatterns(),
    brake: h.engine.getSafetyBrake(),
  })

  it.each([
    { row: 'local storage cut, the mirror whole', storage: true, mirror: false },
    { row: 'the mirror cut, local storage whole', storage: false, mirror: true },
    { row: 'both cut', storage: true, mirror: true },
    { row: 'both whole', storage: false, mirror: false },
  ])('$row', async ({ storage, mirror }) => {
    h = await Harness.create(suite.service)
    const pairLocal = h.pairFolder('Pair')
    h.engine.addFolderPair({ ...pairAt(pairLocal), remoteFolderName: 'Paired' })
    h.engine.setIgnorePatterns(['*.psd'])
    h.engine.setSafetyBrake({
      enabled: true,
      maxDeletedFilesThreshold: 7,
      maxDeletedPercentThreshold: 40,
    })
    h.writeLocal('Docs/a.txt', 'a')
    await h.writeCloud('Photos/b.jpg', 'b')
    h.writeLocal(`${pairLocal}/p.txt`, 'p')
    // The second pass brings the pair's cloud folder into the root, which syncs the whole drive.
    for (let i = 0; i < 2; i++) await h.pass()
    await h.expectInSync()
    const before = settings()
    const storedText = h.storage.get(SYNC_MANIFEST_KEY)!
    const mirrorText = h.readLocal(MIRROR)
    // Cut while the app is stopped.
    h.host.dead = true
    if (storage) h.storage.set(SYNC_MANIFEST_KEY, half(storedText))
    if (mirror) nodeFs.writeFileSync(h.path(MIRROR), new TextEncoder().encode(half(mirrorText)))
    await h.restart()
    h.writeLocal('Docs/new.txt', 'new')

    let log = await h.pass()
    if (storage && mirror) {
      expect(h.engine.settingsUnreadable).toEqual({ root: h.root })
      expect(h.engine.lastPassError).toMatch(/the sync settings could not be read/)
      expect(log).toEqual(emptyLog())
      // The user chooses the folder again: the files on both sides are matched by checksum.
      await h.engine.setSyncRoot(h.root)
      expect(h.engine.settingsUnreadable).toBeNull()
      log = await h.pass()
    } else {
      expect(settings()).toEqual(before)
      expect(h.engine.settingsUnreadable).toBeNull()
    }
    expect(h.engine.lastPassError).toBeNull()
    expect({ uploads: log.uploads, downloads: log.downloads }).toEqual({
      uploads: ['Docs/new.txt'],
      downloads: [],
    })
    expect(deletions(log)).toEqual([])
    await h.expectInSync()
    expect(keptInStorage()).toEqual(storage ? [half(storedText)] : [])
    expect(keptOnDisk()).toEqual(mirror ? [half(mirrorText)] : [])
    // Both copies whole again.
    expect(JSON.parse(h.storage.get(SYNC_MANIFEST_KEY)!)).toBeTruthy()
    expect(JSON.parse(h.readLocal(MIRROR))).toBeTruthy()
  })
})
