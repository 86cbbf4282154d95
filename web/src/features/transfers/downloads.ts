// Downloads of the transfer queue: a file to a path, entries and folders into a folder file by
// file, and entries as one zip archive streamed by the native mover; each asks for its place
// unless the settings name the downloads folder, and keeps a file of the same name that differs.
import type { DriveEntry, EntryId } from '@vantory/types'
import { displayFileName, toRequestId } from '@vantory/capabilities'
import { formatEta, formatSpeed as speedText } from '@vantory/utils'
import { apiClient, apiEndpoints } from '@/api'
import type { AppSettings } from '@/features/settings/settingsStore'
import { translate } from '@/locales/i18n'
import { dialog } from '@/platform'
import { showInFolder as revealInFolder } from '@/platform/fileManager'
import { failureText } from '@/shared/failureText'
import {
  archiveName,
  downloadToPath,
  fetchDownloadUrls,
  localPathFor,
  localTargetFor,
  saveKeepingDifferent,
  safePathSegment,
} from './download'
import { nativeAdapter, type SavedFile } from './nativeTransport'
import type { NotifyTransferComplete } from './notifications'
import { CANCELLED_TEXT, type TransferQueue } from './transferQueue'
import { makeTransferId, type TransferItem } from './transferItem'
import { isCancellation } from './uploadHost'

export type DownloadSettings = Pick<
  AppSettings,
  'askWhereToSave' | 'defaultDownloadPath' | 'openFolderAfterDownload'
>

const withoutTrailingSlashes = (path: string) => path.replace(/\/+$/, '')

const entryIdsOf = (entries: DriveEntry[]) =>
  entries
    .map((entry) => entry.id)
    .filter((id): id is EntryId => id !== null && id !== undefined && id !== '')
const sizeOf = (entries: DriveEntry[]) =>
  entries.reduce((sum, e) => sum + (Number.isFinite(Number(e.size)) ? Number(e.size) : 0), 0)

/** A download's row named after the free name its file went to beside a different one. */
function keptAs(row: TransferItem, path: string) {
  if (path === row.localPath) return
  row.localPath = path
  row.name = path.slice(path.lastIndexOf('/') + 1)
}

export function createDownloads(
  rows: TransferQueue,
  notifyTransferComplete: NotifyTransferComplete,
  settings: DownloadSettings,
) {
  const { rowById, applyProgress, clearSpeed, finish } = rows

  async function showInFolder(row: TransferItem) {
    if (!row?.localPath) return
    try {
      await revealInFolder(row.localPath)
    } catch (error) {
      console.error('Failed to reveal file in folder:', error)
    }
  }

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
    rows.putInFront([row])
    rows.processQueue()
  }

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

  function afterDownload(id: string, body: string, attachmentPath: string | undefined) {
    const live = rowById(id)
    if (!live) return
    finish(live, 'completed')
    void notifyTransferComplete(translate('transfers.notify.download_completed'), body, {
      fileName: live.name,
      localPath: attachmentPath,
    })
    if (settings.openFolderAfterDownload) void showInFolder(live)
    rows.autoClearLater(id)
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
    const controller = rows.begin(row)
    try {
      await body(id, controller.signal)
    } catch (error) {
      downloadFailed(id, error, failure.log, failure.fallback)
    } finally {
      rows.end(id)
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

  /** Runs a queued download row by its kind. */
  function runDownloadRow(row: TransferItem) {
    if (row.downloadType === 'zip') void runArchiveDownload(row)
    else if (row.downloadType === 'entries') void runEntriesDownload(row)
    else void runFileDownload(row)
  }

  return {
    downloadFile,
    downloadFolder,
    downloadEntries,
    downloadAsZip,
    runDownloadRow,
    showInFolder,
  }
}
