// Everything the sync engine needs from outside: the local disk, the service, local storage, the
// badges, the clock. The app wires it to the shell and the API client (appHost.ts); the harness
// to Node and the stand-in service (harness/nodeHost.ts).
import type { DriveEntry, EntryId } from '@vantory/types'

export interface LocalDirEntry {
  name: string
  isDirectory: boolean
  isFile: boolean
  isSymlink: boolean
  /** The entry's own facts as the listing read them; absent when it has none (then: a stat). */
  size?: number
  mtime?: number
  inode?: number
}

export interface LocalInfo {
  isFile: boolean
  isDirectory: boolean
  isSymlink: boolean
  size: number
  /** Milliseconds since the epoch; null when the system gives none. */
  mtime: number | null
  /** The file's inode number; absent when the system gives none. */
  inode?: number
}

export interface SyncDisk {
  /** Whether names that differ only in letter case are one file here. */
  readonly caseInsensitive: boolean
  readDir(path: string): Promise<LocalDirEntry[]>
  /** Follows links. */
  stat(path: string): Promise<LocalInfo>
  exists(path: string): Promise<boolean>
  /** Creates the folder with all missing parents. */
  mkdir(path: string): Promise<void>
  remove(path: string, recursive: boolean): Promise<void>
  /** Moves `from` to `to`, replacing what is there. */
  rename(from: string, to: string): Promise<void>
  readText(path: string): Promise<string>
  writeText(path: string, text: string): Promise<void>
  /** SHA-256 of the file, 64 lower-case hex digits. */
  checksum(path: string): Promise<string>
}

/** Bytes done, total bytes, bytes per second. */
export type TransferProgress = (done: number, total: number, speed: number) => void

export type SyncUploadBehavior = 'replace' | 'keep_both'

export interface SyncUploadRequest {
  localPath: string
  /** The file's own name in the cloud; sync uploads never name folders below the target. */
  name: string
  size: number
  /** The entry key, so an interrupted upload resumes only into its own session. */
  key: string
  lastModified: number
  targetFolderId: EntryId | null
  behavior: SyncUploadBehavior
  signal: AbortSignal
  onProgress: TransferProgress
  /** The SHA-256 the engine just read of the file, handed on so the upload does not read it again. */
  sha256?: string | null
}

export interface SyncDownloadRequest {
  /** Where the bytes land (a temporary file of the engine's). */
  targetPath: string
  entry: DriveEntry
  signal: AbortSignal
  onProgress: TransferProgress
}

/** The file a download wrote, with what the transport knows of it (else the engine reads it). */
export interface SyncDownloaded {
  bytes: number
  sha256?: string
  /** Its time (ms) and inode as written. */
  mtime?: number
  inode?: number
}

export interface SyncRemote {
  /** One page (1-based) of a folder's listing (null: the drive's root), as the service answers. */
  listFolder(folderId: EntryId | null, page: number): Promise<unknown>
  /** The service's answer to creating a folder. */
  createFolder(name: string, parentId: EntryId | null): Promise<unknown>
  move(id: EntryId, parentId: EntryId | null): Promise<void>
  /** Gives the entry another name in its folder. */
  rename(id: EntryId, name: string): Promise<void>
  remove(id: EntryId): Promise<void>
  /** The entry the upload made or replaced; null when the answer named none. */
  upload(request: SyncUploadRequest): Promise<DriveEntry | null>
  /** Writes the file at `targetPath`, whose folder the engine made. */
  download(request: SyncDownloadRequest): Promise<SyncDownloaded>
  /**
   * The download addresses of these files by id, in one request; a file the answer gives none
   * for is absent (its download asks for it alone).
   */
  downloadUrls?(ids: EntryId[]): Promise<Map<string, string>>
}

export interface SyncStorage {
  get(key: string): string | null
  /** False when the storage refused the value (full, or none). */
  set(key: string, value: string): boolean
}

export type BadgeStatus = 'syncing' | 'synced' | 'conflict'

export interface SyncBadgeHost {
  setFileSyncBadge(path: string, status: BadgeStatus): void
  registerOsSyncRoot(path: string): void
  unregisterOsSyncRoot(path: string): void
}

export interface SyncClock {
  now(): number
  /** Resolves after `ms`, or rejects when the signal aborts first. */
  sleep(ms: number, signal?: AbortSignal): Promise<void>
  setTimeout(run: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
  setInterval(run: () => void, ms: number): unknown
  clearInterval(handle: unknown): void
}

export interface SyncHost {
  disk: SyncDisk
  remote: SyncRemote
  storage: SyncStorage
  badges: SyncBadgeHost
  clock: SyncClock
  /** Maintenance switched on by the service. */
  isUnderMaintenance(): boolean
  /** The signed-in account's id, null when none. */
  accountId(): string | null
  /** Whether a session is signed in: without one no pass runs. */
  signedIn(): boolean
  randomId(): string
}

/** A clock over the global timers. */
export const systemClock: SyncClock = {
  now: () => Date.now(),
  sleep: (ms, signal) =>
    new Promise((resolve, reject) => {
      if (signal?.aborted) return reject(signal.reason)
      const timer = setTimeout(() => {
        signal?.removeEventListener('abort', stop)
        resolve()
      }, ms)
      const stop = () => {
        clearTimeout(timer)
        reject(signal?.reason)
      }
      signal?.addEventListener('abort', stop, { once: true })
    }),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (run, ms) => setInterval(run, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
}
