import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { SYNC_MANIFEST_KEY } from '@/shared/persisted'
import { nodeFs, temporaryFolder, type TemporaryFolder } from '@/testing/nodeFiles'
import { createNodeHost } from './harness/nodeHost'
import { SyncManifestManager, type SyncManifestEntry } from './manifest'

let folder: TemporaryFolder
let storage: Map<string, string>
const host = (limit?: number) => createNodeHost({ storage, storageLimit: limit })
const entry = (path: string, changes: Partial<SyncManifestEntry> = {}): SyncManifestEntry => ({
  relativePath: path,
  remoteId: 1,
  remoteParentId: null,
  isFolder: false,
  localMtime: 1,
  localSize: 1,
  remoteUpdatedAt: 'x',
  status: 'synced',
  lastSyncedAt: 1,
  ...changes,
})
const mirrorOf = (root: string) =>
  JSON.parse(nodeFs.readFileSync(`${root}/.vantory_sync/manifest.json`).toString('utf8'))

beforeEach(() => {
  folder = temporaryFolder('vantory-manifest-')
  storage = new Map()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => folder.remove())

describe('the manifest', () => {
  it('saves waiting changes once 500 gathered or 2 s passed since the last save', () => {
    const h = host()
    let now = 1_000_000
    h.clock.now = () => now
    const manager = new SyncManifestManager(h)
    manager.save(false)
    const stored = () => Object.keys(JSON.parse(storage.get(SYNC_MANIFEST_KEY)!).entries).length
    const change = (path: string) => {
      manager.setEntry(entry(path))
      manager.saveSoon()
    }
    for (let i = 0; i < 499; i++) change(`f${i}`)
    expect(stored()).toBe(0)
    change('f499')
    expect(stored()).toBe(500)
    change('soon')
    expect([stored(), manager.isDirty()]).toEqual([500, true])
    now += 2_000
    change('later')
    expect(stored()).toBe(502)
  })

  it('reads a version 1 manifest as it is and writes it back as version 2, checksums kept', () => {
    const old = { version: 1, syncRootPath: null, entries: { 'a.txt': entry('a.txt') } }
    storage.set(SYNC_MANIFEST_KEY, JSON.stringify(old))
    const manager = new SyncManifestManager(host())
    expect(manager.getEntry('a.txt')).toEqual(entry('a.txt'))
    manager.setEntry(entry('b.txt', { sha256: 'ab'.repeat(32) }))
    manager.save(false)
    const stored = JSON.parse(storage.get(SYNC_MANIFEST_KEY)!)
    expect(stored.version).toBe(2)
    expect(stored.entries['a.txt']).toEqual(entry('a.txt'))
    expect(stored.entries['b.txt'].sha256).toBe('ab'.repeat(32))
  })

  it('reads stored settings with their fallbacks and clamps the transfer count', () => {
    storage.set(
      SYNC_MANIFEST_KEY,
      JSON.stringify({
        maxConcurrentTransfers: 0,
        ignorePatterns: ['Thumbs.db', ' *.tmp ', '*.log'],
      }),
    )
    const manager = new SyncManifestManager(host())
    expect(manager.getSyncEnabled()).toBe(true)
    expect(manager.getMaxConcurrentTransfers()).toBe(3)
    expect(manager.getIgnorePatterns()).toEqual(['*.log'])
    manager.setMaxConcurrentTransfers(12)
    expect(manager.getMaxConcurrentTransfers()).toBe(8)
    manager.setMaxConcurrentTransfers(0)
    expect(manager.getMaxConcurrentTransfers()).toBe(1)
    manager.setIgnorePatterns(['thumbs.db', '*.bak'])
    expect(manager.getIgnorePatterns()).toEqual(['thumbs.db', '*.bak'])
  })

  it('writes the mirror and the root marker, and finds entries by size and name', async () => {
    const manager = new SyncManifestManager(host())
    await manager.setSyncRoot(folder.path)
    manager.setEntry(entry('\\Docs\\a.txt', { localSize: 5 }))
    manager.setEntry(entry('Docs', { isFolder: true, localSize: 0 }))
    manager.save()
    await manager.flush()
    expect(Object.keys(mirrorOf(folder.path).entries)).toEqual(['Docs/a.txt', 'Docs'])
    // The marker line earlier versions look for, then the folder's id, recorded in the manifest.
    const marker = nodeFs
      .readFileSync(`${folder.path}/.vantory_sync/.vantory_root`)
      .toString('utf8')
    expect(marker).toBe(`vantory_mount_marker\n${manager.getMark(null)!.id}\n`)
    expect(mirrorOf(folder.path).rootMark).toEqual(manager.getMark(null))
  })

  it('a save never makes the root, the mirror folder or the marker, nor writes into another folder', async () => {
    const manager = new SyncManifestManager(host())
    await manager.setSyncRoot(folder.path)
    await manager.flush()
    const mirror = `${folder.path}/.vantory_sync/manifest.json`
    expect(nodeFs.existsSync(mirror)).toBe(true)
    // Another folder's marker at the path (a copy, a link): its mirror stays as it is.
    const marker = `${folder.path}/.vantory_sync/.vantory_root`
    nodeFs.writeFileSync(marker, new TextEncoder().encode('vantory_mount_marker\nother\n'))
    nodeFs.writeFileSync(mirror, new TextEncoder().encode('{"entries":{}}'))
    manager.setEntry(entry('a.txt'))
    manager.save()
    await manager.flush()
    expect(nodeFs.readFileSync(mirror).toString('utf8')).toBe('{"entries":{}}')
    // An empty folder at the path (a mount point), or none at all.
    nodeFs.rmSync(`${folder.path}/.vantory_sync`, { recursive: true, force: true })
    manager.save()
    await manager.flush()
    expect(nodeFs.readdirSync(folder.path)).toEqual([])
    folder.remove()
    manager.save()
    await manager.flush()
    expect(nodeFs.existsSync(folder.path)).toBe(false)
  })

  it('a change of root drops the root entries only; the pairs keep theirs', async () => {
    const other = temporaryFolder('vantory-manifest-other-')
    try {
      const manager = new SyncManifestManager(host())
      await manager.setSyncRoot(folder.path)
      manager.setEntry(entry('root.txt'))
      manager.setEntry(entry('pair:p:x.txt', { pairId: 'p' }))
      await manager.flush()
      await manager.setSyncRoot(other.path)
      expect(Object.keys(manager.getAllEntries())).toEqual(['pair:p:x.txt'])
      // The pair's entries changed since the first root's mirror was written.
      manager.removeEntry('pair:p:x.txt')
      manager.setEntry(entry('pair:p:y.txt', { pairId: 'p' }))
      await manager.setSyncRoot(null)
      await manager.setSyncRoot(folder.path)
      // Its mirror brings the root's entries back; the pair's are the ones of now.
      expect(Object.keys(manager.getAllEntries()).sort()).toEqual(['pair:p:y.txt', 'root.txt'])
    } finally {
      other.remove()
    }
  })

  it('starts a new root without the entries of the old one, unless its mirror brings its own', async () => {
    const other = temporaryFolder('vantory-manifest-other-')
    try {
      const manager = new SyncManifestManager(host())
      await manager.setSyncRoot(folder.path)
      manager.setEntry(entry('old.txt'))
      manager.save()
      await manager.flush()
      await manager.setSyncRoot(other.path)
      expect(manager.listEntries()).toEqual([])
      await manager.flush()
      // Back to the first folder: its mirror holds its entries.
      await manager.setSyncRoot(folder.path)
      expect(manager.getEntry('old.txt')).toBeTruthy()
      expect(manager.getSyncRoot()).toBe(folder.path)
    } finally {
      other.remove()
    }
  })

  it('takes the mirror when local storage refused the newer saves', async () => {
    const first = new SyncManifestManager(host())
    await first.setSyncRoot(folder.path)
    await first.flush()
    const full = new SyncManifestManager(host(1500))
    for (let i = 0; i < 30; i++) full.setEntry(entry(`f${i}.txt`))
    full.save()
    await full.flush()
    // The storage keeps no stale entries, only the settings and the counter.
    expect(JSON.parse(storage.get(SYNC_MANIFEST_KEY)!)).toMatchObject({
      entries: {},
      entriesInMirror: true,
    })
    const next = new SyncManifestManager(host())
    expect(next.listEntries()).toEqual([])
    expect(next.entriesPending()).toBe(true)
    expect(await next.adoptNewerMirror()).toBe(true)
    expect(next.entriesPending()).toBe(false)
    expect(next.listEntries()).toHaveLength(30)
  })

  it('drops the entries of an account that is not the one signed in', () => {
    const manager = new SyncManifestManager(host())
    manager.bindAccount('1')
    manager.setEntry(entry('a.txt'))
    manager.bindAccount('1')
    expect(manager.listEntries()).toHaveLength(1)
    manager.bindAccount('2')
    expect(manager.listEntries()).toEqual([])
  })

  it('drops the entries of a pair that points elsewhere or is removed', () => {
    const manager = new SyncManifestManager(host())
    const pair = {
      id: 'p',
      localPath: '/a',
      remoteFolderId: 5,
      remoteFolderName: 'A',
      syncDirection: 'two_way' as const,
      enabled: true,
      lastSyncedAt: null,
      status: 'idle' as const,
      itemCount: 0,
      errorMessage: null,
    }
    manager.addFolderPair(pair)
    const put = () => manager.setEntry(entry('pair:p:x.txt', { pairId: 'p' }))
    put()
    manager.updateFolderPair('p', { status: 'idle', lastSyncedAt: 3 })
    expect(manager.listEntries()).toHaveLength(1)
    manager.updateFolderPair('p', { localPath: '/b' })
    expect(manager.listEntries()).toEqual([])
    put()
    manager.updateFolderPair('p', { remoteFolderId: 6 })
    expect(manager.listEntries()).toEqual([])
    put()
    manager.removeFolderPair('p')
    expect(manager.listEntries()).toEqual([])
  })
})
