// The file system, at any path the user's account can reach. Paths are absolute.
import { invoke, invokeBytes } from './bridge'

export interface DirEntry {
  name: string
  isDirectory: boolean
  isFile: boolean
  isSymlink: boolean
  /**
   * The entry's own size, modification time (ms) and inode as the listing read them, a link's of
   * the link itself; absent when the entry was gone by then.
   */
  size?: number
  mtime?: number
  ino?: number
}

export interface FileInfo {
  isFile: boolean
  isDirectory: boolean
  isSymlink: boolean
  size: number
  /** Last modification, in milliseconds since the epoch; null when the system has none. */
  mtime: number | null
  /** The inode number (the native stat gives it). */
  ino?: number
}

export interface RecursiveOptions {
  recursive?: boolean
}

export const exists = (path: string) => invoke<boolean>('plugin:fs|exists', { path })

export async function mkdir(
  path: string,
  { recursive = false }: RecursiveOptions = {},
): Promise<void> {
  await invoke('plugin:fs|mkdir', { path, options: { recursive } })
}

export const readDir = (path: string) => invoke<DirEntry[]>('plugin:fs|read_dir', { path })

/** The whole file's bytes. */
export const readFile = (path: string): Promise<Uint8Array> =>
  invokeBytes('plugin:fs|read_file', { path })

export const readTextFile = (path: string) => invoke<string>('plugin:fs|read_text_file', { path })

export interface WriteFileOptions {
  /** Add to the end of an existing file instead of replacing it. */
  append?: boolean
  /** Fail when the file exists already. */
  createNew?: boolean
}

/**
 * Creates or replaces the file with the given bytes (or appends them). The bytes cross the bridge
 * beside the JSON arguments.
 */
export async function writeFile(
  path: string,
  data: Uint8Array,
  { append = false, createNew = false }: WriteFileOptions = {},
): Promise<void> {
  const args: Record<string, unknown> = { path, data }
  if (append || createNew) args.options = { append, createNew }
  await invoke('plugin:fs|write_file', args)
}

/** Creates or replaces the file with the given text (UTF-8). */
export async function writeTextFile(path: string, data: string): Promise<void> {
  await invoke('plugin:fs|write_text_file', { path, data })
}

export async function remove(
  path: string,
  { recursive = false }: RecursiveOptions = {},
): Promise<void> {
  await invoke('plugin:fs|remove', { path, options: { recursive } })
}

/** Moves `oldPath` to `newPath`, replacing what is there. */
export async function rename(oldPath: string, newPath: string): Promise<void> {
  await invoke('plugin:fs|rename', { oldPath, newPath })
}

export const stat = (path: string) => invoke<FileInfo>('plugin:fs|stat', { path })

/** The entry itself: a symbolic link is described, not followed. */
export const lstat = (path: string) => invoke<FileInfo>('plugin:fs|lstat', { path })
