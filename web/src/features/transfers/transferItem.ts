// One row of the transfer queue, the service's record of a remote download, and the small rules
// about them that the store and its views share.
import type { DriveEntry, EntryId } from '@vantory/types'
import type { CollisionBehavior } from '@vantory/upload-core'

export type TransferStatus =
  'queued' | 'transferring' | 'completed' | 'skipped' | 'failed' | 'cancelled' | 'partial'

export type TransferDirection = 'upload' | 'download'
export type DownloadType = 'file' | 'entries' | 'zip'

export interface TransferItem {
  id: string
  name: string
  size: number
  /** Whole percent: at most 99 while running, 100 when done. */
  progress: number
  status: TransferStatus
  direction: TransferDirection
  targetFolderId?: EntryId | null
  targetFolderName?: string
  /** The browser file of an upload, kept out of reactive tracking. */
  fileObject?: File
  /**
   * Local source of an upload; local target (a file, or a folder for entries) of a download: for
   * a file, once written, the free name it took beside a different file at the target.
   */
  localPath?: string
  /** An upload's local source's modification time (ms), as read with its size. */
  localMtime?: number
  /**
   * A download that replaces a file at its target (the save dialog asked); without, a different
   * file there is kept and the download goes to a free name beside it.
   */
  replaceExisting?: boolean
  relativePath?: string
  batchId?: string
  batchName?: string
  collisionBehavior?: CollisionBehavior
  /** Whether the upload goes to the vault, as it was when the row was added. */
  isVault?: boolean
  transferredBytes?: number
  speedBytesPerSec?: number
  speed?: string
  eta?: string
  completedAt?: number
  deduplicated?: boolean
  shareUrl?: string
  error?: string
  downloadType?: DownloadType
  entryIds?: EntryId[]
  entriesPayload?: DriveEntry[]
  isFolder?: boolean
  remoteDownloadId?: EntryId
  remoteStatus?: string
  remoteSourceUrl?: string
  localTaskId?: string
  phase?: 'downloading' | 'uploading'
}

/** A service-side import as the service reports it. */
export interface RemoteDownload {
  id: EntryId
  title?: string | null
  source_url?: string | null
  status?: string | null
  total_bytes?: number | null
  bytes_downloaded?: number | null
  progress_percent?: number | null
  speed_bps?: number | null
  error_message?: string | null
  total_items?: number | null
  completed_items?: number | null
  failed_items?: number | null
  target_folder_name?: string | null
}

export interface LocalRemoteDownload {
  id: string
  title?: string
  sourceUrl?: string
  localTaskId?: string
  targetFolderName?: string
}

const FINISHED: readonly TransferStatus[] = [
  'completed',
  'partial',
  'skipped',
  'failed',
  'cancelled',
]

export const isFinishedTransfer = (status: string | undefined): boolean =>
  FINISHED.includes(status as TransferStatus)

/** A row tracked for an import that runs elsewhere (on the service or the media daemon). */
export const isImportRow = (row: Pick<TransferItem, 'remoteDownloadId' | 'localTaskId'>) =>
  (row.remoteDownloadId !== undefined && row.remoteDownloadId !== null) || !!row.localTaskId

/** `prefix-<uuid>`; without a UUID generator `prefix-<ms>-<random base 36>`. */
export function makeTransferId(prefix: string): string {
  const uuid = globalThis.crypto?.randomUUID?.bind(globalThis.crypto)
  if (uuid) return `${prefix}-${uuid()}`
  return `${prefix}-${Date.now()}-${Math.random().toString(36).slice(2, 9)}`
}

/** "7 of 10 saved · 3 unavailable" for an import with failed items; undefined otherwise. */
export function partialSummary(download: RemoteDownload): string | undefined {
  const total = Number(download.total_items ?? 0)
  const failed = Number(download.failed_items ?? 0)
  if (!total || !failed) return undefined
  return `${Number(download.completed_items ?? 0)} of ${total} saved · ${failed} unavailable`
}

/** The row's name for an import: its title, else the last segment of its address. */
export function remoteDownloadName(download: RemoteDownload): string {
  if (download.title) return download.title
  const source = download.source_url ?? ''
  const segment = source.split('?')[0].split('#')[0].replace(/\/+$/, '').split('/').pop()
  return segment || source || 'Remote Download'
}
