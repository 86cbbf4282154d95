// Helpers for tests that talk to the stand-in as the desktop client does.
import { randomBytes } from 'node:crypto'
import { request, type IncomingHttpHeaders } from 'node:http'
import { request as httpsRequest } from 'node:https'
import { canonicalPath, DEV_SIGNING_KEY, signature, signedBody } from './signing.js'
import { sleep } from './sleep.js'

/** The time-out of every wait of these tests: what a step takes on an idle machine, times four. */
export const BUDGET_MS = 60_000

/** Polls `read` until it answers true; fails naming `what` once the budget is spent. */
export async function until(
  read: () => boolean | Promise<boolean>,
  what: string,
  budgetMs = BUDGET_MS,
) {
  const deadline = Date.now() + budgetMs
  while (!(await read())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await sleep(5)
  }
}

export interface SignOptions {
  key?: string
  timestamp?: number
  nonce?: string
  contentType?: string
}

/** The four X-VT-* headers for a request (the path as sent, a query is ignored). */
export function signedHeaders(
  method: string,
  path: string,
  body: string | Buffer = '',
  { key = DEV_SIGNING_KEY, timestamp = Date.now(), nonce, contentType = '' }: SignOptions = {},
): Record<string, string> {
  const usedNonce = nonce ?? randomBytes(16).toString('hex') + timestamp.toString(16)
  const bytes = typeof body === 'string' ? Buffer.from(body, 'utf8') : body
  return {
    'X-VT-Client': 'desktop',
    'X-VT-Timestamp': String(timestamp),
    'X-VT-Nonce': usedNonce,
    'X-VT-Signature': signature(key, {
      method,
      path: canonicalPath(path.split('?', 1)[0]!),
      timestamp: String(timestamp),
      nonce: usedNonce,
      body: signedBody(method, contentType, bytes),
    }),
  }
}

export interface SignedInit {
  method?: string
  headers?: Record<string, string>
  /** Sent as JSON unless it is already text. */
  json?: unknown
  /** Raw bytes are sent as they are (a multipart form, with its Content-Type in `headers`). */
  body?: string | Buffer
  token?: string
  sign?: SignOptions
  signal?: AbortSignal
}

/** `fetch` with the client's signature (and bearer token, when given). */
export function signedFetch(base: string, path: string, init: SignedInit = {}): Promise<Response> {
  const method = init.method ?? 'GET'
  const body = init.json !== undefined ? JSON.stringify(init.json) : init.body
  const headers: Record<string, string> = {
    Accept: 'application/json',
    ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}),
    ...(init.token ? { Authorization: `Bearer ${init.token}` } : {}),
    ...init.headers,
  }
  Object.assign(
    headers,
    signedHeaders(method, path, body ?? '', { contentType: headers['Content-Type'], ...init.sign }),
  )
  return fetch(base + path, { method, headers, body, signal: init.signal })
}

export interface RawResponse {
  status: number
  headers: IncomingHttpHeaders
  body: Buffer
}

/**
 * A request through node:http or node:https, which (unlike fetch) can reach `*.localhost` names
 * here: they are taken to the loopback, as web views do. Sends exactly the given headers; `ca`
 * is the authority an https server's certificate must come from.
 */
export function rawRequest(
  url: string,
  init: {
    method?: string
    headers?: Record<string, string>
    body?: string | Buffer
    ca?: Buffer
  } = {},
): Promise<RawResponse> {
  return new Promise((resolve, reject) => {
    const target = new URL(url)
    const send = target.protocol === 'https:' ? httpsRequest : request
    const req = send(
      target,
      {
        method: init.method ?? 'GET',
        headers: init.headers,
        ca: init.ca,
        // Only names are looked up (IP literals are not), and every name here is a localhost one.
        lookup: (_host, options, callback) =>
          options.all
            ? callback(null, [{ address: '127.0.0.1', family: 4 }])
            : callback(null, '127.0.0.1', 4),
      },
      (res) => {
        const chunks: Buffer[] = []
        res.on('data', (chunk: Buffer) => chunks.push(chunk))
        res.on('end', () =>
          resolve({
            status: res.statusCode ?? 0,
            headers: res.headers,
            body: Buffer.concat(chunks),
          }),
        )
        res.on('error', reject)
      },
    )
    req.on('error', reject)
    req.end(init.body)
  })
}

/** Signs in as the client does and answers the bearer token (the demo account by default). */
export async function signIn(
  base: string,
  email = 'demo@vantory.test',
  password = 'vantory-demo',
): Promise<string> {
  const res = await signedFetch(base, '/api/client/v1/login', {
    method: 'POST',
    json: {
      email,
      password,
      device_name: 'test',
      device_type: 'desktop',
      device_id: 'test-device',
    },
  })
  const { token } = (await res.json()) as { token?: string }
  if (!token) throw new Error(`sign-in failed: ${res.status}`)
  return token
}

/** A call to an admin endpoint (`/__admin/<path>`) of the server at `base`; null for a 204. */
export async function adminCall(
  base: string,
  method: string,
  path: string,
  body?: unknown,
): Promise<unknown> {
  const res = await fetch(`${base}/__admin/${path}`, {
    method,
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  return res.status === 204 ? null : res.json()
}
