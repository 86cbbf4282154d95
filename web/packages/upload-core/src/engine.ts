// `uploadFile`: one file into the drive. The service picks the transport per file (already
// there, deduplicated, a direct PUT, an object-storage multipart upload, or chunks posted to the
// service); multipart and chunked sessions resume from their records after an interruption.
// When the service cannot open a session, files up to 50 MiB go as one form upload.
//
// A failure rejects the call with a `TransferError` of its kind (the request failures are
// those too); a cancellation with `RequestCancelledError`. Only the form upload's failures reach
// the caller as the API client raises them.
import type { DriveEntry, EntryId } from '@vantory/types'
import { isObject } from '@vantory/utils'
import { isCancellation, RequestCancelledError } from './errors'
import { TransferError } from './failures'
import { DEFAULT_UPLOAD_LIMITS, uploadHost, uploadLimits } from './host'
import {
  recordMatches,
  restoreResume,
  type PartedSession,
  type UploadJob,
  type UploadOptions,
  type UploadResult,
} from './job'
import { guessMimeType } from './mime'
import {
  chunkedSessionOf,
  multipartSessionOf,
  uploadChunked,
  uploadS3Multipart,
  type ChunkedOffer,
  type MultipartOffer,
} from './parts'
import { httpRequest } from './requests'
import {
  clearChunkedResume,
  clearMultipartResume,
  getChunkedResume,
  getMultipartResume,
  loadResumeState,
} from './resumeStore'
import {
  computeUploadChecksum,
  computeUploadId,
  isBrowserFile,
  isValidSize,
  localPathOf,
  localRangeOf,
  readSourceRange,
  relativeDirOf,
  type UploadSource,
} from './source'
import {
  CANCELLED,
  entryOf,
  uploadS3Direct,
  type DirectOffer,
  type UploadContext,
} from './transport'
import { createProgressTracker, resolveUploadConcurrency, type UploadConfig } from './tuning'

/** Sources up to this size (50 MiB) fall back to the form upload when the init fails. */
export const FORM_FALLBACK_MAX_BYTES = DEFAULT_UPLOAD_LIMITS.formFallbackMaxBytes

type InitReply = DirectOffer &
  MultipartOffer &
  ChunkedOffer & {
    skipped?: boolean
    deduplicated?: boolean
    entry?: DriveEntry
    data?: unknown
    id?: unknown
    method?: string
  }

function parentIdOf(folder: EntryId | null | undefined): EntryId | null {
  if (folder === null || folder === undefined || folder === '') return null
  return typeof folder === 'string' && /^\d+$/.test(folder) ? Number(folder) : folder
}

/**
 * The single form upload of the whole file, straight through the API client: its failures are
 * the client's own. A local file's form is streamed natively.
 */
export async function uploadViaForm(ctx: UploadContext): Promise<UploadResult> {
  const { job, options } = ctx
  const { file } = job
  const fields: [string, string][] = []
  if (options.targetFolderId !== null && options.targetFolderId !== undefined) {
    fields.push(['parent_id', String(options.targetFolderId)])
  }
  if (options.relativePath) fields.push(['relative_path', options.relativePath])
  if (options.collisionBehavior) fields.push(['behavior', options.collisionBehavior])
  const host = uploadHost()
  const signal = job.cancelSource.signal
  const range = localRangeOf(file.source, 0, file.size)
  const part = { field: 'file', filename: file.name, contentType: file.mimeType }
  const pageForm = async () => {
    const form = new FormData()
    form.append('file', await readSourceRange(file.source, 0, file.size, file.mimeType), file.name)
    for (const [name, value] of fields) form.append(name, value)
    return form
  }
  const { data } = range
    ? await host.putRange({
        method: 'POST',
        url: host.endpoints.form,
        headers: {},
        range,
        form: { fields, file: part },
        signal,
        onProgress: (sent) => ctx.report(sent, file.size),
        raw: false,
      })
    : await host.apiClient.post(host.endpoints.form, await pageForm(), {
        signal,
        onUploadProgress: (event) => ctx.report(event.loaded ?? 0, file.size),
      })
  ctx.report(file.size, file.size)
  if (
    isObject(data) &&
    (data.skipped === true || (isObject(data.data) && data.data.skipped === true))
  ) {
    return { skipped: true }
  }
  return { entry: entryOf(data) }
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
  if (path && isValidSize(size) && typeof source.mtime === 'number') {
    return { size, modified: source.mtime }
  }
  if (path) {
    try {
      const info = await uploadHost().stat(path)
      if (!isValidSize(size)) size = info.size
      modified = info.mtime ?? modified
    } catch {
      // Known size without a time is fine; no size at all is not (below).
    }
  }
  if (!isValidSize(size))
    throw new TransferError('client', `Cannot read the size of ${source.name}`)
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
    file: {
      source,
      localPath: localPathOf(source),
      name: source.name,
      size: facts.size,
      mimeType: ownType || guessMimeType(source.name),
      ownType,
      lastModified: facts.modified,
      checksum: null,
    },
    destination: {
      parentId: parentIdOf(options.targetFolderId),
      relativePath: relativeDirOf(options.relativePath),
      isVault: options.isVault === true,
      collisionBehavior: options.collisionBehavior ?? 'keep_both',
    },
    status: 'uploading',
    progress: { progress: 0, uploadedBytes: 0, uploadSpeed: 0 },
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

/** A parted session's transport, at the concurrency of its kind. */
function sendParted(
  ctx: UploadContext,
  session: PartedSession,
  config: UploadConfig,
  resumed: boolean,
): Promise<UploadResult | null> {
  return session.method === 's3-multipart'
    ? uploadS3Multipart(ctx, session, config.multipartConcurrency, resumed)
    : uploadChunked(ctx, session, config.chunkConcurrency, resumed)
}

/** A transport's outcome: its failure, when it carries no text, gets the transport's fallback. */
async function outcome<T>(job: UploadJob, fallback: string, transport: Promise<T>): Promise<T> {
  try {
    return await transport
  } catch (error) {
    if (!(error instanceof TransferError) || error !== job.failure || error.message) throw error
    throw (job.failure = new TransferError(error.kind, fallback))
  }
}

async function run(
  job: UploadJob,
  options: UploadOptions,
  config: UploadConfig,
): Promise<UploadResult> {
  // A checksum the caller hands on stands for the one the upload would compute.
  if (options.checksum) job.file.checksum = options.checksum
  let checksumDone = !!options.checksum
  const checksum = async () => {
    if (!checksumDone) job.file.checksum = await computeUploadChecksum(job.file.source)
    checksumDone = true
    return job.file.checksum
  }

  // A stored session is resumed only for the very file it was opened for.
  const record = getMultipartResume(job.id) ?? getChunkedResume(job.id)
  let resumed = false
  if (record) {
    resumed = (await recordMatches(job, record, checksum)) && restoreResume(job, record)
    if (!resumed) {
      void clearMultipartResume(job.id)
      void clearChunkedResume(job.id)
      job.session = undefined
      job.progress.uploadedBytes = 0
      job.progress.progress = 0
    }
  }

  const tracker = createProgressTracker(job.progress, config.adaptiveStallThresholdMs)
  const ctx: UploadContext = {
    job,
    options,
    report(sent, total) {
      tracker(sent, total)
      options.onProgress?.(sent, total, job.progress.uploadSpeed || 0)
    },
  }

  if (resumed) {
    const session = job.session as PartedSession
    const fallback =
      session.method === 's3-multipart' ? 'Multipart upload failed' : 'Chunked upload failed'
    const result = await outcome(job, fallback, sendParted(ctx, session, config, true))
    if (result) return result
    // The service forgot the session: start over as a new upload.
    job.status = 'uploading'
    job.failure = undefined
  }

  const { file, destination } = job
  const body: Record<string, unknown> = {
    filename: file.name,
    size: file.size,
    mime: file.mimeType,
    parent_id: destination.parentId,
    relative_path: destination.relativePath,
    behavior: destination.collisionBehavior,
    is_vault: destination.isVault,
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
    if (!destination.isVault && file.size <= uploadLimits().formFallbackMaxBytes) {
      return uploadViaForm(ctx)
    }
    throw error
  }

  const whole = () => ctx.report(file.size, file.size)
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
  // A session from the init is never a forgotten one: its transport ends with a result.
  switch (reply.method) {
    case 'chunked': {
      const session = chunkedSessionOf(reply)
      return (await outcome(job, 'Chunked upload failed', sendParted(ctx, session, config, false)))!
    }
    case 's3-multipart': {
      const session = multipartSessionOf(reply)
      const fallback = 'S3 multipart upload failed'
      return (await outcome(job, fallback, sendParted(ctx, session, config, false)))!
    }
    case 's3-direct':
      return outcome(job, 'S3 direct upload failed', uploadS3Direct(ctx, reply))
    default:
      throw new TransferError('client', `Unsupported upload method: ${reply.method}`)
  }
}
