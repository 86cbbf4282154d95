// The window's transfer queue (store `transfers`), as one store composed of its parts: the rows,
// their figures and pace, and which rows start, a few at a time with the oldest queued row first
// (transferQueue.ts); uploads with the collision prompt and their batch notices (uploads.ts);
// downloads and zip archives (downloads.ts); imports that run elsewhere and are only followed
// here (remoteImports.ts); the desktop notices (notifications.ts). Here the parts meet the drive,
// the session and the settings, and cancel, retry and clear reach across them. Nothing here
// rejects to a view: every failure ends in a row's status and error text, or in one console line
// for a side step.
import { defineStore } from 'pinia'
import { formatBytes } from '@vantory/utils'
import { registerSignOutStep } from '@/features/session'
import { useAuthStore } from '@/features/session/authStore'
import { useDriveStore } from '@/features/drive/driveStore'
import { useSettingsStore } from '@/features/settings/settingsStore'
import { createDownloads } from './downloads'
import { createTransferNotifications } from './notifications'
import { createRemoteImports, isRemote } from './remoteImports'
import { createTransferQueue } from './transferQueue'
import { isFinishedTransfer, type TransferItem } from './transferItem'
import { createUploads } from './uploads'

export {
  AUTO_CLEAR_MS,
  CANCELLED_TEXT,
  CANNOT_START,
  DEFAULT_CONCURRENT_TRANSFERS,
  FIGURES_EVERY_MS,
  PROGRESS_MS,
} from './transferQueue'
export { REMOTE_POLL_MS } from './remoteImports'
export type { DestinationFolder } from './uploads'

export const DRIVE_REFRESH_MS = 400

export const useTransfersStore = defineStore('transfers', () => {
  const settings = useSettingsStore()
  const notifyTransferComplete = createTransferNotifications(settings)

  const rows = createTransferQueue(settings, {
    start: (row) =>
      row.direction === 'upload' ? void uploads.runUpload(row) : downloads.runDownloadRow(row),
    batchRowEnded: (batchId) => uploads.checkBatchCompletion(batchId),
    clear: (row) => clearFinishedItem(row),
  })
  const { queue, rowById, removeQueueItem, processQueue } = rows

  // The drive and the session are asked again shortly after the last change a transfer made.
  let refreshTimer: ReturnType<typeof setTimeout> | null = null
  function scheduleDriveRefresh() {
    if (refreshTimer) clearTimeout(refreshTimer)
    refreshTimer = setTimeout(() => {
      refreshTimer = null
      const drive = useDriveStore()
      Promise.all([
        useAuthStore().fetchUser(),
        drive.fetchFolders(drive.currentFolder?.id ?? null, false),
        drive.fetchTree(),
      ]).catch((error) => console.warn('Debounced drive refresh warning:', error))
    }, DRIVE_REFRESH_MS)
  }

  const uploads = createUploads(
    rows,
    notifyTransferComplete,
    () => useDriveStore(),
    scheduleDriveRefresh,
  )
  const downloads = createDownloads(rows, notifyTransferComplete, settings)
  const imports = createRemoteImports(rows, notifyTransferComplete, scheduleDriveRefresh)

  // ---- Cancel, retry, clear

  function cancelTransfer(id: string) {
    const row = rowById(id)
    if (!row) return
    if (isRemote(row)) {
      if (isFinishedTransfer(row.status)) {
        clearFinishedItem(row)
        processQueue()
        return
      }
      imports.cancelRemote(row)
    }
    imports.cancelLocal(row)
    rows.abort(id, 'Cancelled by user')
    const batchId = row.batchId
    removeQueueItem(id)
    // The others of its batch may all be done now.
    if (batchId) uploads.checkBatchCompletion(batchId)
    processQueue()
  }

  function cancelAll() {
    if (refreshTimer) clearTimeout(refreshTimer)
    refreshTimer = null
    for (const row of queue.value) {
      if (!rows.active(row)) continue
      if (isRemote(row)) imports.cancelRemote(row)
      imports.cancelLocal(row)
    }
    rows.abortAll('All transfers cancelled by user')
    // Additions still waiting for the collision prompt are called off with the rest.
    uploads.callOffPrompts()
    queue.value = queue.value.filter((row) => isFinishedTransfer(row.status))
  }

  async function retryTransfer(target: TransferItem) {
    const row = target && rowById(target.id)
    if (!row || row.status === 'transferring') return
    if (isRemote(row)) return imports.retryRemote(row)
    row.status = 'queued'
    row.progress = 0
    row.error = undefined
    if (row.batchId) uploads.forgetBatch(row.batchId)
    processQueue()
  }

  function clearFinishedItem(target: TransferItem) {
    const row = target && rowById(target.id)
    if (!row) return
    if (isRemote(row) && isFinishedTransfer(row.status)) imports.deleteRemote(row)
    removeQueueItem(row.id)
  }

  const clearWhere = (test: (row: TransferItem) => boolean) => {
    for (const row of rows.rowsWhere(test)) clearFinishedItem(row)
  }
  const clearCompleted = () => clearWhere((r) => r.status === 'completed' || r.status === 'skipped')
  const clearFailed = () => clearWhere((r) => r.status === 'failed')
  const clearFinished = () => clearWhere((r) => isFinishedTransfer(r.status))
  const clearAll = clearFinished

  registerSignOutStep('cancelTransfers', cancelAll)

  return {
    queue,
    collisionModalOpen: uploads.collisionModalOpen,
    collisionConflicts: uploads.collisionConflicts,
    ...rows.figures,
    addFiles: uploads.addFiles,
    addPaths: uploads.addPaths,
    downloadFile: downloads.downloadFile,
    downloadFolder: downloads.downloadFolder,
    downloadEntries: downloads.downloadEntries,
    downloadAsZip: downloads.downloadAsZip,
    processQueue,
    cancelTransfer,
    cancelAll,
    retryTransfer,
    clearCompleted,
    clearFailed,
    clearFinished,
    clearAll,
    clearFinishedItem,
    removeQueueItem,
    showInFolder: downloads.showInFolder,
    copyShareLink: uploads.copyShareLink,
    askCollision: uploads.askCollision,
    resolveCollision: uploads.resolveCollision,
    checkBatchCompletion: uploads.checkBatchCompletion,
    notifyTransferComplete,
    trackRemoteDownload: imports.trackRemoteDownload,
    trackLocalRemoteDownload: imports.trackLocalRemoteDownload,
    isFinishedTransfer,
    formatBytes,
  }
})
