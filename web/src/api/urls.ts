// Addresses of the service: the base address and its canonical form, the object-storage test,
// whether an address may carry the session's credentials, and public-link and media addresses.
import { isStorageHost } from '@vantory/utils'
import { AUTH_TOKEN_KEY, defaultBaseUrl, LOCAL_HOSTS, SERVER_URL_KEY } from './config'
import { safeStorage } from './safeStorage'

// The API client's base address, read live. The client registers itself when it is created, so
// this module needs no import of it.
let clientBaseUrl: () => string = () => ''

/** Called once by the API client. */
export function bindClientBaseUrl(read: () => string | undefined): void {
  clientBaseUrl = () => read() ?? ''
}

const HTTP_URL = /^https?:\/\//
// As the HTTP client decides: a scheme, or a leading "//", makes an address absolute.
const ABSOLUTE_URL = /^([a-z][a-z\d+\-.]*:)?\/\//i
// "/api", or "/api/", an optional "client/", "v" and digits, and anything after, up to the end.
const API_TAIL = /\/api(?:\/(?:client\/)?v\d+[\s\S]*)?$/
// Bare hosts (an optional port, no path) that are reached over plain http.
const LOCAL_FORM =
  /^(?:127\.0\.0\.1|localhost|0\.0\.0\.0|10\.0\.2\.2|192\.168\.\d+\.\d+|10\.\d+\.\d+\.\d+|[^/]*\.test|[^/]*\.local)(?::\d+)?$/i

/**
 * The canonical form of a base address: trimmed, without trailing "/" or an API tail
 * ("/api", "/api/v1", "/api/client/v1/…"), with "http://" for local hosts and "https://"
 * for others when it has no scheme. Empty for an empty text.
 */
export function normalizeBaseUrl(text: string | null | undefined): string {
  if (!text) return ''
  let url = text.trim().replace(/\/+$/, '')
  url = url.replace(API_TAIL, '')
  if (!HTTP_URL.test(url)) url = (LOCAL_FORM.test(url) ? 'http://' : 'https://') + url
  return url.replace(/\/+$/, '')
}

/** The service's base address, for absolute addresses of media, pages and downloads. */
export function getApiBaseUrl(): string {
  const candidates = [
    clientBaseUrl(),
    safeStorage.getItem(SERVER_URL_KEY),
    normalizeBaseUrl(defaultBaseUrl),
    defaultBaseUrl,
  ]
  return normalizeBaseUrl(candidates.find((c) => !!c) ?? '')
}

function hostOf(address: string): string | null {
  try {
    return new URL(address).hostname.toLowerCase()
  } catch {
    return null
  }
}

/**
 * Whether an absolute http(s) address is object storage or another host than the service's
 * (`apiBase`). Storage and CDN hosts always are; localhost, 127.0.0.1 and paths under /api/
 * never are.
 */
export function isExternalStorageUrl(url: string, apiBase: string): boolean {
  if (!url || !HTTP_URL.test(url)) return false
  let parsed: URL
  try {
    parsed = new URL(url)
  } catch {
    return false
  }
  const host = parsed.hostname.toLowerCase()
  if (isStorageHost(host)) return true
  if ((LOCAL_HOSTS as readonly string[]).includes(host) || parsed.pathname.startsWith('/api/')) {
    return false
  }
  if (!HTTP_URL.test(apiBase)) return false
  const apiHost = hostOf(apiBase)
  return apiHost !== null && apiHost !== host
}

/** `isExternalStorageUrl` against the address the API client uses. */
export function isExternalUrl(url: string): boolean {
  const base = clientBaseUrl() || safeStorage.getItem(SERVER_URL_KEY) || defaultBaseUrl
  return isExternalStorageUrl(url, base)
}

/**
 * Whether a request address goes to the service itself, so that it may carry the session token
 * and the signature and its answers count for maintenance: not external, and either relative to
 * the client's base address or absolute on that address's origin (scheme, host and port).
 *
 * Stricter than `isExternalUrl` alone, which calls localhost, 127.0.0.1 and any host's /api/
 * paths the service's own. `requestBase` is the base address the request is sent under.
 */
export function isServiceUrl(url: string, requestBase: string = clientBaseUrl()): boolean {
  if (isExternalUrl(url)) return false
  const service = clientBaseUrl() || getApiBaseUrl()
  const absolute = ABSOLUTE_URL.test(url)
  if (!absolute && (requestBase === '' || requestBase === service)) return true
  try {
    const origin = new URL(service).origin
    return new URL(absolute ? url : requestBase, service).origin === origin
  } catch {
    return false
  }
}

/**
 * The address of a public shared link: absolute addresses unchanged, a path under the base
 * address, a bare token as `<base>/s/<token>`.
 */
export function toPublicLinkUrl(value: string | null | undefined): string {
  if (!value) return ''
  if (value.startsWith('http://') || value.startsWith('https://')) return value
  if (value.startsWith('/')) return getApiBaseUrl() + value
  return `${getApiBaseUrl()}/s/${value}`
}

function withToken(address: string, token: string | null): string {
  if (!token || address.includes('token=')) return address
  return `${address}${address.includes('?') ? '&' : '?'}token=${encodeURIComponent(token)}`
}

/**
 * An address the web view can load directly (images, previews, streams): paths become absolute
 * on the service, and the service's own addresses carry the session token as `token=`.
 */
export function withMediaToken(address: string | null | undefined): string {
  if (!address) return ''
  if (address.startsWith('blob:') || address.startsWith('data:')) return address
  const token = safeStorage.getItem(AUTH_TOKEN_KEY)
  const absolute = HTTP_URL.test(address)
    ? address
    : `${getApiBaseUrl()}/${address.replace(/^\/+/, '')}`
  if (absolute === address && isExternalUrl(address)) return address
  return withToken(absolute, isServiceUrl(absolute) ? token : null)
}
