// The scan of a local folder tree into `LocalScanEntry` items, depth first, ignored paths left
// out. Links are not followed: a link may lead out of the folder or back into it.
import type { LocalDirEntry, LocalInfo, SyncDisk } from './host'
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

/** Stats of one folder's items asked at once. */
const STATS_AT_ONCE = 8

type Facts = Pick<LocalInfo, 'isDirectory' | 'size' | 'mtime' | 'inode'>

/** What the listing says of a plain entry (links never reach here), or null to stat it. */
function listedFacts(item: LocalDirEntry): Facts | null {
  if (typeof item.size !== 'number' || typeof item.mtime !== 'number') return null
  const { isDirectory, size, mtime, inode } = item
  return { isDirectory, size, mtime, ...(inode !== undefined ? { inode } : {}) }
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
    const kept: { relativePath: string; isDirectory: boolean; info: Facts | null }[] = []
    for (const item of listed) {
      if (!item.name) continue
      const relativePath = relativeDir ? `${relativeDir}/${item.name}` : item.name
      if (isIgnoredPath(relativePath, userPatterns)) continue
      if (item.isSymlink) {
        skipped?.push(relativePath)
        continue
      }
      kept.push({ relativePath, isDirectory: item.isDirectory, info: listedFacts(item) })
    }
    // Items the listing gave no facts of are read a few at a time; the walk goes on in the
    // listing's order.
    const unknown = kept.filter((item) => !item.info)
    const stated = await statAll(unknown.map((item) => `${base}/${item.relativePath}`))
    unknown.forEach((item, i) => (item.info = stated[i] ?? null))
    for (const { relativePath, isDirectory, info } of kept) {
      // Listed all the same when its stat failed, with the listing's kind.
      const isFolder = info ? info.isDirectory : isDirectory
      const inode = info?.inode
      items.push({
        absolutePath: `${base}/${relativePath}`,
        relativePath,
        isFolder,
        size: info && !isFolder ? info.size || 0 : 0,
        mtime: info?.mtime ?? now(),
        ...(inode !== undefined ? { inode } : {}),
      })
      if (isFolder) await walk(relativePath)
    }
  }

  /** The stats of `paths` in their order, `STATS_AT_ONCE` at a time; null where one failed. */
  async function statAll(paths: string[]) {
    const infos: (Facts | null)[] = []
    let next = 0
    const reader = async () => {
      while (next < paths.length) {
        const i = next++
        infos[i] = await disk.stat(paths[i]!).catch(() => null)
      }
    }
    await Promise.all(Array.from({ length: Math.min(STATS_AT_ONCE, paths.length) }, reader))
    return infos
  }

  await walk('')
  return items
}
