// The window's transfer queue (store `transfers`): uploads and downloads it runs itself, a few at
// a time with the oldest queued row first, and imports that run elsewhere and are only tracked
// here. It asks about name collisions, announces finished work on the desktop, refreshes the
// drive after uploads, and offers cancel, retry and clear. Nothing here rejects to a view: every
// failure ends in a row's status and error text, or in one console line for a side step.
import { defineStore } from 'pinia'
import { computed, effect, markRaw, onScopeDispose, ref, shallowRef, toRaw } from 'vue'
import type { DriveEntry, EntryId } from '@vantory/types'
import { displayFileName, shownName, toRequestId } from '@vantory/capabilities'
import { formatBytes, formatEta, formatSpeed as speedText } from '@vantory/utils'
import { apiClient, apiEndpoints, getApiBaseUrl, safeStorage, toPublicLinkUrl } from '@/api'
import { readRemoteDownload } from '@/api/remoteDownloads'
import { translate } from '@/locales/i18n'
import { dialog, fs, notification } from '@/platform'
import { showInFolder as revealInFolder } from '@/platform/fileManager'
import { cancelLocalDownload } from '@/platform/mediaDaemon'
import { registerSignOutStep } from '@/features/session/integrations'
import { useAuthStore } from '@/features/session/authStore'
import { useDriveStore } from '@/features/drive/driveStore'
import { useSettingsStore } from '@/features/settings/settingsStore'
import { UPLOAD_COLLISION_KEY } from '@/shared/persisted'
import { copyText } from '@/shared/clipboard'
import { failureText } from '@/shared/failureText'
import { lastSegment } from '@/shared/paths'
import {
  archiveName,
  downloadToPath,
  fetchDownloadUrls,
  localPathFor,
  localTargetFor,
  saveKeepingDifferent,
  safePathSegment,
} from './download'
import { isCancellation, uploadFile, type CollisionBehavior, type UploadResult } from './uploadHost'
import { nativeAdapter, type SavedFile } from './nativeTransport'
import { scanLocalFolder, type ScannedFile } from './localScan'
import {
  isFinishedTransfer,
  isImportRow,
  makeTransferId,
  partialSummary,
  remoteDownloadName,
  type LocalRemoteDownload,
  type RemoteDownload,
  type TransferItem,
} from './transferItem'

export const DEFAULT_CONCURRENT_TRANSFERS = 3
export const REMOTE_POLL_MS = 2000
export const AUTO_CLEAR_MS = 3000
export const DRIVE_REFRESH_MS = 400
export const CANCELLED_TEXT = 'Transfer cancelled'
/** A moving row takes its progress at most this often (ms); the latest report is kept. */
export const PROGRESS_MS = 250

/** Texts of rows that can never start. */
export const CANNOT_START = {
  upload: 'The file to upload is no longer available',
  download: 'Nothing to download, or no place to save it',
  import: 'This import cannot be restarted here',
} as const

const IMAGE_ATTACHMENT = /\.(jpe?g|png|gif|webp|bmp|svg|tiff|heic|avif)$/i

export interface DestinationFolder {
  id?: EntryId | null
  name?: string
}

interface NotificationAttachment {
  fileName?: string
  localPath?: string
}

interface PendingPrompt {
  names: string[]
  /** The choice; null when the addition was called off (all transfers cancelled). */
  answer: (choice: CollisionBehavior | null) => void
}

const sameFolder = (a: EntryId | null | undefined, b: EntryId | null | undefined) => {
  const root = (id: EntryId | null | undefined) => id === null || id === undefined || id === ''
  return root(a) ? root(b) : !root(b) && String(a) === String(b)
}

const withoutTrailingSlashes = (path: string) => path.replace(/\/+$/, '')

const statusOf = (error: unknown) =>
  (error as { response?: { status?: number } } | null)?.response?.status

/** How often the queue's figures (counts, speeds, overall progress) are counted again at most. */
export const FIGURES_EVERY_MS = 250

export const useTransfersStore = defineStore('transfers', () => {
  const settings = useSettingsStore()

  const queue = ref<TransferItem[]>([])
  const collisionModalOpen = ref(false)
  const collisionConflicts = ref<string[]>([])

  const controllers = new Map<string, AbortController>()
  const pollers = new Map<string, ReturnType<typeof setInterval>>()
  const announcedBatches = new Set<string>()
  // Prompts wait their turn: the first is shown, the others follow it.
  const prompts: PendingPrompt[] = []
  let refreshTimer: ReturnType<typeof setTimeout> | null = null

  // ---- Read-only values

  // The store's own walks go over the plain rows: read through the reactive queue, each field
  // of each row would cost a tracked read, and the walks run once per transfer.
  const plainRows = () => toRaw(queue.value)
  const rowsWhere = (test: (row: TransferItem) => boolean) => plainRows().filter(test)
  const active = (row: TransferItem) => row.status === 'transferring' || row.status === 'queued'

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
      if (row && isFinishedTransfer(row.status)) clearFinishedItem(row)
    }, AUTO_CLEAR_MS)
  }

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

  /** Why a queued row can never start; undefined for a row that can. */
  function cannotStart(row: TransferItem): string | undefined {
    if (isImportRow(row)) return CANNOT_START.import
    if (row.direction === 'upload') {
      return row.fileObject || row.localPath ? undefined : CANNOT_START.upload
    }
    return row.localPath && (row.entryIds?.length ?? 0) > 0 ? undefined : CANNOT_START.download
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
        if (row.batchId) checkBatchCompletion(row.batchId)
        continue
      }
      running += 1
      // Each run marks its row "transferring" before its first wait.
      if (row.direction === 'upload') void runUpload(row)
      else if (row.downloadType === 'zip') void runArchiveDownload(row)
      else if (row.downloadType === 'entries') void runEntriesDownload(row)
      else void runFileDownload(row)
    }
  }

  function begin(row: TransferItem): AbortController {
    row.status = 'transferring'
    row.error = undefined
    const controller = new AbortController()
    controllers.set(row.id, controller)
    return controller
  }

  function end(id: string) {
    controllers.delete(id)
    forgetProgress(id)
    processQueue()
  }

  // ---- Uploads

  function existingNames(destination: DestinationFolder): Set<string> {
    const drive = useDriveStore()
    const names = new Set<string>()
    if (!sameFolder(destination.id, drive.currentFolder?.id)) return names
    for (const folder of drive.folders) if (folder.name) names.add(folder.name)
    for (const file of drive.files) {
      if (file.name) names.add(file.name)
      names.add(displayFileName(file))
    }
    return names
  }

  const inVault = () => useDriveStore().currentSection === 'vault'

  /** The collision behaviour of an addition; null when it was called off while asking. */
  async function behaviourFor(conflicts: string[]): Promise<CollisionBehavior | null> {
    return conflicts.length > 0 ? prompt(conflicts) : 'keep_both'
  }

  async function addFiles(files: File[] | FileList, destination: DestinationFolder = {}) {
    const list = Array.from(files ?? [])
    if (list.length === 0) return
    // The vault flag of the moment the user added the files, not of when a row starts.
    const isVault = inVault()
    const existing = existingNames(destination)
    const topName = (file: File) => (file.webkitRelativePath || '').split('/')[0] || file.name
    const conflicts = [...new Set(list.map(topName).filter((name) => existing.has(name)))]
    const collisionBehavior = await behaviourFor(conflicts)
    if (!collisionBehavior) return
    const batchId = makeTransferId('batch')
    const firstSegment = (list[0].webkitRelativePath || '').split('/')[0]
    const batchName = firstSegment || (list.length === 1 ? list[0].name : 'Upload')
    const rows = list.map((file): TransferItem => ({
      id: makeTransferId('upload'),
      name: file.name,
      size: file.size,
      progress: 0,
      status: 'queued',
      direction: 'upload',
      targetFolderId: destination.id ?? null,
      targetFolderName: destination.name,
      fileObject: markRaw(file),
      relativePath: file.webkitRelativePath || undefined,
      batchId,
      batchName,
      collisionBehavior,
      isVault,
    }))
    putInFront(rows)
    processQueue()
  }

  async function addPaths(paths: string[], destination: DestinationFolder = {}) {
    const list = (paths ?? []).filter((p) => typeof p === 'string' && p !== '')
    if (list.length === 0) return
    const isVault = inVault()
    const existing = existingNames(destination)
    const conflicts = list.map((p) => lastSegment(p) || 'file').filter((n) => existing.has(n))
    const collisionBehavior = await behaviourFor(conflicts)
    if (!collisionBehavior) return
    const batchId = makeTransferId('batch')
    const batchName = list.length === 1 ? lastSegment(list[0]) || 'file' : 'Upload'
    const found: ScannedFile[] = []
    for (const raw of list) {
      const path = raw.replace(/\\/g, '/').replace(/(.)\/+$/, '$1')
      try {
        const info = await fs.stat(path)
        if (info.isDirectory) {
          found.push(...(await scanLocalFolder(path, lastSegment(path))))
        } else {
          found.push({ path, name: lastSegment(path) || 'file', size: info.size || 0 })
        }
      } catch (error) {
        console.warn('Failed to stat dropped path: ' + path, error)
      }
    }
    if (found.length === 0) return
    putInFront(
      found.map((file): TransferItem => ({
        id: makeTransferId('upload'),
        name: file.name,
        size: file.size,
        progress: 0,
        status: 'queued',
        direction: 'upload',
        targetFolderId: destination.id ?? null,
        targetFolderName: destination.name,
        localPath: file.path,
        relativePath: file.relativePath,
        batchId,
        batchName,
        collisionBehavior,
        isVault,
      })),
    )
    processQueue()
  }

  function shareUrlOf(result: UploadResult): string | undefined {
    const entry = 'entry' in result ? result.entry : undefined
    if (!entry) return undefined
    if (entry.share_url) return toPublicLinkUrl(entry.share_url)
    if (entry.hash) return `${getApiBaseUrl().replace(/\/+$/, '')}/file/${entry.hash}`
    return entry.slug ? toPublicLinkUrl(entry.slug) : undefined
  }

  async function runUpload(row: TransferItem) {
    const id = row.id
    const controller = begin(row)
    const batchId = row.batchId
    const fileObject = row.fileObject
    try {
      const result = await uploadFile({
        source: {
          name: row.name,
          localPath: row.localPath,
          fileObject,
          // A local file of unknown size is measured by the engine, never sent as empty.
          size: row.size > 0 || fileObject ? row.size || 0 : Number.NaN,
          lastModified: fileObject?.lastModified,
        },
        targetFolderId: row.targetFolderId ?? null,
        relativePath: row.relativePath ?? null,
        collisionBehavior: row.collisionBehavior ?? 'keep_both',
        isVault: row.isVault === true,
        signal: controller.signal,
        onProgress: (bytes, total, speed) => takeProgress(id, bytes, total, speed),
      })
      applyHeldProgress(id)
      // A row cancelled meanwhile is gone: its late answer writes nowhere.
      const live = rowById(id)
      if (!live) return
      if ('skipped' in result && result.skipped) {
        finish(live, 'skipped')
      } else {
        finish(live, 'completed')
        live.deduplicated = 'deduplicated' in result && result.deduplicated === true
        live.shareUrl = shareUrlOf(result)
        autoClearLater(id)
      }
      if (batchId) checkBatchCompletion(batchId)
      scheduleDriveRefresh()
    } catch (error) {
      applyHeldProgress(id)
      const live = rowById(id)
      if (!live) return
      clearSpeed(live)
      if (isCancellation(error)) {
        live.status = 'cancelled'
        live.error = CANCELLED_TEXT
      } else {
        live.status = 'failed'
        live.error = failureText(error, 'Upload failed', 'errors')
      }
      if (batchId) checkBatchCompletion(batchId)
    } finally {
      const live = rowById(id)
      // A failed row keeps its file so that a retry can send it again.
      if (live && live.status !== 'failed') live.fileObject = undefined
      end(id)
    }
  }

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

  // ---- Collision prompt

  function showNextPrompt() {
    const next = prompts[0]
    collisionConflicts.value = next ? [...next.names] : []
    collisionModalOpen.value = !!next
  }

  function rememberedChoice(): CollisionBehavior | null {
    const value = safeStorage.getItem(UPLOAD_COLLISION_KEY)
    return value === 'keep_both' || value === 'skip' ? value : null
  }

  /** The remembered choice at once; else a prompt, shown after those already waiting. */
  function prompt(names: string[]): Promise<CollisionBehavior | null> {
    const remembered = rememberedChoice()
    if (remembered) return Promise.resolve(remembered)
    return new Promise((answer) => {
      prompts.push({ names: [...names], answer })
      if (prompts.length === 1) showNextPrompt()
    })
  }

  /** The answer for these names; a prompt called off by cancelling everything counts as "skip". */
  async function askCollision(names: string[]): Promise<CollisionBehavior> {
    return (await prompt(names)) ?? 'skip'
  }

  function resolveCollision(choice: CollisionBehavior, remember = false) {
    const answer: CollisionBehavior = choice === 'skip' ? 'skip' : 'keep_both'
    // Storage that refuses leaves the choice unremembered; safeStorage never throws.
    if (remember) safeStorage.setItem(UPLOAD_COLLISION_KEY, answer)
    prompts.shift()?.answer(answer)
    // A remembered answer also answers the prompts that were waiting behind this one.
    if (remember) while (prompts.length > 0) prompts.shift()?.answer(answer)
    showNextPrompt()
  }

  // ---- Notifications

  async function notifyTransferComplete(
    title: string,
    body: string,
    attachment?: NotificationAttachment,
  ) {
    if (!settings.notifyOnComplete) return
    try {
      let granted = await notification.isPermissionGranted()
      if (!granted) granted = (await notification.requestPermission()) === 'granted'
      if (!granted) return
      const path = attachment?.localPath
      const picture = path && IMAGE_ATTACHMENT.test(attachment?.fileName || path)
      await notification.sendNotification({
        title,
        // Bodies carry names: their bidirectional controls shown, not obeyed.
        body: shownName(body),
        icon: 'app-icon.png',
        attachments: picture
          ? [{ id: 'file-preview', url: path.startsWith('file://') ? path : `file://${path}` }]
          : undefined,
      })
    } catch (error) {
      console.warn('Could not send desktop notification:', error)
    }
  }

  const BATCH_DONE = ['completed', 'skipped', 'failed', 'cancelled']

  function checkBatchCompletion(batchId: string) {
    const rows = rowsWhere((r) => r.batchId === batchId)
    if (rows.length === 0 || announcedBatches.has(batchId)) return
    if (!rows.every((r) => BATCH_DONE.includes(r.status))) return
    announcedBatches.add(batchId)
    const count = (status: string) => rows.filter((r) => r.status === status).length
    const [completed, skipped, failed, cancelled] = BATCH_DONE.map(count)
    const first = rows[0]
    const name = first.batchName || translate('common.upload')
    const attachment = { fileName: first.name, localPath: first.localPath }
    if (rows.length === 1 && !first.isFolder) {
      if (completed) {
        void notifyTransferComplete(
          translate('transfers.notify.upload_completed'),
          translate('transfers.notify.uploaded', { name }),
          attachment,
        )
      } else if (skipped) {
        void notifyTransferComplete(
          translate('transfers.notify.upload_skipped'),
          translate('transfers.notify.skipped_duplicate', { name }),
          attachment,
        )
      } else if (failed) {
        const error = first.error || translate('transfers.notify.upload_error')
        void notifyTransferComplete(
          translate('transfers.notify.upload_failed'),
          translate('transfers.notify.failed_reason', { name, error }),
          attachment,
        )
      }
      return
    }
    const parts = [
      [completed, 'transfers.notify.part_uploaded'],
      [skipped, 'transfers.notify.part_skipped'],
      [failed, 'transfers.notify.part_failed'],
      [cancelled, 'transfers.notify.part_cancelled'],
    ] as const
    const body = parts
      .filter(([n]) => n > 0)
      .map(([n, key]) => translate(key, { count: n }))
      .join(', ')
    const title = failed
      ? translate('transfers.notify.batch_finished_errors', { name })
      : translate('transfers.notify.batch_complete', { name })
    void notifyTransferComplete(
      title,
      body || translate('transfers.notify.batch_finished'),
      attachment,
    )
  }

  // ---- Downloads

  function downloadFolderSetting(): string | null {
    if (settings.askWhereToSave || !settings.defaultDownloadPath) return null
    return withoutTrailingSlashes(settings.defaultDownloadPath)
  }

  async function pickSavePath(name: string, title: string): Promise<string | null> {
    try {
      // The proposed name is a service name too: one safe segment.
      return await dialog.save({ defaultPath: safePathSegment(name), title })
    } catch (error) {
      console.error('Native save dialog error:', error)
      return null
    }
  }

  function downloadRow(fields: Partial<TransferItem> & Pick<TransferItem, 'id' | 'name'>) {
    const row: TransferItem = {
      size: 0,
      progress: 0,
      status: 'queued',
      direction: 'download',
      ...fields,
    }
    putInFront([row])
    processQueue()
  }

  const entryIdsOf = (entries: DriveEntry[]) =>
    entries
      .map((entry) => entry.id)
      .filter((id): id is EntryId => id !== null && id !== undefined && id !== '')
  const sizeOf = (entries: DriveEntry[]) =>
    entries.reduce((sum, e) => sum + (Number.isFinite(Number(e.size)) ? Number(e.size) : 0), 0)

  /** Queues a file's download; gives its row's id, or null when no place was chosen. */
  async function downloadFile(entry: DriveEntry): Promise<string | null> {
    if (!entry) return null
    const name = displayFileName(entry)
    const folder = downloadFolderSetting()
    // A name from the service is one safe segment inside the download folder.
    const target = folder
      ? localPathFor(folder, name)
      : await pickSavePath(name, translate('transfers.notify.save_file_title', { filename: name }))
    if (!target) return null
    const id = makeTransferId('download')
    downloadRow({
      id,
      name,
      size: Number(entry.size) || 0,
      downloadType: 'file',
      localPath: target,
      // The save dialog asked before replacing a file there.
      replaceExisting: !folder,
      entryIds: entryIdsOf([entry]),
      entriesPayload: [entry],
    })
    return id
  }

  const downloadFolder = (entry: DriveEntry) => downloadEntries([entry])

  async function downloadEntries(entries: DriveEntry[]) {
    const list = (entries ?? []).filter(Boolean)
    if (list.length === 0) return
    let folder = downloadFolderSetting()
    if (!folder) {
      try {
        const picked = await dialog.open({
          directory: true,
          multiple: false,
          title: translate('transfers.select_destination_title'),
        })
        folder = typeof picked === 'string' ? picked : null
      } catch (error) {
        console.error('Native folder picker error:', error)
      }
    }
    if (!folder) return
    downloadRow({
      id: makeTransferId('download'),
      name: list.length === 1 ? list[0].name || displayFileName(list[0]) : `${list.length} items`,
      size: sizeOf(list),
      downloadType: 'entries',
      localPath: folder,
      entryIds: entryIdsOf(list),
      entriesPayload: list,
      isFolder: list.some((entry) => entry.type === 'folder'),
    })
  }

  async function downloadAsZip(entries: DriveEntry[], targetFolder?: string | null) {
    const list = (entries ?? []).filter(Boolean)
    if (list.length === 0) return
    const name = archiveName(list)
    const folder = targetFolder ? withoutTrailingSlashes(targetFolder) : downloadFolderSetting()
    const target = folder
      ? localPathFor(folder, name)
      : await pickSavePath(name, translate('transfers.save_zip_title'))
    if (!target) return
    downloadRow({
      id: makeTransferId('download-zip'),
      name,
      size: sizeOf(list),
      downloadType: 'zip',
      localPath: target,
      replaceExisting: !folder,
      entryIds: entryIdsOf(list),
      entriesPayload: list,
    })
  }

  /** A download's row named after the free name its file went to beside a different one. */
  function keptAs(row: TransferItem, path: string) {
    if (path === row.localPath) return
    row.localPath = path
    row.name = path.slice(path.lastIndexOf('/') + 1)
  }

  function afterDownload(id: string, body: string, attachmentPath: string | undefined) {
    const live = rowById(id)
    if (!live) return
    finish(live, 'completed')
    void notifyTransferComplete(translate('transfers.notify.download_completed'), body, {
      fileName: live.name,
      localPath: attachmentPath,
    })
    if (settings.openFolderAfterDownload) void showInFolder(live)
    autoClearLater(id)
  }

  function downloadFailed(id: string, error: unknown, log: string, fallback: string) {
    const live = rowById(id)
    if (!live) return
    clearSpeed(live)
    if (isCancellation(error)) {
      live.status = 'cancelled'
      live.error = CANCELLED_TEXT
      return
    }
    console.error(log, error)
    live.status = 'failed'
    live.error = failureText(error, fallback, 'none')
  }

  /**
   * One download row's run: started, its body given the row id and the abort signal, failed with
   * the log line and fallback text, and ended whatever happens.
   */
  async function runDownload(
    row: TransferItem,
    failure: { log: string; fallback: string },
    body: (id: string, signal: AbortSignal) => Promise<void>,
  ) {
    const id = row.id
    const controller = begin(row)
    try {
      await body(id, controller.signal)
    } catch (error) {
      downloadFailed(id, error, failure.log, failure.fallback)
    } finally {
      end(id)
    }
  }

  const runFileDownload = (row: TransferItem) =>
    runDownload(
      row,
      { log: 'File download failed:', fallback: 'Download failed' },
      async (id, signal) => {
        const entryId = row.entryIds![0]
        const entry = row.entriesPayload?.[0]
        const written = await downloadToPath({
          targetPath: row.localPath!,
          keepDifferent: !row.replaceExisting,
          entryId,
          fileData: entry?.download_url
            ? { id: entryId, url: entry.download_url, size: Number(entry.size) || row.size }
            : undefined,
          signal,
          onProgress: (bytes, total, speed) => {
            const live = rowById(id)
            if (live?.status === 'transferring')
              applyProgress(live, bytes, total, speed || undefined)
          },
        })
        const live = rowById(id)
        if (live) {
          keptAs(live, written.targetPath)
          afterDownload(
            id,
            translate('transfers.notify.saved_to_disk', { name: live.name }),
            live.localPath,
          )
        }
      },
    )

  const runEntriesDownload = (row: TransferItem) =>
    runDownload(
      row,
      { log: 'Folder download failed:', fallback: 'Download failed' },
      async (id, signal) => {
        const started = Date.now()
        const folder = withoutTrailingSlashes(row.localPath!)
        const { files } = await fetchDownloadUrls(row.entryIds!, signal)
        if (!files || files.length === 0)
          throw new Error('No download URLs returned for selected items')
        const summed = files.reduce((sum, f) => sum + (Number(f.size) || 0), 0)
        const total = summed || row.size || 0
        let done = 0
        for (const [index, file] of files.entries()) {
          if (signal.aborted) throw new DOMException(CANCELLED_TEXT, 'AbortError')
          // The folders of a service name become subfolders; nothing may leave the destination.
          const target = localPathFor(folder, file.name ?? String(file.id ?? 'download'), true)
          const written = await downloadToPath({
            targetPath: target,
            keepDifferent: true,
            entryId: file.id,
            fileData: file,
            signal,
            onProgress: (bytes) => {
              const live = rowById(id)
              if (live?.status !== 'transferring') return
              live.transferredBytes = done + bytes
              if (total > 0)
                live.progress = Math.min(99, Math.round(((done + bytes) * 100) / total))
            },
          })
          done += written.bytesWritten || Number(file.size) || 0
          const live = rowById(id)
          if (!live) return
          live.progress =
            total > 0
              ? Math.min(99, Math.round((done * 100) / total))
              : Math.min(99, Math.round(((index + 1) * 100) / files.length))
          const speed = done / Math.max(0.001, (Date.now() - started) / 1000)
          live.speedBytesPerSec = speed
          live.speed = speedText(speed)
          live.eta = total > done ? formatEta(total - done, speed) : undefined
        }
        const live = rowById(id)
        if (!live) return
        live.transferredBytes = done || live.size
        const single = live.isFolder && (live.entriesPayload?.length ?? 0) === 1
        const attachment = single
          ? localPathFor(folder, live.entriesPayload![0].name ?? live.name)
          : folder
        afterDownload(id, translate('transfers.notify.downloaded', { name: live.name }), attachment)
      },
    )

  const runArchiveDownload = (row: TransferItem) =>
    runDownload(
      row,
      { log: 'ZIP download failed:', fallback: 'ZIP download failed' },
      async (id, signal) => {
        const started = Date.now()
        const target = row.localPath!
        if (!row.size) {
          try {
            const { files } = await fetchDownloadUrls(row.entryIds!, signal)
            const summed = files.reduce((sum, f) => sum + (Number(f.size) || 0), 0)
            const live = rowById(id)
            if (live && summed > 0) live.size = summed
          } catch {
            // The size is only shown; the archive comes without it.
          }
        }
        // The archive streams natively into a temporary beside the target, renamed when whole.
        const save = async (path: string) => {
          const reply = await apiClient.post<SavedFile>(
            apiEndpoints.DRIVE.DOWNLOAD,
            { ids: row.entryIds!.map((entryId) => toRequestId(entryId)) },
            {
              adapter: nativeAdapter,
              localTarget: await localTargetFor(path),
              signal,
              onDownloadProgress: (event: { loaded?: number; total?: number }) => {
                const live = rowById(id)
                if (live?.status !== 'transferring') return
                const received = event.loaded ?? 0
                const total = event.total || live.size || 0
                const speed = received / Math.max(0.001, (Date.now() - started) / 1000)
                applyProgress(live, received, total, speed)
              },
            },
          )
          return reply.data.bytes
        }
        const saved = row.replaceExisting
          ? { path: target, bytes: await save(target) }
          : await saveKeepingDifferent(target, save)
        const live = rowById(id)
        if (!live) return
        live.transferredBytes = saved.bytes
        keptAs(live, saved.path)
        afterDownload(
          id,
          translate('transfers.notify.saved_to_disk', { name: live.name }),
          live.localPath,
        )
      },
    )

  // ---- Imports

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
        const row = queue.value.find((r) => String(r.remoteDownloadId) === key)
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
        scheduleDriveRefresh()
        void notifyTransferComplete(
          translate('transfers.notify.remote_finished'),
          translate('transfers.notify.saved_to_drive', { name: row.name }),
        )
        autoClearLater(row.id)
        break
      case 'partial':
        row.status = 'partial'
        row.progress = 100
        row.completedAt = Date.now()
        row.error = download.error_message || partialSummary(download)
        clearSpeed(row)
        stopPoller(remoteId)
        scheduleDriveRefresh()
        void notifyTransferComplete(
          translate('transfers.notify.remote_finished_errors'),
          translate('transfers.notify.remote_partial', {
            name: row.name,
            error: row.error || translate('transfers.notify.saved_with_missing_items'),
          }),
        )
        autoClearLater(row.id)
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
    if (isFinishedTransfer(row.status)) processQueue()
  }

  function trackRemoteDownload(download: RemoteDownload): TransferItem {
    const known = queue.value.find(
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
    putInFront([row])
    if (!isFinishedTransfer(rowStatus)) startPoller(download.id)
    return queue.value[0]
  }

  function trackLocalRemoteDownload(download: LocalRemoteDownload): TransferItem {
    const known = queue.value.find(
      (r) =>
        r.id === download.id || (!!download.localTaskId && r.localTaskId === download.localTaskId),
    )
    if (known) return known
    putInFront([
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
    return queue.value[0]
  }

  // ---- Cancel, retry, clear

  const isRemote = (row: TransferItem) =>
    row.remoteDownloadId !== undefined && row.remoteDownloadId !== null

  function cancelRemote(row: TransferItem) {
    stopPoller(row.remoteDownloadId)
    apiClient
      .post(apiEndpoints.REMOTE_DOWNLOAD.CANCEL(row.remoteDownloadId!))
      .catch(() => console.warn('[Transfers] Remote download cancel was not confirmed'))
  }

  function cancelLocal(row: TransferItem) {
    if (row.localTaskId && row.phase === 'downloading') {
      cancelLocalDownload(String(row.localTaskId)).catch((error) =>
        console.warn('[Transfers] Local download cancel failed:', error),
      )
    }
  }

  function cancelTransfer(id: string) {
    const row = rowById(id)
    if (!row) return
    if (isRemote(row)) {
      if (isFinishedTransfer(row.status)) {
        clearFinishedItem(row)
        processQueue()
        return
      }
      cancelRemote(row)
    }
    cancelLocal(row)
    const controller = controllers.get(id)
    if (controller) {
      controller.abort('Cancelled by user')
      controllers.delete(id)
    }
    const batchId = row.batchId
    removeQueueItem(id)
    // The others of its batch may all be done now.
    if (batchId) checkBatchCompletion(batchId)
    processQueue()
  }

  function cancelAll() {
    if (refreshTimer) clearTimeout(refreshTimer)
    refreshTimer = null
    for (const row of queue.value) {
      if (!active(row)) continue
      if (isRemote(row)) cancelRemote(row)
      cancelLocal(row)
    }
    for (const controller of controllers.values())
      controller.abort('All transfers cancelled by user')
    controllers.clear()
    // Additions still waiting for the collision prompt are called off with the rest.
    while (prompts.length > 0) prompts.shift()?.answer(null)
    showNextPrompt()
    queue.value = queue.value.filter((row) => isFinishedTransfer(row.status))
  }

  async function retryTransfer(target: TransferItem) {
    const row = target && rowById(target.id)
    if (!row || row.status === 'transferring') return
    if (!isRemote(row)) {
      row.status = 'queued'
      row.progress = 0
      row.error = undefined
      if (row.batchId) announcedBatches.delete(row.batchId)
      processQueue()
      return
    }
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

  function clearFinishedItem(target: TransferItem) {
    const row = target && rowById(target.id)
    if (!row) return
    if (isRemote(row) && isFinishedTransfer(row.status)) {
      stopPoller(row.remoteDownloadId)
      apiClient
        .delete(apiEndpoints.REMOTE_DOWNLOAD.DELETE(row.remoteDownloadId!))
        .catch(() => console.warn('[Transfers] Remote download record was not deleted'))
    }
    removeQueueItem(row.id)
  }

  const clearWhere = (test: (row: TransferItem) => boolean) => {
    for (const row of rowsWhere(test)) clearFinishedItem(row)
  }
  const clearCompleted = () => clearWhere((r) => r.status === 'completed' || r.status === 'skipped')
  const clearFailed = () => clearWhere((r) => r.status === 'failed')
  const clearFinished = () => clearWhere((r) => isFinishedTransfer(r.status))
  const clearAll = clearFinished

  // ---- Side actions

  async function showInFolder(row: TransferItem) {
    if (!row?.localPath) return
    try {
      await revealInFolder(row.localPath)
    } catch (error) {
      console.error('Failed to reveal file in folder:', error)
    }
  }

  async function copyShareLink(row: TransferItem): Promise<boolean> {
    if (!row?.shareUrl) return false
    try {
      await copyText(row.shareUrl)
      return true
    } catch (error) {
      console.error('Failed to copy to clipboard:', error)
      return false
    }
  }

  registerSignOutStep('cancelTransfers', cancelAll)

  return {
    queue,
    collisionModalOpen,
    collisionConflicts,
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
    addFiles,
    addPaths,
    downloadFile,
    downloadFolder,
    downloadEntries,
    downloadAsZip,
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
    showInFolder,
    copyShareLink,
    askCollision,
    resolveCollision,
    checkBatchCompletion,
    notifyTransferComplete,
    trackRemoteDownload,
    trackLocalRemoteDownload,
    isFinishedTransfer,
    formatBytes,
  }
})
