// Local folders of an upload walked through the shell's file system: every file below, with its
// path from the folder down. Nothing is filtered here; what the user picked is what is sent.
import { fs } from '@/platform'

export interface ScannedFile {
  /** Absolute path, "/" separated. */
  path: string
  name: string
  /** Bytes; 0 when the file could not be examined. */
  size: number
  /** Modification time (ms) read with the size; absent when the file could not be examined. */
  mtime?: number
  /** The folders from the scanned one down, then the name ("A/C/d.txt"). */
  relativePath?: string
}

/** The files below `folder`, their relative paths starting with `prefix`. */
export async function scanLocalFolder(folder: string, prefix: string): Promise<ScannedFile[]> {
  const base = folder.replace(/\/+$/, '')
  let entries: Awaited<ReturnType<typeof fs.readDir>>
  try {
    entries = await fs.readDir(base)
  } catch (error) {
    console.warn('Failed to scan directory: ' + base, error)
    return []
  }
  const found: ScannedFile[] = []
  for (const entry of entries) {
    const path = `${base}/${entry.name}`
    const relativePath = prefix ? `${prefix}/${entry.name}` : entry.name
    if (entry.isDirectory) {
      found.push(...(await scanLocalFolder(path, relativePath)))
      continue
    }
    // A plain file's facts came with the listing; a link is measured at its target.
    if (entry.isFile && typeof entry.size === 'number' && typeof entry.mtime === 'number') {
      found.push({ path, name: entry.name, size: entry.size, mtime: entry.mtime, relativePath })
      continue
    }
    let size = 0
    let mtime: number | undefined
    try {
      const info = await fs.stat(path)
      size = info.size || 0
      mtime = info.mtime ?? undefined
    } catch {
      // Sent with size 0: the upload measures the file itself.
    }
    found.push({ path, name: entry.name, size, mtime, relativePath })
  }
  return found
}
