// The scan of a local folder tree into `LocalScanEntry` items, depth first, ignored paths left
// out. Links are not followed: a link may lead out of the folder or back into it.
import type { SyncDisk } from './host'
import { isIgnoredPath } from './ignore'
import { joinPath } from './paths'

export interface LocalScanEntry {
  absolutePath: string
  relativePath: string
  isFolder: boolean
  size: number
  mtime: number
  /** The inode as scanned; absent when the stat gave none. */
  inode?: number
}

export interface ScanOptions {
  now?: () => number
  /** Receives the relative path ("" for the folder itself) of each directory that could not be read. */
  unreadable?: string[]
  /** Receives the relative path of each link the scan passed over (not followed, not listed). */
  skipped?: string[]
}

export async function scanLocalTree(
  disk: SyncDisk,
  folder: string,
  userPatterns: readonly string[] = [],
  { now = Date.now, unreadable, skipped }: ScanOptions = {},
): Promise<LocalScanEntry[]> {
  const items: LocalScanEntry[] = []
  const base = folder.replace(/[/\\]+$/, '')

  async function walk(relativeDir: string) {
    const dir = joinPath(base, relativeDir)
    let listed
    try {
      listed = await disk.readDir(dir)
    } catch (error) {
      console.warn(`[FileWatcher] Unable to read directory: ${dir}`, error)
      unreadable?.push(relativeDir)
      return
    }
    for (const item of listed) {
      if (!item.name) continue
      const relativePath = relativeDir ? `${relativeDir}/${item.name}` : item.name
      if (isIgnoredPath(relativePath, userPatterns)) continue
      if (item.isSymlink) {
        skipped?.push(relativePath)
        continue
      }
      const absolutePath = `${base}/${relativePath}`
      let isFolder = item.isDirectory
      let size = 0
      let mtime = now()
      let inode: number | undefined
      try {
        const info = await disk.stat(absolutePath)
        isFolder = info.isDirectory
        size = isFolder ? 0 : info.size || 0
        mtime = info.mtime ?? now()
        inode = info.inode
      } catch {
        // Listed all the same, with the listing's kind.
      }
      items.push({
        absolutePath,
        relativePath,
        isFolder,
        size,
        mtime,
        ...(inode !== undefined ? { inode } : {}),
      })
      if (isFolder) await walk(relativePath)
    }
  }

  await walk('')
  return items
}
