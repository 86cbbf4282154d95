// The links of the web import: turning typed or pasted text into addresses, which sites go through
// the local media daemon, and what an inspection answer means for a link.

/** Instagram's web origin: a handle "@name" becomes a profile address there. */
export const INSTAGRAM_WEB_ORIGIN = 'https://www.instagram.com'

/** Fragments of the host names whose links need the daemon's scraper, when the service names none. */
export const BUILT_IN_SCRAPER_HOSTS: readonly string[] = [
  'youtube.com',
  'youtu.be',
  'tiktok.com',
  'instagram.com',
  'facebook.com',
  'fb.watch',
  'twitter.com',
  'x.com',
  'vimeo.com',
  'dailymotion.com',
  'twitch.tv',
  'reddit.com',
  'soundcloud.com',
  'bilibili.com',
]

export const MALFORMED_URL = 'Malformed URL format.'

export interface MediaItem {
  filename?: string | null
  title?: string | null
  url?: string | null
  estimated_size?: number | null
  thumbnail_url?: string | null
}

export interface MediaResolution {
  value: string
  label: string
}

export interface MediaReplacement {
  url: string
  host: string
  site: string
}

/** An inspection's answer, from the daemon or the service. */
export interface MediaInspection {
  success?: boolean
  can_download?: boolean
  message?: string | null
  title?: string | null
  site?: string | null
  creator_name?: string | null
  avatar_url?: string | null
  total_items?: number | null
  items?: MediaItem[] | null
  supports_quality?: boolean
  available_resolutions?: MediaResolution[] | null
  requires_auth_provider?: string | null
  auth_status?: string | null
  replacement?: MediaReplacement | null
}

export type LinkStatus = 'inspecting' | 'verified' | 'invalid'

export interface WebImportLink {
  id: string
  raw: string
  url: string
  status: LinkStatus
  result?: MediaInspection
  error?: string
  replacement?: MediaReplacement
  requiresAuthProvider?: string
  authStatus?: 'missing' | 'expired'
}

export type Normalised = { valid: true; url: string } | { valid: false; url: string }

function parsedWebAddress(text: string): URL | null {
  try {
    const url = new URL(text)
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null
    return url.hostname.includes('.') ? url : null
  } catch {
    return null
  }
}

/** One piece of text as a link: its address, or the trimmed text when it is none. */
export function normaliseLink(text: string): Normalised {
  const trimmed = text.trim()
  if (!trimmed) return { valid: false, url: trimmed }
  let candidate = trimmed
  if (trimmed.startsWith('@') && !trimmed.includes('/')) {
    const handle = trimmed.slice(1)
    // "@" alone names nobody.
    if (!handle) return { valid: false, url: trimmed }
    candidate = `${INSTAGRAM_WEB_ORIGIN}/${handle}/`
  } else if (!trimmed.startsWith('http://') && !trimmed.startsWith('https://')) {
    if (!trimmed.includes('.') || trimmed.startsWith('/')) return { valid: false, url: trimmed }
    candidate = `https://${trimmed}`
  }
  return parsedWebAddress(candidate)
    ? { valid: true, url: candidate }
    : { valid: false, url: trimmed }
}

/** The pieces of a text: split on runs of white space and commas, empty ones dropped. */
export const splitPieces = (text: string) =>
  text
    .split(/[\s,]+/)
    .map((piece) => piece.trim())
    .filter(Boolean)

export interface ScraperCapabilities {
  tarvo_available: boolean
  tarvo_hosts: string[]
}

function hostOf(url: string): string | null {
  try {
    return new URL(url).hostname.toLowerCase()
  } catch {
    return null
  }
}

/** The link's site needs the daemon's scraper. */
export function needsDaemon(url: string, capabilities: ScraperCapabilities): boolean {
  const host = hostOf(url)
  if (!host) return false
  const fragments = capabilities.tarvo_hosts.length
    ? capabilities.tarvo_hosts
    : BUILT_IN_SCRAPER_HOSTS
  return fragments.some((fragment) => fragment && host.includes(fragment.toLowerCase()))
}

/** The service cannot import the link: its site needs a scraper the service does not have. */
export function isBlocked(url: string, capabilities: ScraperCapabilities): boolean {
  if (capabilities.tarvo_available || capabilities.tarvo_hosts.length === 0) return false
  return needsDaemon(url, capabilities)
}

const AUTH_HINTS = [
  'Web Imports',
  'connected Instagram account',
  'require a connected',
  'Instagram profiles like',
]

/** Which session an answer or its error text asks for, if any. */
export function authNeed(
  answer: MediaInspection | undefined,
  error: string | undefined,
): { provider: string; status: 'missing' | 'expired' } | null {
  if (answer?.requires_auth_provider) {
    return {
      provider: answer.requires_auth_provider,
      status: answer.auth_status === 'expired' ? 'expired' : 'missing',
    }
  }
  if (error && AUTH_HINTS.some((hint) => error.includes(hint))) {
    return { provider: 'instagram', status: error.includes('expired') ? 'expired' : 'missing' }
  }
  return null
}

/** A chip's text: the title once verified, else the host without "www." and the path. */
export function linkLabel(link: WebImportLink): string {
  if (link.status === 'verified' && link.result?.title) return link.result.title
  try {
    const url = new URL(link.url)
    const host = url.hostname.replace(/^www\./, '')
    return url.pathname && url.pathname !== '/' ? `${host}${url.pathname}` : host
  } catch {
    return link.raw
  }
}

/** The last path segment of an address without its query, or the address. */
export function titleOf(address: string): string {
  try {
    const segment = new URL(address).pathname.split('/').filter(Boolean).at(-1)
    return segment ? decodeURIComponent(segment) : address
  } catch {
    return address
  }
}
