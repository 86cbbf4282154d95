// The stand-in's object storage: a second HTTP server (UPLOADS.md) that answers only the presigned
// addresses the service hands out, S3-style. Objects live on disk under the drive's temporary
// folder; bodies are streamed to and from files, never held in memory.
import { createHmac, randomBytes, randomUUID, timingSafeEqual } from 'node:crypto'
import {
  closeSync,
  createReadStream,
  createWriteStream,
  ftruncateSync,
  mkdirSync,
  openSync,
  readSync,
  renameSync,
  rmSync,
  statSync,
  writeFileSync,
  writeSync,
} from 'node:fs'
import {
  createServer,
  type IncomingHttpHeaders,
  type IncomingMessage,
  type ServerResponse,
} from 'node:http'
import type { AddressInfo } from 'node:net'
import { join } from 'node:path'
import { pipeline } from 'node:stream/promises'
import { Worker } from 'node:worker_threads'
import { isAllowedOrigin } from './cors.js'
import { closeServer, listenOn } from './listen.js'
import type { HashReply, HashRequest } from './threadMessages.js'
import { Md5Streams } from './md5Streams.js'
import { RuleList } from './rules.js'
import { sleep } from './sleep.js'

export const BUCKET = 'vantory-dev'
export const DEFAULT_STORAGE_HOST = 'cdn.localhost'
const ALGORITHM = 'AWS4-HMAC-SHA256'
const MAX_EXPIRES_S = 7 * 24 * 3600
const MAX_LOG = 1000
/** Bytes of a body gathered for one write to its file. */
const WRITE_BYTES = 1024 * 1024

export interface StoredObject {
  file: string
  /** Where its bytes start in `file`. */
  offset: number
  size: number
  /** `"<md5 hex>"`, quoted as S3 sends it. */
  etag: string
}

/** The SHA-256 of parts 1 … `hashed.length`, the very records hashed; `key` names it in the hasher. */
interface Digest {
  key: number
  hashed: StoredObject[]
}

/** A request to the hasher, before it is given its sequence number. */
type Unsent<T> = T extends unknown ? Omit<T, 'seq'> : never

/** A thread of its own that keeps SHA-256 states and feeds them ranges of files. */
class Hasher {
  private worker: Worker | null = null
  private seq = 0
  private nextKey = 1
  private readonly waiting = new Map<number, (reply: HashReply) => void>()

  key(): number {
    return this.nextKey++
  }

  private ask(message: Unsent<HashRequest>): Promise<HashReply> {
    if (!this.worker) {
      const worker = new Worker(new URL('./hashWorker.mjs', import.meta.url))
      worker.unref()
      worker.on('message', (reply: HashReply) => {
        const answer = this.waiting.get(reply.seq)
        this.waiting.delete(reply.seq)
        answer?.(reply)
      })
      worker.on('error', (error) => {
        for (const [seq, answer] of this.waiting) answer({ seq, error: String(error) })
        this.waiting.clear()
        this.worker = null
      })
      this.worker = worker
    }
    const seq = ++this.seq
    return new Promise((resolve) => {
      this.waiting.set(seq, resolve)
      this.worker!.postMessage({ seq, ...message } satisfies HashRequest)
    })
  }

  /** Adds `size` bytes of `file` from `offset` to the state `key`, which took `count` before. */
  async add(key: number, count: number, file: string, offset: number, size: number) {
    const reply = await this.ask({ op: 'add', key, count, file, offset, size })
    if (reply.error) throw new Error(reply.error)
  }

  /** The SHA-256 of the state `key`, which took `count` ranges. */
  async digest(key: number, count: number): Promise<string> {
    const reply = await this.ask({ op: 'digest', key, count })
    if (reply.error || reply.hex === undefined) throw new Error(reply.error ?? 'no digest')
    return reply.hex
  }

  drop(key: number): void {
    if (this.worker) this.worker.postMessage({ seq: 0, op: 'drop', key } satisfies HashRequest)
  }

  async close(): Promise<void> {
    const worker = this.worker
    this.worker = null
    if (worker) await worker.terminate()
  }
}

/**
 * An upload the service opened: its whole object (s3-direct) or its parts (s3-multipart). A
 * multipart upload with a layout writes each part of the expected size straight into its place
 * in one `assembly` file and hashes the parts in order as they come, so that completing it takes
 * neither a copy nor a second read of the whole object.
 */
interface UploadSlot {
  uploadId: string
  dir: string
  /** Bytes expected for a part number (0: the whole object); the default of a "cut" fault. */
  expected: (partNumber: number) => number
  /** Where part n starts in the object; absent: every part in a file of its own. */
  offsetOf?: (partNumber: number) => number
  assembly?: string
  /** Part numbers being written into the assembly. */
  inPlace: Set<number>
  /** PUTs whose bodies are arriving. */
  writing: number
  digest: Digest
  hashing: Promise<void> | null
  object?: StoredObject
  parts: Map<number, StoredObject>
}

/** A multipart upload's object, ready to be taken: its size and SHA-256. */
export interface CompletedObject {
  size: number
  sha256: string
  /** Moves the object out of the upload into a file of its own, which the caller then owns. */
  claim(): string
}

interface Published {
  file: string
  contentType: string
}

export interface StorageFault {
  id: number
  kind: 'status' | 'cut' | 'slow'
  /** Null matches every method. */
  method: string | null
  part_number: number | null
  upload_id: string | null
  /** Uses left. */
  times: number
  status: number
  code: string | null
  message: string | null
  /** "cut": bytes of the body (PUT) or of the answer (GET) let through before the cut. */
  after_bytes: number | null
  /** "slow": the rate at which the body (PUT) is read or the answer (GET) is sent. */
  bytes_per_second: number | null
}

export interface StorageRequest {
  id: number
  at: string
  method: string
  path: string
  query: Record<string, string>
  /** Lower-case names, as received. */
  headers: IncomingHttpHeaders
  /** 0 when the connection was destroyed without an answer. */
  status: number
  bodySize: number
}

const STATUS_ERRORS: Record<number, [string, string]> = {
  400: ['InvalidRequest', 'Invalid request.'],
  403: ['AccessDenied', 'Access Denied'],
  404: ['NoSuchKey', 'The specified key does not exist.'],
  500: ['InternalError', 'We encountered an internal error. Please try again.'],
  503: ['SlowDown', 'Please reduce your request rate.'],
}

const AUTH_CONFLICT =
  'Only one auth mechanism allowed; only the X-Amz-Algorithm query parameter, Signature query string parameter or the Authorization header should be specified'

const xmlEscape = (text: string) =>
  text.replace(
    /[<>&"']/g,
    (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;', "'": '&apos;' })[c]!,
  )

export function errorXml(code: string, message: string, resource = ''): string {
  return (
    '<?xml version="1.0" encoding="UTF-8"?>' +
    `<Error><Code>${xmlEscape(code)}</Code><Message>${xmlEscape(message)}</Message>` +
    `<Resource>${xmlEscape(resource)}</Resource>` +
    `<RequestId>${randomBytes(8).toString('hex').toUpperCase()}</RequestId></Error>`
  )
}

const amzDate = (ms: number) => new Date(ms).toISOString().replace(/[-:]/g, '').slice(0, 15) + 'Z'

function parseAmzDate(text: string): number {
  const m = /^(\d{4})(\d\d)(\d\d)T(\d\d)(\d\d)(\d\d)Z$/.exec(text)
  return m ? Date.UTC(+m[1]!, +m[2]! - 1, +m[3]!, +m[4]!, +m[5]!, +m[6]!) : NaN
}

const encodeKey = (key: string) => key.split('/').map(encodeURIComponent).join('/')

const header = (headers: IncomingHttpHeaders, name: string) => {
  const value = headers[name]
  return Array.isArray(value) ? value.join(',') : (value ?? '')
}

class Cut extends Error {}

/**
 * A single `bytes=N-` or `bytes=N-M` range of an object of `size` bytes (M clamped to the last
 * byte); null for no range or one this store ignores (other forms are served whole, as the HTTP
 * rules allow); 'unsatisfiable' when N is past the end.
 */
export function byteRange(
  text: string,
  size: number,
): { start: number; end: number } | 'unsatisfiable' | null {
  const m = /^bytes=(\d+)-(\d*)$/.exec(text.trim())
  if (!m) return null
  const start = Number(m[1])
  const last = m[2] === '' ? Infinity : Number(m[2])
  if (!Number.isSafeInteger(start) || last < start) return null
  if (start >= size) return 'unsatisfiable'
  return { start, end: Math.min(last, size - 1) }
}

/** Waits as long as a "slow" fault's rate takes for a chunk of `bytes`. */
type Pace = (bytes: number) => Promise<void>
const paceOf = (fault: StorageFault | undefined): Pace | null =>
  fault?.kind === 'slow'
    ? (bytes) => sleep((bytes * 1000) / (fault.bytes_per_second ?? 1024 * 1024))
    : null

function paced(pace: Pace) {
  return async function* (source: AsyncIterable<Buffer>) {
    for await (const chunk of source) {
      await pace(chunk.length)
      yield chunk
    }
  }
}

export interface PresignOptions {
  /** Extra query parameters (signed), e.g. uploadId and partNumber. */
  query?: Record<string, string>
  /** Headers the request must carry with exactly these values (lower-case names). */
  headers?: Record<string, string>
  expiresInS?: number
}

export class ObjectStore {
  port = 0
  private readonly secret = randomBytes(32)
  private readonly uploads = new Map<string, UploadSlot>()
  private readonly published = new Map<string, Published>()
  private readonly faults = new RuleList<StorageFault>()
  private readonly hasher = new Hasher()
  private readonly md5 = new Md5Streams()
  private log: StorageRequest[] = []
  private nextLogId = 1

  constructor(
    readonly root: string,
    private readonly now: () => number,
    /** The host name in the addresses it hands out. */
    readonly host = DEFAULT_STORAGE_HOST,
  ) {}

  get url() {
    return `http://${this.host}:${this.port}`
  }

  // --- presigned addresses

  private stringToSign(
    method: string,
    path: string,
    query: URLSearchParams,
    headers: Record<string, string>,
  ) {
    const params = [...query]
      .filter(([name]) => name !== 'X-Amz-Signature')
      .map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(value)}`)
      .sort()
    const signed = (query.get('X-Amz-SignedHeaders') ?? '')
      .split(';')
      .filter((name) => name !== '' && name !== 'host')
      .map((name) => `${name}:${(headers[name] ?? '').trim()}`)
    return [method, path, params.join('&'), ...signed].join('\n')
  }

  private sign(text: string) {
    return createHmac('sha256', this.secret).update(text, 'utf8').digest('hex')
  }

  /** A presigned address for `method` on the object `key` of the bucket. */
  presign(method: 'GET' | 'PUT', key: string, options: PresignOptions = {}): string {
    const path = `/${BUCKET}/${encodeKey(key)}`
    const now = this.now()
    const signedHeaders = Object.keys(options.headers ?? {}).map((h) => h.toLowerCase())
    const query = new URLSearchParams(options.query)
    query.set('X-Amz-Algorithm', ALGORITHM)
    query.set('X-Amz-Credential', `dev-service/${amzDate(now).slice(0, 8)}/local/s3/aws4_request`)
    query.set('X-Amz-Date', amzDate(now))
    query.set('X-Amz-Expires', String(options.expiresInS ?? 3600))
    // `host` is listed as S3 does; its value is not bound, so 127.0.0.1 and ::1 work as well.
    query.set('X-Amz-SignedHeaders', ['host', ...signedHeaders].sort().join(';'))
    const lower = Object.fromEntries(
      Object.entries(options.headers ?? {}).map(([k, v]) => [k.toLowerCase(), v]),
    )
    query.set('X-Amz-Signature', this.sign(this.stringToSign(method, path, query, lower)))
    return `${this.url}${path}?${query}`
  }

  /** Null when the presigned address is good; else why not. */
  private verify(method: string, rawPath: string, query: URLSearchParams, h: IncomingHttpHeaders) {
    const names = [...query.keys()]
    if (new Set(names).size !== names.length) return 'Query parameters must not repeat.'
    const given = query.get('X-Amz-Signature') ?? ''
    const date = parseAmzDate(query.get('X-Amz-Date') ?? '')
    const expires = Number(query.get('X-Amz-Expires'))
    if (
      query.get('X-Amz-Algorithm') !== ALGORITHM ||
      !/^[0-9a-f]{64}$/.test(given) ||
      Number.isNaN(date) ||
      !Number.isInteger(expires) ||
      expires < 1 ||
      expires > MAX_EXPIRES_S ||
      !query.has('X-Amz-SignedHeaders')
    ) {
      return 'Query-string authentication requires the X-Amz-Algorithm, X-Amz-Date, X-Amz-Expires, X-Amz-SignedHeaders and X-Amz-Signature parameters.'
    }
    const headers: Record<string, string> = {}
    for (const name of (query.get('X-Amz-SignedHeaders') ?? '').split(';')) {
      headers[name] = header(h, name)
    }
    const expected = this.sign(this.stringToSign(method, rawPath, query, headers))
    if (!timingSafeEqual(Buffer.from(given, 'hex'), Buffer.from(expected, 'hex'))) {
      return 'The request signature we calculated does not match the signature you provided. Check your key and signing method.'
    }
    if (this.now() > date + expires * 1000) return 'Request has expired'
    return null
  }

  // --- uploads and published objects

  private uploadKey = (uploadId: string) => `uploads/${uploadId}`

  /**
   * Opens an upload for writes; `expected` gives the byte count of a part (0: whole object),
   * `offsetOf` (multipart) where a part starts in the object.
   */
  openUpload(
    uploadId: string,
    expected: (partNumber: number) => number,
    offsetOf?: (partNumber: number) => number,
  ): void {
    const dir = join(this.root, 'uploads', uploadId)
    mkdirSync(dir, { recursive: true })
    const slot: UploadSlot = {
      uploadId,
      dir,
      expected,
      inPlace: new Set(),
      writing: 0,
      digest: { key: this.hasher.key(), hashed: [] },
      hashing: null,
      parts: new Map(),
    }
    if (offsetOf) {
      slot.offsetOf = offsetOf
      slot.assembly = join(dir, 'assembly')
      writeFileSync(slot.assembly, '')
    }
    this.uploads.set(uploadId, slot)
  }

  /** Forgets an upload and removes what it held; its addresses answer 404 NoSuchUpload. */
  closeUpload(uploadId: string): void {
    const slot = this.uploads.get(uploadId)
    if (!slot) return
    this.uploads.delete(uploadId)
    this.hasher.drop(slot.digest.key)
    rmSync(slot.dir, { recursive: true, force: true })
  }

  presignObjectPut(uploadId: string, headers: Record<string, string>): string {
    return this.presign('PUT', this.uploadKey(uploadId), { headers })
  }

  presignPartPut(uploadId: string, partNumber: number): string {
    return this.presign('PUT', this.uploadKey(uploadId), {
      query: { partNumber: String(partNumber), uploadId },
    })
  }

  /** The parts held for an upload, by part number. */
  parts(uploadId: string): [number, StoredObject][] {
    const slot = this.uploads.get(uploadId)
    return slot ? [...slot.parts].sort(([a], [b]) => a - b) : []
  }

  object(uploadId: string): StoredObject | undefined {
    return this.uploads.get(uploadId)?.object
  }

  /**
   * The object of `parts`, the records of parts 1 … n as a completion found them held, once their
   * SHA-256 is known: only the parts not yet hashed are read. Undefined when it cannot be had this
   * way (no layout, a PUT still arriving, a part missing, or one of `parts` sent again since): the
   * caller then assembles the parts itself, and checks with `holds` that none was replaced.
   */
  async complete(
    uploadId: string,
    parts: readonly StoredObject[],
  ): Promise<CompletedObject | undefined> {
    const slot = this.uploads.get(uploadId)
    if (!slot?.assembly) return undefined
    for (let round = 0; round < 3; round++) {
      this.advance(slot)
      while (slot.hashing) await slot.hashing
      if (!this.whole(slot, parts)) {
        if (slot.digest.hashed.length < parts.length || !this.holds(uploadId, parts)) {
          return undefined
        }
        continue
      }
      const digest = slot.digest
      let sha256: string
      try {
        sha256 = await this.hasher.digest(digest.key, digest.hashed.length)
      } catch {
        return undefined
      }
      if (!this.whole(slot, parts) || slot.digest !== digest) continue
      const size = digest.hashed.reduce((sum, part) => sum + part.size, 0)
      return {
        size,
        sha256,
        claim: () => {
          if (!this.whole(slot, parts) || slot.digest !== digest) {
            throw new Error(`The parts of upload ${uploadId} changed while it was completed.`)
          }
          return this.claimAssembly(slot, size)
        },
      }
    }
    return undefined
  }

  /** True when the digest covers exactly `parts`, they are the parts held and no PUT is arriving. */
  private whole(slot: UploadSlot, parts: readonly StoredObject[]): boolean {
    const { hashed } = slot.digest
    return (
      this.uploads.get(slot.uploadId) === slot &&
      slot.writing === 0 &&
      hashed.length === parts.length &&
      hashed.every((part, i) => part === parts[i] && slot.parts.get(i + 1) === part)
    )
  }

  /**
   * True while an upload holds `parts` as its parts 1 … n, the very records: none was sent again
   * since they were looked up (a copy arriving in place drops the one held when it starts).
   */
  holds(uploadId: string, parts: readonly StoredObject[]): boolean {
    const slot = this.uploads.get(uploadId)
    return slot !== undefined && parts.every((part, i) => slot.parts.get(i + 1) === part)
  }

  /** Puts the parts held in files of their own into place and moves the assembly out. */
  private claimAssembly(slot: UploadSlot, size: number): string {
    const assembly = slot.assembly!
    const fd = openSync(assembly, 'r+')
    try {
      const buffer = Buffer.alloc(1024 * 1024)
      for (const [i, part] of slot.digest.hashed.entries()) {
        if (part.file === assembly) continue
        const at = slot.offsetOf!(i + 1)
        const from = openSync(part.file, 'r')
        try {
          for (let done = 0; done < part.size;) {
            const got = readSync(from, buffer, 0, Math.min(buffer.length, part.size - done), done)
            if (got === 0) throw new Error(`${part.file} is shorter than its part`)
            writeSync(fd, buffer, 0, got, at + done)
            done += got
          }
        } finally {
          closeSync(from)
        }
      }
      ftruncateSync(fd, size)
    } finally {
      closeSync(fd)
    }
    mkdirSync(join(this.root, 'incoming'), { recursive: true })
    const file = join(this.root, 'incoming', randomUUID())
    renameSync(assembly, file)
    // Its bytes left with the object: a later PUT starts a new assembly.
    for (const [n, part] of slot.parts) if (part.file === assembly) slot.parts.delete(n)
    writeFileSync(assembly, '')
    this.restartDigest(slot)
    return file
  }

  /** Drops the digest of a slot for an empty one. */
  private restartDigest(slot: UploadSlot): void {
    this.hasher.drop(slot.digest.key)
    slot.digest = { key: this.hasher.key(), hashed: [] }
  }

  /** Hashes the parts that follow the hashed ones, in order, while they are there. */
  private advance(slot: UploadSlot): void {
    if (slot.hashing || !slot.assembly) return
    const run = async () => {
      try {
        for (;;) {
          const digest = slot.digest
          const n = digest.hashed.length + 1
          const part = slot.parts.get(n)
          if (!part || this.uploads.get(slot.uploadId) !== slot) return
          await this.hasher.add(digest.key, n - 1, part.file, part.offset, part.size)
          if (slot.digest !== digest) continue
          // Sent again meanwhile: what was read may mix both.
          if (slot.parts.get(n) !== part) this.restartDigest(slot)
          else digest.hashed.push(part)
        }
      } catch {
        // Closed meanwhile, its files gone: a completion assembles the parts itself.
        this.restartDigest(slot)
      }
    }
    // Cleared once it ends, never before it is set (it may end at once).
    slot.hashing = run().finally(() => (slot.hashing = null))
  }

  /** A part's record changes: a digest that took in the earlier one starts over. */
  private setPart(slot: UploadSlot, n: number, part: StoredObject | undefined): void {
    if (part) slot.parts.set(n, part)
    else slot.parts.delete(n)
    if (n <= slot.digest.hashed.length) this.restartDigest(slot)
    this.advance(slot)
  }

  /** A presigned GET of a file (a drive entry's content), good for `expiresInS`. */
  publish(key: string, file: string, contentType: string, disposition: string, expiresInS = 900) {
    this.published.set(key, { file, contentType })
    return this.presign('GET', key, {
      query: { 'response-content-disposition': disposition },
      expiresInS,
    })
  }

  // --- the log and faults (admin endpoints)

  requests(): readonly StorageRequest[] {
    return this.log
  }

  clearRequests(): void {
    this.log = []
  }

  addFault(fault: Omit<StorageFault, 'id'>): StorageFault {
    return this.faults.add(fault)
  }

  listFaults(): readonly StorageFault[] {
    return this.faults.list()
  }

  clearFaults(): void {
    this.faults.clear()
  }

  private takeFault(method: string, uploadId: string | null, partNumber: number | null) {
    return this.faults.take(
      (f) =>
        (f.method === null || f.method === method) &&
        (f.upload_id === null || f.upload_id === uploadId) &&
        (f.part_number === null || f.part_number === partNumber),
    )
  }

  // --- the HTTP side

  private record(req: IncomingMessage, url: URL, at: string, status: number, bodySize: number) {
    this.log.push({
      id: this.nextLogId++,
      at,
      method: req.method ?? 'GET',
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: { ...req.headers },
      status,
      bodySize,
    })
    if (this.log.length > MAX_LOG) this.log.shift()
  }

  async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const at = new Date().toISOString()
    const url = new URL(req.url ?? '/', 'http://storage')
    const method = req.method ?? 'GET'
    const origin = header(req.headers, 'origin')
    const cors: Record<string, string> = isAllowedOrigin(origin)
      ? {
          'Access-Control-Allow-Origin': origin,
          'Access-Control-Expose-Headers': 'ETag, Content-Length, Content-Type',
          Vary: 'Origin',
        }
      : { Vary: 'Origin' }
    const socket = req.socket
    let bodySize = 0
    const count = (chunk: Buffer) => (bodySize += chunk.length)

    // Error answers read the body to its end first, so the client always gets them.
    const drained = () =>
      new Promise<void>((resolve) => {
        if (req.readableEnded || req.destroyed) return resolve()
        req.on('data', count).once('end', resolve).once('error', resolve).once('close', resolve)
      })
    const fail = async (status: number, code: string, message: string) => {
      await drained()
      const body = errorXml(code, message, url.pathname)
      res.writeHead(status, {
        ...cors,
        'Content-Type': 'application/xml',
        'Content-Length': String(Buffer.byteLength(body)),
      })
      res.end(method === 'HEAD' ? undefined : body)
      this.record(req, url, at, status, bodySize)
    }

    try {
      if (method === 'OPTIONS') {
        if (!isAllowedOrigin(origin)) {
          return await fail(
            403,
            'AccessForbidden',
            'CORSResponse: This CORS request is not allowed.',
          )
        }
        res.writeHead(200, {
          ...cors,
          'Access-Control-Allow-Methods': 'GET, PUT, HEAD',
          'Access-Control-Allow-Headers': header(req.headers, 'access-control-request-headers'),
          'Access-Control-Max-Age': '600',
          'Content-Length': '0',
        })
        res.end()
        return this.record(req, url, at, 200, 0)
      }
      // The session's credentials must never reach storage.
      if (Object.keys(req.headers).some((n) => n === 'authorization' || n.startsWith('x-vt-'))) {
        return await fail(400, 'InvalidArgument', AUTH_CONFLICT)
      }
      if (method !== 'GET' && method !== 'HEAD' && method !== 'PUT') {
        return await fail(
          405,
          'MethodNotAllowed',
          'The specified method is not allowed against this resource.',
        )
      }
      // S3 refuses chunked transfer encoding: a PUT states its length.
      if (
        method === 'PUT' &&
        (req.headers['transfer-encoding'] !== undefined ||
          req.headers['content-length'] === undefined)
      ) {
        return await fail(
          411,
          'MissingContentLength',
          'You must provide the Content-Length HTTP header.',
        )
      }
      const rawPath = (req.url ?? '/').split('?', 1)[0]!
      const problem = this.verify(
        method === 'HEAD' ? 'GET' : method,
        rawPath,
        url.searchParams,
        req.headers,
      )
      if (problem) return await fail(403, 'SignatureDoesNotMatch', problem)

      const key = decodeURIComponent(url.pathname.slice(BUCKET.length + 2))
      const uploadId = /^uploads\/([^/]+)$/.exec(key)?.[1] ?? null
      const partText = url.searchParams.get('partNumber')
      const partNumber = partText === null ? null : Number(partText)
      const fault = this.takeFault(method, uploadId, partNumber)
      if (fault?.kind === 'status') {
        const [code, message] = STATUS_ERRORS[fault.status] ?? ['InternalError', 'Error']
        return await fail(fault.status, fault.code ?? code, fault.message ?? message)
      }

      if (method === 'PUT') {
        const slot = uploadId === null ? undefined : this.uploads.get(uploadId)
        if (!slot) {
          return await fail(
            404,
            'NoSuchUpload',
            'The specified upload does not exist. The upload ID may be invalid, or the upload may have been aborted or completed.',
          )
        }
        const cutAfter =
          fault?.kind === 'cut'
            ? (fault.after_bytes ?? Math.floor(slot.expected(partNumber ?? 0) / 2))
            : null
        const stored = await this.receive(req, slot, partNumber, cutAfter, count, paceOf(fault))
        if (!stored) {
          socket.destroy()
          return this.record(req, url, at, 0, bodySize)
        }
        res.writeHead(200, { ...cors, ETag: stored.etag, 'Content-Length': '0' })
        res.end()
        return this.record(req, url, at, 200, bodySize)
      }

      const found = this.published.get(key)
      let size: number
      try {
        if (!found) throw new Error('not published')
        size = statSync(found.file).size
      } catch {
        return await fail(404, 'NoSuchKey', 'The specified key does not exist.')
      }
      const range = byteRange(header(req.headers, 'range'), size)
      if (range === 'unsatisfiable') {
        await drained()
        const body = errorXml(
          'InvalidRange',
          'The requested range is not satisfiable',
          url.pathname,
        )
        res.writeHead(416, {
          ...cors,
          'Content-Type': 'application/xml',
          'Content-Range': `bytes */${size}`,
          'Content-Length': String(Buffer.byteLength(body)),
        })
        res.end(method === 'HEAD' ? undefined : body)
        return this.record(req, url, at, 416, bodySize)
      }
      const status = range ? 206 : 200
      const headers: Record<string, string> = {
        ...cors,
        'Accept-Ranges': 'bytes',
        'Content-Type': found.contentType,
        'Content-Length': String(range ? range.end - range.start + 1 : size),
      }
      if (range) headers['Content-Range'] = `bytes ${range.start}-${range.end}/${size}`
      const disposition = url.searchParams.get('response-content-disposition')
      if (disposition) headers['Content-Disposition'] = disposition
      res.writeHead(status, headers)
      if (method === 'HEAD') res.end()
      else if (fault?.kind === 'cut') {
        const length = range ? range.end - range.start + 1 : size
        await this.sendCut(
          res,
          found.file,
          range?.start ?? 0,
          fault.after_bytes ?? Math.floor(length / 2),
        )
        return this.record(req, url, at, 0, 0)
      } else {
        const pace = paceOf(fault)
        const body = createReadStream(found.file, range ?? {})
        await (pace ? pipeline(body, paced(pace), res) : pipeline(body, res))
      }
      this.record(req, url, at, status, 0)
    } catch (error) {
      if (!res.headersSent && !socket.destroyed) {
        console.error('dev-service storage: request failed:', error)
        await fail(500, 'InternalError', 'We encountered an internal error. Please try again.')
      } else {
        socket.destroy()
        this.record(req, url, at, 0, bodySize)
      }
    }
  }

  /**
   * Sends `bytes` of the file from `start`, then ends the connection short of the answer's
   * length.
   */
  private async sendCut(
    res: ServerResponse,
    file: string,
    start: number,
    bytes: number,
  ): Promise<void> {
    res.flushHeaders()
    if (bytes > 0) {
      for await (const chunk of createReadStream(file, { start, end: start + bytes - 1 })) {
        if (res.destroyed) break
        if (!res.write(chunk)) {
          await new Promise<void>((resolve) => {
            const go = () => {
              res.off('drain', go).off('close', go)
              resolve()
            }
            res.on('drain', go).on('close', go)
          })
        }
      }
    }
    const socket = res.socket
    if (socket && !socket.destroyed) {
      await new Promise<void>((resolve) => socket.once('close', resolve).end(() => resolve()))
    }
  }

  /**
   * Streams a PUT body to a file next to its final place and moves it there once complete; a
   * part of the expected size goes straight into its place in the assembly instead (what it
   * held there before is gone from the start). Undefined when the connection is to be cut (a
   * "cut" fault) or was lost: nothing is stored.
   */
  private async receive(
    req: IncomingMessage,
    slot: UploadSlot,
    partNumber: number | null,
    cutAfter: number | null,
    count: (chunk: Buffer) => void,
    pace: Pace | null,
  ): Promise<StoredObject | undefined> {
    const name = partNumber === null ? 'object' : `part-${partNumber}`
    const inPlace =
      partNumber !== null &&
      slot.assembly !== undefined &&
      Number(req.headers['content-length']) === slot.expected(partNumber) &&
      !slot.inPlace.has(partNumber)
    const temp = join(slot.dir, `${name}.${randomBytes(6).toString('hex')}.tmp`)
    const offset = inPlace ? slot.offsetOf!(partNumber) : 0
    if (inPlace) {
      slot.inPlace.add(partNumber)
      if (slot.parts.get(partNumber)?.file === slot.assembly)
        this.setPart(slot, partNumber, undefined)
    }
    const sink = inPlace
      ? createWriteStream(slot.assembly!, { flags: 'r+', start: offset })
      : createWriteStream(temp)
    const md5 = this.md5.open(Number(req.headers['content-length']))
    let size = 0
    let etag: string
    slot.writing++
    try {
      await pipeline(
        req,
        async function* (source: AsyncIterable<Buffer>) {
          if (cutAfter !== null && cutAfter <= 0) throw new Cut()
          // The socket's chunks go to the file in writes of about a batch each.
          let held: Buffer[] = []
          let heldBytes = 0
          for await (const chunk of source) {
            count(chunk)
            size += chunk.length
            if (cutAfter !== null && size >= cutAfter) throw new Cut()
            const behind = md5.update(chunk)
            held.push(chunk)
            heldBytes += chunk.length
            if (heldBytes >= WRITE_BYTES) {
              yield held.length === 1 ? held[0]! : Buffer.concat(held, heldBytes)
              ;[held, heldBytes] = [[], 0]
            }
            if (behind) await behind
            if (pace) await pace(chunk.length)
          }
          if (cutAfter !== null) throw new Cut()
          if (heldBytes > 0) yield Buffer.concat(held, heldBytes)
        },
        sink,
      )
      etag = `"${await md5.digest()}"`
    } catch (error) {
      md5.drop()
      if (!inPlace) rmSync(temp, { force: true })
      if (error instanceof Cut || !req.complete) return undefined
      throw error
    } finally {
      slot.writing--
      if (inPlace) slot.inPlace.delete(partNumber)
    }
    if (this.uploads.get(slot.uploadId) !== slot) {
      // Closed while the body arrived.
      rmSync(temp, { force: true })
      return undefined
    }
    if (inPlace) {
      const stored = { file: slot.assembly!, offset, size, etag }
      this.setPart(slot, partNumber, stored)
      return stored
    }
    const file = join(slot.dir, name)
    renameSync(temp, file)
    const stored = { file, offset: 0, size, etag }
    if (partNumber === null) slot.object = stored
    else this.setPart(slot, partNumber, stored)
    return stored
  }

  /** Listens on 127.0.0.1 and, where the machine has it, on ::1 at the same port. */
  async listen(port = 0): Promise<() => Promise<void>> {
    const make = () => createServer((req, res) => void this.handle(req, res))
    for (let attempt = 0; ; attempt++) {
      const v4 = make()
      await listenOn(v4, port, '127.0.0.1')
      const bound = (v4.address() as AddressInfo).port
      const v6 = make()
      try {
        await listenOn(v6, bound, '::1')
      } catch (error) {
        const code = (error as NodeJS.ErrnoException).code
        if (code === 'EADDRINUSE' && port === 0 && attempt < 5) {
          await closeServer(v4)
          continue
        }
        if (code !== 'EADDRNOTAVAIL' && code !== 'EAFNOSUPPORT' && code !== 'EADDRINUSE') {
          await closeServer(v4)
          throw error
        }
        this.port = bound
        return async () => {
          await closeServer(v4)
          await Promise.all([this.hasher.close(), this.md5.close()])
        }
      }
      this.port = bound
      return async () => {
        await Promise.all([closeServer(v4), closeServer(v6)])
        await Promise.all([this.hasher.close(), this.md5.close()])
      }
    }
  }
}
