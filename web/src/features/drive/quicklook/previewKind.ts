// What quick look shows for a file: the kind of preview, by the entry's type, its extension and
// its MIME type, and the neighbours of the file in the list it steps through.
import type { DriveEntry } from '@vantory/types'
import { extensionOf } from '../thumbnails/fileKind'

export type PreviewKind = 'image' | 'video' | 'audio' | 'pdf' | 'text' | 'other'

const IMAGE = new Set('jpg jpeg png webp svg gif bmp avif ico tiff heic heif'.split(' '))
const VIDEO = new Set('mp4 mov mkv avi webm ogg m4v 3gp wmv flv'.split(' '))
const AUDIO = new Set('mp3 wav flac m4a aac ogg wma aiff'.split(' '))
const TEXT = new Set(
  'js ts vue json html css scss php py rs go md markdown sql sh bash zsh yml yaml txt log env xml csv'.split(
    ' ',
  ),
)

/** A HEIC or HEIF photo, by its MIME type or extension. */
export function isHeicFile(entry: DriveEntry): boolean {
  const mime = (entry.mime ?? '').toLowerCase()
  const ext = extensionOf(entry)
  return mime === 'image/heic' || mime === 'image/heif' || ext === 'heic' || ext === 'heif'
}

/** The preview of a file; the first matching kind wins ("ogg" is a video). */
export function previewKind(entry: DriveEntry): PreviewKind {
  const type = entry.type ?? ''
  const ext = extensionOf(entry)
  if (type === 'image' || isHeicFile(entry) || IMAGE.has(ext)) return 'image'
  if (type === 'video' || VIDEO.has(ext)) return 'video'
  if (type === 'audio' || AUDIO.has(ext)) return 'audio'
  if (ext === 'pdf' || (entry.mime ?? '').toLowerCase() === 'application/pdf') return 'pdf'
  if (TEXT.has(ext)) return 'text'
  return 'other'
}

export interface Neighbours {
  /** The file's place in the list; -1 when it is not in it. */
  index: number
  previous: DriveEntry | null
  next: DriveEntry | null
}

/** The files before and after `file` in `files`, compared by id as text; none when it is absent. */
export function neighboursOf(
  file: DriveEntry | null | undefined,
  files: readonly DriveEntry[],
): Neighbours {
  const id = file?.id
  const index =
    id === null || id === undefined ? -1 : files.findIndex((f) => String(f.id) === String(id))
  if (index < 0) return { index, previous: null, next: null }
  return {
    index,
    previous: index > 0 ? files[index - 1] : null,
    next: index <= files.length - 2 ? files[index + 1] : null,
  }
}

/** Text previews are cut to this many characters. */
export const TEXT_PREVIEW_LIMIT = 120_000

/** The text a preview answer shows: a string as it is, anything else as indented JSON. */
export function previewText(answer: unknown): { text: string; truncated: boolean } {
  const full = typeof answer === 'string' ? answer : (JSON.stringify(answer, null, 2) ?? '')
  return full.length > TEXT_PREVIEW_LIMIT
    ? { text: full.slice(0, TEXT_PREVIEW_LIMIT), truncated: true }
    : { text: full, truncated: false }
}
