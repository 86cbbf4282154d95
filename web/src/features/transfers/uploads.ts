// Uploads of the transfer queue: files of the page and local paths added into a drive folder,
// the collision prompt for names that folder already shows, each row's run through the upload
// engine, and the one notice of a batch once all its rows ended.
import { markRaw, ref } from 'vue'
import type { DriveEntry, EntryId } from '@vantory/types'
import { displayFileName } from '@vantory/capabilities'
import { getApiBaseUrl, safeStorage, toPublicLinkUrl } from '@/api'
import { translate } from '@/locales/i18n'
import { fs } from '@/platform'
import { copyText } from '@/shared/clipboard'
import { failureText } from '@/shared/failureText'
import { lastSegment } from '@/shared/paths'
import { UPLOAD_COLLISION_KEY } from '@/shared/persisted'
import { scanLocalFolder, type ScannedFile } from './localScan'
import type { NotifyTransferComplete } from './notifications'
import { CANCELLED_TEXT, type TransferQueue } from './transferQueue'
import { makeTransferId, type TransferItem } from './transferItem'
import { isCancellation, uploadFile, type CollisionBehavior, type UploadResult } from './uploadHost'

export interface DestinationFolder {
  id?: EntryId | null
  name?: string
}

/** What the drive shows at the moment files are added: the names there may collide. */
export interface ShownDrive {
  currentSection: string
  currentFolder?: { id?: EntryId | null } | null
  folders: DriveEntry[]
  files: DriveEntry[]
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

const BATCH_DONE = ['completed', 'skipped', 'failed', 'cancelled']

export function createUploads(
  rows: TransferQueue,
  notifyTransferComplete: NotifyTransferComplete,
  shownDrive: () => ShownDrive,
  driveChanged: () => void,
) {
  const collisionModalOpen = ref(false)
  const collisionConflicts = ref<string[]>([])
  // Prompts wait their turn: the first is shown, the others follow it.
  const prompts: PendingPrompt[] = []
  const announcedBatches = new Set<string>()
  // A row of each batch last seen still to end: while it is, the batch is not done, and the
  // queue need not be walked again each time another of its rows ends.
  const unfinished = new Map<string, TransferItem>()
  const { rowById, clearSpeed, finish } = rows

  // ---- Additions

  function existingNames(destination: DestinationFolder): Set<string> {
    const drive = shownDrive()
    const names = new Set<string>()
    if (!sameFolder(destination.id, drive.currentFolder?.id)) return names
    for (const folder of drive.folders) if (folder.name) names.add(folder.name)
    for (const file of drive.files) {
      if (file.name) names.add(file.name)
      names.add(displayFileName(file))
    }
    return names
  }

  const inVault = () => shownDrive().currentSection === 'vault'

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
    const added = list.map((file): TransferItem => ({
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
    rows.putInFront(added)
    rows.processQueue()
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
          const file = { path, name: lastSegment(path) || 'file', size: info.size || 0 }
          found.push({ ...file, mtime: info.mtime ?? undefined })
        }
      } catch (error) {
        console.warn('Failed to stat dropped path: ' + path, error)
      }
    }
    if (found.length === 0) return
    rows.putInFront(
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
        localMtime: file.mtime,
        relativePath: file.relativePath,
        batchId,
        batchName,
        collisionBehavior,
        isVault,
      })),
    )
    rows.processQueue()
  }

  // ---- Runs

  function shareUrlOf(result: UploadResult): string | undefined {
    const entry = 'entry' in result ? result.entry : undefined
    if (!entry) return undefined
    if (entry.share_url) return toPublicLinkUrl(entry.share_url)
    if (entry.hash) return `${getApiBaseUrl().replace(/\/+$/, '')}/file/${entry.hash}`
    return entry.slug ? toPublicLinkUrl(entry.slug) : undefined
  }

  async function runUpload(row: TransferItem) {
    const id = row.id
    const controller = rows.begin(row)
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
          // Read with the size: the engine need not ask the file system again.
          mtime: row.size > 0 ? row.localMtime : undefined,
        },
        targetFolderId: row.targetFolderId ?? null,
        relativePath: row.relativePath ?? null,
        collisionBehavior: row.collisionBehavior ?? 'keep_both',
        isVault: row.isVault === true,
        signal: controller.signal,
        onProgress: (bytes, total, speed) => rows.takeProgress(id, bytes, total, speed),
      })
      rows.applyHeldProgress(id)
      // A row cancelled meanwhile is gone: its late answer writes nowhere.
      const live = rowById(id)
      if (!live) return
      if ('skipped' in result && result.skipped) {
        finish(live, 'skipped')
      } else {
        finish(live, 'completed')
        live.deduplicated = 'deduplicated' in result && result.deduplicated === true
        live.shareUrl = shareUrlOf(result)
        rows.autoClearLater(id)
      }
      if (batchId) checkBatchCompletion(batchId)
      driveChanged()
    } catch (error) {
      rows.applyHeldProgress(id)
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
      rows.end(id)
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

  /** Additions still waiting for the prompt are called off. */
  function callOffPrompts() {
    while (prompts.length > 0) prompts.shift()?.answer(null)
    showNextPrompt()
  }

  // ---- Batch notices

  const stillRuns = (row: TransferItem | undefined, batchId: string) =>
    !!row && !BATCH_DONE.includes(row.status) && rowById(row.id)?.batchId === batchId

  function checkBatchCompletion(batchId: string) {
    if (stillRuns(unfinished.get(batchId), batchId)) return
    unfinished.delete(batchId)
    const batch = rows.rowsWhere((r) => r.batchId === batchId)
    if (batch.length === 0 || announcedBatches.has(batchId)) return
    const running = batch.find((r) => !BATCH_DONE.includes(r.status))
    if (running) {
      unfinished.set(batchId, running)
      return
    }
    announcedBatches.add(batchId)
    const count = (status: string) => batch.filter((r) => r.status === status).length
    const [completed, skipped, failed, cancelled] = BATCH_DONE.map(count)
    const first = batch[0]
    const name = first.batchName || translate('common.upload')
    const attachment = { fileName: first.name, localPath: first.localPath }
    if (batch.length === 1 && !first.isFolder) {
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

  /** A batch with a row queued again is announced again once it ends. */
  const forgetBatch = (batchId: string) => void announcedBatches.delete(batchId)

  return {
    collisionModalOpen,
    collisionConflicts,
    addFiles,
    addPaths,
    runUpload,
    copyShareLink,
    askCollision,
    resolveCollision,
    callOffPrompts,
    checkBatchCompletion,
    forgetBatch,
  }
}
