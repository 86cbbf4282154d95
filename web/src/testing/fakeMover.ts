// For tests: the native byte mover (`plugin:transfer|put|get|send|cancel`) played in Node over real
// files and real connections, as handlers of the fake bridge (fakeBridge.ts). It keeps the
// mover's rules (addresses, headers, paths, ids), streams ranges and answers without holding a
// file whole, writes downloads through a temporary beside the target and emits
// `transfer://progress` events. Node's modules are reached through `process.getBuiltinModule`,
// keeping the front end's type environment free of Node.
import type { FakeHandler } from './fakeBridge'

interface NodeStream {
  on(event: string, listener: (...args: never[]) => void): unknown
  once(event: string, listener: (...args: never[]) => void): unknown
  destroy(error?: Error): void
}
interface ClientRequest extends NodeStream {
  write(chunk: Uint8Array): boolean
  end(): void
}
interface IncomingMessage extends NodeStream, AsyncIterable<Uint8Array> {
  statusCode?: number
  headers: Record<string, string | string[] | undefined>
  complete: boolean
}
type Lookup = (hostname: string, options: unknown, callback: unknown) => void
interface HttpModule {
  request(
    url: URL,
    options: {
      method: string
      headers: Record<string, string>
      agent: unknown
      lookup: Lookup
    },
    onResponse: (res: IncomingMessage) => void,
  ): ClientRequest
  Agent: new (options: { keepAlive: true; maxFreeSockets: number }) => unknown
}
interface FileHandle {
  read(
    buffer: Uint8Array,
    offset: number,
    length: number,
    position: number,
  ): Promise<{ bytesRead: number }>
  write(data: Uint8Array, offset: number, length: number, position: number): Promise<unknown>
  truncate(length: number): Promise<void>
  stat(): Promise<{ mtimeMs: number; ino: number }>
  sync(): Promise<void>
  close(): Promise<void>
  stat(): Promise<{ size: number; isFile(): boolean }>
}
interface NodeFsPromises {
  open(path: string, flags: string, mode?: number): Promise<FileHandle>
  stat(path: string): Promise<{ size: number; isFile(): boolean; isDirectory(): boolean }>
  mkdir(path: string, options: { recursive: true }): Promise<unknown>
  realpath(path: string): Promise<string>
  rename(from: string, to: string): Promise<void>
  rm(path: string, options: { force: true }): Promise<void>
}
interface Hash {
  update(data: string | Uint8Array): Hash
  digest(encoding: 'hex'): string
}
interface NodeModules {
  getBuiltinModule(id: 'node:http' | 'node:https'): HttpModule
  getBuiltinModule(id: 'node:fs'): { promises: NodeFsPromises }
  getBuiltinModule(id: 'node:dns'): { lookup: Lookup }
  getBuiltinModule(id: 'node:crypto'): {
    createHash(algorithm: 'sha256'): Hash
  }
}

const node = (globalThis as unknown as { process: NodeModules }).process
const http = node.getBuiltinModule('node:http')
const https = node.getBuiltinModule('node:https')
const fsp = node.getBuiltinModule('node:fs').promises
const dns = node.getBuiltinModule('node:dns')
const { createHash } = node.getBuiltinModule('node:crypto')

const READ = 64 * 1024
const BODY_LIMIT = 1024 * 1024
// A send's answer is the page's data, kept whole up to this.
const SENT_BODY_LIMIT = 64 * 1024 * 1024
const PROGRESS = 'transfer://progress'
const CANCELLED = 'Transfer cancelled'

// Every name under .localhost is the loopback address, as in the web view.
const lookup: Lookup = (hostname, options, callback) =>
  dns.lookup(/\.localhost$/i.test(hostname) ? 'localhost' : hostname, options, callback)

type Args = Record<string, unknown> | undefined
type Headers = Record<string, string>
type Outcome = Record<string, unknown>

/** The failure a transfer ends with when no answer came (or its body was cut). */
class Stop extends Error {
  constructor(
    readonly kind: 'cancelled' | 'network' | 'file',
    message: string,
  ) {
    super(message)
  }
}

export interface MoverCall {
  op: 'put' | 'get' | 'send' | 'cancel'
  /** The arguments as the page gave them. */
  args: Record<string, unknown>
}

export interface FakeMoverOptions {
  /** The run's service address (`VANTORY_SERVICE_URL`): the API origin and the local rule. */
  serviceUrl?: string
  /** Delivers an event to the calling window (the fake bridge's `deliver`). */
  emit: (event: string, payload: unknown) => void
}

export interface FakeMover {
  handlers: Record<string, FakeHandler>
  readonly calls: MoverCall[]
  /** The headers each request went out with, after the mover's rules. */
  readonly sent: { url: string; headers: Headers }[]
  /** Called after each chunk a `get` wrote, with the bytes in the file so far. */
  onWrite: ((target: string, bytes: number) => void) | null
  /** When set, every `get` write after the first chunk fails with this OS text. */
  writeFault: string | null
  /** Transfers running now. */
  running(): number
}

const asString = (value: unknown) => (typeof value === 'string' ? value : '')
const isInteger = (value: unknown): value is number =>
  typeof value === 'number' && Number.isInteger(value) && value >= 0

function osText(error: unknown): string {
  const e = error as { message?: string; errno?: number; code?: string }
  return e.code ? `${e.message ?? e.code} (os error ${Math.abs(e.errno ?? 0)})` : String(error)
}

export function fakeMover({ serviceUrl = '', emit }: FakeMoverOptions): FakeMover {
  // Connections are kept for the next transfer to their origin, as the mover's handle pool
  // keeps them (at most 8 idle); a failed or cancelled exchange destroys its own.
  const agents = {
    http: new http.Agent({ keepAlive: true, maxFreeSockets: 8 }),
    https: new https.Agent({ keepAlive: true, maxFreeSockets: 8 }),
  }
  const local = /^http:\/\/localhost(:\d+)?\/?$/.test(serviceUrl)
  const apiOrigin = serviceUrl ? new URL(serviceUrl).origin : 'https://vantory.app'
  const running = new Map<string, { cancelled: boolean; stop: () => void }>()

  function checkUrl(url: string): URL {
    const refused = `Refused to transfer to ${url}: only https addresses (or this run's local service) are allowed`
    let parsed: URL
    try {
      parsed = new URL(url)
    } catch {
      throw refused
    }
    const host = parsed.hostname.toLowerCase()
    if (parsed.username || parsed.password || !host) throw refused
    if (parsed.protocol === 'https:') return parsed
    const localHost = host === 'localhost' || host.endsWith('.localhost')
    if (parsed.protocol === 'http:' && local && localHost) return parsed
    throw refused
  }

  function checkHeaders(url: URL, given: unknown): Headers {
    const sameOrigin = url.origin === apiOrigin
    const headers: Headers = {}
    for (const [name, value] of Object.entries((given ?? {}) as Record<string, unknown>)) {
      const text = String(value)
      if (/[\r\n]/.test(name) || /[\r\n]/.test(text)) {
        throw `Refused header ${JSON.stringify(name)}: line breaks are not allowed`
      }
      const lower = name.toLowerCase()
      if (!sameOrigin && (lower === 'authorization' || lower.startsWith('x-vt-'))) continue
      if (lower === 'content-length' || lower === 'transfer-encoding') continue
      headers[name] = text
    }
    return headers
  }

  function checkAbsolute(path: string, verb: 'read' | 'write') {
    if (!path.startsWith('/') || path.includes('\0')) {
      throw `Refused to ${verb} ${path}: not an absolute path`
    }
  }

  function claim(args: Args): string {
    const id = asString(args?.id)
    if (!id) throw 'A transfer needs an id'
    if (running.has(id)) throw `A transfer with id ${id} is running already`
    return id
  }

  function open(url: URL, method: string, headers: Headers) {
    sent.push({ url: url.href, headers })
    let response!: (res: IncomingMessage) => void
    const answered = new Promise<IncomingMessage>((resolve) => (response = resolve))
    const secure = url.protocol === 'https:'
    const client = secure ? https : http
    const agent = secure ? agents.https : agents.http
    const req = client.request(url, { method, headers, agent, lookup }, response)
    const failed = new Promise<never>((_, reject) =>
      req.on('error', (error: Error) => reject(new Stop('network', error.message))),
    )
    const answer = Promise.race([answered, failed])
    // A transfer stopped before its answer never waits for it.
    void failed.catch(() => {})
    void answer.catch(() => {})
    return { req, answer, failed }
  }

  async function readBody(res: IncomingMessage, limit = BODY_LIMIT) {
    const chunks: Uint8Array[] = []
    let kept = 0
    let truncated = false
    for await (const chunk of res) {
      if (kept >= limit) {
        truncated = true
        continue
      }
      const take = chunk.subarray(0, limit - kept)
      if (take.length < chunk.length) truncated = true
      chunks.push(take)
      kept += take.length
    }
    const all = new Uint8Array(kept)
    let at = 0
    for (const chunk of chunks) {
      all.set(chunk, at)
      at += chunk.length
    }
    return { body: new TextDecoder().decode(all), bodyTruncated: truncated }
  }

  const headersOf = (res: IncomingMessage): Headers => {
    const map: Headers = {}
    for (const [name, value] of Object.entries(res.headers)) {
      if (value !== undefined) map[name] = Array.isArray(value) ? value.join(', ') : value
    }
    return map
  }

  /** Runs a transfer under its id; a cancel or a failure ends it with its failure. */
  async function run(
    id: string,
    work: (state: { cancelled: boolean }, onStop: (stop: () => void) => void) => Promise<Outcome>,
  ): Promise<Outcome> {
    const state = { cancelled: false, stop: () => {} }
    running.set(id, state)
    try {
      return await work(state, (stop) => (state.stop = stop))
    } catch (error) {
      // An exchange that ended early never leaves its connection for the next transfer.
      state.stop()
      if (state.cancelled) return { failure: 'cancelled', message: CANCELLED }
      if (error instanceof Stop) return { failure: error.kind, message: error.message }
      return { failure: 'network', message: osText(error) }
    } finally {
      running.delete(id)
    }
  }

  const progress = (id: string, bytes: number, total: number) =>
    emit(PROGRESS, { id, bytes, total })

  async function put(args: Args): Promise<Outcome> {
    calls.push({ op: 'put', args: { ...args } })
    const id = claim(args)
    const url = checkUrl(asString(args?.url))
    const method = args?.method === 'PUT' ? 'PUT' : args?.method === 'POST' ? 'POST' : ''
    if (!method) throw `Unsupported method ${String(args?.method)}`
    const headers = checkHeaders(url, args?.headers)
    const path = asString(args?.path)
    checkAbsolute(path, 'read')
    const info = await fsp.stat(path).catch((error: unknown) => {
      throw osText(error)
    })
    if (!info.isFile()) throw `${path} is not a file`
    const offset = isInteger(args?.offset) ? args.offset : 0
    const length = isInteger(args?.length) ? args.length : Math.max(0, info.size - offset)
    const form = args?.form as
      | {
          fields: [string, string][]
          file: { field: string; filename: string; contentType: string }
        }
      | undefined

    const encoder = new TextEncoder()
    const quoted = (text: string) => `"${text.replace(/["\\]/g, '\\$&')}"`
    let head = new Uint8Array()
    let tail = new Uint8Array()
    if (form) {
      const boundary = `------------------------${Math.random().toString(16).slice(2, 18)}`
      let text = ''
      for (const [name, value] of form.fields) {
        text += `--${boundary}\r\nContent-Disposition: form-data; name=${quoted(name)}\r\n\r\n${value}\r\n`
      }
      const file = form.file
      text += `--${boundary}\r\nContent-Disposition: form-data; name=${quoted(file.field)}; filename=${quoted(file.filename)}\r\n`
      text += `Content-Type: ${file.contentType || 'application/octet-stream'}\r\n\r\n`
      head = encoder.encode(text)
      tail = encoder.encode(`\r\n--${boundary}--\r\n`)
      for (const name of Object.keys(headers)) {
        if (name.toLowerCase() === 'content-type') delete headers[name]
      }
      headers['Content-Type'] = `multipart/form-data; boundary=${boundary}`
    }
    headers['Content-Length'] = String(head.length + length + tail.length)

    return run(id, async (state, onStop) => {
      const file = await fsp.open(path, 'r').catch((error: unknown) => {
        throw new Stop('file', `Could not read ${path}: ${osText(error)}`)
      })
      const { req, answer, failed } = open(url, method, headers)
      onStop(() => req.destroy())
      try {
        const write = (chunk: Uint8Array) =>
          req.write(chunk)
            ? Promise.resolve()
            : Promise.race([new Promise<void>((resolve) => req.once('drain', resolve)), failed])
        await write(head)
        let done = 0
        while (done < length) {
          if (state.cancelled) throw new Stop('cancelled', CANCELLED)
          const buffer = new Uint8Array(Math.min(READ, length - done))
          const { bytesRead } = await file.read(buffer, 0, buffer.length, offset + done)
          if (bytesRead === 0) {
            req.destroy()
            throw new Stop(
              'file',
              `Could not read ${path}: the file ended before byte ${offset + length}`,
            )
          }
          await write(buffer.subarray(0, bytesRead))
          done += bytesRead
          progress(id, done, length)
        }
        await write(tail)
        req.end()
        const res = await answer
        const { body, bodyTruncated } = await readBody(res)
        progress(id, length, length)
        return { status: res.statusCode, headers: headersOf(res), body, bodyTruncated, bytes: done }
      } finally {
        await file.close()
      }
    })
  }

  async function get(args: Args): Promise<Outcome> {
    calls.push({ op: 'get', args: { ...args } })
    const id = claim(args)
    const url = checkUrl(asString(args?.url))
    const method = args?.method === 'POST' ? 'POST' : 'GET'
    const headers = checkHeaders(url, args?.headers)
    const target = asString(args?.target)
    const folder = asString(args?.folder)
    checkAbsolute(folder, 'write')
    checkAbsolute(target, 'write')
    const outside = `Refused to write ${target}: outside ${folder}`
    const root = folder.replace(/\/+$/, '')
    const below = target.startsWith(`${root}/`) ? target.slice(root.length + 1).split('/') : []
    if (below.length === 0 || below.some((s) => s === '' || s === '.' || s === '..')) throw outside
    const folderInfo = await fsp.stat(folder).catch(() => null)
    if (!folderInfo?.isDirectory()) throw `${folder} is not a folder`
    const dir = target.slice(0, target.lastIndexOf('/'))
    const name = target.slice(dir.length + 1)
    await fsp.mkdir(dir, { recursive: true })
    const [realRoot, realDir] = await Promise.all([fsp.realpath(root || '/'), fsp.realpath(dir)])
    if (realDir !== realRoot && !realDir.startsWith(`${realRoot}/`)) throw outside
    const resume = args?.resumeFrom as { temporary?: string; offset?: number } | undefined
    // As the mover names them: ".<tag>-<first 16 hex digits of the name's SHA-256>.vtpart".
    const nameDigest = createHash('sha256').update(name).digest('hex').slice(0, 16)
    const ownName = new RegExp(`^\\.[a-z0-9]{8}-${nameDigest}\\.vtpart$`)
    if (resume) {
      const temporary = asString(resume.temporary)
      const tempDir = temporary.slice(0, temporary.lastIndexOf('/'))
      if (tempDir !== dir || !ownName.test(temporary.slice(dir.length + 1))) throw outside
      if (!isInteger(resume.offset)) throw 'resumeFrom needs an offset'
      headers.Range = `bytes=${resume.offset}-`
    }
    const keepPartial = args?.keepPartial === true
    const digest = args?.sha256 === true ? createHash('sha256') : null
    const body = typeof args?.body === 'string' ? new TextEncoder().encode(args.body) : null
    if (body) headers['Content-Length'] = String(body.length)

    let temporary = resume ? asString(resume.temporary) : ''
    let written = 0
    // The written file's own facts, which its rename keeps.
    let own: { mtimeMs: number; ino: number } | undefined
    const outcome = await run(id, async (state, onStop) => {
      const { req, answer } = open(url, method, headers)
      onStop(() => req.destroy())
      if (body) req.write(body)
      req.end()
      const res = await answer
      const status = res.statusCode ?? 0
      if (status < 200 || status > 299) {
        return { status, headers: headersOf(res), ...(await readBody(res)) }
      }
      const appending = !!resume && status === 206
      let file: FileHandle
      if (appending || resume) {
        file = await fsp.open(temporary, 'r+')
        written = appending ? resume!.offset! : 0
        await file.truncate(written)
        // The digest is of the whole file: the kept bytes first.
        for (let at = 0; digest && at < written;) {
          const kept = new Uint8Array(Math.min(written - at, 1 << 20))
          const { bytesRead } = await file.read(kept, 0, kept.length, at)
          if (bytesRead === 0) throw new Stop('file', `Could not read ${temporary}`)
          digest.update(kept.subarray(0, bytesRead))
          at += bytesRead
        }
      } else {
        const tag = Array.from({ length: 8 }, () =>
          'abcdefghijklmnopqrstuvwxyz0123456789'.charAt(Math.floor(Math.random() * 36)),
        ).join('')
        temporary = `${dir}/.${tag}-${nameDigest}.vtpart`
        file = await fsp.open(temporary, 'wx', 0o644)
      }
      const expected = Number(res.headers['content-length'])
      const total = Number.isFinite(expected) ? expected + (appending ? written : 0) : 0
      const start = written
      try {
        for await (const chunk of res) {
          if (state.cancelled) throw new Stop('cancelled', CANCELLED)
          if (mover.writeFault && written > start) {
            throw new Stop('file', `Could not write ${temporary}: ${mover.writeFault}`)
          }
          await file.write(chunk, 0, chunk.length, written).catch((error: unknown) => {
            throw new Stop('file', `Could not write ${temporary}: ${osText(error)}`)
          })
          digest?.update(chunk)
          written += chunk.length
          progress(id, written, total)
          mover.onWrite?.(target, written)
        }
        if (state.cancelled) throw new Stop('cancelled', CANCELLED)
        if (!res.complete || (total && written !== total)) {
          throw new Stop('network', 'transfer closed with outstanding read data remaining')
        }
        await file.sync()
        own = await file.stat()
      } catch (error) {
        req.destroy()
        throw error
      } finally {
        await file.close()
      }
      await fsp.rename(temporary, target)
      progress(id, written, total)
      return {
        status,
        headers: headersOf(res),
        bytes: written,
        path: target,
        mtime: Math.floor(own!.mtimeMs),
        ino: own!.ino,
        ...(digest ? { sha256: digest.digest('hex') } : {}),
      }
    })
    if ('failure' in outcome && temporary) {
      if (keepPartial) outcome.partial = { temporary, bytes: written }
      else await fsp.rm(temporary, { force: true })
    }
    return outcome
  }

  const SENDS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE']
  async function send(args: Args): Promise<Outcome> {
    calls.push({ op: 'send', args: { ...args } })
    const id = claim(args)
    const method = args?.method === undefined ? 'GET' : asString(args.method)
    if (!SENDS.includes(method)) {
      throw `Refused the method ${method}: send sends GET, POST, PUT, PATCH or DELETE`
    }
    const text = typeof args?.body === 'string' ? args.body : null
    if (method === 'GET' && text !== null) throw 'Refused a GET with a body'
    const url = checkUrl(asString(args?.url))
    const headers = checkHeaders(url, args?.headers)
    const body = text === null ? null : new TextEncoder().encode(text)
    if (body || ['POST', 'PUT', 'PATCH'].includes(method))
      headers['Content-Length'] = String(body?.length ?? 0)
    return run(id, async (_state, onStop) => {
      const { req, answer } = open(url, method, headers)
      onStop(() => req.destroy())
      if (body) req.write(body)
      req.end()
      const res = await answer
      return {
        status: res.statusCode ?? 0,
        headers: headersOf(res),
        ...(await readBody(res, SENT_BODY_LIMIT)),
      }
    })
  }

  function cancel(args: Args): boolean {
    calls.push({ op: 'cancel', args: { ...args } })
    const transfer = running.get(asString(args?.id))
    if (!transfer) return false
    transfer.cancelled = true
    transfer.stop()
    return true
  }

  const calls: MoverCall[] = []
  const sent: { url: string; headers: Headers }[] = []
  const mover: FakeMover = {
    handlers: {
      'plugin:transfer|put': (args) => put(args),
      'plugin:transfer|get': (args) => get(args),
      'plugin:transfer|send': (args) => send(args),
      'plugin:transfer|cancel': (args) => cancel(args),
    },
    calls,
    sent,
    onWrite: null,
    writeFault: null,
    running: () => running.size,
  }
  return mover
}
