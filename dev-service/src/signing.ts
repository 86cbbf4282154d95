// Request signatures of the desktop client, checked exactly as the client makes them:
//
//   METHOD \n /canonical/path \n timestamp \n nonce \n hex(SHA-256(body))
//
// signed with HMAC-SHA-256 under the shared key and sent as 64 lower-case hex digits in
// X-VT-Signature, next to X-VT-Client ("desktop"), X-VT-Timestamp (ms) and X-VT-Nonce.
import { createHash, createHmac, timingSafeEqual } from 'node:crypto'
import type { IncomingHttpHeaders } from 'node:http'

/**
 * The development key. The front end's development builds use the same value (the default of
 * VITE_VANTORY_SIGNING_KEY in web/vite.config.ts); a run with another key takes --signing-key.
 */
export const DEV_SIGNING_KEY = 'vantory_dev_only_signing_key_1'

/** 30 lower-case letters, digits or underscores. */
export const SIGNING_KEY_FORMAT = /^[a-z0-9_]{30}$/

/** How far a request's timestamp may be from the service's clock. */
export const MAX_CLOCK_SKEW_MS = 300_000

const API_PREFIXES = ['/api/client/v1/', '/api/v1/'] as const

/** Every request under /api/ must be signed. */
export function requiresSignature(path: string): boolean {
  return path.startsWith('/api/')
}

/**
 * The signed form of a request path (as received, before "?"): from the first API prefix up to
 * its next occurrence, anything in front of it (a base path) dropped, with exactly one leading "/".
 */
export function canonicalPath(rawPath: string): string {
  let path = rawPath
  for (const prefix of API_PREFIXES) {
    const at = path.indexOf(prefix)
    if (at < 0) continue
    const rest = path.slice(at + prefix.length)
    const next = rest.indexOf(prefix)
    path = prefix + (next < 0 ? rest : rest.slice(0, next))
    break
  }
  return '/' + path.replace(/^\/+/, '')
}

const EMPTY = Buffer.alloc(0)

/** The body bytes that are hashed: none for GET, HEAD, multipart forms, "{}" and "[]". */
export function signedBody(method: string, contentType: string, body: Buffer): Buffer {
  if (method === 'GET' || method === 'HEAD') return EMPTY
  if (/^multipart\/form-data/i.test(contentType)) return EMPTY
  const text = body.length === 2 ? body.toString('latin1') : ''
  return text === '{}' || text === '[]' ? EMPTY : body
}

export interface SignedParts {
  method: string
  /** Already canonical (see `canonicalPath`). */
  path: string
  timestamp: string
  nonce: string
  /** The bytes to hash (see `signedBody`). */
  body: Buffer | string
}

export function canonicalString({ method, path, timestamp, nonce, body }: SignedParts): string {
  const bodyHash = createHash('sha256').update(body).digest('hex')
  return [method, path, timestamp, nonce, bodyHash].join('\n')
}

export function signature(key: string, parts: SignedParts): string {
  return createHmac('sha256', key).update(canonicalString(parts), 'utf8').digest('hex')
}

export type Verdict = { ok: true } | { ok: false; message: string }

const header = (headers: IncomingHttpHeaders, name: string): string => {
  const value = headers[name]
  return typeof value === 'string' ? value : ''
}

/**
 * Whether a request path is signed as routed: no "." or ".." segment (in any spelling), and
 * nothing that normalising would change (backslashes, "//" at the start, bytes a URL escapes).
 * Signatures cover the path as sent while routing uses the normalised one, so a path that
 * normalises to another could carry the signature of a different request.
 */
export function isPlainPath(rawPath: string): boolean {
  const dotSegment = rawPath.split('/').some((segment) => /^(\.|%2e){1,2}$/i.test(segment))
  if (dotSegment || !rawPath.startsWith('/')) return false
  try {
    return new URL(rawPath, 'http://localhost').pathname === rawPath
  } catch {
    return false // not a path a URL can hold
  }
}

/** Checks signatures and remembers the nonces of accepted requests until they expire. */
export class SignatureChecker {
  private readonly key: string
  private readonly now: () => number
  /**
   * Nonce → the time after which it may be forgotten, in the order accepted. That time is taken
   * from the service's clock (acceptance + twice the skew, which outlasts the range of any
   * timestamp accepted then), so the entries expire in insertion order and a sweep stops at the
   * first one still held.
   */
  private readonly seen = new Map<string, number>()

  constructor(key: string, now: () => number) {
    this.key = key
    this.now = now
  }

  check(method: string, rawPath: string, headers: IncomingHttpHeaders, body: Buffer): Verdict {
    const timestamp = header(headers, 'x-vt-timestamp')
    const nonce = header(headers, 'x-vt-nonce')
    const given = header(headers, 'x-vt-signature')
    if (
      header(headers, 'x-vt-client') !== 'desktop' ||
      !/^\d{1,16}$/.test(timestamp) ||
      !/^[A-Za-z0-9_-]{8,128}$/.test(nonce) ||
      !/^[0-9a-f]{64}$/.test(given)
    ) {
      return { ok: false, message: 'Missing request signature' }
    }
    if (!isPlainPath(rawPath)) return { ok: false, message: 'Invalid request path' }
    const now = this.now()
    if (Math.abs(now - Number(timestamp)) > MAX_CLOCK_SKEW_MS) {
      return { ok: false, message: 'Request signature expired' }
    }
    const expected = signature(this.key, {
      method,
      path: canonicalPath(rawPath),
      timestamp,
      nonce,
      body: signedBody(method, header(headers, 'content-type'), body),
    })
    if (!timingSafeEqual(Buffer.from(given, 'hex'), Buffer.from(expected, 'hex'))) {
      return { ok: false, message: 'Invalid request signature' }
    }
    for (const [old, until] of this.seen) {
      if (until >= now) break
      this.seen.delete(old)
    }
    if (this.seen.has(nonce)) return { ok: false, message: 'Request nonce already used' }
    this.seen.set(nonce, now + 2 * MAX_CLOCK_SKEW_MS)
    return { ok: true }
  }

  /** How many nonces are held. */
  get heldNonces(): number {
    return this.seen.size
  }
}
