import type { DriveEntry } from '@vantory/types'
import { describe, expect, it } from 'vitest'
import type { FolderPair, SyncManifestEntry } from '@/features/sync/engine/manifest'
import {
  buildActivityRows,
  localPathOfKey,
  revealPathOf,
  storageUse,
  type ActivitySources,
  type TrayTransfer,
} from './trayActivity'
import { pairAt } from '@/testing/folderPair'

const NOW = Date.parse('2026-12-01T12:00:00Z')

const pair = (id: string, localPath: string): FolderPair =>
  pairAt(localPath, { id, remoteFolderId: 9, remoteFolderName: 'Docs' })

const entry = (over: Partial<SyncManifestEntry> = {}): SyncManifestEntry => ({
  relativePath: 'x',
  remoteId: 1,
  remoteParentId: null,
  isFolder: false,
  localMtime: 0,
  localSize: 10,
  status: 'synced',
  lastSyncedAt: NOW - 1000,
  ...over,
})

function sources(over: Partial<ActivitySources> = {}): ActivitySources {
  return {
    entries: {},
    syncRoot: '/home/u/Vantory/',
    folderPairs: [pair('7', '/work/docs')],
    transfers: [],
    recentFiles: [],
    driveFiles: [],
    files: [],
    now: NOW,
    label: (type) => type,
    ...over,
  }
}

describe('where a synced file lies', () => {
  it.each([
    ['a.txt', '/home/u/Vantory/a.txt'],
    ['/photos/b.jpg', '/home/u/Vantory/photos/b.jpg'],
    ['pair:7:docs/a.txt', '/work/docs/docs/a.txt'],
    // A pair no longer configured: its folder is unknown, never the sync root.
    ['pair:8:a.txt', undefined],
    ['pair:7:', undefined],
  ])('%s lies at %s', (key, expected) => {
    expect(localPathOfKey(key, '/home/u/Vantory/', [pair('7', '/work/docs/')])).toBe(expected)
  })

  it('reveals a folder-pair row in its own folder, and a pair row of unknown folder nowhere', () => {
    const rows = buildActivityRows(
      sources({
        entries: { 'pair:7:docs/a.txt': entry(), 'pair:8:b.txt': entry({ localSize: 3 }) },
      }),
    )
    const byName = Object.fromEntries(rows.map((r) => [r.name, r]))
    expect(byName['a.txt']).toMatchObject({
      path: 'docs/a.txt',
      localPath: '/work/docs/docs/a.txt',
    })
    expect(revealPathOf(byName['a.txt']!, '/home/u/Vantory')).toBe('/work/docs/docs/a.txt')
    expect(revealPathOf(byName['b.txt']!, '/home/u/Vantory')).toBeUndefined()
  })
})

describe('the activity list', () => {
  const cloud = (over: Partial<DriveEntry>): DriveEntry =>
    ({
      id: 1,
      name: 'f',
      size: 10,
      created_at: new Date(NOW - 5000).toISOString(),
      ...over,
    }) as DriveEntry
  const done = (over: Partial<TrayTransfer>): TrayTransfer => ({
    id: 't1',
    name: 'f',
    status: 'completed',
    direction: 'upload',
    size: 10,
    completedAt: NOW - 100,
    ...over,
  })

  it('shows one row per file: the newest, with what the others knew', () => {
    const rows = buildActivityRows(
      sources({
        transfers: [done({ name: 'Report.PDF', size: 2048, localPath: '/tmp/Report.PDF' })],
        recentFiles: [cloud({ id: 42, name: 'report.pdf', size: 2048 })],
      }),
    )
    expect(rows).toHaveLength(1)
    expect(rows[0]).toMatchObject({
      id: 'transfer-t1',
      type: 'upload',
      localPath: '/tmp/Report.PDF',
      fileId: 42,
    })
  })

  it('keeps files of one name but different sizes apart', () => {
    const rows = buildActivityRows(
      sources({
        transfers: [done({ name: 'Report.PDF', size: 2048 })],
        recentFiles: [cloud({ name: 'report.pdf', size: 4096 })],
      }),
    )
    expect(rows.map((r) => r.type)).toEqual(['upload', 'cloud'])
  })

  it('orders newest first; equal times go synced, transfer, cloud', () => {
    const at = NOW - 2000
    const rows = buildActivityRows(
      sources({
        entries: {
          'old.txt': entry({ lastSyncedAt: NOW - 90_000 }),
          's.txt': entry({ lastSyncedAt: at }),
        },
        transfers: [done({ name: 't.txt', completedAt: at })],
        recentFiles: [cloud({ name: 'c.txt', created_at: new Date(at).toISOString() })],
      }),
    )
    expect(rows.map((r) => r.name)).toEqual(['s.txt', 't.txt', 'c.txt', 'old.txt'])
  })

  it('leaves out folders, unfinished rows and unsynced entries; dates that do not read are now', () => {
    const rows = buildActivityRows(
      sources({
        entries: {
          dir: entry({ isFolder: true }),
          'e.txt': entry({ status: 'error' }),
          'n.txt': entry({ lastSyncedAt: undefined }),
        },
        transfers: [done({ status: 'transferring' }), done({ id: 't2', isFolder: true })],
        recentFiles: [cloud({ name: 'undated.txt', created_at: 'soon', updated_at: undefined })],
      }),
    )
    expect(rows.map((r) => [r.name, r.time])).toEqual([['undated.txt', NOW]])
  })

  it('keeps the newest 20', () => {
    const recentFiles = Array.from({ length: 25 }, (_, i) =>
      cloud({ id: i, name: `f${i}.txt`, created_at: new Date(NOW - i * 1000).toISOString() }),
    )
    const rows = buildActivityRows(sources({ recentFiles }))
    expect(rows).toHaveLength(20)
    expect(rows[19]!.name).toBe('f19.txt')
  })
})

describe('the storage bar', () => {
  it.each([
    [0, 0, 0, 'bg-sky-500'],
    [50, undefined, 0, 'bg-sky-500'],
    [80, 100, 80, 'bg-amber-500'],
    [91, 100, 91, 'bg-rose-500'],
    [300, 100, 100, 'bg-rose-500'],
  ])('%s of %s is %s%%', (used, limit, percent, tone) => {
    expect(storageUse(used, limit)).toEqual({ percent, tone })
  })
})
