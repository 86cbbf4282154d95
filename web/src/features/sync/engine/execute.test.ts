import { describe, expect, it } from 'vitest'
import type { DriveEntry } from '@vantory/types'
import { SideExecutor, type ExecutorContext, type Side } from './execute'
import type { SyncHost } from './host'
import { SyncManifestManager } from './manifest'
import type { CloudSeen, Expect, PlanPhase, SidePlan } from './plan'
import type { LocalScanEntry } from './scan'

const T = 1_700_000_000_000
const folder = '/root'
const cloud = (name: string): DriveEntry => ({ id: `id:${name}`, name, size: 4, updated_at: 'v1' })
const local = (name: string): LocalScanEntry => ({
  absolutePath: `${folder}/${name}`,
  relativePath: name,
  isFolder: false,
  size: 4,
  mtime: T,
})

/**
 * An executor over a disk and a drive that only log what is done to them: the drive lists
 * `trashed.txt` at the top, the disk holds every file as planned and nothing at the paths the
 * cloud shows.
 */
function recording() {
  const log: string[] = []
  const rel = (path: string) => path.slice(folder.length + 1)
  const host = {
    storage: { get: () => null, set: () => true },
    clock: { now: () => T },
    disk: {
      caseInsensitive: false,
      mkdir: async (path: string) => void log.push(`mkdir ${rel(path)}`),
      exists: async () => false,
      stat: async () => ({ isFile: true, isDirectory: false, size: 4, mtime: T }),
      remove: async (path: string) => void log.push(`remove ${rel(path)}`),
    },
    remote: {
      listFolder: async () => ({ folders: [], files: [cloud('trashed.txt')] }),
      remove: async (id: string) => void log.push(`trash ${id}`),
    },
  } as unknown as SyncHost
  const manifest = new SyncManifestManager(host)
  for (const name of ['trashed.txt', 'removed.txt']) {
    manifest.setEntry({
      relativePath: name,
      remoteId: `id:${name}`,
      remoteParentId: null,
      isFolder: false,
      localMtime: T,
      localSize: 4,
      remoteUpdatedAt: 'v1',
      status: 'synced',
    })
  }
  const ctx = {
    host,
    manifest,
    stopped: () => false,
    maxConcurrent: () => 4,
    keyOf: (_side: Side, path: string) => path,
    download: async (_e: DriveEntry, path: string) => void log.push(`download ${path}`),
    upload: async (item: LocalScanEntry) => void log.push(`upload ${item.relativePath}`),
    sameAsSynced: async () => true,
  } as unknown as ExecutorContext
  const side: Side = { folder, pair: null, direction: 'two_way', remoteRootId: null }
  return { log, executor: new SideExecutor(ctx, side) }
}

const phases: Record<string, PlanPhase> = {
  records: { name: 'records', actions: [{ kind: 'localFolder', path: 'D', cloud: cloud('D') }] },
  cloudTrashes: {
    name: 'cloudTrashes',
    actions: [
      {
        kind: 'trashCloud',
        path: 'trashed.txt',
        cloud: cloud('trashed.txt'),
        entry: {} as never,
        pre: { local: { absent: true }, cloud: { id: 'id:trashed.txt', updatedAt: 'v1' } },
      },
    ],
  },
  transfers: {
    name: 'transfers',
    actions: [
      {
        kind: 'download',
        path: 'new.txt',
        cloud: cloud('new.txt'),
        pre: { local: { absent: true } },
      },
    ],
  },
  localRemovals: {
    name: 'localRemovals',
    actions: [
      {
        kind: 'removeLocal',
        path: 'removed.txt',
        local: local('removed.txt'),
        entry: {} as never,
        pre: { local: { size: 4, mtime: T }, gone: true },
      },
    ],
  },
}
const steps: Record<string, string> = {
  records: 'mkdir D',
  cloudTrashes: 'trash id:trashed.txt',
  transfers: 'download new.txt',
  localRemovals: 'remove removed.txt',
}

describe('the executor', () => {
  it.each([
    ['records', 'cloudTrashes', 'transfers', 'localRemovals'],
    ['localRemovals', 'transfers', 'cloudTrashes', 'records'],
    ['transfers', 'records', 'localRemovals', 'cloudTrashes'],
  ])('runs the phases in the plan’s order: %s, %s, %s, %s', async (...order) => {
    const { log, executor } = recording()
    const plan: SidePlan = {
      phases: order.map((name) => phases[name]!),
      brake: null,
      folderPaths: new Map([['', '']]),
    }
    await executor.run(plan)
    expect(log).toEqual(order.map((name) => steps[name]))
  })
})

describe('a destructive step', () => {
  const run = async (phase: PlanPhase) => {
    const { log, executor } = recording()
    await executor.run({ phases: [phase], brake: null, folderPaths: new Map([['', '']]) })
    return log
  }
  const trash = (cloudSeen: CloudSeen): PlanPhase => ({
    name: 'cloudTrashes',
    actions: [
      {
        kind: 'trashCloud',
        path: 'trashed.txt',
        cloud: cloud('trashed.txt'),
        entry: {} as never,
        pre: { local: { absent: true }, cloud: cloudSeen },
      },
    ],
  })
  const removal = (expect: Expect, name = 'removed.txt'): PlanPhase => ({
    name: 'localRemovals',
    actions: [
      {
        kind: 'removeLocal',
        path: name,
        local: local(name),
        entry: {} as never,
        pre: { local: expect, gone: true },
      },
    ],
  })
  const upload = (name: string, cloudSeen: CloudSeen): PlanPhase => ({
    name: 'uploads',
    actions: [
      {
        kind: 'upload',
        path: name,
        local: local(name),
        parent: { path: '', listedId: null },
        fresh: false,
        pre: { cloud: cloudSeen },
      },
    ],
  })
  // The drive lists trashed.txt (v1) at the top; the disk holds every file at size 4, time T.
  it.each<[string, PlanPhase, string[]]>([
    [
      'a trash of the cloud file as listed',
      trash({ id: 'id:trashed.txt', updatedAt: 'v1' }),
      ['trash id:trashed.txt'],
    ],
    [
      'no trash of a cloud file changed since',
      trash({ id: 'id:trashed.txt', updatedAt: 'v0' }),
      [],
    ],
    [
      'a removal of the local file as scanned',
      removal({ size: 4, mtime: T }),
      ['remove removed.txt'],
    ],
    ['no removal of a local file of another size now', removal({ size: 5, mtime: T }), []],
    ['no removal of a local file of another time now', removal({ size: 4, mtime: T - 1 }), []],
    [
      'no removal of a file the cloud shows again',
      removal({ size: 4, mtime: T }, 'trashed.txt'),
      [],
    ],
    [
      'an upload over the cloud file as listed',
      upload('trashed.txt', { id: 'id:trashed.txt', updatedAt: 'v1' }),
      ['upload trashed.txt'],
    ],
    [
      'no upload over a cloud file changed since',
      upload('trashed.txt', { id: 'id:trashed.txt', updatedAt: 'v0' }),
      [],
    ],
    [
      'no upload over a cloud file made where none was',
      upload('trashed.txt', { absent: true }),
      [],
    ],
    [
      'an upload where none is, as none was',
      upload('new.txt', { absent: true }),
      ['upload new.txt'],
    ],
  ])('%s', async (_name, phase, expected) => {
    expect(await run(phase)).toEqual(expected)
  })
})
