import { createPinia, getActivePinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { DriveEntry } from '@vantory/types'
import { SYNC_MANIFEST_KEY } from '@/shared/persisted'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { noCounts, SyncEngine, type PassResult, type SyncTask } from './engine/engine'
import type { SyncRemote, SyncUploadRequest } from './engine/host'
import { createNodeHost, fsp } from './engine/harness/nodeHost'
import { SYNC_COMMAND_EVENT, SYNC_STATE_EVENT, type SyncSnapshot } from './syncMirror'
import { useSyncStore } from './syncStore'
import { pairAt } from '@/testing/folderPair'

const current = vi.hoisted(() => ({ engine: null as unknown }))
vi.mock('./mainEngine', () => ({ mainSyncEngine: () => current.engine }))

const node = (
  globalThis as unknown as {
    process: { getBuiltinModule(id: 'node:os'): { tmpdir(): string } }
  }
).process
const tmp = node.getBuiltinModule('node:os').tmpdir()

/** A cloud that lists nothing and holds every upload until the test lets it go or it aborts. */
function heldCloud() {
  const uploads: SyncUploadRequest[] = []
  let release: (() => void) | null = null
  const remote: SyncRemote = {
    listFolder: async () => ({ folders: [], files: [] }),
    createFolder: async (name) => ({ data: { id: `f-${name}`, name, type: 'folder' } }),
    move: async () => {},
    rename: async () => {},
    remove: async () => {},
    upload: (request) =>
      new Promise<DriveEntry | null>((resolve, reject) => {
        uploads.push(request)
        request.signal.addEventListener('abort', () => reject(request.signal.reason), {
          once: true,
        })
        release = () => resolve({ id: uploads.length, name: request.name, updated_at: 'x' })
      }),
    download: async () => ({ bytes: 0 }),
  }
  return { remote, uploads, release: () => release?.() }
}

let folder = ''
let bridge: FakeBridge | null = null

async function engineWith(remote?: SyncRemote) {
  const host = createNodeHost({ storage: new Map() })
  if (remote) host.remote = remote
  const engine = new SyncEngine(host)
  current.engine = engine
  return engine
}

beforeEach(async () => {
  setActivePinia(createPinia())
  localStorage.clear()
  folder = `${tmp}/sync-store-${Date.now()}-${Math.random().toString(36).slice(2)}`
  await fsp.mkdir(folder, { recursive: true })
})
afterEach(async () => {
  getActivePinia()?._s.forEach((store) => store.$dispose())
  const engine = current.engine as SyncEngine | null
  engine?.destroy()
  await engine?.manifestManager.flush()
  current.engine = null
  bridge?.uninstall()
  bridge = null
  vi.unstubAllGlobals()
  await fsp.rm(folder, { recursive: true, force: true })
})

const task = (id: string): SyncTask => ({
  id,
  relativePath: id,
  direction: 'upload',
  progress: 0,
  totalBytes: 1,
  transferredBytes: 0,
  speedBytesPerSec: 0,
  speedFormatted: '0 B/s',
  status: 'syncing',
  retryCount: 0,
})

const passWith = (items: Partial<PassResult>): PassResult => ({
  sides: [],
  counts: noCounts(),
  failed: [],
  leftAlone: [],
  error: null,
  ...items,
})
const failedUpload = { path: 'a.txt', pairId: null, direction: 'upload' as const, error: 'No' }
const leftAlone = (reason: 'link' | 'case-clash' | 'unsafe-name', path: string) => ({
  path,
  side: 'local' as const,
  reason,
  pairId: null,
})

describe('the status line', () => {
  it.each([
    [
      'disabled wins over all',
      { off: true, alert: true, paused: true, conflicts: 2, tasks: 1 },
      'Sync Disabled',
      'slate',
    ],
    [
      'an alert wins over paused',
      { alert: true, paused: true, conflicts: 2, tasks: 1 },
      'Safety Pause (Mass Deletion)',
      'amber',
    ],
    [
      'paused wins over conflicts',
      { paused: true, conflicts: 2, tasks: 1 },
      'Sync Paused',
      'amber',
    ],
    ['one conflict', { conflicts: 1, tasks: 1 }, '1 Conflict', 'rose'],
    ['two conflicts', { conflicts: 2, tasks: 1 }, '2 Conflicts', 'rose'],
    ['syncing one item', { tasks: 1 }, 'Syncing (1 items)', 'sky'],
    ['syncing three items', { tasks: 3 }, 'Syncing (3 items)', 'sky'],
    ['nothing to do', {}, 'Up to date', 'emerald'],
    [
      'a pass that did its work and failed nothing',
      { result: passWith({ counts: { ...noCounts(), uploaded: 3, downloaded: 2 } }) },
      'Up to date',
      'emerald',
    ],
    [
      'a pass with a transfer that failed',
      { result: passWith({ failed: [failedUpload] }) },
      '1 item not synced',
      'rose',
    ],
    [
      'a pass that left items alone',
      {
        result: passWith({
          leftAlone: [leftAlone('case-clash', 'A.txt'), leftAlone('unsafe-name', 'b:c')],
        }),
      },
      '2 items not synced',
      'amber',
    ],
    [
      'a pass that left only links alone: links are never followed',
      { result: passWith({ leftAlone: [leftAlone('link', 'l1'), leftAlone('link', 'l2')] }) },
      'Up to date',
      'emerald',
    ],
    [
      'a failure and a link: the link is not counted',
      { result: passWith({ failed: [failedUpload], leftAlone: [leftAlone('link', 'l')] }) },
      '1 item not synced',
      'rose',
    ],
    [
      'a pass running wins over the last one not synced',
      { tasks: 1, result: passWith({ failed: [failedUpload] }) },
      'Syncing (1 items)',
      'sky',
    ],
    [
      "the pass's own error wins over its items",
      { error: 'The drive could not be listed', result: passWith({ failed: [failedUpload] }) },
      'Sync Failed',
      'rose',
    ],
  ])(
    '%s',
    async (
      _what,
      state: Partial<
        Record<'off' | 'alert' | 'paused', boolean> & {
          conflicts: number
          tasks: number
          result: PassResult
          error: string
        }
      >,
      label,
      tone,
    ) => {
      const engine = await engineWith()
      if (state.off) engine.manifestManager.setSyncEnabled(false)
      if (state.alert) {
        engine.activeMassDeletionAlert = {
          id: 'safety-alert-1',
          count: 12,
          totalBefore: 20,
          deletedPaths: [],
          targetRoot: folder,
          detectedAt: 1,
          direction: 'cloud',
          pairId: null,
        }
      }
      engine.isPaused = state.paused === true
      for (let i = 0; i < (state.conflicts ?? 0); i++) {
        engine.conflicts.set(`c${i}`, { id: `c${i}` } as never)
      }
      for (let i = 0; i < (state.tasks ?? 0); i++) engine.activeTasks.set(`t${i}`, task(`t${i}`))
      if (state.result) vi.spyOn(engine, 'getLastPassResult').mockReturnValue(state.result)
      if (state.error) engine.lastPassError = state.error
      const store = useSyncStore()
      store.refreshNow()
      expect(store.statusLabel).toBe(label)
      expect(store.statusColor.text).toBe(`text-${tone}-400`)
    },
  )
})

describe('the store over the engine', () => {
  it('compares folder ids as text and fills in the pair defaults', async () => {
    await engineWith()
    const store = useSyncStore()
    store.setSelectedFolderIds(['7'])
    expect(store.isFolderSelected(7)).toBe(true)
    expect(store.isFolderSelected(undefined)).toBe(false)
    store.toggleSelectedFolderId(7)
    expect(store.selectedFolderIds).toEqual([])

    const pair = store.addFolderPair({ localPath: `${folder}/a`, remoteFolderName: '' })
    expect(pair).toMatchObject({
      id: expect.stringMatching(/^pair-\d+-[0-9a-z]{5}$/),
      remoteFolderName: 'Remote Folder',
      syncDirection: 'two_way',
      enabled: true,
      remoteFolderId: null,
      status: 'idle',
      itemCount: 0,
    })
    expect(store.folderPairs).toHaveLength(1)
  })

  it('drops the entries of a pair whose local or cloud folder changes, or that goes', async () => {
    const engine = await engineWith()
    const store = useSyncStore()
    const pairs = ['local', 'cloud', 'enabled', 'removed'].map((name) =>
      store.addFolderPair({ localPath: `${folder}/${name}`, remoteFolderId: `r-${name}` })!,
    )
    const manager = engine.manifestManager
    for (const pair of pairs) {
      manager.setEntry({
        relativePath: `pair:${pair.id}:a.txt`,
        pairId: pair.id,
        remoteId: 1,
        remoteParentId: null,
        isFolder: false,
        localMtime: 1,
        localSize: 1,
        status: 'synced',
      })
    }
    const [local, cloud, enabled, removed] = pairs as [
      (typeof pairs)[0],
      (typeof pairs)[0],
      (typeof pairs)[0],
      (typeof pairs)[0],
    ]
    store.updateFolderPair(local.id, { localPath: `${folder}/elsewhere` })
    store.updateFolderPair(cloud.id, { remoteFolderId: 'r-other' })
    store.toggleFolderPair(enabled.id)
    store.removeFolderPair(removed.id)
    const kept = Object.keys(manager.getAllEntries())
    expect(kept).toEqual([`pair:${enabled.id}:a.txt`])
    expect(store.folderPairs.map((p) => [p.id, p.enabled])).toEqual([
      [local.id, true],
      [cloud.id, true],
      [enabled.id, false],
    ])
  })

  it('stops and awaits a running pass before the new root is used, then leaves sync unpaused', async () => {
    const cloud = heldCloud()
    const engine = await engineWith(cloud.remote)
    const [oldRoot, newRoot] = [`${folder}/old`, `${folder}/new`]
    await fsp.mkdir(oldRoot, { recursive: true })
    await fsp.writeFile(`${oldRoot}/old.txt`, 'old')
    const store = useSyncStore()
    await store.setSyncRoot(oldRoot)
    const pass = engine.triggerReconcile()
    await vi.waitFor(() => expect(cloud.uploads).toHaveLength(1), { timeout: 10_000 })

    await fsp.mkdir(newRoot, { recursive: true })
    await fsp.writeFile(`${newRoot}/new.txt`, 'new')
    const changed = store.setSyncRoot(newRoot)
    await vi.waitFor(() => expect(cloud.uploads[0]!.signal.aborted).toBe(true), {
      timeout: 10_000,
    })
    await changed
    await pass
    expect(engine.isReconciling).toBe(false)
    expect(engine.getSyncRoot()).toBe(newRoot)
    expect(engine.manifestManager.listEntries()).toEqual([])
    expect(store.syncRoot).toBe(newRoot)
    expect(store.isPaused).toBe(false)

    // The next pass works on the new folder.
    const next = engine.triggerReconcile()
    await vi.waitFor(() => expect(cloud.uploads).toHaveLength(2), { timeout: 10_000 })
    expect(cloud.uploads[1]!.localPath).toBe(`${newRoot}/new.txt`)
    cloud.release()
    await next
    expect(engine.manifestManager.listEntries().map((e) => e.relativePath)).toEqual(['new.txt'])
  })

  it.each(['store', 'engine'] as const)(
    'never replaces a sync folder chosen through the %s while the default was looked up',
    async (through) => {
      const engine = await engineWith()
      let answer: (home: string) => void = () => {}
      bridge = installFakeBridge({
        'plugin:path|resolve_directory': () => new Promise<string>((r) => (answer = r)),
        'plugin:fs|mkdir': () => null,
      })
      const store = useSyncStore()
      const defaulting = store.initDefaultSyncRoot()
      if (through === 'store') await store.setSyncRoot(`${folder}/chosen`)
      else await engine.setSyncRoot(`${folder}/chosen`)
      answer(`${folder}/home`)
      await defaulting
      expect([store.syncRoot, engine.getSyncRoot()]).toEqual([
        `${folder}/chosen`,
        `${folder}/chosen`,
      ])
    },
  )

  it('keeps a sync folder chosen through the engine while a pass held it and the default was looked up', async () => {
    // A pass on a pair holds the engine: its cloud listing waits until the test lets it go.
    let listed: () => void = () => {}
    const { remote } = heldCloud()
    remote.listFolder = () =>
      new Promise((resolve) => (listed = () => resolve({ folders: [], files: [] })))
    const engine = await engineWith(remote)
    await fsp.mkdir(`${folder}/pair`, { recursive: true })
    engine.addFolderPair(
      pairAt(`${folder}/pair`, { id: 'p', remoteFolderId: 5, remoteFolderName: 'P' }),
    )
    let answer: (home: string) => void = () => {}
    bridge = installFakeBridge({
      'plugin:path|resolve_directory': () => new Promise<string>((r) => (answer = r)),
      'plugin:fs|mkdir': () => null,
    })
    const store = useSyncStore()
    const pass = engine.triggerReconcile()
    await vi.waitFor(() => expect(engine.getFolderPair('p')?.status).toBe('syncing'))
    const defaulting = store.initDefaultSyncRoot()
    const choosing = engine.setSyncRoot(`${folder}/chosen`)
    answer(`${folder}/home`)
    listed()
    await Promise.all([pass, choosing, defaulting])
    expect([store.syncRoot, engine.getSyncRoot()]).toEqual([`${folder}/chosen`, `${folder}/chosen`])
  })

  it('keeps a pause the user chose across a change of root', async () => {
    const engine = await engineWith()
    const store = useSyncStore()
    await store.pauseSync()
    await store.setSyncRoot(`${folder}/r`)
    expect(engine.isPaused).toBe(true)
    expect(store.isPaused).toBe(true)
  })

  it('refreshes on engine notifications at most once per frame', async () => {
    const frames: FrameRequestCallback[] = []
    vi.stubGlobal('requestAnimationFrame', (run: FrameRequestCallback) => frames.push(run))
    vi.stubGlobal('cancelAnimationFrame', () => {})
    const engine = await engineWith()
    const store = useSyncStore()
    const stats = vi.spyOn(engine, 'getStats')
    for (let i = 0; i < 10_000; i++) {
      engine.activeTasks.set(`t${i}`, task(`t${i}`))
      engine.notify(false)
    }
    expect(stats).not.toHaveBeenCalled()
    expect(frames).toHaveLength(1)
    frames.shift()!(0)
    expect(stats).toHaveBeenCalledTimes(1)
    expect(store.stats.pendingCount).toBe(10_000)
    expect(store.statusLabel).toBe('Syncing (10000 items)')
  })
})

describe('the store actions that can fail', () => {
  type Store = ReturnType<typeof useSyncStore>
  // Each action, the engine method it calls, and the answer it gives when it did its work.
  const rows: {
    action: string
    method: keyof SyncEngine
    run: (store: Store) => unknown
    done?: unknown
  }[] = [
    { action: 'Sync now', method: 'triggerReconcile', run: (s) => s.triggerSyncNow() },
    { action: 'Pausing', method: 'pause', run: (s) => s.pauseSync() },
    { action: 'Resuming', method: 'resume', run: (s) => s.resumeSync() },
    { action: 'Syncing a folder pair', method: 'syncFolderPair', run: (s) => s.syncPairNow('p') },
    {
      action: 'Resolving a conflict',
      method: 'resolveConflict',
      run: (s) => s.resolveConflict('c', 'local'),
    },
    {
      action: 'Deleting on the cloud',
      method: 'confirmMassDeletion',
      run: (s) => s.confirmMassDeletion('a'),
    },
    {
      action: 'Keeping the cloud files',
      method: 'cancelMassDeletion',
      run: (s) => s.cancelMassDeletion('a'),
    },
    {
      action: 'Changing the sync folder',
      method: 'setSyncRoot',
      run: (s) => s.setSyncRoot(`${folder}/root`),
    },
    { action: 'Setting the mode', method: 'setSyncMode', run: (s) => s.setSyncMode('selective') },
    {
      action: 'Adding a folder pair',
      method: 'addFolderPair',
      run: (s) => s.addFolderPair({ localPath: `${folder}/pair` }),
      done: expect.objectContaining({ remoteFolderName: 'Remote Folder' }),
    },
    {
      action: 'Changing a folder pair',
      method: 'updateFolderPair',
      run: (s) => s.updateFolderPair('p', { enabled: false }),
    },
    {
      action: 'Removing a folder pair',
      method: 'removeFolderPair',
      run: (s) => s.removeFolderPair('p'),
    },
  ]

  it.each(rows)(
    '$action answers its result, and on a failure false (null for a record) with the reason, logged once',
    async ({ action, method, run, done = true }) => {
      const engine = await engineWith()
      const store = useSyncStore()
      const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
      await expect(Promise.resolve(run(store))).resolves.toEqual(done)
      expect(store.error).toBeNull()
      vi.spyOn(engine, method as 'pause').mockImplementation(() => {
        throw new Error('the disk is full')
      })
      await expect(Promise.resolve(run(store))).resolves.toBe(done === true ? false : null)
      expect(store.error).toBe('the disk is full')
      const logged = errors.mock.calls.filter(([text]) => String(text).startsWith('[SyncStore]'))
      expect(logged).toEqual([[`[SyncStore] ${action} failed:`, expect.any(Error)]])
      store.clearError()
      expect(store.error).toBeNull()
    },
  )
})

describe('the store of the tray window', () => {
  const snapshot = (changes: Partial<SyncSnapshot> = {}): SyncSnapshot => ({
    syncEnabled: true,
    syncRoot: '/home/u/Vantory',
    syncMode: 'all',
    selectedFolderIds: [],
    folderPairs: [],
    conflictStrategy: 'keep_both',
    ignorePatterns: [],
    maxConcurrentTransfers: 3,
    safetyBrake: { enabled: true, maxDeletedFilesThreshold: 10, maxDeletedPercentThreshold: 50 },
    wizardCompleted: true,
    activeTasks: [task('t1')],
    conflicts: [],
    stats: { ...useSyncStore().stats, isSyncing: true, pendingCount: 1 },
    massDeletionAlert: null,
    lastFullSyncAt: 5,
    ...changes,
  })

  it('mirrors the main window and only asks it to sync, pause and resume', async () => {
    bridge = installFakeBridge({}, { windowLabel: 'tray' })
    localStorage.setItem(SYNC_MANIFEST_KEY, JSON.stringify({ syncRootPath: '/stored' }))
    const store = useSyncStore()
    expect(store.isMirror).toBe(true)
    expect(store.syncRoot).toBe('/stored')

    bridge.deliver(SYNC_STATE_EVENT, snapshot())
    expect(store.statusLabel).toBe('Syncing (1 items)')
    expect(store.activeTasks).toHaveLength(1)
    expect(store.lastFullSyncAt).toBe(5)

    const before = bridge.emitted.length
    await store.triggerSyncNow()
    await store.togglePauseResume()
    expect(bridge.emitted.slice(before)).toEqual([
      { target: 'main', event: SYNC_COMMAND_EVENT, payload: { command: 'sync-now' } },
      { target: 'main', event: SYNC_COMMAND_EVENT, payload: { command: 'pause' } },
    ])
    // The tray counts what the main window counted, though its lists come cut short.
    bridge.deliver(
      SYNC_STATE_EVENT,
      snapshot({
        stats: { ...store.stats, isSyncing: false, activeUploads: 0, pendingCount: 0 },
        activeTasks: [],
        lastPassResult: passWith({ failed: [failedUpload] }),
        notSyncedCount: 250,
      }),
    )
    expect(store.statusLabel).toBe('250 items not synced')
    expect(store.notSynced.map((item) => item.path)).toEqual(['a.txt'])
    bridge.deliver(SYNC_STATE_EVENT, snapshot({ stats: { ...store.stats, isPaused: true } }))
    await store.togglePauseResume()
    expect(bridge.emitted.at(-1)!.payload).toEqual({ command: 'resume' })

    // What only the engine does is left to the main window.
    store.setSyncEnabled(false)
    await store.setSyncRoot(null)
    expect(store.syncEnabled).toBe(true)
    expect(bridge.calls.map((c) => c.cmd)).not.toContain('plugin:fs|mkdir')
  })

  it('takes settings the main window stores through the storage event', async () => {
    bridge = installFakeBridge({}, { windowLabel: 'tray' })
    const frames: FrameRequestCallback[] = []
    vi.stubGlobal('requestAnimationFrame', (run: FrameRequestCallback) => frames.push(run))
    vi.stubGlobal('cancelAnimationFrame', () => {})
    const store = useSyncStore()
    const newValue = JSON.stringify({
      syncEnabled: false,
      syncMode: 'selective',
      lastFullSyncAt: 9,
    })
    window.dispatchEvent(new StorageEvent('storage', { key: SYNC_MANIFEST_KEY, newValue }))
    window.dispatchEvent(new StorageEvent('storage', { key: SYNC_MANIFEST_KEY, newValue }))
    expect(frames).toHaveLength(1)
    frames.shift()!(0)
    expect(store.syncEnabled).toBe(false)
    expect(store.syncMode).toBe('selective')
    expect(store.lastFullSyncAt).toBe(9)
    expect(store.statusLabel).toBe('Sync Disabled')
  })
})
