// Helpers for tests that talk to the stand-in as the desktop client does.
import { randomBytes } from 'node:crypto'
import { canonicalPath, DEV_SIGNING_KEY, signature, signedBody } from './signing.js'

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
  body?: string
  token?: string
  sign?: SignOptions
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
  return fetch(base + path, { method, headers, body })
}
