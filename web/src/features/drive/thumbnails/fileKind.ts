// Which tile an entry gets: by its type, its MIME type or its extension.
import type { DriveEntry } from '@vantory/types'

export type ThumbnailKind = 'image' | 'video' | 'audio' | 'document' | 'code' | 'archive' | 'other'

const IMAGE = [
  'jpg',
  'jpeg',
  'png',
  'webp',
  'svg',
  'gif',
  'bmp',
  'avif',
  'ico',
  'tiff',
  'heic',
  'heif',
]
const VIDEO = ['mp4', 'mov', 'mkv', 'avi', 'webm', 'm4v', '3gp']
const AUDIO = ['mp3', 'wav', 'ogg', 'flac', 'm4a', 'aac', 'wma']
const DOCUMENT = ['pdf', 'doc', 'docx', 'txt', 'rtf', 'xls', 'xlsx', 'ppt', 'pptx']
const CODE = ['js', 'ts', 'vue', 'json', 'html', 'css', 'php', 'py', 'rs', 'go', 'md', 'sql', 'sh']
const ARCHIVE = ['zip', 'rar', '7z', 'tar', 'gz', 'bz2', 'iso']

/** The entry's `extension`, else the text after the last "." of its name; lower case. */
export function extensionOf(entry: DriveEntry): string {
  const given = typeof entry.extension === 'string' ? entry.extension : ''
  if (given) return given.toLowerCase()
  const name = entry.name ?? ''
  const dot = name.lastIndexOf('.')
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
}

export function isPdf(entry: DriveEntry): boolean {
  return extensionOf(entry) === 'pdf' || entry.type === 'pdf' || entry.mime === 'application/pdf'
}

export function thumbnailKind(entry: DriveEntry): ThumbnailKind {
  const type = entry.type ?? ''
  const mime = entry.mime ?? ''
  const ext = extensionOf(entry)
  if (type === 'image' || mime.startsWith('image/') || IMAGE.includes(ext)) return 'image'
  if (type === 'video' || mime.startsWith('video/') || VIDEO.includes(ext)) return 'video'
  if (type === 'audio' || mime.startsWith('audio/') || AUDIO.includes(ext)) return 'audio'
  if (isPdf(entry) || type === 'document' || DOCUMENT.includes(ext)) return 'document'
  if (type === 'code' || CODE.includes(ext)) return 'code'
  if (ARCHIVE.includes(ext)) return 'archive'
  return 'other'
}

/** A duration in seconds as m:ss (h:mm:ss from an hour); text is shown as it is. */
export function formatDuration(value: unknown): string | undefined {
  if (typeof value === 'string') return value.trim() || undefined
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return undefined
  const total = Math.round(value)
  const h = Math.floor(total / 3600)
  const m = Math.floor((total % 3600) / 60)
  const s = String(total % 60).padStart(2, '0')
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`
}
