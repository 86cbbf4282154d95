// The names a batch rename gives: sequential numbering, literal find and replace, or a prefix
// and a suffix around the stem. Pure functions of the entries and the options.
import { isCameraUploadsFolder } from '@vantory/capabilities'
import type { DriveEntry, EntryId } from '@vantory/types'

export type RenameMode = 'pattern' | 'replace' | 'prefix_suffix'

export interface RenameOptions {
  mode: RenameMode
  baseName: string
  /** Taken as a whole number of at least 1, whatever the field holds. */
  startNumber: number | string
  find: string
  replacement: string
  prefix: string
  suffix: string
}

export interface RenameRow {
  id: EntryId
  originalName: string
  newName: string
}

export const defaultRenameOptions = (): RenameOptions => ({
  mode: 'pattern',
  baseName: 'Item',
  startNumber: 1,
  find: '',
  replacement: '',
  prefix: '',
  suffix: '',
})

const hasMember = (entry: DriveEntry, key: keyof DriveEntry) =>
  Object.hasOwn(entry, key) && entry[key] !== undefined

/** The entries a batch rename works on: the camera-uploads folder left out, order kept. */
export function renameableEntries(items: readonly DriveEntry[]): DriveEntry[] {
  return items.filter((item) => {
    const folderLike = hasMember(item, 'files_count') || hasMember(item, 'folders_count')
    return !(folderLike && isCameraUploadsFolder(item))
  })
}

/** Stem and extension (with its dot): the last dot counts only after the first character, and
 * only for entries that carry a size or an extension. */
export function splitName(entry: DriveEntry): { stem: string; extension: string } {
  const name = entry.name ?? ''
  const dot = name.lastIndexOf('.')
  const fileLike = hasMember(entry, 'size') || hasMember(entry, 'extension')
  if (dot > 0 && fileLike) return { stem: name.slice(0, dot), extension: name.slice(dot) }
  return { stem: name, extension: '' }
}

/** Every occurrence of `find` replaced by `replacement`, both taken literally. */
export function replaceLiteral(text: string, find: string, replacement: string): string {
  return find === '' ? text : text.split(find).join(replacement)
}

export function startNumberOf(value: number | string): number {
  const n = Math.floor(Number(value))
  return Number.isFinite(n) && n >= 1 ? n : 1
}

/** The new name of the entry at `index` (counted over the renameable entries). */
export function newNameOf(entry: DriveEntry, index: number, options: RenameOptions): string {
  const original = entry.name ?? ''
  const { stem, extension } = splitName(entry)
  let name: string
  if (options.mode === 'pattern') {
    const number = String(startNumberOf(options.startNumber) + index).padStart(3, '0')
    name = `${options.baseName}_${number}${extension}`
  } else if (options.mode === 'replace') {
    name = replaceLiteral(original, options.find, options.replacement)
  } else {
    name = `${options.prefix}${stem}${options.suffix}${extension}`
  }
  const trimmed = name.trim()
  return trimmed === '' ? original : trimmed
}

/** One preview row per renameable entry. */
export function renamePreview(items: readonly DriveEntry[], options: RenameOptions): RenameRow[] {
  return renameableEntries(items)
    .filter((entry) => entry.id !== null && entry.id !== undefined)
    .map((entry, index) => ({
      id: entry.id as EntryId,
      originalName: entry.name ?? '',
      newName: newNameOf(entry, index, options),
    }))
}
