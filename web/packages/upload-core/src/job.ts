// The engine's record of one upload, and its resume records: built from a job, restored into
// one, and matched against the file at hand.
import type { DriveEntry, EntryId } from '@vantory/types'
import type { FailureKind } from './failures'
import type {
  ChunkedResumeRecord,
  MultipartResumeRecord,
  ResumePart,
  UploadResumeRecord,
} from './resumeStore'
import type { UploadSource } from './source'
import type { ProgressFields } from './tuning'

export type CollisionBehavior = 'keep_both' | 'skip'
export type UploadMethod = 's3-direct' | 's3-multipart' | 'chunked'
export type UploadStatus = 'uploading' | 'finalizing' | 'paused' | 'error' | 'pending'

export interface UploadOptions {
  source: UploadSource
  /** Destination folder; absent or null = the drive's root. */
  targetFolderId?: EntryId | null
  /** Path below the destination, file name included; only its folders are used. */
  relativePath?: string | null
  collisionBehavior?: CollisionBehavior
  isVault?: boolean
  signal?: AbortSignal
  /** Bytes sent, total bytes, and the speed in bytes per second (0 until measured). */
  onProgress?: (sent: number, total: number, speed: number) => void
}

export type UploadResult =
  { skipped: true } | { deduplicated: true; entry: DriveEntry } | { entry: DriveEntry }

export interface UploadJob extends ProgressFields {
  /** The upload id; key of the resume records. */
  id: string
  file: UploadSource
  localPath?: string
  fileName: string
  fileSize: number
  mimeType: string
  /** The source's own type, without the guess by name. */
  ownType: string
  sourceLastModified: number | null
  /** SHA-256 of the source once computed. */
  checksum: string | null
  status: UploadStatus
  parentId: EntryId | null
  /** The folders of the relative path ("a/b" of "a/b/c.txt"). */
  relativePath?: string
  isVault: boolean
  collisionBehavior: CollisionBehavior
  cancelSource: AbortController
  method?: UploadMethod
  uploadId?: string
  multipartPartSize?: number
  multipartTotalParts?: number
  multipartPartEndpoint?: string
  multipartFinalizeEndpoint?: string
  multipartStatusEndpoint?: string
  multipartAbortEndpoint?: string
  multipartUploadedParts?: ResumePart[]
  chunkSize?: number
  totalChunks?: number
  chunkUploadEndpoint?: string
  chunkStatusEndpoint?: string
  chunkFinalizeEndpoint?: string
  chunkAbortEndpoint?: string
  uploadedChunks?: number[]
  error?: string
  lastFailureKind?: FailureKind
}

function sourceFields(job: UploadJob, now: number) {
  return {
    fileName: job.fileName,
    fileSize: job.fileSize,
    mimeType: job.ownType || 'application/octet-stream',
    lastModified: job.sourceLastModified ?? now,
    sourceLastModified: job.sourceLastModified,
    checksum: job.checksum,
    relativePath: job.relativePath,
    parentId: job.parentId,
    isVault: job.isVault,
    updatedAt: now,
  }
}

/** The job's multipart record, or null when it lacks what a resume needs. */
export function multipartRecordOf(job: UploadJob): MultipartResumeRecord | null {
  const { uploadId, multipartPartSize, multipartTotalParts, multipartPartEndpoint } = job
  if (!uploadId || !multipartPartSize || !multipartTotalParts || !multipartPartEndpoint) return null
  return {
    uploadId,
    partSize: multipartPartSize,
    totalParts: multipartTotalParts,
    partEndpoint: multipartPartEndpoint,
    finalizeEndpoint: job.multipartFinalizeEndpoint,
    statusEndpoint: job.multipartStatusEndpoint,
    abortEndpoint: job.multipartAbortEndpoint,
    completedParts: (job.multipartUploadedParts ?? []).map((part) => ({ ...part })),
    ...sourceFields(job, Date.now()),
  }
}

/** The job's chunked record, or null when it lacks what a resume needs. */
export function chunkedRecordOf(job: UploadJob): ChunkedResumeRecord | null {
  const { uploadId, chunkSize, totalChunks, chunkUploadEndpoint } = job
  const { chunkStatusEndpoint, chunkFinalizeEndpoint } = job
  if (!uploadId || !chunkSize || !totalChunks || !chunkUploadEndpoint) return null
  if (!chunkStatusEndpoint || !chunkFinalizeEndpoint) return null
  return {
    uploadId,
    chunkSize,
    totalChunks,
    uploadEndpoint: chunkUploadEndpoint,
    statusEndpoint: chunkStatusEndpoint,
    finalizeEndpoint: chunkFinalizeEndpoint,
    abortEndpoint: job.chunkAbortEndpoint,
    uploadedChunks: [...(job.uploadedChunks ?? [])],
    ...sourceFields(job, Date.now()),
  }
}

/** Bytes of the chunks with these indexes (the last one may be short). */
export function chunkBytes(indexes: readonly number[], chunkSize: number, fileSize: number) {
  return indexes.reduce(
    (sum, i) => sum + Math.min(i * chunkSize + chunkSize, fileSize) - i * chunkSize,
    0,
  )
}

export const isMultipartRecord = (record: UploadResumeRecord): record is MultipartResumeRecord =>
  'partEndpoint' in record

/**
 * Makes the job that record's session again. True when the job then has everything the session
 * needs to go on.
 */
export function restoreResume(job: UploadJob, record: UploadResumeRecord): boolean {
  let uploaded: number
  if (isMultipartRecord(record)) {
    job.method = 's3-multipart'
    job.uploadId = record.uploadId
    job.multipartPartSize = record.partSize
    job.multipartTotalParts = record.totalParts
    job.multipartPartEndpoint = record.partEndpoint
    job.multipartFinalizeEndpoint = record.finalizeEndpoint
    job.multipartStatusEndpoint = record.statusEndpoint
    job.multipartAbortEndpoint = record.abortEndpoint
    job.multipartUploadedParts = (record.completedParts ?? []).map((part) => ({ ...part }))
    uploaded = job.multipartUploadedParts.reduce((sum, part) => sum + part.size, 0)
  } else {
    job.method = 'chunked'
    job.uploadId = record.uploadId
    job.chunkSize = record.chunkSize
    job.totalChunks = record.totalChunks
    job.chunkUploadEndpoint = record.uploadEndpoint
    job.chunkStatusEndpoint = record.statusEndpoint
    job.chunkFinalizeEndpoint = record.finalizeEndpoint
    job.chunkAbortEndpoint = record.abortEndpoint
    job.uploadedChunks = [...(record.uploadedChunks ?? [])]
    uploaded = chunkBytes(job.uploadedChunks, record.chunkSize, job.fileSize)
  }
  job.uploadedBytes = uploaded
  job.progress = job.fileSize > 0 ? Math.min(99, Math.round((uploaded / job.fileSize) * 100)) : 0
  return isMultipartRecord(record) ? multipartRecordOf(job) !== null : chunkedRecordOf(job) !== null
}

export function clearMultipartFields(job: UploadJob): void {
  job.method = undefined
  job.uploadId = undefined
  job.multipartPartSize = undefined
  job.multipartTotalParts = undefined
  job.multipartPartEndpoint = undefined
  job.multipartFinalizeEndpoint = undefined
  job.multipartStatusEndpoint = undefined
  job.multipartAbortEndpoint = undefined
  job.multipartUploadedParts = undefined
}

export function clearChunkedFields(job: UploadJob): void {
  job.method = undefined
  job.uploadId = undefined
  job.chunkSize = undefined
  job.totalChunks = undefined
  job.chunkUploadEndpoint = undefined
  job.chunkStatusEndpoint = undefined
  job.chunkFinalizeEndpoint = undefined
  job.chunkAbortEndpoint = undefined
  job.uploadedChunks = undefined
}

/**
 * Whether a stored session belongs to the upload at hand, not merely to a file of the same name
 * and size (which share the upload id): the same destination (folder, folder part of the relative
 * path, vault or not; records without them never match), the modification times agree when both
 * are known, the checksums when the record holds one, and at least one of the two was compared.
 */
export async function recordMatches(
  job: UploadJob,
  record: UploadResumeRecord,
  checksumOf: () => Promise<string | null>,
): Promise<boolean> {
  if (record.fileName !== job.fileName || record.fileSize !== job.fileSize) return false
  if (record.parentId === undefined || record.parentId !== job.parentId) return false
  if (record.isVault !== job.isVault || (record.relativePath ?? undefined) !== job.relativePath) {
    return false
  }
  const storedTime = record.sourceLastModified ?? null
  const timesKnown = storedTime !== null && job.sourceLastModified !== null
  if (timesKnown && storedTime !== job.sourceLastModified) return false
  if (record.checksum) return (await checksumOf()) === record.checksum
  return timesKnown
}
