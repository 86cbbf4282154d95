// The transfer queue's rows and their pace: the rows themselves, the figures the views show over
// them, the progress a moving row takes, and which queued rows start, a few at a time with the
// oldest first. What a started row does is its runner's (uploads.ts, downloads.ts).
import { computed, effect, onScopeDispose, ref, shallowRef, toRaw } from 'vue'
import { formatEta, formatSpeed as speedText } from '@vantory/utils'
import type { AppSettings } from '@/features/settings/settingsStore'
import { isFinishedTransfer, isImportRow, type TransferItem } from './transferItem'

export const DEFAULT_CONCURRENT_TRANSFERS = 3
export const AUTO_CLEAR_MS = 3000
export const CANCELLED_TEXT = 'Transfer cancelled'
/** A moving row takes its progress at most this often (ms); the latest report is kept. */
export const PROGRESS_MS = 250
/** How often the queue's figures (counts, speeds, overall progress) are counted again at most. */
export const FIGURES_EVERY_MS = 250

/** Texts of rows that can never start. */
export const CANNOT_START = {
  upload: 'The file to upload is no longer available',
  download: 'Nothing to download, or no place to save it',
  import: 'This import cannot be restarted here',
} as const

export type QueueSettings = Pick<AppSettings, 'maxConcurrentTransfers' | 'autoClearCompleted'>

export interface QueueRunners {
  /** Runs a queued row; it marks its row "transferring" before its first wait. */
  start(row: TransferItem): void
  /** A row of a batch ended without running (it could never start). */
  batchRowEnded(batchId: string): void
  /** Takes a finished row off the queue, as clearing it by hand does. */
  clear(row: TransferItem): void
}

/** Why a queued row can never start; undefined for a row that can. */
function cannotStart(row: TransferItem): string | undefined {
  if (isImportRow(row)) return CANNOT_START.import
  if (row.direction === 'upload') {
    return row.fileObject || row.localPath ? undefined : CANNOT_START.upload
  }
  return row.localPath && (row.entryIds?.length ?? 0) > 0 ? undefined : CANNOT_START.download
}

export function createTransferQueue(settings: QueueSettings, runners: QueueRunners) {
  const queue = ref<TransferItem[]>([])
  const controllers = new Map<string, AbortController>()

  // The queue's own walks go over the plain rows: read through the reactive queue, each field
  // of each row would cost a tracked read, and the walks run once per transfer.
  const plainRows = () => toRaw(queue.value)
  const rowsWhere = (test: (row: TransferItem) => boolean) => plainRows().filter(test)
  const active = (row: TransferItem) => row.status === 'transferring' || row.status === 'queued'

  // ---- Figures

  // Every figure the views show, in one pass over the queue, counted again at most every
  // FIGURES_EVERY_MS while rows change: a queue of many short transfers changes its rows many
  // times a frame, and each count read every field of every row. A change after a quiet spell is
  // counted before the next task; the last change of a burst always is.
  const countRows = (rows: TransferItem[]) => {
    const t = {
      transferring: { upload: 0, download: 0 },
      active: { upload: 0, download: 0 },
      speed: { upload: 0, download: 0 },
      activeProgress: 0,
      byStatus: {} as Partial<Record<TransferItem['status'], number>>,
    }
    for (const row of rows) {
      const { status, direction } = row
      t.byStatus[status] = (t.byStatus[status] ?? 0) + 1
      if (status === 'transferring') {
        t.transferring[direction] += 1
        t.speed[direction] += row.speedBytesPerSec || 0
      }
      if (status === 'transferring' || status === 'queued') {
        t.active[direction] += 1
        t.activeProgress += row.progress || 0
      }
    }
    return t
  }
  const tally = shallowRef(countRows([]))
  let countedAt = Number.NEGATIVE_INFINITY
  let recountDue = false
  let recountTimer: ReturnType<typeof setTimeout> | null = null
  const recount = () => {
    recountTimer = null
    recountDue = false
    counting()
  }
  const counting = effect(
    () => {
      tally.value = countRows(queue.value)
      countedAt = Date.now()
    },
    {
      scheduler() {
        if (recountDue) return
        recountDue = true
        // Bounded, should the clock be set back meanwhile.
        const wait = Math.min(FIGURES_EVERY_MS, countedAt + FIGURES_EVERY_MS - Date.now())
        if (wait <= 0) queueMicrotask(recount)
        else recountTimer = setTimeout(recount, wait)
      },
    },
  )
  onScopeDispose(() => {
    counting.effect.stop()
    if (recountTimer !== null) clearTimeout(recountTimer)
  })

  const isTransferring = computed(
    () => tally.value.transferring.upload + tally.value.transferring.download > 0,
  )
  const isUploading = computed(() => tally.value.transferring.upload > 0)
  const isDownloading = computed(() => tally.value.transferring.download > 0)
  const activeUploadsCount = computed(() => tally.value.active.upload)
  const activeDownloadsCount = computed(() => tally.value.active.download)
  const activeCount = computed(() => activeUploadsCount.value + activeDownloadsCount.value)
  const totalProgress = computed(() => {
    if (activeCount.value === 0) return queue.value.length > 0 ? 100 : 0
    return Math.round(tally.value.activeProgress / activeCount.value)
  })
  /** How many rows have each status. */
  const statusCounts = computed(() => tally.value.byStatus)
  const currentUploadSpeed = computed(() => speedText(tally.value.speed.upload))
  const currentDownloadSpeed = computed(() => speedText(tally.value.speed.download))
  const figures = {
    isTransferring,
    isUploading,
    isDownloading,
    activeCount,
    activeUploadsCount,
    activeDownloadsCount,
    totalProgress,
    statusCounts,
    currentUploadSpeed,
    currentDownloadSpeed,
  }

  // ---- Rows

  // Where each row sits, read again whenever the queue was replaced or changed its length.
  const positions = new Map<string, number>()
  let indexed: TransferItem[] | null = null
  let indexedLength = 0
  function reindex(rows: TransferItem[]) {
    positions.clear()
    rows.forEach((row, at) => positions.set(row.id, at))
    indexed = rows
    indexedLength = rows.length
  }

  /** The row as the queue holds it now; undefined once it was removed. */
  function rowById(id: string): TransferItem | undefined {
    const rows = plainRows()
    if (rows !== indexed || rows.length !== indexedLength) reindex(rows)
    let at = positions.get(id)
    if (at !== undefined && rows[at]?.id !== id) {
      reindex(rows)
      at = positions.get(id)
    }
    return at === undefined ? undefined : queue.value[at]
  }

  function putInFront(rows: TransferItem[]) {
    queue.value = [...rows, ...queue.value]
  }

  function removeQueueItem(id: string) {
    queue.value = plainRows().filter((row) => row.id !== id)
  }

  function clearSpeed(row: TransferItem) {
    row.speedBytesPerSec = 0
    row.speed = undefined
    row.eta = undefined
  }

  function finish(row: TransferItem, status: 'completed' | 'skipped') {
    row.progress = 100
    row.status = status
    row.completedAt = Date.now()
    clearSpeed(row)
  }

  function autoClearLater(id: string) {
    if (!settings.autoClearCompleted) return
    setTimeout(() => {
      const row = rowById(id)
      if (row && isFinishedTransfer(row.status)) runners.clear(row)
    }, AUTO_CLEAR_MS)
  }

  // ---- Progress

  // Reports that came sooner than PROGRESS_MS after the row's last one, the latest kept per row.
  const lastProgress = new Map<string, number>()
  const laterProgress = new Map<string, [number, number, number | undefined]>()
  let progressTimer: ReturnType<typeof setTimeout> | null = null

  function applyLaterProgress() {
    progressTimer = null
    const due = [...laterProgress]
    laterProgress.clear()
    for (const [id, [bytes, total, speed]] of due) takeProgress(id, bytes, total, speed)
  }

  /** A report of a moving row, applied now or with the next batch of reports. */
  function takeProgress(id: string, bytes: number, total: number, speed?: number) {
    const now = Date.now()
    if (now - (lastProgress.get(id) ?? -Infinity) < PROGRESS_MS) {
      laterProgress.set(id, [bytes, total, speed])
      progressTimer ??= setTimeout(applyLaterProgress, PROGRESS_MS)
      return
    }
    const live = rowById(id)
    if (!live || live.status !== 'transferring') return
    lastProgress.set(id, now)
    applyProgress(live, bytes, total, speed)
  }

  /** Applies the report a row still holds, so that its end shows the last bytes reported. */
  function applyHeldProgress(id: string) {
    const held = laterProgress.get(id)
    if (!held) return
    laterProgress.delete(id)
    const live = rowById(id)
    if (live?.status === 'transferring') applyProgress(live, ...held)
  }

  function forgetProgress(id: string) {
    lastProgress.delete(id)
    laterProgress.delete(id)
  }

  /** Bytes, percent, total, speed and time left of a moving row. */
  function applyProgress(row: TransferItem, bytes: number, total: number, speed?: number) {
    row.transferredBytes = bytes
    if (total > 0) {
      row.progress = Math.min(99, Math.round((bytes * 100) / total))
      if (!row.size) row.size = total
    }
    if (speed !== undefined) {
      row.speedBytesPerSec = speed
      row.speed = speedText(speed)
      row.eta = total > 0 && bytes < total ? formatEta(total - bytes, speed) : undefined
    }
  }

  // ---- Scheduling

  const concurrencyLimit = () => {
    const limit = Number(settings.maxConcurrentTransfers)
    return Number.isFinite(limit) && limit > 0 ? limit : DEFAULT_CONCURRENT_TRANSFERS
  }

  function processQueue() {
    const limit = concurrencyLimit()
    const rows = plainRows()
    let running = 0
    for (const row of rows) if (row.status === 'transferring') running += 1
    for (let i = rows.length - 1; i >= 0 && running < limit; i--) {
      if (rows[i].status !== 'queued') continue
      const row = queue.value[i]
      const blocker = cannotStart(row)
      if (blocker) {
        // A row that can never start would hold its place in the queue for ever.
        row.status = 'failed'
        row.error = blocker
        if (row.batchId) runners.batchRowEnded(row.batchId)
        continue
      }
      running += 1
      runners.start(row)
    }
  }

  /** Marks a row moving; the controller's signal stops its run. */
  function begin(row: TransferItem): AbortController {
    row.status = 'transferring'
    row.error = undefined
    const controller = new AbortController()
    controllers.set(row.id, controller)
    return controller
  }

  /** A run ended, however: its place goes to the next queued row. */
  function end(id: string) {
    controllers.delete(id)
    forgetProgress(id)
    processQueue()
  }

  function abort(id: string, reason: string) {
    const controller = controllers.get(id)
    if (!controller) return
    controller.abort(reason)
    controllers.delete(id)
  }

  function abortAll(reason: string) {
    for (const controller of controllers.values()) controller.abort(reason)
    controllers.clear()
  }

  return {
    queue,
    figures,
    plainRows,
    rowsWhere,
    active,
    rowById,
    putInFront,
    removeQueueItem,
    clearSpeed,
    finish,
    autoClearLater,
    takeProgress,
    applyHeldProgress,
    applyProgress,
    processQueue,
    begin,
    end,
    abort,
    abortAll,
  }
}

export type TransferQueue = ReturnType<typeof createTransferQueue>
