// The files of a page drop: dropped folders are walked, and every file found below one carries
// its path from the dropped entry down (`webkitRelativePath`, "A/C/d.txt"). System clutter and
// hidden entries are left out. Reads of the file-system entries go through one limiter shared by
// every drop of the window, so a large tree never has more than 16 look-ups outstanding.
import { ConcurrencyLimiter } from './concurrency'

/** The drop-time entry interface of the web view's file-system drag and drop. */
export interface DroppedEntry {
  name: string
  isFile: boolean
  isDirectory: boolean
}

export interface DroppedFileEntry extends DroppedEntry {
  file(success: (file: File) => void, failure?: (error: unknown) => void): void
}

export interface DroppedDirectoryReader {
  readEntries(success: (entries: DroppedEntry[]) => void, failure?: (error: unknown) => void): void
}

export interface DroppedDirectoryEntry extends DroppedEntry {
  createReader(): DroppedDirectoryReader
}

/** What a drop hands over: its items (with entries where offered) and its plain files. */
export interface DroppedData {
  items?: ArrayLike<{
    webkitGetAsEntry?: () => DroppedEntry | null
    getAsFile?: () => File | null
  }> | null
  files?: ArrayLike<File> | null
}

/** Names left out of a drop with everything below them (besides names beginning with "."). */
export const DROP_SKIPPED_NAMES: readonly string[] = ['Thumbs.db', 'desktop.ini', '__MACOSX']

export const DROP_LOOKUP_CONCURRENCY = 16

/** The limiter of every drop in this window. */
export const dropLimiter = new ConcurrencyLimiter(DROP_LOOKUP_CONCURRENCY)

const isSkipped = (name: string) => name.startsWith('.') || DROP_SKIPPED_NAMES.includes(name)

function setRelativePath(file: File, path: string) {
  try {
    Object.defineProperty(file, 'webkitRelativePath', {
      value: path,
      writable: true,
      configurable: true,
    })
  } catch {
    // A file whose path cannot be set keeps the one it has; its upload goes to the top.
  }
}

const fileOf = (entry: DroppedFileEntry) =>
  dropLimiter.run(() => new Promise<File>((resolve, reject) => entry.file(resolve, reject)))

const batchOf = (reader: DroppedDirectoryReader) =>
  dropLimiter.run(
    () => new Promise<DroppedEntry[]>((resolve, reject) => reader.readEntries(resolve, reject)),
  )

/** A folder's children: batches are read until one comes back empty. */
async function childrenOf(entry: DroppedDirectoryEntry): Promise<DroppedEntry[]> {
  const reader = entry.createReader()
  const children: DroppedEntry[] = []
  for (;;) {
    let batch: DroppedEntry[]
    try {
      batch = await batchOf(reader)
    } catch (error) {
      console.warn('Failed to read directory entries batch:', error)
      return children
    }
    if (!batch || batch.length === 0) return children
    children.push(...batch)
  }
}

async function walk(entry: DroppedEntry, prefix: string): Promise<File[]> {
  if (isSkipped(entry.name)) return []
  if (entry.isFile) {
    try {
      const file = await fileOf(entry as DroppedFileEntry)
      setRelativePath(file, prefix + entry.name)
      return [file]
    } catch (error) {
      console.warn('Failed to read file from entry:', entry.name, error)
      return []
    }
  }
  if (entry.isDirectory) {
    const children = await childrenOf(entry as DroppedDirectoryEntry)
    const inside = `${prefix}${entry.name}/`
    return (await Promise.all(children.map((child) => walk(child, inside)))).flat()
  }
  return []
}

/** The dropped files, folders walked; empty without a drop. */
export async function collectDroppedFiles(data?: DroppedData | null): Promise<File[]> {
  if (!data) return []
  const items = Array.from(data.items ?? [])
  const withEntries =
    items.length > 0 && items.some((item) => typeof item.webkitGetAsEntry === 'function')
  if (!withEntries) return Array.from(data.files ?? [])
  // Entries are taken now, while the drop event lasts; the walk runs after it.
  const entries = items.map((item) => ({
    entry: item.webkitGetAsEntry?.() ?? null,
    file: item.getAsFile?.() ?? null,
  }))
  const lists = await Promise.all(
    entries.map(({ entry, file }) =>
      entry ? walk(entry, '') : Promise.resolve(file ? [file] : []),
    ),
  )
  return lists.flat()
}
