// An axios adapter that hands a request to the native byte mover: the request keeps going
// through its usual client (the signed `apiClient` for the service, the plain `axios` for object
// storage), so its interceptors add what they always add, and only the bytes travel natively —
// read from a local file (`localSource`) or written into one (`localTarget`), never through the
// page. A request with neither goes as its text over the mover's kept connections (the web view's
// own request costs the page several times the CPU). The mover's outcome comes back as what axios
// itself would have produced: an answer is a response that `validateStatus` and
// `transformResponse` treat as usual, no answer an `AxiosError` ERR_NETWORK, a cancel a
// `CanceledError`.
import axios, {
  AxiosError,
  AxiosHeaders,
  CanceledError,
  type AxiosAdapter,
  type AxiosProgressEvent,
  type AxiosResponse,
  type InternalAxiosRequestConfig,
} from 'axios'
import { TransferError } from '@vantory/upload-core'
import { isDesktop, transfers } from '@/platform'

/** Bytes [offset, offset + length) of a local file as the body, or as a form's file part. */
export interface LocalSource {
  /** Absolute path of a regular file. */
  path: string
  offset: number
  length: number
  /** Send a multipart form: these text fields in order, then the range as the file part. */
  form?: transfers.PutForm
}

/** Where a download's body goes. */
export interface LocalTarget {
  /** Absolute path of the file, inside `folder`. */
  target: string
  /** An existing folder the target must stay inside. */
  folder: string
  resumeFrom?: { temporary: string; offset: number }
  keepPartial?: boolean
  /** Answer the SHA-256 of the file written, so it need not be read again. */
  sha256?: boolean
}

/** What a response to a `localTarget` request carries as its data. */
export interface SavedFile {
  path: string
  bytes: number
  /** When asked for: the file's SHA-256. */
  sha256?: string
  /** The file's time (ms) and inode as written, when the mover gave them. */
  mtime?: number
  ino?: number
}

/** What an answer says of the file written beyond its path and size; what it does not, is absent. */
export const writtenFacts = ({ sha256, mtime, ino }: Partial<SavedFile>) => ({
  ...(typeof sha256 === 'string' ? { sha256 } : {}),
  ...(typeof mtime === 'number' ? { mtime } : {}),
  ...(typeof ino === 'number' ? { ino } : {}),
})

declare module 'axios' {
  interface AxiosRequestConfig {
    /** Sent by `nativeAdapter`: the body is this range of a local file. */
    localSource?: LocalSource
    /** Received by `nativeAdapter`: the body of a 2xx answer becomes this file. */
    localTarget?: LocalTarget
  }
}

function headersOf(config: InternalAxiosRequestConfig, form: boolean): transfers.Headers {
  const headers: transfers.Headers = {}
  const plain = AxiosHeaders.from(config.headers).toJSON(true) as Record<string, unknown>
  for (const [name, value] of Object.entries(plain)) {
    if (value === undefined || value === null || value === false) continue
    // The mover types a form with its own boundary.
    if (form && name.toLowerCase() === 'content-type') continue
    headers[name] = String(value)
  }
  return headers
}

function progressEvent(
  progress: transfers.Progress,
  last: number,
  direction: 'upload' | 'download',
): AxiosProgressEvent {
  const total = progress.total > 0 ? progress.total : undefined
  return {
    loaded: progress.bytes,
    total,
    progress: total ? progress.bytes / total : undefined,
    bytes: Math.max(0, progress.bytes - last),
    lengthComputable: total !== undefined,
    [direction]: true,
  }
}

function throwFailure<R extends transfers.PutReply | transfers.GetReply | transfers.SendReply>(
  reply: R,
  config: InternalAxiosRequestConfig,
  request: { transferId: string },
): asserts reply is Exclude<R, transfers.Failure> {
  if (!transfers.isFailure(reply)) return
  if (reply.failure === 'cancelled') throw new CanceledError(undefined, config, request)
  if (reply.failure === 'network') {
    throw new AxiosError(reply.message || 'Network Error', AxiosError.ERR_NETWORK, config, request)
  }
  throw new TransferError('client', reply.message)
}

// The same rule as axios's own `settle`.
function settle(response: AxiosResponse): AxiosResponse {
  const { validateStatus } = response.config
  if (!response.status || !validateStatus || validateStatus(response.status)) return response
  throw new AxiosError(
    `Request failed with status code ${response.status}`,
    response.status >= 400 && response.status < 500
      ? AxiosError.ERR_BAD_REQUEST
      : AxiosError.ERR_BAD_RESPONSE,
    response.config,
    response.request,
    response,
  )
}

/**
 * Runs the request through the mover. A refusal of the mover (an address, header or path its
 * rules forbid) and a failure of the local file reject with a `TransferError` of kind "client"
 * carrying the mover's text: no request went out, or it was cut off by the file.
 */
export const nativeAdapter: AxiosAdapter = async (config) => {
  const { localSource: source, localTarget: target } = config
  if (source && target) {
    throw new TransferError('client', 'A native transfer has a local source or a local target')
  }
  if (config.data !== undefined && config.data !== null && typeof config.data !== 'string') {
    throw new TransferError('client', 'A native transfer sends no body of the page but text')
  }
  const id = transfers.newTransferId()
  const request = { transferId: id }
  const url = axios.getUri(config)
  const method = (config.method ?? 'get').toUpperCase()
  const signal = config.signal as AbortSignal | undefined
  if (signal?.aborted) throw new CanceledError(undefined, config, request)
  if (!source && !target) return exchange(config, id, url, method, signal)

  // A cancel that finds no transfer yet (it raced the start) is tried again on its progress.
  let stopped = false
  const stop = () => {
    if (stopped) return
    stopped = true
    transfers
      .cancel(id)
      .then((found) => void (stopped = found))
      .catch((reason: unknown) => console.warn('[Transfers] Cancel failed:', reason))
  }
  const direction = source ? 'upload' : 'download'
  const onProgress = source ? config.onUploadProgress : config.onDownloadProgress
  let last = 0
  const report = (progress: transfers.Progress) => {
    onProgress?.(progressEvent(progress, last, direction))
    last = progress.bytes
  }
  const unwatch = transfers.onProgress(id, (progress) => {
    if (signal?.aborted) stop()
    report(progress)
  })
  signal?.addEventListener('abort', stop)

  let reply: transfers.PutReply | transfers.GetReply
  try {
    if (source) {
      const form = source.form
      reply = await transfers.put({
        id,
        url,
        method: method === 'PUT' ? 'PUT' : 'POST',
        headers: headersOf(config, !!form),
        path: source.path,
        offset: source.offset,
        length: source.length,
        ...(form ? { form } : {}),
      })
    } else {
      const into = target!
      reply = await transfers.get({
        id,
        url,
        method: method === 'POST' ? 'POST' : 'GET',
        headers: headersOf(config, false),
        ...(typeof config.data === 'string' ? { body: config.data } : {}),
        target: into.target,
        folder: into.folder,
        ...(into.resumeFrom ? { resumeFrom: into.resumeFrom } : {}),
        ...(into.keepPartial ? { keepPartial: true } : {}),
        ...(into.sha256 ? { sha256: true } : {}),
      })
    }
  } catch (refusal) {
    throw new TransferError('client', String(refusal))
  } finally {
    unwatch()
    signal?.removeEventListener('abort', stop)
  }
  // A last report that was still on its way when the reply was ready came with the reply.
  const held = reply.progress
  if (held && typeof held.bytes === 'number' && typeof held.total === 'number') {
    report({ id, bytes: held.bytes, total: held.total })
  }

  throwFailure(reply, config, request)
  const saved: SavedFile | null =
    'path' in reply ? { path: reply.path, bytes: reply.bytes, ...writtenFacts(reply) } : null
  return settle({
    data: saved ?? (reply as transfers.Answer).body,
    status: reply.status,
    statusText: '',
    headers: AxiosHeaders.from(reply.headers),
    config,
    request,
  })
}

/** A request of text, answered whole: the service's JSON calls. */
async function exchange(
  config: InternalAxiosRequestConfig,
  id: string,
  url: string,
  method: string,
  signal: AbortSignal | undefined,
): Promise<AxiosResponse> {
  const request = { transferId: id }
  if (!isSendMethod(method)) throw new TransferError('client', `The mover sends no ${method}`)
  const body = typeof config.data === 'string' && method !== 'GET' ? config.data : undefined
  // Nothing reports progress here: a cancel that raced the start shows when the answer comes.
  const stop = () => {
    transfers
      .cancel(id)
      .catch((reason: unknown) => console.warn('[Transfers] Cancel failed:', reason))
  }
  signal?.addEventListener('abort', stop)
  let reply: transfers.SendReply
  try {
    reply = await transfers.send({
      id,
      url,
      method,
      headers: headersOf(config, false),
      ...(body === undefined ? {} : { body }),
    })
  } catch (refusal) {
    throw new TransferError('client', String(refusal))
  } finally {
    signal?.removeEventListener('abort', stop)
  }
  if (signal?.aborted) throw new CanceledError(undefined, config, request)
  throwFailure(reply, config, request)
  const response: AxiosResponse = {
    data: reply.body,
    status: reply.status,
    statusText: '',
    headers: AxiosHeaders.from(reply.headers),
    config,
    request,
  }
  // A cut answer is no answer to read; a cut error text still tells what failed.
  if (reply.bodyTruncated && reply.status >= 200 && reply.status < 300) {
    throw new AxiosError(
      'The answer is longer than the mover keeps (64 MiB)',
      AxiosError.ERR_BAD_RESPONSE,
      config,
      request,
      response,
    )
  }
  return settle(response)
}

const SENDS: readonly string[] = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE']
const isSendMethod = (method: string): method is transfers.SendMethod => SENDS.includes(method)

/**
 * The adapter for the service's requests that go with transfers (the upload engine's, the
 * download addresses, the sync engine's listings and folder steps): the mover's in the shell,
 * none (the client's own) outside it.
 */
export const serviceAdapter = (): AxiosAdapter | undefined =>
  isDesktop() ? nativeAdapter : undefined
