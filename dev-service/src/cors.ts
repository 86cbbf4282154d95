import type { IncomingHttpHeaders } from 'node:http'

// The app's own origin and the front-end dev server / browser tests on any localhost port.
const ALLOWED_ORIGIN = /^(vantory:\/\/localhost|http:\/\/localhost(:\d{1,5})?)$/

const ALLOWED_HEADERS = ['Authorization', 'Content-Type', 'Accept', 'X-Requested-With']
const CLIENT_HEADER = /^x-vt-[a-z0-9-]+$/i

export const ALLOWED_METHODS = 'GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS'

// Read by the client on error answers (503 waits) and downloads.
const EXPOSED_HEADERS = 'Retry-After, Content-Disposition'

export function isAllowedOrigin(origin: string | undefined): origin is string {
  return origin !== undefined && ALLOWED_ORIGIN.test(origin)
}

/** Headers added to every answer: the request's origin is echoed only when it is allowed. */
export function corsHeaders(headers: IncomingHttpHeaders): Record<string, string> {
  const origin = headers.origin
  if (!isAllowedOrigin(origin)) return { Vary: 'Origin' }
  return {
    'Access-Control-Allow-Origin': origin,
    'Access-Control-Expose-Headers': EXPOSED_HEADERS,
    Vary: 'Origin',
  }
}

/**
 * Headers of a preflight answer. Browsers take no prefix wildcard, so the client's own
 * `X-VT-*` headers are allowed by echoing the ones the preflight asks for.
 */
export function preflightHeaders(headers: IncomingHttpHeaders): Record<string, string> {
  if (!isAllowedOrigin(headers.origin)) return {}
  const requested = String(headers['access-control-request-headers'] ?? '')
    .split(',')
    .map((name) => name.trim())
    .filter((name) => CLIENT_HEADER.test(name))
  return {
    'Access-Control-Allow-Methods': ALLOWED_METHODS,
    'Access-Control-Allow-Headers': [...ALLOWED_HEADERS, ...requested].join(', '),
    'Access-Control-Max-Age': '600',
  }
}
