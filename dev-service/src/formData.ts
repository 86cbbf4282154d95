// multipart/form-data bodies (RFC 7578), parsed from the bytes as received. Each field's content
// is a view into the body, ended only by a full CR LF "--" boundary line.

export interface FormPart {
  name: string
  /** Null for plain fields. */
  filename: string | null
  contentType: string | null
  data: Buffer
}

/** The boundary of a multipart/form-data content type; null for any other type. */
export function formBoundary(contentType: string): string | null {
  if (!/^multipart\/form-data\s*(;|$)/i.test(contentType)) return null
  const m = /;\s*boundary\s*=\s*(?:"([^"]{1,70})"|([^\s;"]{1,70}))/i.exec(contentType)
  return m ? (m[1] ?? m[2]!) : null
}

// Browsers write `"`, CR and LF in names as %22, %0D and %0A; older agents use backslashes.
const unquote = (value: string) =>
  value.startsWith('"') && value.endsWith('"') && value.length >= 2
    ? value
        .slice(1, -1)
        .replace(/\\(.)/g, '$1')
        .replace(/%(22|0D|0A)/gi, (_, hex: string) => String.fromCharCode(parseInt(hex, 16)))
    : value.trim()

function dispositionParams(value: string): Map<string, string> | null {
  const [kind, ...rest] = splitParams(value)
  if (kind?.trim().toLowerCase() !== 'form-data') return null
  const params = new Map<string, string>()
  for (const param of rest) {
    const eq = param.indexOf('=')
    if (eq < 0) continue
    const key = param.slice(0, eq).trim().toLowerCase()
    const raw = param.slice(eq + 1).trim()
    if (key === 'filename*') {
      // RFC 5987: charset'language'percent-encoded
      const m = /^utf-8'[^']*'(.*)$/i.exec(raw)
      if (m) {
        try {
          params.set('filename*', decodeURIComponent(m[1]!))
        } catch {
          // malformed: the plain filename (if any) stands
        }
      }
    } else params.set(key, unquote(raw))
  }
  return params
}

/** Splits at semicolons outside quoted strings. */
function splitParams(value: string): string[] {
  const out: string[] = []
  let current = ''
  let quoted = false
  for (let i = 0; i < value.length; i++) {
    const c = value[i]!
    if (c === '\\' && quoted && i + 1 < value.length) {
      current += c + value[++i]
      continue
    }
    if (c === '"') quoted = !quoted
    if (c === ';' && !quoted) {
      out.push(current)
      current = ''
    } else current += c
  }
  out.push(current)
  return out
}

const CRLF = Buffer.from('\r\n')
const HEADER_END = Buffer.from('\r\n\r\n')

/** The parts of a form body; null when it is malformed. */
export function parseForm(body: Buffer, boundary: string): FormPart[] | null {
  const opening = Buffer.from(`--${boundary}`)
  const delimiter = Buffer.from(`\r\n--${boundary}`)
  let pos: number
  // The first boundary may open the body without a CR LF in front (no preamble).
  if (body.subarray(0, opening.length).equals(opening)) pos = opening.length
  else {
    const at = body.indexOf(delimiter)
    if (at < 0) return null
    pos = at + delimiter.length
  }
  const parts: FormPart[] = []
  for (;;) {
    if (body[pos] === 0x2d && body[pos + 1] === 0x2d) return parts // "--": the closing boundary
    while (body[pos] === 0x20 || body[pos] === 0x09) pos++ // transport padding
    if (!body.subarray(pos, pos + 2).equals(CRLF)) return null
    // From the CR LF that ends the boundary line, so an empty header block is found too.
    const headerEnd = body.indexOf(HEADER_END, pos)
    if (headerEnd < 0) return null
    const headers = new Map<string, string>()
    const block = body.subarray(pos + 2, Math.max(pos + 2, headerEnd)).toString('utf8')
    for (const line of block.split('\r\n')) {
      if (line === '') continue
      const colon = line.indexOf(':')
      if (colon <= 0) return null
      headers.set(line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1).trim())
    }
    const start = headerEnd + HEADER_END.length
    const end = body.indexOf(delimiter, start)
    if (end < 0) return null
    const params = dispositionParams(headers.get('content-disposition') ?? '')
    const name = params?.get('name')
    if (name === undefined) return null
    parts.push({
      name,
      filename: params!.get('filename*') ?? params!.get('filename') ?? null,
      contentType: headers.get('content-type') ?? null,
      data: body.subarray(start, end),
    })
    pos = end + delimiter.length
  }
}
