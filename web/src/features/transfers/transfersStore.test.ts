// The transfer queue with the upload engine, the download service, the drive and the session
// stood in for: its ordering, the collision prompt, batch notifications, imports and the faults
// it guards against (late answers, rows that can never start, names that leave their folder).
import type { DriveEntry } from '@vantory/types'
import type { AxiosRequestConfig } from 'axios'
import { createPinia, setActivePinia } from 'pinia'
import { reactive } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { InvokeArgs } from '@/platform/bridge'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { nodeFileHandlers, nodeFs, temporaryFolder } from '@/testing/nodeFiles'
import { fakeApi, httpError, resetFakeApi } from '@/testing/fakeApi'
import type { UploadOptions } from './uploadHost'
import type { DownloadRequest } from './download'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

interface PendingUpload {
  options: UploadOptions
  resolve: (value: unknown) => void
  reject: (reason: unknown) => void
}
const uploads: PendingUpload[] = []
vi.mock('./uploadHost', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  uploadFile: vi.fn(
    (options: UploadOptions) =>
      new Promise((resolve, reject) => uploads.push({ options, resolve, reject })),
  ),
}))

const downloads: DownloadRequest[] = []
// Set by a test whose downloads are to write files (through the fake bridge's mover and files).
const onDisk = { real: false }
vi.mock('./download', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./download')>()
  return {
    ...actual,
    downloadToPath: vi.fn(async (request: DownloadRequest) => {
      downloads.push(request)
      if (onDisk.real) return actual.downloadToPath(request)
      return { success: true, targetPath: request.targetPath, bytesWritten: 10 }
    }),
    fetchDownloadUrls: vi.fn(async () => ({ files: [], fallback: true })),
  }
})

const drive = reactive({
  currentSection: 'drive',
  currentFolder: { id: null as number | null, name: 'My Drive' },
  folders: [] as DriveEntry[],
  files: [] as DriveEntry[],
  fetchFolders: vi.fn(async () => true),
  fetchTree: vi.fn(async () => true),
  reset: vi.fn(),
})
vi.mock('@/features/drive/driveStore', () => ({ useDriveStore: () => drive }))
const auth = reactive({ user: null, fetchUser: vi.fn(async () => {}) })
vi.mock('@/features/session/authStore', () => ({ useAuthStore: () => auth }))

const { FIGURES_EVERY_MS, useTransfersStore } = await import('./transfersStore')
const download = await import('./download')
const { nativeAdapter } = await import('./nativeTransport')
const { get, post } = fakeApi.apiClient

let bridge: FakeBridge
const notifications: { title: string; body: string }[] = []
const shellHandlers = () => ({
  'plugin:notification|is_permission_granted': () => true,
  'plugin:notification|notify': (args: InvokeArgs | undefined) => {
    notifications.push(args as { title: string; body: string })
  },
  show_in_folder: () => null,
  'plugin:fs|exists': () => false,
  'plugin:fs|mkdir': () => null,
})

function useSettings(values: Record<string, unknown>) {
  localStorage.setItem('vantory_app_settings', JSON.stringify(values))
}

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  resetFakeApi()
  uploads.length = 0
  downloads.length = 0
  notifications.length = 0
  Object.assign(drive, {
    currentSection: 'drive',
    currentFolder: { id: null, name: 'My Drive' },
    folders: [],
    files: [],
  })
  drive.fetchFolders.mockClear()
  drive.fetchTree.mockClear()
  useSettings({ maxConcurrentTransfers: 1, notifyOnComplete: true })
  onDisk.real = false
  bridge = installFakeBridge(shellHandlers())
  setActivePinia(createPinia())
})

afterEach(() => {
  bridge.uninstall()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const flush = () => vi.advanceTimersByTimeAsync(0)
// The figures over the queue, counted again a moment after its rows change.
const figures = () => vi.advanceTimersByTimeAsync(FIGURES_EVERY_MS)
const file = (name: string, relativePath = name) => {
  const f = new File([name], name)
  Object.defineProperty(f, 'webkitRelativePath', { value: relativePath, configurable: true })
  return f
}
const started = () => uploads.map((u) => u.options.source.name)
const statuses = (store: ReturnType<typeof useTransfersStore>) =>
  Object.fromEntries(store.queue.map((row) => [row.name, row.status]))
const entry = (id: number, name: string, extra: Partial<DriveEntry> = {}): DriveEntry => ({
  id,
  name,
  type: 'file',
  size: 10,
  ...extra,
})

describe('ordering', () => {
  it('with the limit 1 starts a batch from its last file; a later download waits for it', async () => {
    useSettings({ maxConcurrentTransfers: 1, defaultDownloadPath: '/home/u/Downloads' })
    const store = useTransfersStore()
    await store.addFiles([file('a'), file('b'), file('c')], { id: null })
    await store.downloadFile(entry(7, 'later.txt'))
    expect(started()).toEqual(['c'])
    for (const expected of [
      ['c', 'b'],
      ['c', 'b', 'a'],
    ]) {
      uploads.at(-1)!.resolve({ entry: { id: 1, hash: 'h' } })
      await flush()
      expect(started()).toEqual(expected)
      expect(downloads).toHaveLength(0)
    }
    uploads.at(-1)!.resolve({ entry: { id: 1 } })
    await flush()
    expect(downloads.map((d) => d.targetPath)).toEqual(['/home/u/Downloads/later.txt'])
    expect(store.queue.map((r) => r.name)).toEqual(['later.txt', 'a', 'b', 'c'])
  })

  it('counts imports in progress against the limit', async () => {
    useSettings({ maxConcurrentTransfers: 3 })
    const store = useTransfersStore()
    for (const id of [1, 2, 3]) store.trackRemoteDownload({ id, status: 'downloading' })
    await store.addFiles([file('x')], { id: null })
    expect(statuses(store).x).toBe('queued')
    get.mockImplementation(async (path: string) => ({
      data: {
        download: {
          id: Number(path.split('/').at(-2)),
          status: path.includes('/2/') ? 'completed' : 'downloading',
        },
      },
    }))
    await vi.advanceTimersByTimeAsync(2000)
    expect(started()).toEqual(['x'])
  })

  it('a total of the moving rows, 100 with only finished rows, 0 when empty', async () => {
    const store = useTransfersStore()
    expect(store.totalProgress).toBe(0)
    await store.addFiles([file('a')], { id: null })
    uploads[0].options.onProgress!(5, 10, 1024)
    const row = store.queue[0]
    expect([row.progress, row.transferredBytes, row.speed, row.eta]).toEqual([
      50,
      5,
      '1 KB/s',
      '0s',
    ])
    await figures()
    expect(store.totalProgress).toBe(50)
    expect(store.currentUploadSpeed).toBe('1 KB/s')
    uploads[0].resolve({ skipped: true })
    await figures()
    expect(store.totalProgress).toBe(100)
  })

  it('a row takes reports at most every 250 ms, keeping the latest, the one held at its end, and none after it', async () => {
    const store = useTransfersStore()
    await store.addFiles([file('a')], { id: null })
    const [a] = uploads
    const row = store.queue[0]
    a.options.onProgress!(1, 10, 100)
    a.options.onProgress!(2, 10, 100)
    a.options.onProgress!(3, 10, 100)
    expect(row).toMatchObject({ transferredBytes: 1, progress: 10 })
    await vi.advanceTimersByTimeAsync(250)
    expect(row).toMatchObject({ transferredBytes: 3, progress: 30 })
    a.options.onProgress!(10, 10, 100)
    a.resolve({ entry: { id: 1, name: 'a' } })
    await flush()
    expect(row).toMatchObject({ status: 'completed', progress: 100, transferredBytes: 10 })
    a.options.onProgress!(4, 10, 100)
    await vi.advanceTimersByTimeAsync(250)
    expect(row).toMatchObject({ status: 'completed', progress: 100, transferredBytes: 10 })
  })
})

describe('the figures over the queue', () => {
  type Row = ReturnType<typeof useTransfersStore>['queue'][number]
  const row = (direction: 'upload' | 'download', status: string, progress = 0, speed = 0) =>
    ({
      id: `${direction}-${status}-${progress}-${speed}`,
      name: 'n',
      size: 10,
      progress,
      status,
      direction,
      speedBytesPerSec: speed,
    }) as unknown as Row

  it('are counted at once after a quiet spell, then at most every 250 ms, the last change always', async () => {
    const store = useTransfersStore()
    await figures()
    store.queue = [row('upload', 'transferring', 10)]
    await flush()
    expect([store.activeCount, store.totalProgress]).toEqual([1, 10])
    store.queue[0].progress = 50
    store.queue.push(row('upload', 'queued'))
    await vi.advanceTimersByTimeAsync(FIGURES_EVERY_MS - 1)
    expect([store.activeCount, store.totalProgress]).toEqual([1, 10])
    await vi.advanceTimersByTimeAsync(1)
    expect([store.activeCount, store.totalProgress]).toEqual([2, 25])
  })

  it('counts, speeds and progress of the rows by direction and status', async () => {
    const store = useTransfersStore()
    const cases: [string, Row[], Record<string, unknown>][] = [
      [
        'empty',
        [],
        { activeCount: 0, totalProgress: 0, isTransferring: false, currentUploadSpeed: '0 B/s' },
      ],
      [
        'only finished rows',
        [row('upload', 'completed', 100), row('download', 'failed', 40)],
        {
          activeCount: 0,
          totalProgress: 100,
          isTransferring: false,
          statusCounts: { completed: 1, failed: 1 },
        },
      ],
      [
        'moving rows of both directions',
        [
          row('upload', 'transferring', 40, 1024),
          row('upload', 'transferring', 60, 2048),
          row('upload', 'queued', 0, 4096),
          row('download', 'transferring', 20, 1024),
          row('download', 'completed', 100, 8192),
        ],
        {
          isTransferring: true,
          isUploading: true,
          isDownloading: true,
          activeCount: 4,
          activeUploadsCount: 3,
          activeDownloadsCount: 1,
          totalProgress: 30,
          currentUploadSpeed: '3 KB/s',
          currentDownloadSpeed: '1 KB/s',
          statusCounts: { transferring: 3, queued: 1, completed: 1 },
        },
      ],
      [
        'queued downloads only',
        [row('download', 'queued'), row('download', 'queued')],
        { isTransferring: false, isDownloading: false, activeDownloadsCount: 2, totalProgress: 0 },
      ],
    ]
    for (const [name, rows, expected] of cases) {
      store.queue = rows
      await figures()
      const seen = Object.fromEntries(
        Object.keys(expected).map((key) => [key, store[key as keyof typeof store]]),
      )
      expect(seen, name).toEqual(expected)
    }
  })
})

describe('local paths', () => {
  it('walks folders through the file system and gives each file its path from the folder', async () => {
    const tree: Record<string, string[] | number> = {
      '/home/u/A': ['b.txt', 'C'],
      '/home/u/A/C': ['d.txt'],
      '/home/u/A/b.txt': 3,
      '/home/u/A/C/d.txt': 4,
      '/home/u/loose.txt': 5,
    }
    bridge.uninstall()
    bridge = installFakeBridge({
      'plugin:fs|stat': (args) => {
        const node = tree[String(args!.path)]
        if (node === undefined) throw 'No such file or directory (os error 2)'
        const isDirectory = Array.isArray(node)
        return { isFile: !isDirectory, isDirectory, size: isDirectory ? 0 : node, mtime: 1 }
      },
      'plugin:fs|read_dir': (args) =>
        (tree[String(args!.path)] as string[]).map((name) => {
          const isDirectory = Array.isArray(tree[`${args!.path}/${name}`])
          return { name, isDirectory, isFile: !isDirectory, isSymlink: false }
        }),
    })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    useSettings({ maxConcurrentTransfers: 6 })
    const store = useTransfersStore()
    drive.currentSection = 'vault'
    await store.addPaths(['/home/u/A/', 'C:\\gone\\x.txt', '/home/u/loose.txt'], { id: 4 })
    const rows = store.queue.map((r) => [r.localPath, r.relativePath, r.size, r.batchName])
    expect(rows).toEqual([
      ['/home/u/A/b.txt', 'A/b.txt', 3, 'Upload'],
      ['/home/u/A/C/d.txt', 'A/C/d.txt', 4, 'Upload'],
      ['/home/u/loose.txt', undefined, 5, 'Upload'],
    ])
    expect(warn).toHaveBeenCalledWith(
      'Failed to stat dropped path: C:/gone/x.txt',
      expect.anything(),
    )
    expect(uploads[0].options).toMatchObject({ targetFolderId: 4, isVault: true })
    expect(uploads.map((u) => (u.options.source as { localPath?: string }).localPath)).toContain(
      '/home/u/A/C/d.txt',
    )
    // The time read with each size goes with it, so the upload need not read it again.
    expect(uploads.map((u) => (u.options.source as { mtime?: number }).mtime)).toEqual([1, 1, 1])
  })

  it("takes a plain file's size and time from its listing, and measures a link at its target", async () => {
    const stated: string[] = []
    bridge.uninstall()
    bridge = installFakeBridge({
      'plugin:fs|stat': (args) => {
        const path = String(args!.path)
        stated.push(path)
        if (path === '/home/u/A') return { isFile: false, isDirectory: true, size: 0, mtime: 1 }
        return { isFile: true, isDirectory: false, size: 900, mtime: 2 }
      },
      'plugin:fs|read_dir': () => [
        {
          name: 'b.txt',
          isDirectory: false,
          isFile: true,
          isSymlink: false,
          size: 3,
          mtime: 7,
          ino: 9,
        },
        // The listing's facts of a link are the link's own.
        {
          name: 'ln',
          isDirectory: false,
          isFile: false,
          isSymlink: true,
          size: 5,
          mtime: 8,
          ino: 10,
        },
        // Gone between the directory's read and its facts: measured again.
        { name: 'gone.txt', isDirectory: false, isFile: true, isSymlink: false },
      ],
    })
    useSettings({ maxConcurrentTransfers: 6 })
    const store = useTransfersStore()
    await store.addPaths(['/home/u/A'], { id: null })
    const rows = store.queue.map((r) => [r.relativePath, r.size])
    expect(rows).toEqual([
      ['A/b.txt', 3],
      ['A/ln', 900],
      ['A/gone.txt', 900],
    ])
    expect(stated).toEqual(['/home/u/A', '/home/u/A/ln', '/home/u/A/gone.txt'])
    const source = uploads.find((u) => u.options.relativePath === 'A/b.txt')?.options.source
    expect(source).toMatchObject({ size: 3, mtime: 7 })
  })
})

describe('collision prompt', () => {
  it('asks once with the names that exist, remembers "skip", and never asks for another folder', async () => {
    drive.folders = [{ id: 3, name: 'Photos', type: 'folder' }]
    drive.files = [entry(4, 'a.txt')]
    const store = useTransfersStore()
    const adding = store.addFiles([file('a.txt'), file('p.jpg', 'Photos/p.jpg'), file('new.txt')], {
      id: null,
    })
    await flush()
    expect(store.collisionModalOpen).toBe(true)
    expect(store.collisionConflicts).toEqual(['a.txt', 'Photos'])
    store.resolveCollision('skip', true)
    await adding
    expect(store.collisionModalOpen).toBe(false)
    expect(localStorage.getItem('vantory_upload_collision_behavior')).toBe('skip')
    expect(uploads[0].options.collisionBehavior).toBe('skip')

    await store.addFiles([file('a.txt')], { id: null })
    expect(store.collisionModalOpen).toBe(false)
    localStorage.removeItem('vantory_upload_collision_behavior')
    await store.addFiles([file('a.txt')], { id: 99 })
    expect(store.collisionModalOpen).toBe(false)
    expect(store.queue.filter((r) => r.name === 'a.txt')).toHaveLength(3)
  })

  it('a second prompt waits for the first to be answered, and both additions go on', async () => {
    drive.files = [entry(4, 'a.txt'), entry(5, 'b.txt')]
    const store = useTransfersStore()
    const first = store.addFiles([file('a.txt')], { id: null })
    const second = store.addFiles([file('b.txt')], { id: null })
    await flush()
    expect(store.collisionConflicts).toEqual(['a.txt'])
    store.resolveCollision('skip', false)
    await first
    expect(store.collisionModalOpen).toBe(true)
    expect(store.collisionConflicts).toEqual(['b.txt'])
    store.resolveCollision('keep_both', false)
    await second
    expect(store.collisionModalOpen).toBe(false)
    const behaviour = Object.fromEntries(store.queue.map((r) => [r.name, r.collisionBehavior]))
    expect(behaviour).toEqual({ 'a.txt': 'skip', 'b.txt': 'keep_both' })
  })

  it('a remembered answer also answers the prompt waiting behind it', async () => {
    drive.files = [entry(4, 'a.txt'), entry(5, 'b.txt')]
    const store = useTransfersStore()
    const first = store.addFiles([file('a.txt')], { id: null })
    const second = store.addFiles([file('b.txt')], { id: null })
    await flush()
    expect(store.collisionConflicts).toEqual(['a.txt'])
    store.resolveCollision('skip', true)
    await first
    await flush()
    expect(store.collisionModalOpen).toBe(false)
    await second
    const behaviour = Object.fromEntries(store.queue.map((r) => [r.name, r.collisionBehavior]))
    expect(behaviour).toEqual({ 'a.txt': 'skip', 'b.txt': 'skip' })
  })
})

describe('sign-out', () => {
  it('cancels every transfer, and an addition waiting for the prompt is called off', async () => {
    const { runSignOutSteps } = await import('@/features/session/integrations')
    drive.files = [entry(4, 'a.txt')]
    const store = useTransfersStore()
    await store.addFiles([file('x'), file('y')], { id: null })
    const waiting = store.addFiles([file('a.txt')], { id: null })
    await flush()
    expect(store.collisionModalOpen).toBe(true)
    const [running] = uploads
    runSignOutSteps()
    await waiting
    expect(running.options.signal!.aborted).toBe(true)
    expect(store.collisionModalOpen).toBe(false)
    expect(store.queue).toEqual([])
  })
})

describe('batch notifications', () => {
  it.each([
    ['three completed', ['ok', 'ok', 'ok'], 'a Complete', '3 uploaded'],
    [
      'two uploaded, one failed',
      ['ok', 'fail', 'ok'],
      'a Finished with Errors',
      '2 uploaded, 1 failed',
    ],
    [
      'skipped and cancelled',
      ['skip', 'cancel', 'ok'],
      'a Complete',
      '1 uploaded, 1 skipped (duplicates), 1 cancelled',
    ],
  ])('%s', async (_name, outcomes, title, body) => {
    useSettings({ maxConcurrentTransfers: 3, notifyOnComplete: true })
    const store = useTransfersStore()
    await store.addFiles([file('a'), file('b'), file('c')], { id: null })
    for (const [index, outcome] of outcomes.entries()) {
      const upload = uploads[index]
      if (outcome === 'ok') upload.resolve({ entry: { id: index } })
      else if (outcome === 'skip') upload.resolve({ skipped: true })
      else if (outcome === 'fail') upload.reject(httpError(422, { message: 'Quota exceeded' }))
      else upload.reject(new DOMException('stop', 'AbortError'))
      await flush()
    }
    expect(notifications).toEqual([expect.objectContaining({ title, body })])
  })

  // Rows end one by one in the order given (by name), with `limit` of them running at a time;
  // "-x" is x cancelled by the user, which takes its row off the queue.
  it.each([
    [4, ['a', 'b', 'c', 'd'], '4 uploaded'],
    [4, ['d', 'c', 'b', 'a'], '4 uploaded'],
    [4, ['b', 'd', 'a', 'c'], '4 uploaded'],
    [2, ['c', 'd', 'a', 'b'], '4 uploaded'],
    [2, ['d', 'b', 'c', 'a'], '4 uploaded'],
    [4, ['-a', 'c', 'b', 'd'], '3 uploaded'],
    [4, ['c', 'b', 'd', '-a'], '3 uploaded'],
    [2, ['-b', 'd', 'c', 'a'], '3 uploaded'],
  ])(
    'with %i at a time, ending %j: one notice once the last row ended, none before',
    async (limit, order, body) => {
      useSettings({ maxConcurrentTransfers: limit, notifyOnComplete: true })
      const store = useTransfersStore()
      await store.addFiles(
        ['a', 'b', 'c', 'd'].map((name) => file(name)),
        { id: null },
      )
      for (const [index, step] of order.entries()) {
        const name = step.replace('-', '')
        if (step.startsWith('-')) {
          store.cancelTransfer(store.queue.find((row) => row.name === name)!.id)
        } else {
          await vi.waitFor(() => expect(started()).toContain(name))
          uploads.find((u) => u.options.source.name === name)!.resolve({ entry: { id: index } })
        }
        await flush()
        // The near miss: one row of the batch still to end.
        if (index < order.length - 1) expect(notifications).toEqual([])
      }
      expect(notifications).toEqual([expect.objectContaining({ title: 'a Complete', body })])
    },
  )

  it('a single file: its own texts, none when cancelled', async () => {
    const store = useTransfersStore()
    await store.addFiles([file('one.png')], { id: null })
    uploads[0].reject(httpError(500, { message: 'Disk full' }))
    await flush()
    expect(notifications).toEqual([
      expect.objectContaining({ title: 'Upload Failed', body: '"one.png" failed: Disk full' }),
    ])
    expect(store.queue[0].error).toBe('Disk full')

    await store.addFiles([file('two.txt')], { id: null })
    uploads[1].reject(new DOMException('stop', 'AbortError'))
    await flush()
    expect(statuses(store)['two.txt']).toBe('cancelled')
    expect(notifications).toHaveLength(1)
  })
})

describe('faults', () => {
  it('takes the vault flag when the row is added, not when it starts', async () => {
    const store = useTransfersStore()
    drive.currentSection = 'vault'
    await store.addFiles([file('secret'), file('waiting')], { id: null })
    drive.currentSection = 'drive'
    uploads[0].resolve({ entry: { id: 1 } })
    await flush()
    expect(uploads.map((u) => u.options.isVault)).toEqual([true, true])
  })

  it('fails rows that can never start with a text instead of blocking the queue', async () => {
    const store = useTransfersStore()
    const row = store.trackLocalRemoteDownload({ id: 'local-1', localTaskId: 't1' })
    row.status = 'failed'
    await store.retryTransfer(row)
    await store.addFiles([file('next')], { id: null })
    expect(started()).toEqual(['next'])
    expect(store.queue.find((r) => r.id === 'local-1')).toMatchObject({
      status: 'failed',
      error: 'This import cannot be restarted here',
    })
  })

  it('cancelling mid-upload aborts the transfer; its late rejection writes nowhere', async () => {
    const store = useTransfersStore()
    await store.addFiles([file('big'), file('small')], { id: null })
    const [running] = uploads
    const cancelled = store.queue.find((r) => r.name === 'small')!
    store.cancelTransfer(cancelled.id)
    expect(running.options.signal!.aborted).toBe(true)
    expect(store.queue.map((r) => r.name)).toEqual(['big'])
    expect(started()).toEqual(['small', 'big'])
    running.reject(new DOMException('aborted', 'AbortError'))
    await flush()
    expect(statuses(store)).toEqual({ big: 'transferring' })
    expect(cancelled).toMatchObject({ status: 'transferring', error: undefined })
    uploads[1].resolve({ entry: { id: 2 } })
    await flush()
    expect(statuses(store)).toEqual({ big: 'completed' })
    expect(notifications.map((n) => n.body)).toEqual(['big uploaded successfully.'])
  })

  it('keeps every name from the service inside the chosen folder', async () => {
    useSettings({ maxConcurrentTransfers: 3, defaultDownloadPath: '/dl/' })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.mocked(download.fetchDownloadUrls).mockResolvedValue({
      files: [
        { id: 1, name: 'Folder/sub/a.txt', size: 4 },
        { id: 2, name: '../../../etc/passwd', size: 4 },
        { id: 3, name: '\\..\\win.ini', size: 4 },
      ],
      fallback: false,
    })
    const store = useTransfersStore()
    await store.downloadFile(entry(9, '../../escape.txt'))
    await store.downloadEntries([entry(5, 'Folder', { type: 'folder' })])
    await store.downloadAsZip([entry(1, '../x'), entry(2, 'y')], '/zips')
    await vi.advanceTimersByTimeAsync(0)
    const targets = downloads.map((d) => d.targetPath)
    expect(targets).toEqual([
      '/dl/.._.._escape.txt',
      '/dl/Folder/sub/a.txt',
      '/dl/etc/passwd',
      '/dl/win.ini',
    ])
    const saving = vi.fn(() => '/picked/file.txt')
    bridge.uninstall()
    bridge = installFakeBridge({
      'plugin:dialog|save': saving,
      'plugin:notification|is_permission_granted': () => false,
      'plugin:notification|request_permission': () => 'denied',
    })
    useSettings({ askWhereToSave: true })
    setActivePinia(createPinia())
    await useTransfersStore().downloadFile(entry(3, '../../up.txt'))
    expect(saving).toHaveBeenCalledWith(
      expect.objectContaining({ defaultPath: '.._.._up.txt' }),
      undefined,
    )
    expect(store.queue.find((r) => r.downloadType === 'zip')!.localPath).toMatch(
      /^\/zips\/Vantory-Download-\d{4}-\d\d-\d\d\.zip$/,
    )
  })
})

describe('archives', () => {
  it('an archive streams into its target through the native mover, never into the page', async () => {
    post.mockResolvedValue({ data: { path: '/zips/a.zip', bytes: 42 } })
    const store = useTransfersStore()
    await store.downloadAsZip([entry(1, 'a')], '/zips')
    await vi.advanceTimersByTimeAsync(0)
    const [endpoint, body, config] = post.mock.calls.at(-1)!
    expect(endpoint).toMatch(/download/)
    expect(body).toEqual({ ids: [1] })
    expect(config).toMatchObject({
      adapter: nativeAdapter,
      localTarget: { target: '/zips/a.zip', folder: '/zips' },
    })
    expect(config).not.toHaveProperty('responseType')
    const row = store.queue.find((r) => r.downloadType === 'zip')!
    expect(row).toMatchObject({ status: 'completed', transferredBytes: 42 })
  })
})

describe('a download into the downloads folder where a file of its name is', () => {
  const text = (bytes: string) => new TextEncoder().encode(bytes)
  // The downloads folder on disk; the mover writes each address's cloud bytes to its target.
  function downloadsFolder(cloud: Record<string, string>, saveAs?: string) {
    const folder = temporaryFolder()
    bridge.uninstall()
    bridge = installFakeBridge({
      ...shellHandlers(),
      'plugin:dialog|save': () => `${folder.path}/${saveAs}`,
      ...nodeFileHandlers(),
      'plugin:transfer|get': (args) => {
        const bytes = text(cloud[String(args!.url)])
        nodeFs.writeFileSync(String(args!.target), bytes)
        return { status: 200, headers: {}, bytes: bytes.length, path: args!.target }
      },
    })
    onDisk.real = true
    useSettings({ maxConcurrentTransfers: 1, defaultDownloadPath: folder.path })
    return folder
  }
  const read = (path: string) => nodeFs.readFileSync(path).toString('utf8')
  const cdn = (n: number) => `https://cdn.example.org/o/${n}`

  it('keeps the edited file and names the copy in the finished row', async () => {
    const folder = downloadsFolder({ [cdn(1)]: 'Welcome to Vantory' })
    try {
      folder.write('Welcome.txt', text('Welcome to Vantory, with my notes'))
      const store = useTransfersStore()
      const id = await store.downloadFile(
        entry(1, 'Welcome.txt', { size: 18, download_url: cdn(1) }),
      )
      const row = store.queue.find((r) => r.id === id)!
      await vi.waitFor(() => expect(row.status).toBe('completed'))
      expect(downloads.at(-1)).toMatchObject({ keepDifferent: true })
      expect(row).toMatchObject({
        name: 'Welcome (1).txt',
        localPath: `${folder.path}/Welcome (1).txt`,
      })
      expect(notifications.at(-1)!.body).toContain('Welcome (1).txt')
      expect(read(`${folder.path}/Welcome.txt`)).toBe('Welcome to Vantory, with my notes')
      expect(read(`${folder.path}/Welcome (1).txt`)).toBe('Welcome to Vantory')
    } finally {
      folder.remove()
    }
  })

  it('replaces a file with the same bytes and keeps the row as it was', async () => {
    const folder = downloadsFolder({ [cdn(1)]: 'Welcome to Vantory' })
    try {
      folder.write('Welcome.txt', text('Welcome to Vantory'))
      const store = useTransfersStore()
      const id = await store.downloadFile(
        entry(1, 'Welcome.txt', { size: 18, download_url: cdn(1) }),
      )
      const row = store.queue.find((r) => r.id === id)!
      await vi.waitFor(() => expect(row.status).toBe('completed'))
      expect(row).toMatchObject({ name: 'Welcome.txt', localPath: `${folder.path}/Welcome.txt` })
      expect(nodeFs.readdirSync(folder.path)).toEqual(['Welcome.txt'])
    } finally {
      folder.remove()
    }
  })

  it('of a folder sends only its edited file to a free name', async () => {
    const folder = downloadsFolder({
      [cdn(1)]: 'agenda',
      [cdn(2)]: 'minutes',
      [cdn(3)]: 'photo',
    })
    try {
      nodeFs.mkdirSync(`${folder.path}/Docs`, { recursive: true })
      folder.write('Docs/agenda.txt', text('agenda'))
      folder.write('Docs/minutes.txt', text('minutes, edited'))
      vi.mocked(download.fetchDownloadUrls).mockResolvedValueOnce({
        fallback: false,
        files: [
          { id: 11, name: 'Docs/agenda.txt', url: cdn(1), size: 6 },
          { id: 12, name: 'Docs/minutes.txt', url: cdn(2), size: 7 },
          { id: 13, name: 'Docs/photo.jpg', url: cdn(3), size: 5 },
        ],
      })
      const store = useTransfersStore()
      await store.downloadFolder(entry(10, 'Docs', { type: 'folder' }))
      const row = store.queue[0]
      await vi.waitFor(() => expect(row.status).toBe('completed'))
      expect(nodeFs.readdirSync(`${folder.path}/Docs`).sort()).toEqual([
        'agenda.txt',
        'minutes (1).txt',
        'minutes.txt',
        'photo.jpg',
      ])
      expect(read(`${folder.path}/Docs/minutes.txt`)).toBe('minutes, edited')
      expect(read(`${folder.path}/Docs/minutes (1).txt`)).toBe('minutes')
      expect(row).toMatchObject({ name: 'Docs', localPath: folder.path })
    } finally {
      folder.remove()
    }
  })

  it('of an archive keeps a different archive of its name', async () => {
    const folder = downloadsFolder({})
    try {
      folder.write('Docs.zip', text('an archive of last week'))
      post.mockImplementation(async (_url: string, _body: unknown, config: AxiosRequestConfig) => {
        const path = config.localTarget!.target
        nodeFs.writeFileSync(path, text('PK this week'))
        return { data: { path, bytes: 12 } }
      })
      const store = useTransfersStore()
      await store.downloadAsZip([entry(10, 'Docs', { type: 'folder' })])
      const row = store.queue[0]
      await vi.waitFor(() => expect(row.status).toBe('completed'))
      expect(row).toMatchObject({ name: 'Docs (1).zip', localPath: `${folder.path}/Docs (1).zip` })
      expect(read(`${folder.path}/Docs.zip`)).toBe('an archive of last week')
    } finally {
      folder.remove()
    }
  })

  it('replaces a file the user chose in the save dialog, which asked first', async () => {
    const folder = downloadsFolder({ [cdn(1)]: 'Welcome to Vantory' }, 'Welcome.txt')
    try {
      useSettings({ maxConcurrentTransfers: 1, askWhereToSave: true })
      const target = folder.write('Welcome.txt', text('an older file'))
      const store = useTransfersStore()
      const id = await store.downloadFile(entry(1, 'Welcome.txt', { download_url: cdn(1) }))
      const row = store.queue.find((r) => r.id === id)!
      await vi.waitFor(() => expect(row.status).toBe('completed'))
      expect(row).toMatchObject({ name: 'Welcome.txt', localPath: target })
      expect(read(target)).toBe('Welcome to Vantory')
      expect(nodeFs.readdirSync(folder.path)).toEqual(['Welcome.txt'])
    } finally {
      folder.remove()
    }
  })
})

describe('retry, imports and clearing', () => {
  it('a failed browser-file upload that is retried uploads again', async () => {
    const store = useTransfersStore()
    await store.addFiles([file('again')], { id: null })
    uploads[0].reject(new Error('Network Error'))
    await flush()
    expect(store.queue[0]).toMatchObject({ status: 'failed', error: 'Network Error' })
    await store.retryTransfer(store.queue[0])
    expect(started()).toEqual(['again', 'again'])
    expect(uploads[1].options.source).toMatchObject({ fileObject: expect.any(File) })
  })

  it('shows a partial import with its summary and stops polling on 404', async () => {
    const store = useTransfersStore()
    const row = store.trackRemoteDownload({
      id: 8,
      status: 'partial',
      total_items: 10,
      completed_items: 7,
      failed_items: 3,
    })
    expect(row).toMatchObject({ status: 'partial', error: '7 of 10 saved · 3 unavailable' })

    store.trackRemoteDownload({ id: 9, title: 'Clip', status: 'downloading' })
    get.mockRejectedValue(httpError(404))
    await vi.advanceTimersByTimeAsync(2000)
    await vi.advanceTimersByTimeAsync(6000)
    expect(get).toHaveBeenCalledTimes(1)
    expect(get).toHaveBeenCalledWith('/api/client/v1/drive/remote-downloads/9/status')
    expect(statuses(store).Clip).toBe('transferring')
  })

  it('follows an import to its end and notifies once', async () => {
    const store = useTransfersStore()
    store.trackRemoteDownload({ id: 4, source_url: 'https://v.example/watch/clip.mp4?x=1' })
    expect(store.queue[0].name).toBe('clip.mp4')
    get.mockResolvedValueOnce({
      data: { download: { id: 4, status: 'downloading', progress_percent: 40 } },
    })
    get.mockResolvedValue({ data: { id: 4, status: 'completed', title: 'Clip' } })
    await vi.advanceTimersByTimeAsync(2000)
    expect(store.queue[0]).toMatchObject({ progress: 40, status: 'transferring' })
    await vi.advanceTimersByTimeAsync(4000)
    expect(store.queue[0]).toMatchObject({ name: 'Clip', status: 'completed', progress: 100 })
    expect(get).toHaveBeenCalledTimes(2)
    expect(notifications).toEqual([
      expect.objectContaining({ title: 'Remote Download Finished', body: 'Clip saved to Drive.' }),
    ])
  })

  it('retries an import under its new id, cancels and deletes it on the service', async () => {
    const store = useTransfersStore()
    const row = store.trackRemoteDownload({ id: 5, status: 'failed', error_message: 'Blocked' })
    post.mockResolvedValue({ data: { download: { id: 6, status: 'downloading' } } })
    await store.retryTransfer(row)
    expect(post).toHaveBeenCalledWith('/api/client/v1/drive/remote-downloads/5/retry')
    expect(store.queue[0]).toMatchObject({ remoteDownloadId: 6, status: 'transferring' })
    store.cancelTransfer(store.queue[0].id)
    expect(post).toHaveBeenLastCalledWith('/api/client/v1/drive/remote-downloads/6/cancel')
    expect(store.queue).toHaveLength(0)

    const done = store.trackRemoteDownload({ id: 7, status: 'completed' })
    fakeApi.apiClient.delete.mockResolvedValue({ data: {} })
    store.clearFinished()
    expect(fakeApi.apiClient.delete).toHaveBeenCalledWith('/api/client/v1/drive/remote-downloads/7')
    expect(store.queue).not.toContain(done)
  })

  it('refreshes the drive 400 ms after the last upload and clears completed rows later', async () => {
    useSettings({ maxConcurrentTransfers: 3, autoClearCompleted: true })
    const store = useTransfersStore()
    await store.addFiles([file('a'), file('b')], { id: null })
    uploads[0].resolve({ entry: { id: 1, share_url: '/s/tok' } })
    await vi.advanceTimersByTimeAsync(300)
    uploads[1].resolve({ entry: { id: 2 } })
    await vi.advanceTimersByTimeAsync(300)
    expect(drive.fetchTree).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(100)
    expect(drive.fetchTree).toHaveBeenCalledTimes(1)
    expect(drive.fetchFolders).toHaveBeenCalledWith(null, false)
    expect(store.queue.find((r) => r.name === 'b')!.shareUrl).toMatch(/\/s\/tok$/)
    await vi.advanceTimersByTimeAsync(3000)
    expect(store.queue).toHaveLength(0)
  })
})
