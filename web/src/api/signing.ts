// Request signatures: proof to the service that a request comes from this desktop client.
//
//   METHOD \n /canonical/path \n timestamp \n nonce \n hex(SHA-256(body text))
//
// signed with HMAC-SHA-256 under `requestSigningKey`. Digests use Web Crypto, which hashes
// outside the page's thread, falling back to the self-contained implementation when it is
// missing or fails; both give the same bytes.
import { API_PREFIX, LEGACY_API_PREFIX, requestSigningKey } from './config'
import { hmacSha256, sha256 } from './sha256'

export interface SignatureHeaders {
  'X-VT-Client': 'desktop'
  'X-VT-Timestamp': string
  'X-VT-Nonce': string
  'X-VT-Signature': string
}

const encoder = new TextEncoder()

/** SHA-256 of no bytes: the digest of every request without a body. */
const EMPTY_SHA256 = 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'

export function bytesToHex(bytes: ArrayBuffer | Uint8Array): string {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes)
  let hex = ''
  for (const byte of view) hex += byte.toString(16).padStart(2, '0')
  return hex
}

function subtleCrypto(): SubtleCrypto | undefined {
  try {
    return globalThis.crypto?.subtle
  } catch {
    return undefined
  }
}

/** Lower-case hex SHA-256 of the text's UTF-8 bytes. */
export async function sha256Hex(text: string): Promise<string> {
  const data = encoder.encode(text)
  const subtle = subtleCrypto()
  if (subtle) {
    try {
      return bytesToHex(await subtle.digest('SHA-256', data))
    } catch {
      // Fall back below.
    }
  }
  return bytesToHex(sha256(data))
}

// Imported keys by key text: the signing key is imported once, not per request.
const importedKeys = new Map<string, Promise<CryptoKey>>()

function importedKey(subtle: SubtleCrypto, key: string, keyBytes: BufferSource) {
  let imported = importedKeys.get(key)
  if (!imported) {
    imported = subtle.importKey('raw', keyBytes, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign'])
    // A failed import is tried again next time.
    imported.catch(() => importedKeys.delete(key))
    importedKeys.set(key, imported)
  }
  return imported
}

/** Lower-case hex HMAC-SHA-256 of the message's UTF-8 bytes under the key's UTF-8 bytes. */
export async function hmacSha256Hex(key: string, message: string): Promise<string> {
  const keyBytes = encoder.encode(key)
  const data = encoder.encode(message)
  const subtle = subtleCrypto()
  if (subtle) {
    try {
      const cryptoKey = await importedKey(subtle, key, keyBytes)
      return bytesToHex(await subtle.sign('HMAC', cryptoKey, data))
    } catch {
      // Fall back below.
    }
  }
  return bytesToHex(hmacSha256(keyBytes, data))
}

const randomBase36 = () => Math.random().toString(36).slice(2)

/** A fresh nonce: a random UUID's 32 hex digits and the current milliseconds in hex. */
export function makeNonce(): string {
  try {
    const uuid = globalThis.crypto?.randomUUID?.()
    if (uuid) return uuid.replace(/-/g, '') + Date.now().toString(16)
  } catch {
    // Fall back below.
  }
  return randomBase36() + Date.now().toString(36) + randomBase36()
}

/**
 * The signed path of a request address: its path (before "?"), from the first API prefix up to
 * that prefix's next occurrence (a base path in front is dropped), with exactly one leading "/".
 */
export function signaturePath(url: string): string {
  const beforeQuery = url.split('?', 1)[0] ?? ''
  let path = beforeQuery
  if (url.startsWith('http://') || url.startsWith('https://')) {
    try {
      path = new URL(url).pathname
    } catch {
      path = beforeQuery
    }
  }
  for (const prefix of [API_PREFIX, LEGACY_API_PREFIX]) {
    const at = path.indexOf(prefix)
    if (at < 0) continue
    const rest = path.slice(at + prefix.length)
    const next = rest.indexOf(prefix)
    path = prefix + (next < 0 ? rest : rest.slice(0, next))
    break
  }
  return '/' + path.replace(/^\/+/, '')
}

export const isMultipartForm = (body: unknown): body is FormData =>
  typeof FormData !== 'undefined' && body instanceof FormData

/**
 * The body text that is hashed: none for GET, HEAD, a missing body or a multipart form; a text
 * as it is; anything else as JSON. "{}" and "[]" count as no body.
 */
export function signatureBody(method: string, body: unknown): string {
  if (method === 'GET' || method === 'HEAD' || body === undefined || body === null) return ''
  let text: string
  if (typeof body === 'string') text = body
  else if (isMultipartForm(body)) text = ''
  else {
    try {
      text = JSON.stringify(body) ?? ''
    } catch {
      text = ''
    }
  }
  return text === '{}' || text === '[]' ? '' : text
}

export interface SignatureMoment {
  /** Milliseconds since the epoch; now by default. */
  timestamp?: number | string
  /** A fresh `makeNonce` by default. */
  nonce?: string
}

/** The four signature headers of a request, as the caller passes method, address and body. */
export async function signRequest(
  method: string | undefined,
  url: string,
  body: unknown,
  { timestamp = Date.now(), nonce = makeNonce() }: SignatureMoment = {},
): Promise<SignatureHeaders> {
  const verb = (method || 'GET').toUpperCase()
  const time = String(timestamp)
  const text = signatureBody(verb, body)
  const bodyHash = text === '' ? EMPTY_SHA256 : await sha256Hex(text)
  const canonical = [verb, signaturePath(url), time, nonce, bodyHash].join('\n')
  const signature = await hmacSha256Hex(requestSigningKey, canonical)
  return {
    'X-VT-Client': 'desktop',
    'X-VT-Timestamp': time,
    'X-VT-Nonce': nonce,
    'X-VT-Signature': signature,
  }
}
