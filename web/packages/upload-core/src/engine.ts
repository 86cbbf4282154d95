// `uploadFile`: one file into the drive. The service picks the transport per file (already
// there, deduplicated, a direct PUT, an object-storage multipart upload, or chunks posted to the
// service); multipart and chunked sessions resume from their records after an interruption.
// When the service cannot open a session, files up to 50 MiB go as one form upload.
import type { DriveEntry, EntryId } from '@vantory/types'
import { HttpError, HttpNetworkError, isCancellation, RequestCancelledError } from './errors'
import { classifyFailure, describeError, type FailureKind } from './failures'
import { DEFAULT_UPLOAD_LIMITS, uploadHost, uploadLimits } from './host'
import {
  chunkBytes,
  chunkedRecordOf,
  clearChunkedFields,
  clearMultipartFields,
  isMultipartRecord,
  multipartRecordOf,
  recordMatches,
  restoreResume,
  type UploadJob,
  type UploadOptions,
  type UploadResult,
} from './job'
import { guessMimeType } from './mime'
import { httpRequest, transferRequest, type RequestHeaders } from './requests'
import {
  clearChunkedResume,
  clearMultipartResume,
  getChunkedResume,
  getMultipartResume,
  loadResumeState,
  saveChunkedResume,
  saveMultipartResume,
  type ResumePart,
} from './resumeStore'
import {
  computeUploadChecksum,
  computeUploadId,
  isBrowserFile,
  isValidSize,
  localPathOf,
  readSourceRange,
  relativeDirOf,
  type UploadSource,
} from './source'
import { createProgressTracker, resolveUploadConcurrency } from './tuning'

/** Sources up to this size (50 MiB) fall back to the form upload when the init fails. */
export const FORM_FALLBACK_MAX_BYTES = DEFAULT_UPLOAD_LIMITS.formFallbackMaxBytes

type Endpoints = Record<string, string | undefined>

interface DirectSession {
  url?: string
  headers?: RequestHeaders
  upload_id?: string | number
}

interface MultipartSession {
  upload_id?: string | number
  partSize?: number
  total_parts?: number
  endpoints?: Endpoints
}

interface ChunkedSession {
  upload_id?: string | number
  chunkSize?: number
  total_chunks?: number
  endpoints?: Endpoints
}

type InitReply = DirectSession &
  MultipartSession &
  ChunkedSession & {
    skipped?: boolean
    deduplicated?: boolean
    entry?: DriveEntry
    data?: unknown
    id?: unknown
    method?: string
  }

/** What a transport works with: the job, the caller's options, and the progress reporter. */
export interface UploadContext {
  job: UploadJob
  options: UploadOptions
  report: (sent: number, total: number) => void
}

const CANCELLED = 'Transfer cancelled'

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

const positive = (value: unknown) =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : undefined

const idText = (value: unknown) =>
  (typeof value === 'string' && value) || (typeof value === 'number' && String(value)) || undefined

const offline = () => globalThis.navigator?.onLine === false

// Units of this size and count cover the file exactly: no byte left out, no unit empty.
const covers = (size: number, unit: number, count: number) =>
  Number.isInteger(count) && count * unit >= size && (count - 1) * unit < Math.max(size, 1)

function parentIdOf(folder: EntryId | null | undefined): EntryId | null {
  if (folder === null || folder === undefined || folder === '') return null
  return typeof folder === 'string' && /^\d+$/.test(folder) ? Number(folder) : folder
}

const entryOf = (body: unknown): DriveEntry =>
  (isObject(body) && isObject(body.data) ? body.data : body) as DriveEntry

function fail(job: UploadJob, kind: FailureKind, text: string): null {
  job.status = 'error'
  job.lastFailureKind = kind
  job.error = text
  return null
}

/** A failed request: paused when cancelled or offline, else the job's failure. */
function settleFailure(job: UploadJob, error: unknown): null {
  if (isCancellation(error) || offline()) {
    job.status = 'paused'
    return null
  }
  return fail(job, classifyFailure(error), describeError(error))
}

/** Opening of every session transport: false (and paused) when the job may not go on. */
function opening(job: UploadJob): boolean {
  job.lastFailureKind = undefined
  if (job.cancelSource.signal.aborted || job.status !== 'uploading') {
    job.status = 'paused'
    return false
  }
  return true
}

const quietly = (write: Promise<void>) =>
  void write.catch((error: unknown) => console.warn('Failed to save upload resume record:', error))

function saveMultipart(job: UploadJob): Promise<void> {
  const record = multipartRecordOf(job)
  return record ? saveMultipartResume(job.id, record) : Promise.resolve()
}

function saveChunked(job: UploadJob): Promise<void> {
  const record = chunkedRecordOf(job)
  return record ? saveChunkedResume(job.id, record) : Promise.resolve()
}

/**
 * N workers over one shared list and cursor; each checks `canTake` before taking the next item.
 */
export async function runWorkerPool<T>(
  items: readonly T[],
  workers: number,
  canTake: () => boolean,
  work: (item: T) => Promise<void>,
): Promise<void> {
  let cursor = 0
  const worker = async () => {
    while (cursor < items.length && canTake()) await work(items[cursor++]!)
  }
  await Promise.all(Array.from({ length: Math.max(1, workers) }, worker))
}

/** Byte counts of the units in flight, for progress between confirmations. */
function inFlightCounter(ctx: UploadContext, confirmed: () => number) {
  const inFlight = new Map<number, number>()
  const report = () => {
    let sum = confirmed()
    for (const bytes of inFlight.values()) sum += bytes
    ctx.report(sum, ctx.job.fileSize)
  }
  return {
    set(unit: number, bytes: number) {
      inFlight.set(unit, bytes)
      report()
    },
    drop(unit: number) {
      inFlight.delete(unit)
      report()
    },
    report,
  }
}

type StatusOutcome<T> = { ok: true; data: T } | { ok: false }

/** The session's status request; a forgotten resumed session makes the job "pending". */
async function askStatus<T>(
  job: UploadJob,
  endpoint: string,
  resumed: boolean,
  forget: () => void,
): Promise<StatusOutcome<T>> {
  try {
    const { data } = await httpRequest<T>(endpoint, {
      method: 'POST',
      body: { upload_id: job.uploadId },
      signal: job.cancelSource.signal,
    })
    return { ok: true, data }
  } catch (error) {
    if (isCancellation(error) || offline()) job.status = 'paused'
    else if (resumed && error instanceof HttpError && [404, 410].includes(error.status)) {
      forget()
      job.uploadedBytes = 0
      job.progress = 0
      job.status = 'pending'
    } else settleFailure(job, error)
    return { ok: false }
  }
}

export async function finalizeUpload(
  ctx: UploadContext,
  endpoint: string,
  parts?: ResumePart[],
): Promise<UploadResult> {
  const { job } = ctx
  job.status = 'finalizing'
  ctx.report(job.fileSize, job.fileSize)
  job.progress = 100
  job.uploadedBytes = job.fileSize
  const body: Record<string, unknown> = {
    upload_id: job.uploadId,
    parent_id: job.parentId,
    relative_path: job.relativePath,
    behavior: job.collisionBehavior,
    // At the root only this tells the vault's root from the drive's.
    is_vault: job.isVault,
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

export async function uploadS3Direct(
  ctx: UploadContext,
  session: DirectSession,
): Promise<UploadResult | null> {
  const { job } = ctx
  if (!session.url) return fail(job, 'client', 'Upload URL missing')
  job.method = 's3-direct'
  job.uploadId = idText(session.upload_id)
  if (!opening(job)) return null
  try {
    const body = await readSourceRange(job.file, 0, job.fileSize, job.mimeType)
    await transferRequest({
      method: 'put',
      url: session.url,
      body,
      headers: session.headers ?? {},
      signal: job.cancelSource.signal,
      raw: true,
      onProgress: (sent, total) => {
        if (total > 0) ctx.report(sent, total)
      },
    })
  } catch (error) {
    return settleFailure(job, error)
  }
  return finalizeUpload(ctx, uploadHost().endpoints.finalize)
}

interface Noted {
  kind: FailureKind
  text: string
}

export async function uploadS3Multipart(
  ctx: UploadContext,
  session: MultipartSession,
  parallelism: number,
  resumed = false,
): Promise<UploadResult | null> {
  const { job } = ctx
  const uploadId = idText(session.upload_id)
  const partSize = positive(session.partSize)
  const totalParts = positive(session.total_parts)
  const endpoints = session.endpoints ?? {}
  if (!uploadId || !partSize || !totalParts || !endpoints.part) {
    return fail(job, 'client', 'Invalid multipart upload data')
  }
  if (!covers(job.fileSize, partSize, totalParts)) {
    return fail(job, 'client', 'Invalid multipart upload data')
  }
  job.method = 's3-multipart'
  job.uploadId = uploadId
  job.multipartPartSize = partSize
  job.multipartTotalParts = totalParts
  job.multipartPartEndpoint = endpoints.part
  job.multipartFinalizeEndpoint = endpoints.finalize
  job.multipartStatusEndpoint = endpoints.status
  job.multipartAbortEndpoint = endpoints.abort
  job.multipartUploadedParts = resumed ? (job.multipartUploadedParts ?? []) : []
  await saveMultipart(job)
  if (!opening(job)) return null

  if (job.multipartStatusEndpoint) {
    const status = await askStatus<{
      completed_parts?: { part_number?: unknown; etag?: unknown; size?: unknown }[]
      part_size?: unknown
      total_parts?: unknown
    }>(job, job.multipartStatusEndpoint, resumed, () => {
      void clearMultipartResume(job.id)
      clearMultipartFields(job)
    })
    if (!status.ok) return null
    const data = isObject(status.data) ? status.data : {}
    job.multipartPartSize = positive(data.part_size) ?? job.multipartPartSize
    job.multipartTotalParts = positive(data.total_parts) ?? job.multipartTotalParts
    if (!covers(job.fileSize, job.multipartPartSize!, job.multipartTotalParts!)) {
      return fail(job, 'client', 'Invalid multipart upload data')
    }
    if (Array.isArray(data.completed_parts)) {
      job.multipartUploadedParts = confirmedParts(data.completed_parts, job)
    }
    quietly(saveMultipart(job))
  }

  const size = job.multipartPartSize!
  const total = job.multipartTotalParts!
  const parts = job.multipartUploadedParts!
  const done = new Set(parts.map((part) => part.partNumber))
  const pending = Array.from({ length: total }, (_, i) => i + 1).filter((n) => !done.has(n))
  let confirmed = parts.reduce((sum, part) => sum + part.size, 0)
  const progress = inFlightCounter(ctx, () => confirmed)
  progress.report()

  // The first failure of a part; the workers take no new part after it.
  const failure: { first?: Noted } = {}
  const note = (kind: FailureKind, text: string) => void (failure.first ??= { kind, text })
  const signal = job.cancelSource.signal

  const sendPart = async (n: number) => {
    const start = (n - 1) * size
    const end = Math.min(start + size, job.fileSize)
    let slice: Blob
    let address: { url?: string; headers?: RequestHeaders }
    try {
      slice = await readSourceRange(job.file, start, end, '')
      const answer = await httpRequest<typeof address>(job.multipartPartEndpoint!, {
        method: 'POST',
        body: { upload_id: job.uploadId, part_number: n },
        signal,
      })
      address = isObject(answer.data) ? answer.data : {}
    } catch (error) {
      if (isCancellation(error)) job.status = 'paused'
      else note(classifyFailure(error), describeError(error))
      return
    }
    if (!address.url) return note('server', 'Multipart part URL missing')
    let etag: string | undefined
    try {
      const reply = await transferRequest({
        method: 'put',
        url: address.url,
        body: slice,
        headers: address.headers ?? {},
        signal,
        raw: true,
        onProgress: (sent) => progress.set(n, sent),
      })
      etag = reply.headers.etag?.replaceAll('"', '')
    } catch (error) {
      progress.drop(n)
      if (isCancellation(error) || offline()) job.status = 'paused'
      else note(classifyFailure(error), describeError(error))
      return
    }
    if (!etag) {
      progress.drop(n)
      return note('server', 'Multipart upload part is missing an ETag')
    }
    confirmed += end - start
    parts.push({ partNumber: n, etag, size: end - start })
    parts.sort((a, b) => a.partNumber - b.partNumber)
    quietly(saveMultipart(job))
    progress.drop(n)
  }

  await runWorkerPool(
    pending,
    Math.min(Math.max(1, parallelism || 1), Math.max(1, pending.length)),
    () => job.status === 'uploading' && !failure.first,
    sendPart,
  )
  if (job.status !== 'uploading') return null
  if (failure.first) return fail(job, failure.first.kind ?? 'unknown', failure.first.text)
  return finalizeUpload(
    ctx,
    job.multipartFinalizeEndpoint || uploadHost().endpoints.finalize,
    job.multipartUploadedParts,
  )
}

function confirmedParts(
  list: { part_number?: unknown; etag?: unknown; size?: unknown }[],
  job: UploadJob,
): ResumePart[] {
  const size = job.multipartPartSize!
  const byNumber = new Map<number, ResumePart>()
  for (const item of list) {
    if (!isObject(item)) continue
    const n = Number(item.part_number)
    const etag = typeof item.etag === 'string' ? item.etag.replaceAll('"', '') : ''
    if (!Number.isInteger(n) || n < 1 || n > job.multipartTotalParts! || !etag) continue
    const length = Math.min(n * size, job.fileSize) - (n - 1) * size
    byNumber.set(n, { partNumber: n, etag, size: isValidSizeOr(item.size, length) })
  }
  return [...byNumber.values()].sort((a, b) => a.partNumber - b.partNumber)
}

const isValidSizeOr = (value: unknown, fallback: number) => (isValidSize(value) ? value : fallback)

export async function uploadChunked(
  ctx: UploadContext,
  session: ChunkedSession,
  parallelism: number,
  resumed = false,
): Promise<UploadResult | null> {
  const { job } = ctx
  const uploadId = idText(session.upload_id)
  const chunkSize = positive(session.chunkSize)
  const totalChunks = positive(session.total_chunks)
  const endpoints = session.endpoints ?? {}
  if (!uploadId || !chunkSize || !totalChunks || !endpoints.upload || !endpoints.finalize) {
    return fail(job, 'client', 'Invalid chunked upload data')
  }
  if (!covers(job.fileSize, chunkSize, totalChunks)) {
    return fail(job, 'client', 'Invalid chunked upload data')
  }
  job.method = 'chunked'
  job.uploadId = uploadId
  job.chunkSize = chunkSize
  job.totalChunks = totalChunks
  job.chunkUploadEndpoint = endpoints.upload
  job.chunkStatusEndpoint = endpoints.status
  job.chunkFinalizeEndpoint = endpoints.finalize
  job.chunkAbortEndpoint = endpoints.abort
  job.uploadedChunks = resumed ? (job.uploadedChunks ?? []) : []
  await saveChunked(job)
  if (!opening(job)) return null

  if (job.chunkStatusEndpoint) {
    const status = await askStatus<{ uploaded_chunks?: unknown }>(
      job,
      job.chunkStatusEndpoint,
      resumed,
      () => {
        void clearChunkedResume(job.id)
        clearChunkedFields(job)
      },
    )
    if (!status.ok) return null
    const list = isObject(status.data) ? status.data.uploaded_chunks : undefined
    if (Array.isArray(list)) {
      const valid = list.filter(
        (i): i is number => Number.isInteger(i) && i >= 0 && i < totalChunks,
      )
      job.uploadedChunks = [...new Set(valid)].sort((a, b) => a - b)
    }
    quietly(saveChunked(job))
  }

  const chunks = job.uploadedChunks!
  const done = new Set(chunks)
  const pending = Array.from({ length: totalChunks }, (_, i) => i).filter((i) => !done.has(i))
  let confirmed = chunkBytes(chunks, chunkSize, job.fileSize)
  const progress = inFlightCounter(ctx, () => confirmed)
  progress.report()

  const failure: { first?: Noted } = {}
  const signal = job.cancelSource.signal

  const sendChunk = async (i: number) => {
    const start = i * chunkSize
    const end = Math.min(start + chunkSize, job.fileSize)
    try {
      const slice = await readSourceRange(job.file, start, end, job.mimeType)
      const form = new FormData()
      form.append('upload_id', job.uploadId!)
      form.append('index', String(i))
      form.append('chunk', slice, job.fileName)
      await transferRequest({
        method: 'post',
        url: job.chunkUploadEndpoint!,
        body: form,
        signal,
        onProgress: (sent) => progress.set(i, sent),
      })
    } catch (error) {
      progress.drop(i)
      if (isCancellation(error) || offline()) job.status = 'paused'
      else failure.first ??= { kind: classifyFailure(error), text: describeError(error) }
      return
    }
    confirmed += end - start
    chunks.push(i)
    chunks.sort((a, b) => a - b)
    quietly(saveChunked(job))
    progress.drop(i)
  }

  await runWorkerPool(
    pending,
    Math.min(Math.max(1, parallelism || 1), Math.max(1, pending.length)),
    () => job.status === 'uploading' && !failure.first,
    sendChunk,
  )
  if (job.status !== 'uploading') return null
  if (failure.first) return fail(job, failure.first.kind ?? 'unknown', failure.first.text)
  return finalizeUpload(ctx, job.chunkFinalizeEndpoint!)
}

/** The single form upload of the whole file, straight through the API client. */
export async function uploadViaForm(ctx: UploadContext): Promise<UploadResult> {
  const { job, options } = ctx
  const body = await readSourceRange(job.file, 0, job.fileSize, job.mimeType)
  const form = new FormData()
  form.append('file', body, job.fileName)
  if (options.targetFolderId !== null && options.targetFolderId !== undefined) {
    form.append('parent_id', String(options.targetFolderId))
  }
  if (options.relativePath) form.append('relative_path', options.relativePath)
  if (options.collisionBehavior) form.append('behavior', options.collisionBehavior)
  const { data } = await uploadHost().apiClient.post(uploadHost().endpoints.form, form, {
    signal: job.cancelSource.signal,
    onUploadProgress: (event) => ctx.report(event.loaded ?? 0, job.fileSize),
  })
  ctx.report(job.fileSize, job.fileSize)
  if (
    isObject(data) &&
    (data.skipped === true || (isObject(data.data) && data.data.skipped === true))
  ) {
    return { skipped: true }
  }
  return { entry: entryOf(data) }
}

/** The call's result from a transport's end state. */
function outcome(job: UploadJob, result: UploadResult | null, fallback: string): UploadResult {
  if (job.status === 'paused') {
    throw job.cancelSource.signal.aborted
      ? new RequestCancelledError(CANCELLED)
      : new HttpNetworkError()
  }
  if (job.status === 'error' || !result) throw new Error(job.error || fallback)
  return result
}

/** Size and real modification time; a local file whose size cannot be read fails here. */
async function sourceFacts(
  source: UploadSource,
): Promise<{ size: number; modified: number | null }> {
  const ownTime = (file: unknown) =>
    typeof File !== 'undefined' && file instanceof File ? file.lastModified : null
  if (isBrowserFile(source)) return { size: source.size, modified: source.lastModified }
  const file = source.fileObject
  let size = isValidSize(source.size) ? source.size : file?.size
  let modified =
    ownTime(file) ?? (typeof source.lastModified === 'number' ? source.lastModified : null)
  const path = localPathOf(source)
  if (path) {
    try {
      const info = await uploadHost().stat(path)
      if (!isValidSize(size)) size = info.size
      modified = info.mtime ?? modified
    } catch {
      // Known size without a time is fine; no size at all is not (below).
    }
  }
  if (!isValidSize(size)) throw new Error(`Cannot read the size of ${source.name}`)
  return { size, modified }
}

function ownTypeOf(source: UploadSource): string {
  if (isBrowserFile(source)) return source.type
  return source.fileObject?.type || source.mime || ''
}

/** Puts one file into the drive. Rejects on failure; test cancellation with `isCancellation`. */
export async function uploadFile(options: UploadOptions): Promise<UploadResult> {
  await loadResumeState()
  const { source, signal } = options
  const facts = await sourceFacts(source)
  const id = await computeUploadId(isBrowserFile(source) ? source : { ...source, size: facts.size })
  const ownType = ownTypeOf(source)
  const config = resolveUploadConcurrency()
  if (signal?.aborted) throw new RequestCancelledError(CANCELLED)

  const job: UploadJob = {
    id,
    file: source,
    localPath: localPathOf(source),
    fileName: source.name,
    fileSize: facts.size,
    mimeType: ownType || guessMimeType(source.name),
    ownType,
    sourceLastModified: facts.modified,
    checksum: null,
    status: 'uploading',
    progress: 0,
    uploadedBytes: 0,
    uploadSpeed: 0,
    parentId: parentIdOf(options.targetFolderId),
    relativePath: relativeDirOf(options.relativePath),
    isVault: options.isVault === true,
    collisionBehavior: options.collisionBehavior ?? 'keep_both',
    cancelSource: new AbortController(),
  }
  const forward = () => job.cancelSource.abort(signal?.reason ?? CANCELLED)
  signal?.addEventListener('abort', forward, { once: true })
  try {
    return await run(job, options, config)
  } finally {
    signal?.removeEventListener('abort', forward)
  }
}

async function run(
  job: UploadJob,
  options: UploadOptions,
  config: ReturnType<typeof resolveUploadConcurrency>,
): Promise<UploadResult> {
  let checksumDone = false
  const checksum = async () => {
    if (!checksumDone) job.checksum = await computeUploadChecksum(job.file)
    checksumDone = true
    return job.checksum
  }

  // A stored session is resumed only for the very file it was opened for.
  const record = getMultipartResume(job.id) ?? getChunkedResume(job.id)
  let resumed = false
  if (record) {
    resumed = (await recordMatches(job, record, checksum)) && restoreResume(job, record)
    if (!resumed) {
      void clearMultipartResume(job.id)
      void clearChunkedResume(job.id)
      clearMultipartFields(job)
      clearChunkedFields(job)
      job.uploadedBytes = 0
      job.progress = 0
    }
  }

  const tracker = createProgressTracker(job, config.adaptiveStallThresholdMs)
  const ctx: UploadContext = {
    job,
    options,
    report(sent, total) {
      tracker(sent, total)
      options.onProgress?.(sent, total, job.uploadSpeed || 0)
    },
  }

  if (resumed && record) {
    const multipart = isMultipartRecord(record)
    const result = multipart
      ? await uploadS3Multipart(ctx, multipartSessionOf(job), config.multipartConcurrency, true)
      : await uploadChunked(ctx, chunkedSessionOf(job), config.chunkConcurrency, true)
    if (job.status !== 'pending') {
      return outcome(job, result, multipart ? 'Multipart upload failed' : 'Chunked upload failed')
    }
    // The service forgot the session: start over as a new upload.
    job.status = 'uploading'
    job.error = undefined
  }

  const body: Record<string, unknown> = {
    filename: job.fileName,
    size: job.fileSize,
    mime: job.mimeType,
    parent_id: job.parentId,
    relative_path: job.relativePath,
    behavior: job.collisionBehavior,
    is_vault: job.isVault,
  }
  const sum = await checksum()
  if (sum) body.checksum = sum

  let reply: InitReply
  try {
    const answer = await httpRequest<InitReply>(uploadHost().endpoints.init, {
      method: 'POST',
      body,
      signal: job.cancelSource.signal,
    })
    reply = isObject(answer.data) ? answer.data : {}
  } catch (error) {
    if (isCancellation(error)) throw error
    // The form carries no vault flag: a vault file must never land outside the vault.
    if (!job.isVault && job.fileSize <= uploadLimits().formFallbackMaxBytes) {
      return uploadViaForm(ctx)
    }
    throw error
  }

  const whole = () => ctx.report(job.fileSize, job.fileSize)
  if (reply.skipped === true) {
    whole()
    return { skipped: true }
  }
  if (reply.deduplicated === true && reply.entry) {
    whole()
    return { deduplicated: true, entry: reply.entry }
  }
  if (reply.entry) {
    whole()
    return { entry: reply.entry }
  }
  if (isObject(reply.data) && reply.data.id != null) {
    whole()
    return { entry: reply.data as DriveEntry }
  }
  if (reply.id != null) {
    whole()
    return { entry: reply as DriveEntry }
  }
  switch (reply.method) {
    case 'chunked':
      return outcome(
        job,
        await uploadChunked(ctx, reply, config.chunkConcurrency),
        'Chunked upload failed',
      )
    case 's3-multipart':
      return outcome(
        job,
        await uploadS3Multipart(ctx, reply, config.multipartConcurrency),
        'S3 multipart upload failed',
      )
    case 's3-direct':
      return outcome(job, await uploadS3Direct(ctx, reply), 'S3 direct upload failed')
    default:
      throw new Error(`Unsupported upload method: ${reply.method}`)
  }
}

function multipartSessionOf(job: UploadJob): MultipartSession {
  return {
    upload_id: job.uploadId,
    partSize: job.multipartPartSize,
    total_parts: job.multipartTotalParts,
    endpoints: {
      part: job.multipartPartEndpoint,
      finalize: job.multipartFinalizeEndpoint,
      status: job.multipartStatusEndpoint,
      abort: job.multipartAbortEndpoint,
    },
  }
}

function chunkedSessionOf(job: UploadJob): ChunkedSession {
  return {
    upload_id: job.uploadId,
    chunkSize: job.chunkSize,
    total_chunks: job.totalChunks,
    endpoints: {
      upload: job.chunkUploadEndpoint,
      status: job.chunkStatusEndpoint,
      finalize: job.chunkFinalizeEndpoint,
      abort: job.chunkAbortEndpoint,
    },
  }
}
