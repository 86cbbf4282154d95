// Imports that run elsewhere and are only followed here: the service's imports of links, whose
// status is polled until they end (cancelled, retried and their records deleted there), and the
// media daemon's downloads, whose rows the web import moves itself (webImport/runLocalDownloads).
import type { EntryId } from '@vantory/types'
import { formatSpeed as speedText } from '@vantory/utils'
import { apiClient, apiEndpoints } from '@/api'
import { readRemoteDownload } from '@/api/remoteDownloads'
import { translate } from '@/locales/i18n'
import { cancelLocalDownload } from '@/platform/mediaDaemon'
import { failureText } from '@/shared/failureText'
import type { NotifyTransferComplete } from './notifications'
import type { TransferQueue } from './transferQueue'
import {
  isFinishedTransfer,
  makeTransferId,
  partialSummary,
  remoteDownloadName,
  type LocalRemoteDownload,
  type RemoteDownload,
  type TransferItem,
} from './transferItem'

export const REMOTE_POLL_MS = 2000

const statusOf = (error: unknown) =>
  (error as { response?: { status?: number } } | null)?.response?.status

/** Whether a row follows an import of the service. */
export const isRemote = (row: TransferItem) =>
  row.remoteDownloadId !== undefined && row.remoteDownloadId !== null

export function createRemoteImports(
  rows: TransferQueue,
  notifyTransferComplete: NotifyTransferComplete,
  driveChanged: () => void,
) {
  const pollers = new Map<string, ReturnType<typeof setInterval>>()
  const { rowById, clearSpeed, finish } = rows

  function stopPoller(remoteId: EntryId | undefined) {
    if (remoteId === undefined || remoteId === null) return
    const timer = pollers.get(String(remoteId))
    if (timer) clearInterval(timer)
    pollers.delete(String(remoteId))
  }

  function startPoller(remoteId: EntryId) {
    const key = String(remoteId)
    if (pollers.has(key)) return
    let asking = false
    const timer = setInterval(async () => {
      if (asking) return
      asking = true
      try {
        const reply = await apiClient.get(apiEndpoints.REMOTE_DOWNLOAD.STATUS(remoteId))
        const download = readRemoteDownload(reply?.data) as RemoteDownload | null
        if (!download || !pollers.has(key)) return
        const row = rows.queue.value.find((r) => String(r.remoteDownloadId) === key)
        if (!row) return stopPoller(remoteId)
        applyRemoteUpdate(row, download)
      } catch (error) {
        // The import is gone on the service: its row stays as it was.
        if (statusOf(error) === 404) stopPoller(remoteId)
      } finally {
        asking = false
      }
    }, REMOTE_POLL_MS)
    pollers.set(key, timer)
  }

  function applyRemoteUpdate(row: TransferItem, download: RemoteDownload) {
    if (download.title) row.name = download.title
    if (Number(download.total_bytes) > 0) row.size = Number(download.total_bytes)
    if (download.bytes_downloaded !== undefined && download.bytes_downloaded !== null) {
      row.transferredBytes = Number(download.bytes_downloaded)
    }
    if (download.progress_percent !== undefined && download.progress_percent !== null) {
      row.progress = Number(download.progress_percent)
    }
    if (download.speed_bps !== undefined && download.speed_bps !== null) {
      row.speedBytesPerSec = Number(download.speed_bps)
      if (row.speedBytesPerSec > 0) row.speed = speedText(row.speedBytesPerSec)
    }
    row.remoteStatus = download.status ?? row.remoteStatus
    const remoteId = row.remoteDownloadId
    switch (download.status) {
      case 'completed':
        finish(row, 'completed')
        stopPoller(remoteId)
        driveChanged()
        void notifyTransferComplete(
          translate('transfers.notify.remote_finished'),
          translate('transfers.notify.saved_to_drive', { name: row.name }),
        )
        rows.autoClearLater(row.id)
        break
      case 'partial':
        row.status = 'partial'
        row.progress = 100
        row.completedAt = Date.now()
        row.error = download.error_message || partialSummary(download)
        clearSpeed(row)
        stopPoller(remoteId)
        driveChanged()
        void notifyTransferComplete(
          translate('transfers.notify.remote_finished_errors'),
          translate('transfers.notify.remote_partial', {
            name: row.name,
            error: row.error || translate('transfers.notify.saved_with_missing_items'),
          }),
        )
        rows.autoClearLater(row.id)
        break
      case 'failed':
        row.status = 'failed'
        row.error = download.error_message || 'Remote download failed'
        clearSpeed(row)
        stopPoller(remoteId)
        break
      case 'cancelled':
        row.status = 'cancelled'
        row.error = 'Cancelled'
        clearSpeed(row)
        stopPoller(remoteId)
        break
      default:
        row.status = 'transferring'
    }
    // An import that ended frees its place in the queue.
    if (isFinishedTransfer(row.status)) rows.processQueue()
  }

  function trackRemoteDownload(download: RemoteDownload): TransferItem {
    const known = rows.queue.value.find(
      (r) => r.remoteDownloadId !== undefined && String(r.remoteDownloadId) === String(download.id),
    )
    if (known) {
      applyRemoteUpdate(known, download)
      return known
    }
    const status = download.status ?? ''
    const ended = status === 'completed' || status === 'partial'
    const size = Number(download.total_bytes) || 0
    const rowStatus = ['completed', 'partial', 'failed', 'cancelled'].includes(status)
      ? (status as TransferItem['status'])
      : 'transferring'
    const speed = Number(download.speed_bps) || 0
    const row: TransferItem = {
      id: makeTransferId('remote'),
      name: remoteDownloadName(download),
      size,
      progress: download.progress_percent ?? (ended ? 100 : 0),
      transferredBytes: download.bytes_downloaded ?? (ended ? size : 0),
      status: rowStatus,
      direction: 'download',
      speedBytesPerSec: speed,
      speed: speed > 0 ? speedText(speed) : undefined,
      remoteDownloadId: download.id,
      remoteStatus: download.status || 'downloading',
      remoteSourceUrl: download.source_url ?? undefined,
      targetFolderName: download.target_folder_name ?? undefined,
      error:
        download.error_message ?? (status === 'partial' ? partialSummary(download) : undefined),
      completedAt: ended ? Date.now() : undefined,
    }
    rows.putInFront([row])
    if (!isFinishedTransfer(rowStatus)) startPoller(download.id)
    return rows.queue.value[0]
  }

  function trackLocalRemoteDownload(download: LocalRemoteDownload): TransferItem {
    const known = rows.queue.value.find(
      (r) =>
        r.id === download.id || (!!download.localTaskId && r.localTaskId === download.localTaskId),
    )
    if (known) return known
    rows.putInFront([
      {
        id: download.id,
        name: download.title || 'Media Download',
        size: 0,
        progress: 0,
        status: 'transferring',
        direction: 'download',
        phase: 'downloading',
        remoteSourceUrl: download.sourceUrl,
        localTaskId: download.localTaskId,
        targetFolderName: download.targetFolderName || 'Web Imports',
      },
    ])
    return rows.queue.value[0]
  }

  // ---- Cancel, retry, clear

  /** Stops following an import and asks the service to cancel it. */
  function cancelRemote(row: TransferItem) {
    stopPoller(row.remoteDownloadId)
    apiClient
      .post(apiEndpoints.REMOTE_DOWNLOAD.CANCEL(row.remoteDownloadId!))
      .catch(() => console.warn('[Transfers] Remote download cancel was not confirmed'))
  }

  /** Stops the media daemon's download of a row still downloading. */
  function cancelLocal(row: TransferItem) {
    if (row.localTaskId && row.phase === 'downloading') {
      cancelLocalDownload(String(row.localTaskId)).catch((error) =>
        console.warn('[Transfers] Local download cancel failed:', error),
      )
    }
  }

  /** Asks the service to run an import again, followed under the id it answers. */
  async function retryRemote(row: TransferItem) {
    const oldId = row.remoteDownloadId!
    row.status = 'transferring'
    row.progress = 0
    row.error = undefined
    stopPoller(oldId)
    try {
      const reply = await apiClient.post(apiEndpoints.REMOTE_DOWNLOAD.RETRY(oldId))
      const download = (reply?.data as { download?: RemoteDownload } | undefined)?.download
      const live = rowById(row.id)
      if (!live) return
      if (download && download.id !== undefined && download.id !== null) {
        live.remoteDownloadId = download.id
        live.remoteStatus = download.status ?? live.remoteStatus
        startPoller(download.id)
      } else {
        live.status = 'failed'
        live.error = failureText({ response: { data: reply?.data } }, 'Nothing to retry.', 'none')
      }
    } catch (error) {
      const live = rowById(row.id)
      if (!live) return
      live.status = 'failed'
      live.error = failureText(error, 'Retry failed', 'errors')
    }
  }

  /** Stops following a finished import and deletes its record on the service. */
  function deleteRemote(row: TransferItem) {
    stopPoller(row.remoteDownloadId)
    apiClient
      .delete(apiEndpoints.REMOTE_DOWNLOAD.DELETE(row.remoteDownloadId!))
      .catch(() => console.warn('[Transfers] Remote download record was not deleted'))
  }

  return {
    trackRemoteDownload,
    trackLocalRemoteDownload,
    cancelRemote,
    cancelLocal,
    retryRemote,
    deleteRemote,
  }
}
