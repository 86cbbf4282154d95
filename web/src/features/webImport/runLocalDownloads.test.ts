// Imports through the daemon, with the real transfer queue and the daemon, file system and upload
// engine stood in for.
import type { DriveEntry } from '@vantory/types'
import { createPinia, setActivePinia } from 'pinia'
import { reactive } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import type { UploadOptions } from '@/features/transfers/uploadHost'

interface PendingUpload {
  options: UploadOptions
  resolve: (value: unknown) => void
  reject: (reason: unknown) => void
}
const uploads: PendingUpload[] = []
vi.mock('@/features/transfers/uploadHost', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  uploadFile: vi.fn(
    (options: UploadOptions) =>
      new Promise((resolve, reject) => {
        options.signal?.addEventListener('abort', () => reject(new Error('aborted')))
        uploads.push({ options, resolve, reject })
      }),
  ),
}))
const drive = reactive({
  currentSection: 'drive',
  currentFolder: { id: null, name: 'My Drive' },
  folders: [] as DriveEntry[],
  files: [] as DriveEntry[],
  refresh: vi.fn(async () => true),
  fetchFolders: vi.fn(async () => true),
  fetchTree: vi.fn(async () => true),
})
vi.mock('@/features/drive/driveStore', () => ({ useDriveStore: () => drive }))
vi.mock('@/features/session/authStore', () => ({ useAuthStore: () => reactive({ user: null }) }))

const { runLocalDownloads } = await import('./runLocalDownloads')
const { useTransfersStore } = await import('@/features/transfers/transfersStore')

const TEMP = '/tmp/run'
const WORK = '/home/u/.cache/vantory/tarvo'
// What lstat finds below the work folder (the folder itself included); anything else is missing.
let entries: Record<string, 'dir' | 'file' | 'link'>
let daemonRegistered: boolean
let bridge: FakeBridge
let statuses: Record<string, unknown>[]
let started: unknown
const notifications: { title: string; body: string }[] = []
const removed: string[] = []

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.setItem('vantory_app_settings', JSON.stringify({ notifyOnComplete: true }))
  uploads.length = 0
  notifications.length = 0
  removed.length = 0
  drive.refresh.mockClear()
  started = { task_id: 7 }
  statuses = []
  daemonRegistered = true
  entries = { [WORK]: 'dir', [`${WORK}/tarvo-1`]: 'dir', [`${WORK}/tarvo-1/clip.png`]: 'file' }
  bridge = installFakeBridge({
    get_tarvo_status: () => {
      if (!daemonRegistered) throw new Error('Local media daemon is not running.')
      return { is_running: true, port: 5, work_dir: WORK }
    },
    start_local_download: () => started,
    get_local_task_status: () => statuses.shift() ?? { status: 'downloading' },
    cancel_local_download: () => null,
    'plugin:fs|lstat': (args) => {
      const kind = entries[args?.path as string]
      if (!kind) throw new Error('No such file or directory (os error 2)')
      return { isFile: kind === 'file', isDirectory: kind === 'dir', isSymlink: kind === 'link' }
    },
    'plugin:fs|stat': () => ({ isFile: true, isDirectory: false, isSymlink: false, size: 5 }),
    'plugin:fs|remove': (args) => {
      removed.push(args?.path as string)
    },
    'plugin:notification|is_permission_granted': () => true,
    'plugin:notification|notify': (args) => {
      notifications.push(args as { title: string; body: string })
    },
  })
  setActivePinia(createPinia())
})

afterEach(() => {
  bridge.uninstall()
  vi.useRealTimers()
})

const poll = () => vi.advanceTimersByTimeAsync(400)
const calls = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args)
const request = (urls: string[]) => ({
  urls,
  targetFolderId: 12,
  isVault: false,
  options: { quality: 'best', limit: 0 },
})

describe('an import through the daemon', () => {
  it('downloads, uploads into the folder, removes the file, releases the task and tells', async () => {
    const store = useTransfersStore()
    statuses = [
      {
        status: 'downloading',
        current_file: 'clip.png',
        total_bytes: 100,
        bytes_written: 100,
        speed: 50,
      },
      { status: 'completed', current_file: 'clip.png', file_path: `${WORK}/tarvo-1/clip.png` },
    ]
    const run = runLocalDownloads(request(['  https://m.example/v/clip.png?x=1 ', ' ']))
    await vi.advanceTimersByTimeAsync(0)
    expect(store.queue[0]).toMatchObject({
      name: 'clip.png',
      phase: 'downloading',
      localTaskId: '7',
      targetFolderName: 'Web Imports',
    })
    expect(calls('start_local_download')).toEqual([
      { value: 'https://m.example/v/clip.png?x=1', quality: 'best', limit: 0 },
    ])
    await poll()
    expect(store.queue[0]).toMatchObject({ progress: 99, speed: '50 B/s' })
    await poll()
    await vi.waitFor(() => expect(uploads).toHaveLength(1))
    expect(uploads[0].options).toMatchObject({
      source: { name: 'clip.png', size: 5, localPath: `${WORK}/tarvo-1/clip.png` },
      targetFolderId: 12,
      isVault: false,
    })
    expect(store.queue[0].phase).toBe('uploading')
    uploads[0].resolve({ entry: { id: 1 } })
    await run
    expect(store.queue[0]).toMatchObject({ status: 'completed', progress: 100, phase: undefined })
    expect(removed).toEqual([`${WORK}/tarvo-1/clip.png`])
    expect(calls('cancel_local_download')).toEqual([{ taskId: '7' }])
    await vi.waitFor(() =>
      expect(notifications).toMatchObject([
        { title: 'Download Complete', body: 'clip.png saved to Drive' },
      ]),
    )
    expect(drive.refresh).toHaveBeenCalledWith(false)
  })

  it.each([
    ['a file outside the work folder', '/home/u/Documents/taxes.pdf', {}],
    ['a file in the shared temporary folder', `${TEMP}/clip.png`, { [`${TEMP}/clip.png`]: 'file' }],
    ['a path stepping out of the work folder', `${WORK}/../../Documents/taxes.pdf`, {}],
    ['a relative path', 'home/u/.cache/vantory/tarvo/tarvo-1/clip.png', {}],
    [
      'a folder whose name starts like the work folder',
      `${WORK}-other/clip.png`,
      { [`${WORK}-other`]: 'dir', [`${WORK}-other/clip.png`]: 'file' },
    ],
    [
      'a path through a link inside the work folder',
      `${WORK}/evil/link/taxes.pdf`,
      {
        [`${WORK}/evil`]: 'dir',
        [`${WORK}/evil/link`]: 'link',
        [`${WORK}/evil/link/taxes.pdf`]: 'file',
      },
    ],
    ['a link as the file itself', `${WORK}/tarvo-1/a.pdf`, { [`${WORK}/tarvo-1/a.pdf`]: 'link' }],
    ['a folder', `${WORK}/tarvo-1`, {}],
    ['a missing file', `${WORK}/tarvo-1/gone.png`, {}],
  ] as const)('neither uploads nor removes %s', async (_what, file, more) => {
    const store = useTransfersStore()
    Object.assign(entries, more)
    statuses = [{ status: 'completed', file_path: file }]
    const run = runLocalDownloads(request(['https://m.example/a.png']))
    await poll()
    await run
    expect(uploads).toHaveLength(0)
    expect(removed).toEqual([])
    expect(store.queue[0].status).toBe('failed')
  })

  it('without a work folder from the supervisor nothing is taken', async () => {
    const store = useTransfersStore()
    daemonRegistered = false
    statuses = [{ status: 'completed', file_path: `${WORK}/tarvo-1/clip.png` }]
    const run = runLocalDownloads(request(['https://m.example/a.png']))
    await poll()
    await run
    expect(uploads).toHaveLength(0)
    expect(removed).toEqual([])
    expect(store.queue[0].status).toBe('failed')
  })

  it('a failed upload fails the row, with no notice and no refresh', async () => {
    const store = useTransfersStore()
    statuses = [{ status: 'completed', file_path: `${WORK}/tarvo-1/clip.png` }]
    const run = runLocalDownloads(request(['https://m.example/a.png']))
    await poll()
    await vi.waitFor(() => expect(uploads).toHaveLength(1))
    uploads[0].reject(new Error('Upload failed: storage quota exceeded'))
    await run
    await vi.advanceTimersByTimeAsync(0)
    expect(store.queue[0]).toMatchObject({
      status: 'failed',
      error: 'Upload failed: storage quota exceeded',
    })
    expect(notifications).toEqual([])
    expect(drive.refresh).not.toHaveBeenCalled()
  })

  it('a cancel during the upload aborts it and nothing completes', async () => {
    const store = useTransfersStore()
    statuses = [{ status: 'completed', file_path: `${WORK}/tarvo-1/clip.png` }]
    const run = runLocalDownloads(request(['https://m.example/a.png']))
    await poll()
    await vi.waitFor(() => expect(uploads).toHaveLength(1))
    store.cancelTransfer(store.queue[0].id)
    expect(uploads[0].options.signal?.aborted).toBe(true)
    await run
    await vi.advanceTimersByTimeAsync(0)
    expect(store.queue).toHaveLength(0)
    expect(notifications).toEqual([])
    expect(drive.refresh).not.toHaveBeenCalled()
  })

  it('a cancel while downloading tells the daemon and stops polling', async () => {
    const store = useTransfersStore()
    const run = runLocalDownloads(request(['https://m.example/a.png']))
    await poll()
    store.cancelTransfer(store.queue[0].id)
    await poll()
    await run
    expect(calls('cancel_local_download').length).toBeGreaterThanOrEqual(1)
    const polls = calls('get_local_task_status').length
    await poll()
    expect(calls('get_local_task_status').length).toBe(polls)
  })

  it.each([
    ['a failed task without a message', { status: 'failed' }, 'Local download failed'],
    ['a failed task with one', { status: 'failed', error_message: 'Geo-blocked' }, 'Geo-blocked'],
    [
      'a completed task without a file',
      { status: 'completed' },
      'No downloaded media file found on disk',
    ],
  ])('%s fails the row and leaves files alone', async (_what, status, error) => {
    const store = useTransfersStore()
    statuses = [status]
    const run = runLocalDownloads(request(['https://m.example/a.png']))
    await poll()
    await run
    expect(store.queue[0]).toMatchObject({ status: 'failed', error })
    expect(removed).toEqual([])
  })

  it('without a task id the row fails, and the next address goes on', async () => {
    const store = useTransfersStore()
    started = { task_ids: [] }
    await runLocalDownloads(request(['https://m.example/a.png', 'https://m.example/b.png']))
    expect(store.queue.map((r) => [r.name, r.status, r.error])).toEqual([
      ['b.png', 'failed', 'Failed to obtain task ID from local downloader'],
      ['a.png', 'failed', 'Failed to obtain task ID from local downloader'],
    ])
  })

  it('a task the daemon reports canceled ends the row cancelled', async () => {
    const store = useTransfersStore()
    statuses = [{ status: 'canceled' }]
    const run = runLocalDownloads(request(['https://m.example/a.png']))
    await poll()
    await run
    expect(store.queue[0].status).toBe('cancelled')
  })
})
