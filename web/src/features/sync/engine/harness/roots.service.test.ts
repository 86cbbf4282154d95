// The synced folders themselves: a change of root drops the root's entries only.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { nodeFs } from '@/testing/nodeFiles'
import type { FolderPair } from '../manifest'
import { Harness, startService, type Service } from './harness'

let service: Service
let h: Harness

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

const pairOf = (localPath: string): FolderPair => ({
  id: 'p1',
  localPath,
  remoteFolderId: null,
  remoteFolderName: 'Paired',
  syncDirection: 'two_way',
  enabled: true,
  lastSyncedAt: null,
  status: 'idle',
  itemCount: 0,
  errorMessage: null,
})

describe('a change of root', () => {
  it('drops the root entries only: a pair file deleted here is trashed, no other comes down again', async () => {
    const pair = { path: '' }
    h = await Harness.create(service, {
      configure: (engine) => {
        pair.path = `${engine.getSyncRoot()}-pair`
        nodeFs.mkdirSync(pair.path, { recursive: true })
        engine.addFolderPair(pairOf(pair.path))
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
    h = await Harness.create(service)
    h.writeLocal('a.txt', 'a')
    await h.pass()
    await h.engine.manifestManager.flush()
    const first = h.root
    await h.engine.setSyncRoot(h.pairFolder('Other'))
    const folder = h.pairFolder('Pair')
    h.engine.addFolderPair(pairOf(folder))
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
