import { rmSync } from 'node:fs'
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http'
import { createServer as createTlsServer } from 'node:https'
import type { AddressInfo } from 'node:net'
import { pipeline } from 'node:stream/promises'
import { corsHeaders, preflightHeaders } from './cors.js'
import { closeServer, listenOn } from './listen.js'
import { DROP_CONNECTION } from './faults.js'
import { json, notFound, type Reply } from './reply.js'
import { Router } from './router.js'
import { ADMIN_PREFIX, routes } from './routes.js'
import { requiresSignature } from './signing.js'
import { createState, type ClientSettings, type ServiceState } from './state.js'
import { contentsDir, readWorld, WorldSaver } from './savedWorld.js'
import { ANALYTICS_PREFIX } from './realtime/analyticsSink.js'
import { ownAnalytics, ownBroadcast } from './handlers/realtime.js'
import { toEntry } from './handlers/drive.js'
import { hasThumbnail } from './handlers/previews.js'

export interface ServerOptions {
  /** 0 (the default) picks a free port. */
  port?: number
  /** Overrides of the client settings the service starts with. */
  settings?: Partial<ClientSettings>
  /** PEM key and certificate: serve over HTTPS (for the updater's feed) instead of HTTP. */
  tls?: { key: string | Buffer; cert: string | Buffer }
  /** The request-signing key shared with the client; the development key by default. */
  signingKey?: string
  /** The clock that signatures, codes and presigned addresses are checked against (tests). */
  now?: () => number
  /** The object store's host name in the addresses it hands out; `cdn.localhost` by default. */
  storageHost?: string
  /** The object store's port; 0 (the default) picks a free one. */
  storagePort?: number
  /** Offer this stand-in's broadcast socket in the client settings from the start. */
  realtime?: boolean
  /** Point the client settings' analytics at this stand-in's sink from the start. */
  analytics?: boolean
  /**
   * Keep the world in this folder (savedWorld.ts): the one saved there is read at start (a
   * `SavedWorldError` when it cannot be), and the world is saved after changes and on close.
   */
  stateDir?: string
}

export interface RunningServer {
  /** `http://localhost:PORT` (`https://` with `tls`): the page policy admits localhost, not 127.0.0.1. */
  url: string
  port: number
  /** The object store, `http://cdn.localhost:PORT2` (UPLOADS.md). */
  storageUrl: string
  storagePort: number
  close(): Promise<void>
}

const MAX_BODY_BYTES = 64 * 1024 * 1024

class BodyTooLarge extends Error {}

function readBody(req: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = []
    let size = 0
    // An oversized body is read to its end (and dropped) so the 413 answer still gets through.
    req.on('data', (chunk: Buffer) => {
      size += chunk.length
      if (size <= MAX_BODY_BYTES) chunks.push(chunk)
    })
    req.on('end', () =>
      size > MAX_BODY_BYTES ? reject(new BodyTooLarge()) : resolve(Buffer.concat(chunks)),
    )
    req.on('error', reject)
    req.on('close', () => {
      if (!req.complete) reject(new Error('request aborted'))
    })
  })
}

async function send(
  res: ServerResponse,
  reply: Reply,
  extraHeaders: Record<string, string>,
): Promise<void> {
  const headers: Record<string, string> = { ...extraHeaders, ...reply.headers }
  if (reply.stream && reply.body === undefined) {
    res.writeHead(reply.status, headers)
    // A failure half-way (most often a client that went away, nothing to report) leaves the
    // answer short: the connection is destroyed, never ended.
    await pipeline(reply.stream(), res).catch(() => res.destroy())
    return
  }
  let payload: string | Buffer | undefined = reply.body
  if (payload === undefined && reply.json !== undefined) {
    payload = JSON.stringify(reply.json)
    headers['Content-Type'] ??= 'application/json; charset=utf-8'
  }
  if (payload !== undefined) headers['Content-Length'] = String(Buffer.byteLength(payload))
  res.writeHead(reply.status, headers)
  res.end(payload)
}

async function answer(
  router: Router,
  state: ServiceState,
  req: IncomingMessage,
  url: URL,
  body: Buffer,
): Promise<Reply> {
  const method = req.method ?? 'GET'
  if (method === 'OPTIONS') return { status: 204, headers: preflightHeaders(req.headers) }
  if (url.pathname.startsWith(ANALYTICS_PREFIX)) {
    const type = String(req.headers['content-type'] ?? '')
    return json(200, state.analytics.take(method, url.pathname, url.searchParams, type, body))
  }
  if (!url.pathname.startsWith(ADMIN_PREFIX)) {
    const fault = await state.faults.apply(method, url.pathname)
    if (fault) return fault
  }
  const match = router.match(method, url.pathname)
  if (!match) return notFound()
  // A media address loaded by an image or video element carries the token and no signature.
  const mediaToken =
    match.mediaToken && url.searchParams.has('token') && req.headers['x-vt-signature'] === undefined
  if (requiresSignature(url.pathname) && !mediaToken) {
    // The path as sent, before any normalisation: that is what the client signed.
    const rawPath = (req.url ?? '/').split('?', 1)[0]!
    const verdict = state.signatures.check(method, rawPath, req.headers, body)
    if (!verdict.ok) return json(403, { message: verdict.message })
  }
  return match.handler({
    method,
    path: url.pathname,
    query: url.searchParams,
    headers: req.headers,
    body,
    params: match.params,
    state,
  })
}

export async function startServer(options: ServerOptions = {}): Promise<RunningServer> {
  const { stateDir } = options
  const saved = stateDir ? readWorld(stateDir) : null
  // Contents without a saved world are what a run left before its first save.
  if (stateDir && !saved) rmSync(contentsDir(stateDir), { recursive: true, force: true })
  const state = createState(options.settings, {
    signingKey: options.signingKey,
    now: options.now,
    storageHost: options.storageHost,
    contentsRoot: stateDir && contentsDir(stateDir),
    saved: saved ?? undefined,
  })
  const saver = stateDir ? new WorldSaver(stateDir, state) : null
  saver?.flush()
  const router = new Router(routes)
  state.realtime.feed.describe = (drive, node) => ({
    entry: toEntry(drive, node),
    thumbnail: hasThumbnail(node),
  })

  const handle = async (req: IncomingMessage, res: ServerResponse) => {
    const at = new Date().toISOString()
    const url = new URL(req.url ?? '/', 'http://localhost')
    const cors = corsHeaders(req.headers)
    let body: Buffer = Buffer.alloc(0)
    let reply: Reply
    let closedEarly = false
    res.once('close', () => void (closedEarly ||= !res.writableFinished))
    try {
      body = await readBody(req)
      reply = await answer(router, state, req, url, body)
    } catch (error) {
      if (error instanceof BodyTooLarge) {
        reply = json(413, { message: 'Payload too large' })
      } else {
        console.error('dev-service: request failed:', error)
        reply = json(500, { message: 'Internal server error' })
      }
    }
    closedEarly ||= res.destroyed && reply !== DROP_CONNECTION
    // Whatever the request changed goes out on the broadcast socket, and into the saved world.
    state.realtime.feed.observe()
    saver?.changed()
    if (reply === DROP_CONNECTION) req.socket.destroy()
    else if (!res.headersSent && !res.destroyed) await send(res, reply, cors)
    if (!url.pathname.startsWith(ADMIN_PREFIX) && !url.pathname.startsWith(ANALYTICS_PREFIX)) {
      state.requests.record(
        {
          at,
          method: req.method ?? 'GET',
          path: url.pathname,
          query: url.search.slice(1),
          headers: req.headers,
          status: reply.status,
          closed_early: closedEarly,
        },
        body,
      )
    }
  }

  const listener = (req: IncomingMessage, res: ServerResponse) => void handle(req, res)
  const server = options.tls ? createTlsServer(options.tls, listener) : createServer(listener)
  // Bound to the IPv4 loopback only; `localhost` resolves to it here.
  await listenOn(server, options.port ?? 0, '127.0.0.1')
  const { port } = server.address() as AddressInfo
  state.url = `${options.tls ? 'https' : 'http'}://localhost:${port}`
  if (options.realtime) state.settings.broadcast = ownBroadcast(state)
  if (options.analytics) ownAnalytics(state)
  state.realtime.socket.attach(server)
  const closeService = () => {
    state.realtime.socket.close()
    return closeServer(server)
  }

  const { storage } = state
  let closeStorage: () => Promise<void>
  try {
    closeStorage = await storage.listen(options.storagePort ?? 0)
  } catch (error) {
    await closeService()
    throw error
  }

  let closing: Promise<void> | undefined
  return {
    url: state.url,
    port,
    storageUrl: storage.url,
    storagePort: storage.port,
    close() {
      closing ??= Promise.all([closeService(), closeStorage()]).then(() => saver?.flush())
      return closing
    },
  }
}
