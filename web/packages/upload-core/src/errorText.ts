// The short text of a failure's reply body: JSON messages, object-storage XML errors and HTML
// error pages. Nothing here throws; what cannot be read gives null.

const XML_ERROR = /^<\?xml|^<Error|<Error[\s>]/i
const HTML_PAGE = /^<!DOCTYPE html|^<html|<html[\s>]/i

/** The trimmed content of the first element of that name (any case, across lines), or null. */
function firstElement(text: string, tag: string): string | null {
  const match = new RegExp(`<${tag}(?:\\s[^>]*)?>([\\s\\S]*?)</${tag}\\s*>`, 'i').exec(text)
  const content = match?.[1]?.trim()
  return content ? content : null
}

// "&amp;" first, so a doubly escaped "&amp;lt;" ends as "<".
function decodeEntities(text: string): string {
  return text
    .replaceAll('&amp;', '&')
    .replaceAll('&lt;', '<')
    .replaceAll('&gt;', '>')
    .replaceAll('&quot;', '"')
    .replaceAll('&#39;', "'")
    .replaceAll('&apos;', "'")
}

const normalise = (text: string) => text.toLowerCase().replace(/[^a-z0-9]/g, '')

/** The error text of an XML error or an HTML page; null for anything else. */
export function extractErrorText(text: string): string | null {
  if (typeof text !== 'string' || !/[<>]/.test(text)) return null
  const body = text.trim()
  if (XML_ERROR.test(body)) {
    const message = firstElement(body, 'Message')
    const code = firstElement(body, 'Code')
    if (message && code) {
      const [m, c] = [normalise(message), normalise(code)]
      if (m.includes(c) || c.includes(m)) return decodeEntities(message)
      return `${decodeEntities(code)}: ${decodeEntities(message)}`
    }
    const only = message ?? code
    if (only) return decodeEntities(only)
  }
  if (HTML_PAGE.test(body)) {
    const title = firstElement(body, 'title')
    const heading = firstElement(body, 'h1')
    if (title && !/error/i.test(title)) return decodeEntities(title)
    const found = heading ?? title
    return found ? decodeEntities(found) : null
  }
  return null
}

/** The text a reply body carries: a JSON `message`, or what a text body says. */
export function errorMessageFromData(data: unknown): string | null {
  if (typeof data === 'string') return data ? (extractErrorText(data) ?? data) : null
  if (data && typeof data === 'object') {
    const message = (data as { message?: unknown }).message
    if (typeof message === 'string' && message) return message
  }
  return null
}
