// What the session transports share: the context they run in, their one failure path (a failure
// is thrown, as a `TransferError` the job records; a pause as the cancellation or the network
// failure it was), saving the job's resume record, the finalize request, and the direct PUT.
import type { DriveEntry } from '@vantory/types'
import { isObject } from '@vantory/utils'
import { HttpNetworkError, isCancellation, RequestCancelledError } from './errors'
import { failureOf, TransferError } from './failures'
import { uploadHost } from './host'
import {
  chunkedRecordOf,
  multipartRecordOf,
  type UploadJob,
  type UploadOptions,
  type UploadResult,
} from './job'
import { httpRequest, transferRange, transferRequest, type RequestHeaders } from './requests'
import {
  clearChunkedResume,
  clearMultipartResume,
  saveChunkedResume,
  saveMultipartResume,
  type ResumePart,
  type SaveOptions,
} from './resumeStore'
import { localRangeOf, readSourceRange } from './source'

/** What a transport works with: the job, the caller's options, and the progress reporter. */
export interface UploadContext {
  job: UploadJob
  options: UploadOptions
  report: (sent: number, total: number) => void
}

export const CANCELLED = 'Transfer cancelled'

export const offline = () => globalThis.navigator?.onLine === false

export const idText = (value: unknown) =>
  (typeof value === 'string' && value) || (typeof value === 'number' && String(value)) || undefined

export const entryOf = (body: unknown): DriveEntry =>
  (isObject(body) && isObject(body.data) ? body.data : body) as DriveEntry

/** The job fails: its status and failure recorded, the failure handed back to be thrown. */
export function fail(job: UploadJob, failure: TransferError): TransferError {
  job.status = 'error'
  job.failure = failure
  return failure
}

/** The job pauses; what the call rejects with: the cancellation, else the lost network. */
export function pause(job: UploadJob): Error {
  job.status = 'paused'
  return job.cancelSource.signal.aborted
    ? new RequestCancelledError(CANCELLED)
    : new HttpNetworkError()
}

/** A failed request: a pause when cancelled or offline, else the job's failure. */
export function settle(job: UploadJob, error: unknown): Error {
  if (isCancellation(error) || offline()) return pause(job)
  return fail(job, failureOf(error))
}

/** Opening of every session transport: it stops (paused) when the job may not go on. */
export function opening(job: UploadJob): void {
  job.failure = undefined
  if (job.cancelSource.signal.aborted || job.status !== 'uploading') throw pause(job)
}

/** Writes the job's resume record, when its session can be resumed. */
export function saveSession(job: UploadJob, options?: SaveOptions): Promise<void> {
  const multipart = multipartRecordOf(job)
  if (multipart) return saveMultipartResume(job.id, multipart, options)
  const chunked = chunkedRecordOf(job)
  return chunked ? saveChunkedResume(job.id, chunked, options) : Promise.resolve()
}

/**
 * Writes the record of the session's progress without waiting, at the record's pace; a failed
 * write loses only this update.
 */
export const saveQuietly = (job: UploadJob) =>
  void saveSession(job, { paced: true }).catch((error: unknown) =>
    console.warn('Failed to save upload resume record:', error),
  )

export async function finalizeUpload(
  ctx: UploadContext,
  endpoint: string,
  parts?: ResumePart[],
): Promise<UploadResult> {
  const { job } = ctx
  const { file, destination } = job
  job.status = 'finalizing'
  ctx.report(file.size, file.size)
  job.progress.progress = 100
  job.progress.uploadedBytes = file.size
  const body: Record<string, unknown> = {
    upload_id: job.session?.uploadId,
    parent_id: destination.parentId,
    relative_path: destination.relativePath,
    behavior: destination.collisionBehavior,
    // At the root only this tells the vault's root from the drive's.
    is_vault: destination.isVault,
  }
  if (parts) body.parts = parts.map((part) => ({ part_number: part.partNumber, etag: part.etag }))
  const { data } = await httpRequest(endpoint, {
    method: 'POST',
    body,
    signal: job.cancelSource.signal,
  })
  void clearMultipartResume(job.id)
  void clearChunkedResume(job.id)
  if (isObject(data) && data.skipped === true) return { skipped: true }
  return { entry: entryOf(data) }
}

/** The init reply of a direct PUT. */
export interface DirectOffer {
  url?: string
  headers?: RequestHeaders
  upload_id?: string | number
}

export async function uploadS3Direct(
  ctx: UploadContext,
  offer: DirectOffer,
): Promise<UploadResult> {
  const { job } = ctx
  if (!offer.url) throw fail(job, new TransferError('client', 'Upload URL missing'))
  job.session = { method: 's3-direct', uploadId: idText(offer.upload_id) }
  opening(job)
  const { file } = job
  const request = {
    method: 'put',
    url: offer.url,
    headers: offer.headers ?? {},
    signal: job.cancelSource.signal,
    raw: true,
    onProgress: (sent: number, total: number) => {
      if (total > 0) ctx.report(sent, total)
    },
  }
  try {
    // A local file of any size goes natively, never read into the web view.
    const range = localRangeOf(file.source, 0, file.size)
    if (range) await transferRange({ ...request, range, contentType: file.mimeType })
    else {
      const body = await readSourceRange(file.source, 0, file.size, file.mimeType)
      await transferRequest({ ...request, body })
    }
  } catch (error) {
    throw settle(job, error)
  }
  return finalizeUpload(ctx, uploadHost().endpoints.finalize)
}
