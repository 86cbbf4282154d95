// Sessions whose bytes go in numbered pieces: object-storage multipart uploads (parts numbered
// from 1, each PUT to an address asked for it) and chunked uploads (chunks numbered from 0, posted
// to the service). One loop opens, resumes and sends both; a session kind says only how its
// status answer is read and how a piece is readied, sent and confirmed.
import { isObject } from '@vantory/utils'
import { HttpError, isCancellation } from './errors'
import { failureOf, TransferError } from './failures'
import { uploadHost } from './host'
import {
  confirmedBytes,
  type ChunkedSession,
  type MultipartSession,
  type PartedSession,
  type UploadResult,
} from './job'
import {
  httpRequest,
  transferRange,
  transferRequest,
  type RequestHeaders,
  type TransferResult,
} from './requests'
import { clearChunkedResume, clearMultipartResume, type ResumePart } from './resumeStore'
import { isValidSize, localRangeOf, readSourceRange } from './source'
import {
  fail,
  finalizeUpload,
  idText,
  offline,
  opening,
  pause,
  saveQuietly,
  saveSession,
  type UploadContext,
} from './transport'

type Endpoints = Record<string, string | undefined>

/** The init reply of a multipart session. */
export interface MultipartOffer {
  upload_id?: string | number
  partSize?: number
  total_parts?: number
  endpoints?: Endpoints
}

/** The init reply of a chunked session. */
export interface ChunkedOffer {
  upload_id?: string | number
  chunkSize?: number
  total_chunks?: number
  endpoints?: Endpoints
}

const positive = (value: unknown) =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : undefined

// Units of this size and count cover the file exactly: no byte left out, no unit empty.
const covers = (size: number, unit: number, count: number) =>
  Number.isInteger(count) && count * unit >= size && (count - 1) * unit < Math.max(size, 1)

/** The session a multipart init reply offers; checked when the transport opens it. */
export function multipartSessionOf(offer: MultipartOffer): MultipartSession {
  const { part = '', finalize, status, abort } = offer.endpoints ?? {}
  return {
    method: 's3-multipart',
    uploadId: idText(offer.upload_id) ?? '',
    partSize: positive(offer.partSize) ?? 0,
    totalParts: positive(offer.total_parts) ?? 0,
    endpoints: { part, finalize, status, abort },
    parts: [],
  }
}

/** The session a chunked init reply offers; checked when the transport opens it. */
export function chunkedSessionOf(offer: ChunkedOffer): ChunkedSession {
  const { upload = '', finalize = '', status, abort } = offer.endpoints ?? {}
  return {
    method: 'chunked',
    uploadId: idText(offer.upload_id) ?? '',
    chunkSize: positive(offer.chunkSize) ?? 0,
    totalChunks: positive(offer.total_chunks) ?? 0,
    endpoints: { upload, finalize, status, abort },
    chunks: [],
  }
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

/** Byte counts of the pieces in flight, for progress between confirmations. */
function inFlightCounter(ctx: UploadContext, confirmed: () => number) {
  const inFlight = new Map<number, number>()
  const report = () => {
    let sum = confirmed()
    for (const bytes of inFlight.values()) sum += bytes
    ctx.report(sum, ctx.job.file.size)
  }
  return {
    set(piece: number, bytes: number) {
      inFlight.set(piece, bytes)
      report()
    },
    drop(piece: number) {
      inFlight.delete(piece)
      report()
    },
    report,
  }
}

/** The request that sends a readied piece's bytes, reporting the bytes sent so far. */
type SendPiece = (onProgress: (sent: number) => void) => Promise<TransferResult>

/** What differs between the two kinds of parted session. */
interface SessionKind<S extends PartedSession> {
  /** The failure text of a session that lacks what it needs or does not cover the file. */
  invalid: string
  /** Whether the session names the endpoints the kind cannot do without. */
  hasEndpoints(session: S): boolean
  /** The pieces: the number of the first, their size and count, and those confirmed. */
  pieces(session: S): { first: number; size: number; count: number; done: number[] }
  /** Removes the kind's resume record of that upload id. */
  forget(id: string): Promise<void>
  /** Takes in the status answer; throws the job's failure when it makes the session invalid. */
  takeStatus(ctx: UploadContext, session: S, answer: unknown): void
  /** What goes before the bytes (a part's slice and address); resolves to their request. */
  prepare(ctx: UploadContext, session: S, n: number, start: number, end: number): Promise<SendPiece>
  /** Records piece n as confirmed by the reply; throws a TransferError when it confirms nothing. */
  confirm(session: S, n: number, length: number, reply: TransferResult): void
  finalize(ctx: UploadContext, session: S): Promise<UploadResult>
}

const numbers = (from: number, count: number) => Array.from({ length: count }, (_, i) => from + i)

const INVALID_MULTIPART = 'Invalid multipart upload data'

const MULTIPART: SessionKind<MultipartSession> = {
  invalid: INVALID_MULTIPART,
  hasEndpoints: (session) => !!session.endpoints.part,
  pieces: (session) => ({
    first: 1,
    size: session.partSize,
    count: session.totalParts,
    done: session.parts.map((part) => part.partNumber),
  }),
  forget: clearMultipartResume,
  takeStatus({ job }, session, answer) {
    const data = isObject(answer) ? answer : {}
    session.partSize = positive(data.part_size) ?? session.partSize
    session.totalParts = positive(data.total_parts) ?? session.totalParts
    if (!covers(job.file.size, session.partSize, session.totalParts)) {
      throw fail(job, new TransferError('client', INVALID_MULTIPART))
    }
    if (Array.isArray(data.completed_parts)) {
      session.parts = confirmedParts(data.completed_parts, session, job.file.size)
    }
  },
  async prepare({ job }, session, n, start, end) {
    const signal = job.cancelSource.signal
    // A local part is sent natively; a browser file's slice is taken before the address.
    const range = localRangeOf(job.file.source, start, end)
    const slice = range ? null : await readSourceRange(job.file.source, start, end, '')
    const answer = await httpRequest<{ url?: string; headers?: RequestHeaders }>(
      session.endpoints.part,
      { method: 'POST', body: { upload_id: session.uploadId, part_number: n }, signal },
    )
    const address = isObject(answer.data) ? answer.data : {}
    const url = address.url
    if (!url) throw new TransferError('server', 'Multipart part URL missing')
    const request = { method: 'put', url, headers: address.headers ?? {}, signal, raw: true }
    return (onProgress) =>
      range
        ? transferRange({ ...request, range, onProgress })
        : transferRequest({ ...request, body: slice!, onProgress })
  },
  confirm(session, n, length, reply) {
    const etag = reply.headers.etag?.replaceAll('"', '')
    if (!etag) throw new TransferError('server', 'Multipart upload part is missing an ETag')
    session.parts.push({ partNumber: n, etag, size: length })
    session.parts.sort((a, b) => a.partNumber - b.partNumber)
  },
  finalize: (ctx, session) =>
    finalizeUpload(
      ctx,
      session.endpoints.finalize || uploadHost().endpoints.finalize,
      session.parts,
    ),
}

const CHUNKED: SessionKind<ChunkedSession> = {
  invalid: 'Invalid chunked upload data',
  hasEndpoints: (session) => !!session.endpoints.upload && !!session.endpoints.finalize,
  pieces: (session) => ({
    first: 0,
    size: session.chunkSize,
    count: session.totalChunks,
    done: session.chunks,
  }),
  forget: clearChunkedResume,
  takeStatus(_, session, answer) {
    const list = isObject(answer) ? answer.uploaded_chunks : undefined
    if (!Array.isArray(list)) return
    const valid = list.filter(
      (i): i is number => Number.isInteger(i) && i >= 0 && i < session.totalChunks,
    )
    session.chunks = [...new Set(valid)].sort((a, b) => a - b)
  },
  // A chunk is read as part of its sending: a failed read counts as a failed send.
  async prepare({ job }, session, i, start, end) {
    const { file } = job
    const fields: [string, string][] = [
      ['upload_id', session.uploadId],
      ['index', String(i)],
    ]
    const request = {
      method: 'post',
      url: session.endpoints.upload,
      signal: job.cancelSource.signal,
    }
    return async (onProgress) => {
      const range = localRangeOf(file.source, start, end)
      if (range) {
        const part = { field: 'chunk', filename: file.name, contentType: file.mimeType }
        return transferRange({ ...request, range, form: { fields, file: part }, onProgress })
      }
      const slice = await readSourceRange(file.source, start, end, file.mimeType)
      const form = new FormData()
      for (const [name, value] of fields) form.append(name, value)
      form.append('chunk', slice, file.name)
      return transferRequest({ ...request, body: form, onProgress })
    }
  },
  confirm(session, i) {
    session.chunks.push(i)
    session.chunks.sort((a, b) => a - b)
  },
  finalize: (ctx, session) => finalizeUpload(ctx, session.endpoints.finalize),
}

function confirmedParts(list: unknown[], session: MultipartSession, fileSize: number) {
  const size = session.partSize
  const byNumber = new Map<number, ResumePart>()
  for (const item of list) {
    if (!isObject(item)) continue
    const n = Number(item.part_number)
    const etag = typeof item.etag === 'string' ? item.etag.replaceAll('"', '') : ''
    if (!Number.isInteger(n) || n < 1 || n > session.totalParts || !etag) continue
    const length = Math.min(n * size, fileSize) - (n - 1) * size
    byNumber.set(n, { partNumber: n, etag, size: isValidSize(item.size) ? item.size : length })
  }
  return [...byNumber.values()].sort((a, b) => a.partNumber - b.partNumber)
}

/** The session's status answer; null when the service no longer knows a resumed session. */
async function askStatus(
  ctx: UploadContext,
  session: PartedSession,
  endpoint: string,
  resumed: boolean,
): Promise<{ data: unknown } | null> {
  const { job } = ctx
  try {
    const { data } = await httpRequest(endpoint, {
      method: 'POST',
      body: { upload_id: session.uploadId },
      signal: job.cancelSource.signal,
    })
    return { data }
  } catch (error) {
    if (isCancellation(error) || offline()) throw pause(job)
    if (resumed && error instanceof HttpError && [404, 410].includes(error.status)) return null
    throw fail(job, failureOf(error))
  }
}

/** Sends the pending pieces; throws the first failure once the pieces in flight have ended. */
async function sendPieces<S extends PartedSession>(
  ctx: UploadContext,
  kind: SessionKind<S>,
  session: S,
  parallelism: number,
): Promise<void> {
  const { job } = ctx
  const fileSize = job.file.size
  const { first, size, count, done } = kind.pieces(session)
  const confirmedNumbers = new Set(done)
  const pending = numbers(first, count).filter((n) => !confirmedNumbers.has(n))
  let confirmed = confirmedBytes(session, fileSize)
  const progress = inFlightCounter(ctx, () => confirmed)
  progress.report()

  // The first failure of a piece; the workers take no new piece after it.
  let failure: TransferError | undefined
  const sendPiece = async (n: number) => {
    const start = (n - first) * size
    const end = Math.min(start + size, fileSize)
    let send: SendPiece
    try {
      send = await kind.prepare(ctx, session, n, start, end)
    } catch (error) {
      if (isCancellation(error)) pause(job)
      else failure ??= failureOf(error)
      return
    }
    let reply: TransferResult
    try {
      reply = await send((sent) => progress.set(n, sent))
    } catch (error) {
      progress.drop(n)
      if (isCancellation(error) || offline()) pause(job)
      else failure ??= failureOf(error)
      return
    }
    try {
      kind.confirm(session, n, end - start, reply)
    } catch (error) {
      progress.drop(n)
      failure ??= failureOf(error)
      return
    }
    confirmed += end - start
    saveQuietly(job)
    progress.drop(n)
  }

  await runWorkerPool(
    pending,
    Math.min(Math.max(1, parallelism || 1), Math.max(1, pending.length)),
    () => job.status === 'uploading' && !failure,
    sendPiece,
  )
  if (job.status === 'paused') throw pause(job)
  if (failure) throw fail(job, failure)
}

/**
 * A parted session from its opening to its finalize. Null when the service no longer knows the
 * resumed session: the job is then "pending", its record gone, and the upload starts over.
 */
async function uploadParted<S extends PartedSession>(
  ctx: UploadContext,
  kind: SessionKind<S>,
  session: S,
  parallelism: number,
  resumed: boolean,
): Promise<UploadResult | null> {
  const { job } = ctx
  const { size, count } = kind.pieces(session)
  const id = idText(session.uploadId)
  const [unit, units] = [positive(size), positive(count)]
  if (
    !id ||
    !unit ||
    !units ||
    !kind.hasEndpoints(session) ||
    !covers(job.file.size, unit, units)
  ) {
    throw fail(job, new TransferError('client', kind.invalid))
  }
  session.uploadId = id
  job.session = session
  await saveSession(job).catch((error: unknown) => {
    throw fail(job, failureOf(error))
  })
  opening(job)

  const statusEndpoint = session.endpoints.status
  if (statusEndpoint) {
    const status = await askStatus(ctx, session, statusEndpoint, resumed)
    if (!status) {
      void kind.forget(job.id)
      job.session = undefined
      job.progress.uploadedBytes = 0
      job.progress.progress = 0
      job.status = 'pending'
      return null
    }
    kind.takeStatus(ctx, session, status.data)
    saveQuietly(job)
  }

  await sendPieces(ctx, kind, session, parallelism)
  return kind.finalize(ctx, session)
}

export const uploadS3Multipart = (
  ctx: UploadContext,
  session: MultipartSession,
  parallelism: number,
  resumed = false,
) => uploadParted(ctx, MULTIPART, session, parallelism, resumed)

export const uploadChunked = (
  ctx: UploadContext,
  session: ChunkedSession,
  parallelism: number,
  resumed = false,
) => uploadParted(ctx, CHUNKED, session, parallelism, resumed)
