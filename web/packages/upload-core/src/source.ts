// What is uploaded, and how its bytes, id and checksum are read: browser files in the web view,
// local files through the host, which also sends their bytes (see `localRangeOf`).
import { DEFAULT_UPLOAD_LIMITS, uploadHost, uploadLimits, type LocalRange } from './host'

/** A source given by the app: a local path and/or a browser file. */
export interface UploadSourceRecord {
  name: string
  /** Bytes; when missing or not a number ≥ 0 the engine asks the file system. */
  size: number
  /** Absolute local path, read and sent natively; it wins over `fileObject`. */
  localPath?: string
  fileObject?: File | Blob
  mime?: string
  relativePath?: string
  lastModified?: number
  /**
   * The local file's modification time (ms) as read with `size`: with both, the engine does not
   * ask the file system again.
   */
  mtime?: number
}

export type UploadSource = File | UploadSourceRecord

/** The largest browser file that is hashed in the web view (50 MiB). */
export const BROWSER_CHECKSUM_MAX_BYTES = DEFAULT_UPLOAD_LIMITS.browserChecksumMaxBytes

export const isBrowserFile = (source: unknown): source is File =>
  typeof File !== 'undefined' && source instanceof File

export const isValidSize = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value) && value >= 0

/** The browser file behind a source, if any. */
export function browserFileOf(source: UploadSource): File | Blob | undefined {
  return isBrowserFile(source) ? source : source.fileObject
}

export function localPathOf(source: UploadSource): string | undefined {
  return isBrowserFile(source) ? undefined : source.localPath || undefined
}

const hex = (buffer: ArrayBuffer) =>
  Array.from(new Uint8Array(buffer), (byte) => byte.toString(16).padStart(2, '0')).join('')

async function digestHex(algorithm: 'SHA-1' | 'SHA-256', data: BufferSource): Promise<string> {
  return hex(await crypto.subtle.digest(algorithm, data))
}

/** Key of the resume records: SHA-1 of "<path or name>-<size>-<lastModified>". */
export async function computeUploadId(source: UploadSource): Promise<string> {
  const dropped = isBrowserFile(source) ? source.webkitRelativePath : ''
  const ownPath = (source as { relativePath?: unknown }).relativePath
  const key = dropped || (typeof ownPath === 'string' && ownPath ? ownPath : source.name)
  const modified = typeof source.lastModified === 'number' ? source.lastModified : 0
  return digestHex('SHA-1', new TextEncoder().encode(`${key}-${source.size}-${modified}`))
}

/** The folders of a relative path ("a/b/c.txt" → "a/b"); undefined at top level. */
export function relativeDirOf(path: string | null | undefined): string | undefined {
  if (!path) return undefined
  const segments = path.replace(/\\/g, '/').replace(/^\/+/, '').split('/')
  return segments.length < 2 ? undefined : segments.slice(0, -1).join('/')
}

const SHA256_HEX = /^[0-9a-f]{64}$/i

/** SHA-256 (64 lower-case hex digits) of the source, or null when it cannot be had. */
export async function computeUploadChecksum(source: UploadSource): Promise<string | null> {
  try {
    const path = localPathOf(source)
    if (path) {
      try {
        const answer = await uploadHost().checksum(path)
        if (typeof answer === 'string' && SHA256_HEX.test(answer)) return answer.toLowerCase()
      } catch (error) {
        if (!browserFileOf(source)) throw error
      }
    }
    const file = browserFileOf(source)
    if (!file || file.size > uploadLimits().browserChecksumMaxBytes) return null
    return await digestHex('SHA-256', await file.arrayBuffer())
  } catch (error) {
    console.warn('Failed to compute file checksum:', error)
    return null
  }
}

/**
 * The range [start, end) of a source with a local path, which the host sends natively: its
 * bytes never enter the web view. Undefined for a source that is only a browser file.
 */
export function localRangeOf(
  source: UploadSource,
  start: number,
  end: number,
): LocalRange | undefined {
  const path = localPathOf(source)
  return path ? { path, offset: start, length: Math.max(0, end - start) } : undefined
}

/** The bytes [start, end) of a browser file source as a blob of the given type. */
export async function readSourceRange(
  source: UploadSource,
  start: number,
  end: number,
  type: string,
): Promise<Blob> {
  const file = browserFileOf(source)
  if (!file) throw new Error(`No file source available to read slice for ${source.name}`)
  return file.slice(start, end, type)
}
