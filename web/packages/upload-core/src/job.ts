// The engine's record of one upload, and its resume records: built from a job, restored into
// one, and matched against the file at hand.
import type { DriveEntry, EntryId } from '@vantory/types'
import type { TransferError } from './failures'
import type {
  ChunkedResumeRecord,
  MultipartResumeRecord,
  ResumePart,
  UploadResumeRecord,
} from './resumeStore'
import type { UploadSource } from './source'
import type { ProgressFields } from './tuning'

// "replace": the new content takes the place of the file of that name (sync uploads of edits).
export type CollisionBehavior = 'keep_both' | 'skip' | 'replace'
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
  /**
   * The SHA-256 (hex) of the source's bytes, when the caller has just read them for one: the
   * upload then does not read the whole file again to compute it.
   */
  checksum?: string | null
}

export type UploadResult =
  { skipped: true } | { deduplicated: true; entry: DriveEntry } | { entry: DriveEntry }

/** The file being uploaded: its source and what the engine learnt of it. */
export interface UploadJobFile {
  source: UploadSource
  localPath?: string
  name: string
  size: number
  mimeType: string
  /** The source's own type, without the guess by name. */
  ownType: string
  /** The real modification time, null when unknown. */
  lastModified: number | null
  /** SHA-256 of the source once computed. */
  checksum: string | null
}

/** Where the file goes. */
export interface UploadDestination {
  parentId: EntryId | null
  /** The folders of the relative path ("a/b" of "a/b/c.txt"). */
  relativePath?: string
  isVault: boolean
  collisionBehavior: CollisionBehavior
}

export interface DirectSession {
  method: 's3-direct'
  uploadId?: string
}

/** An object-storage multipart session: part addresses asked for one by one. */
export interface MultipartSession {
  method: 's3-multipart'
  uploadId: string
  partSize: number
  totalParts: number
  endpoints: { part: string; finalize?: string; status?: string; abort?: string }
  /** The parts the store confirmed, ascending. */
  parts: ResumePart[]
}

/** Chunks posted to the service. */
export interface ChunkedSession {
  method: 'chunked'
  uploadId: string
  chunkSize: number
  totalChunks: number
  endpoints: { upload: string; finalize: string; status?: string; abort?: string }
  /** The indexes of the chunks the service confirmed, ascending. */
  chunks: number[]
}

export type PartedSession = MultipartSession | ChunkedSession
export type UploadSession = DirectSession | PartedSession

export interface UploadJob {
  /** The upload id; key of the resume records. */
  id: string
  file: UploadJobFile
  destination: UploadDestination
  status: UploadStatus
  /** The session the service opened, once it opened one. */
  session?: UploadSession
  progress: ProgressFields
  cancelSource: AbortController
  /** Why the job is in "error". */
  failure?: TransferError
}

function sourceFields(job: UploadJob, now: number) {
  const { file, destination } = job
  return {
    fileName: file.name,
    fileSize: file.size,
    mimeType: file.ownType || 'application/octet-stream',
    lastModified: file.lastModified ?? now,
    sourceLastModified: file.lastModified,
    checksum: file.checksum,
    relativePath: destination.relativePath,
    parentId: destination.parentId,
    isVault: destination.isVault,
    updatedAt: now,
  }
}

/** The job's multipart record, or null when it lacks what a resume needs. */
export function multipartRecordOf(job: UploadJob): MultipartResumeRecord | null {
  const session = job.session
  if (session?.method !== 's3-multipart') return null
  const { uploadId, partSize, totalParts, endpoints } = session
  if (!uploadId || !partSize || !totalParts || !endpoints.part) return null
  return {
    uploadId,
    partSize,
    totalParts,
    partEndpoint: endpoints.part,
    finalizeEndpoint: endpoints.finalize,
    statusEndpoint: endpoints.status,
    abortEndpoint: endpoints.abort,
    completedParts: session.parts.map((part) => ({ ...part })),
    ...sourceFields(job, Date.now()),
  }
}

/** The job's chunked record, or null when it lacks what a resume needs. */
export function chunkedRecordOf(job: UploadJob): ChunkedResumeRecord | null {
  const session = job.session
  if (session?.method !== 'chunked') return null
  const { uploadId, chunkSize, totalChunks, endpoints } = session
  if (!uploadId || !chunkSize || !totalChunks || !endpoints.upload) return null
  if (!endpoints.status || !endpoints.finalize) return null
  return {
    uploadId,
    chunkSize,
    totalChunks,
    uploadEndpoint: endpoints.upload,
    statusEndpoint: endpoints.status,
    finalizeEndpoint: endpoints.finalize,
    abortEndpoint: endpoints.abort,
    uploadedChunks: [...session.chunks],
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

/** Bytes the service holds of a parted session. */
export function confirmedBytes(session: PartedSession, fileSize: number): number {
  if (session.method === 'chunked') return chunkBytes(session.chunks, session.chunkSize, fileSize)
  return session.parts.reduce((sum, part) => sum + part.size, 0)
}

export const isMultipartRecord = (record: UploadResumeRecord): record is MultipartResumeRecord =>
  'partEndpoint' in record

function sessionOfRecord(record: UploadResumeRecord): PartedSession {
  if (isMultipartRecord(record)) {
    return {
      method: 's3-multipart',
      uploadId: record.uploadId,
      partSize: record.partSize,
      totalParts: record.totalParts,
      endpoints: {
        part: record.partEndpoint,
        finalize: record.finalizeEndpoint,
        status: record.statusEndpoint,
        abort: record.abortEndpoint,
      },
      parts: (record.completedParts ?? []).map((part) => ({ ...part })),
    }
  }
  return {
    method: 'chunked',
    uploadId: record.uploadId,
    chunkSize: record.chunkSize,
    totalChunks: record.totalChunks,
    endpoints: {
      upload: record.uploadEndpoint,
      status: record.statusEndpoint,
      finalize: record.finalizeEndpoint,
      abort: record.abortEndpoint,
    },
    chunks: [...(record.uploadedChunks ?? [])],
  }
}

/**
 * Makes the job that record's session again. True when the job then has everything the session
 * needs to go on.
 */
export function restoreResume(job: UploadJob, record: UploadResumeRecord): boolean {
  const session = sessionOfRecord(record)
  job.session = session
  const uploaded = confirmedBytes(session, job.file.size)
  const size = job.file.size
  job.progress.uploadedBytes = uploaded
  job.progress.progress = size > 0 ? Math.min(99, Math.round((uploaded / size) * 100)) : 0
  return isMultipartRecord(record) ? multipartRecordOf(job) !== null : chunkedRecordOf(job) !== null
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
  const { file, destination } = job
  if (record.fileName !== file.name || record.fileSize !== file.size) return false
  if (record.parentId === undefined || record.parentId !== destination.parentId) return false
  if (
    record.isVault !== destination.isVault ||
    (record.relativePath ?? undefined) !== destination.relativePath
  ) {
    return false
  }
  const storedTime = record.sourceLastModified ?? null
  const timesKnown = storedTime !== null && file.lastModified !== null
  if (timesKnown && storedTime !== file.lastModified) return false
  if (record.checksum) return (await checksumOf()) === record.checksum
  return timesKnown
}
