// Imports links through the local media daemon, one after another, in the background: each gets a
// row in the transfer queue, is downloaded by the daemon into its work folder, uploaded into the
// drive and the file removed. It outlives the import dialog, which does not wait for it.
import type { EntryId } from '@vantory/types'
import { watch } from 'vue'
import { fs } from '@/platform'
import {
  cancelLocalDownload,
  getLocalTaskStatus,
  getTarvoStatus,
  startLocalDownload,
} from '@/platform/mediaDaemon'
import { formatSpeed } from '@vantory/utils'
import { isObject } from '@/shared/json'
import { wait } from '@/shared/wait'
import { useDriveStore } from '@/features/drive/driveStore'
import { useTransfersStore } from '@/features/transfers/transfersStore'
import { makeTransferId, uploadFile, type TransferItem } from '@/features/transfers'
import { titleOf } from './links'

export const POLL_INTERVAL_MS = 400

export interface LocalDownloadRequest {
  urls: string[]
  targetFolderId: EntryId | null
  isVault: boolean
  options: { quality?: string; limit?: number }
}

const number = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0)

class ImportFailure extends Error {}

/**
 * The daemon names the file it wrote; only a regular file inside the daemon's own work folder is
 * taken (and later removed), reached from that folder with no link at any step and never stepping
 * out of it with "." or "..".
 */
export async function isDaemonFile(file: string, workDir: string): Promise<boolean> {
  const root = workDir.replace(/\/+$/, '')
  if (!root.startsWith('/') || !file.startsWith(`${root}/`)) return false
  const steps = file.slice(root.length + 1).split('/')
  if (steps.some((step) => step === '' || step === '.' || step === '..')) return false
  try {
    const top = await fs.lstat(root)
    if (!top.isDirectory || top.isSymlink) return false
    let at = root
    for (const [i, step] of steps.entries()) {
      at = `${at}/${step}`
      const info = await fs.lstat(at)
      const last = i === steps.length - 1
      if (info.isSymlink || !(last ? info.isFile : info.isDirectory)) return false
    }
    return true
  } catch {
    return false
  }
}

/** The daemon's work folder, or null when the supervisor names none. */
async function daemonWorkDir(): Promise<string | null> {
  try {
    const status = await getTarvoStatus()
    return typeof status.work_dir === 'string' && status.work_dir ? status.work_dir : null
  } catch {
    return null
  }
}

/** Runs the imports; resolves when the last address has ended. */
export async function runLocalDownloads(request: LocalDownloadRequest): Promise<void> {
  for (const raw of request.urls) {
    const address = raw.trim()
    if (!address) continue
    await importOne(address, request)
  }
}

async function importOne(address: string, request: LocalDownloadRequest) {
  const transfers = useTransfersStore()
  const id = makeTransferId('local-remote')
  transfers.trackLocalRemoteDownload({
    id,
    title: titleOf(address),
    sourceUrl: address,
    targetFolderName: 'Web Imports',
  })
  // The queue removes a row that the user cancels: a row gone counts as cancelled.
  const row = (): TransferItem | undefined => transfers.queue.find((r) => r.id === id)
  const cancelled = () => {
    const r = row()
    return !r || r.status === 'cancelled'
  }
  let taskId: string | null = null
  const release = () => {
    if (taskId) cancelLocalDownload(taskId).catch(() => {})
  }
  try {
    const started = await startLocalDownload({
      value: address,
      quality: request.options.quality ?? 'best',
      limit: request.options.limit ?? 0,
    })
    const ids = isObject(started) ? started : {}
    const first = ids.task_id ?? (Array.isArray(ids.task_ids) ? ids.task_ids[0] : undefined)
    if (first === undefined || first === null || first === '') {
      throw new ImportFailure('Failed to obtain task ID from local downloader')
    }
    taskId = String(first)
    const current = row()
    if (current) current.localTaskId = taskId

    let filePath: string | null = null
    while (!cancelled()) {
      await wait(POLL_INTERVAL_MS)
      if (cancelled()) {
        release()
        return
      }
      const answer = await getLocalTaskStatus(taskId)
      const status = isObject(answer) ? answer : {}
      const r = row()
      if (!r) continue
      const name = typeof status.current_file === 'string' && status.current_file
      if (status.status === 'downloading') {
        r.phase = 'downloading'
        r.status = 'transferring'
        if (name) r.name = name
        const total = number(status.total_bytes)
        const written = number(status.bytes_written)
        if (total > 0) r.size = total
        r.transferredBytes = written
        if (total > 0 && written > 0) r.progress = Math.min(99, Math.round((written * 100) / total))
        const speed = number(status.speed)
        if (speed > 0) {
          r.speedBytesPerSec = speed
          r.speed = formatSpeed(speed)
        }
      } else if (status.status === 'completed') {
        filePath =
          typeof status.file_path === 'string' && status.file_path ? status.file_path : null
        if (name) r.name = name
        break
      } else if (status.status === 'failed') {
        const message = typeof status.error_message === 'string' && status.error_message
        throw new ImportFailure(message || 'Local download failed')
      } else if (status.status === 'canceled') {
        r.status = 'cancelled'
        return
      }
    }
    if (cancelled()) return
    if (!filePath) throw new ImportFailure('No downloaded media file found on disk')
    const workDir = await daemonWorkDir()
    if (!workDir || !(await isDaemonFile(filePath, workDir))) {
      throw new ImportFailure('The downloaded file is outside the media daemon’s folder')
    }
    await upload(filePath, request, row, cancelled)
    if (cancelled()) {
      release()
      return
    }
    const done = row()!
    done.status = 'completed'
    done.phase = undefined
    done.progress = 100
    done.completedAt = Date.now()
    void transfers.notifyTransferComplete('Download Complete', `${done.name} saved to Drive`)
    release()
    useDriveStore()
      .refresh(false)
      .catch(() => {})
  } catch (error) {
    const r = row()
    if (!r || r.status === 'cancelled') return
    r.status = 'failed'
    r.error =
      (error instanceof Error && error.message) ||
      (typeof error === 'string' && error) ||
      'Download failed'
  }
}

async function upload(
  file: string,
  request: LocalDownloadRequest,
  row: () => TransferItem | undefined,
  cancelled: () => boolean,
): Promise<void> {
  const r = row()!
  r.phase = 'uploading'
  r.progress = 0
  r.speed = undefined
  r.speedBytesPerSec = 0
  r.transferredBytes = 0
  const info = await fs.stat(file)
  r.name = file.replace(/\\/g, '/').split('/').pop() || 'media.mp4'
  r.size = info.size
  // A cancel from the queue removes the row: the upload stops with it.
  const controller = new AbortController()
  const stop = watch(cancelled, (gone) => gone && controller.abort('Cancelled by user'), {
    flush: 'sync',
  })
  try {
    await uploadFile({
      source: { name: r.name, size: info.size, localPath: file },
      targetFolderId: request.targetFolderId,
      isVault: request.isVault,
      signal: controller.signal,
      onProgress: (sent, total, speed) => {
        const now = row()
        if (!now) return
        now.transferredBytes = sent
        now.size = total
        now.progress = total > 0 ? Math.min(100, Math.round((sent * 100) / total)) : 0
        now.speedBytesPerSec = speed
        now.speed = speed > 0 ? formatSpeed(speed) : undefined
      },
    })
  } catch (error) {
    if (!cancelled()) throw error
  } finally {
    stop()
  }
  // Uploaded, or called off: the temporary file has served.
  try {
    await fs.remove(file)
  } catch (error) {
    console.warn('[LocalDownloader] Could not purge temp file:', error)
  }
}
