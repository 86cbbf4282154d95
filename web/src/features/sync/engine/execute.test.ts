import { describe, expect, it } from 'vitest'
import type { DriveEntry } from '@vantory/types'
import { SideExecutor, type ExecutorContext, type Side } from './execute'
import type { SyncHost } from './host'
import { SyncManifestManager } from './manifest'
import type { PlanPhase, SidePlan } from './plan'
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
      },
    ],
  },
  transfers: {
    name: 'transfers',
    actions: [
      { kind: 'download', path: 'new.txt', cloud: cloud('new.txt'), expect: { absent: true } },
    ],
  },
  localRemovals: {
    name: 'localRemovals',
    actions: [
      { kind: 'removeLocal', path: 'removed.txt', local: local('removed.txt'), entry: {} as never },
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
