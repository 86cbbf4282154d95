// The engine's host under Node, for the harness and the engine's tests: the disk is the real file
// system (optionally seen through a layer that ignores letter case, as Windows does), the cloud
// side is the app's own (the API client and the transfer services against the stand-in), and
// storage is a map that outlives an engine, as a web view's local storage does. Faults can be
// put on single paths, and the host can "crash": from a chosen operation on, everything fails.
import type { SyncDisk, SyncHost, SyncRemote, SyncStorage } from '../host'
import { createApiRemote } from '../apiRemote'

interface Dirent {
  name: string
  isDirectory(): boolean
  isFile(): boolean
  isSymbolicLink(): boolean
}
interface Stats {
  size: number
  mtimeMs: number
  ino: number
  isFile(): boolean
  isDirectory(): boolean
  isSymbolicLink(): boolean
}
interface NodeFsPromises {
  readdir(path: string, options: { withFileTypes: true }): Promise<Dirent[]>
  stat(path: string): Promise<Stats>
  lstat(path: string): Promise<Stats>
  access(path: string): Promise<void>
  mkdir(path: string, options: { recursive: boolean }): Promise<unknown>
  rm(path: string, options: { recursive: boolean; force: boolean }): Promise<void>
  rmdir(path: string): Promise<void>
  rename(from: string, to: string): Promise<void>
  readFile(path: string, encoding: 'utf8'): Promise<string>
  readFile(path: string): Promise<Uint8Array>
  writeFile(path: string, data: string | Uint8Array): Promise<void>
}

const node = (
  globalThis as unknown as {
    process: {
      getBuiltinModule(id: 'node:fs'): { promises: NodeFsPromises }
      getBuiltinModule(id: 'node:crypto'): {
        createHash(a: string): { update(d: Uint8Array): { digest(e: 'hex'): string } }
        randomUUID(): string
      }
    }
  }
).process
export const fsp = node.getBuiltinModule('node:fs').promises
const crypto = node.getBuiltinModule('node:crypto')

export class CrashError extends Error {
  constructor() {
    super('The app stopped here')
  }
}

/** What the host can be made to do wrong. */
export interface HostFaults {
  /** Renames whose source path ends with one of these fail. */
  failRename: string[]
  /** Local removals of paths that end with one of these fail. */
  failRemove: string[]
  /** Local folders whose path ends with one of these cannot be made. */
  failMkdir: string[]
  /** Listings of these folder ids ("root" for the drive's root) fail. */
  failListing: string[]
  /** Uploads and downloads of files whose name is one of these fail. */
  failTransfer: string[]
  /**
   * Downloads of files by name that meet a full disk, as many times as given: part of the bytes
   * is written to the target, then the write fails with ENOSPC, as Node's file system says it.
   */
  diskFull: Map<string, number>
  /** The host dies at this mutating operation (1-based count from now); null: never. */
  crashAt: number | null
  /**
   * The host dies right after the first mutating operation whose step (as the log names it,
   * with its kind first: "upload Docs/a.txt", "download a.txt", "rename …", "delete 12",
   * "remove …", "mkdir …", "write …", "create …", "move …") contains this text; null: never.
   */
  crashAfter: string | null
  /** Runs when a download's bytes have landed, before the engine moves them into place. */
  afterDownload: ((name: string) => void) | null
  /** Runs when a local folder was read, before the engine gets its items: a change the scan misses. */
  afterReadDir: ((path: string) => unknown) | null
  /** Runs when a page of a folder's listing (null: the root) came, before the engine reads it. */
  afterListing: ((folderId: string | null) => unknown) | null
  /**
   * Rewrites a listing page's answer (folder id, "root" for the drive's root) before the engine
   * gets it: an answer the service should never give, or one with other fields.
   */
  listingAnswer: ((folderId: string, answer: unknown) => unknown) | null
  /** Rewrites the service's answer to making a folder before the engine gets it: another form. */
  createFolderAnswer: ((answer: unknown) => unknown) | null
}

/** What one pass changed: mutating operations by kind. */
export interface OperationLog {
  uploads: string[]
  downloads: string[]
  remoteChanges: string[]
  localChanges: string[]
  /** Safety-brake trips of the pass: direction and count ("cloud 10", "local 12"). */
  brakes: string[]
}

export const emptyLog = (): OperationLog => ({
  uploads: [],
  downloads: [],
  remoteChanges: [],
  localChanges: [],
  brakes: [],
})

export interface NodeHostOptions {
  storage: Map<string, string>
  caseInsensitive?: boolean
  accountId?: string | null
  maintenance?: () => boolean
  /** Refuse local-storage writes above this many characters (a full web view storage). */
  storageLimit?: number
  /** Retry waits are this fraction of the real ones. */
  timeScale?: number
  /** Whether a session is signed in (default: always). */
  signedIn?: () => boolean
}

export interface NodeHost extends SyncHost {
  faults: HostFaults
  log: OperationLog
  dead: boolean
}

const ignoredForLog = (path: string) => path.includes('/.vantory_sync')

export function createNodeHost(options: NodeHostOptions): NodeHost {
  const faults: HostFaults = {
    failRename: [],
    failRemove: [],
    failMkdir: [],
    failListing: [],
    failTransfer: [],
    diskFull: new Map(),
    crashAt: null,
    crashAfter: null,
    afterDownload: null,
    afterReadDir: null,
    afterListing: null,
    listingAnswer: null,
    createFolderAnswer: null,
  }
  let mutations = 0
  const host = {} as NodeHost
  host.faults = faults
  host.log = emptyLog()
  host.dead = false

  const alive = () => {
    if (host.dead) throw new CrashError()
  }
  /** Counts a mutating operation; the crash point kills the host before it happens. */
  const mutate = () => {
    alive()
    mutations++
    if (faults.crashAt !== null && mutations >= faults.crashAt) {
      host.dead = true
      throw new CrashError()
    }
  }

  /** Ends a mutating operation: the host dies here when the step is the one named. */
  const stepDone = (step: string) => {
    if (faults.crashAfter !== null && step.includes(faults.crashAfter)) {
      faults.crashAfter = null
      host.dead = true
      throw new CrashError()
    }
  }

  const ci = options.caseInsensitive === true
  /** The path as the disk holds it: each segment matched without regard to letter case. */
  async function real(path: string): Promise<string> {
    if (!ci) return path
    const parts = path.split('/')
    let current = parts[0] === '' ? '' : parts[0]!
    for (const part of parts.slice(1)) {
      const base = current === '' ? '/' : current
      let name = part
      try {
        const names = (await fsp.readdir(base, { withFileTypes: true })).map((d) => d.name)
        if (!names.includes(part)) {
          name = names.find((n) => n.toLowerCase() === part.toLowerCase()) ?? part
        }
      } catch {
        // Below a missing folder the rest is taken as given.
      }
      current = `${current}/${name}`
    }
    return current
  }
  const exists = async (path: string) => {
    try {
      await fsp.access(await real(path))
      return true
    } catch {
      return false
    }
  }

  const disk: SyncDisk = {
    caseInsensitive: ci,
    async readDir(path) {
      alive()
      const folder = await real(path)
      const entries = await fsp.readdir(folder, { withFileTypes: true })
      // Each entry's own facts, as the shell's listing gives them.
      const facts = await Promise.all(
        entries.map((d) => fsp.lstat(`${folder}/${d.name}`).catch(() => null)),
      )
      await faults.afterReadDir?.(path)
      return entries.map((d, i) => {
        const own = facts[i]
        return {
          name: d.name,
          isDirectory: d.isDirectory(),
          isFile: d.isFile(),
          isSymlink: d.isSymbolicLink(),
          ...(own ? { size: own.size, mtime: Math.floor(own.mtimeMs), inode: own.ino } : {}),
        }
      })
    },
    async stat(path) {
      alive()
      const info = await fsp.stat(await real(path))
      const link = await fsp.lstat(await real(path))
      return {
        isFile: info.isFile(),
        isDirectory: info.isDirectory(),
        isSymlink: link.isSymbolicLink(),
        size: info.size,
        mtime: Math.floor(info.mtimeMs),
        inode: info.ino,
      }
    },
    async exists(path) {
      alive()
      return exists(path)
    },
    async mkdir(path) {
      const already = await exists(path)
      if (!already) {
        mutate()
        if (faults.failMkdir.some((suffix) => path.endsWith(suffix))) {
          throw new Error(`Permission denied: ${path}`)
        }
        if (!ignoredForLog(path)) host.log.localChanges.push(`mkdir ${path}`)
      } else alive()
      await fsp.mkdir(await real(path), { recursive: true })
      if (!already) stepDone(`mkdir ${path}`)
    },
    async remove(path, recursive) {
      mutate()
      if (faults.failRemove.some((suffix) => path.endsWith(suffix))) {
        throw new Error(`Permission denied: ${path}`)
      }
      if (!ignoredForLog(path)) host.log.localChanges.push(`remove ${path}`)
      const target = await real(path)
      // As the shell does: an empty folder goes without `recursive`, a full one fails.
      if (!recursive && (await fsp.lstat(target)).isDirectory()) await fsp.rmdir(target)
      else await fsp.rm(target, { recursive, force: false })
      stepDone(`remove ${path}`)
    },
    async rename(from, to) {
      mutate()
      if (faults.failRename.some((suffix) => from.endsWith(suffix))) {
        throw new Error(`Permission denied: ${from}`)
      }
      if (!ignoredForLog(to)) host.log.localChanges.push(`rename ${from} -> ${to}`)
      const target = await real(to)
      await fsp.rename(await real(from), target)
      stepDone(`rename ${from} -> ${to}`)
    },
    async readText(path) {
      alive()
      return fsp.readFile(await real(path), 'utf8')
    },
    async writeText(path, text) {
      mutate()
      if (!ignoredForLog(path)) host.log.localChanges.push(`write ${path}`)
      await fsp.writeFile(await real(path), text)
      stepDone(`write ${path}`)
    },
    async checksum(path) {
      alive()
      const bytes = await fsp.readFile(await real(path))
      return crypto.createHash('sha256').update(bytes).digest('hex')
    },
  }

  const api = createApiRemote()
  const remote: SyncRemote = {
    async listFolder(folderId, page) {
      alive()
      if (faults.failListing.includes(folderId === null ? 'root' : String(folderId))) {
        throw new Error(`Listing of ${String(folderId)} failed`)
      }
      const answer = await api.listFolder(folderId, page)
      await faults.afterListing?.(folderId === null ? null : String(folderId))
      const id = folderId === null ? 'root' : String(folderId)
      return faults.listingAnswer ? faults.listingAnswer(id, answer) : answer
    },
    async createFolder(name, parentId) {
      mutate()
      host.log.remoteChanges.push(`create ${name}`)
      const answer = await api.createFolder(name, parentId)
      stepDone(`create ${name}`)
      return faults.createFolderAnswer ? faults.createFolderAnswer(answer) : answer
    },
    async move(id, parentId) {
      mutate()
      host.log.remoteChanges.push(`move ${String(id)} -> ${String(parentId)}`)
      await api.move(id, parentId)
      stepDone(`move ${String(id)} -> ${String(parentId)}`)
    },
    async rename(id, name) {
      mutate()
      host.log.remoteChanges.push(`rename ${String(id)} -> ${name}`)
      await api.rename(id, name)
      stepDone(`rename ${String(id)} -> ${name}`)
    },
    async remove(id) {
      mutate()
      host.log.remoteChanges.push(`delete ${String(id)}`)
      await api.remove(id)
      stepDone(`delete ${String(id)}`)
    },
    async upload(request) {
      mutate()
      host.log.uploads.push(request.key)
      if (faults.failTransfer.includes(request.name)) throw new Error('Upload refused')
      const entry = await api.upload(request)
      alive()
      stepDone(`upload ${request.key}`)
      return entry
    },
    async download(request) {
      mutate()
      const name = String(request.entry.name ?? '')
      host.log.downloads.push(name)
      if (faults.failTransfer.includes(name)) throw new Error('Download refused')
      const full = faults.diskFull.get(name) ?? 0
      if (full > 0) {
        faults.diskFull.set(name, full - 1)
        await fsp.writeFile(request.targetPath, 'partial')
        const error = new Error(
          `ENOSPC: no space left on device, write '${request.targetPath}'`,
        ) as Error & { code: string }
        error.code = 'ENOSPC'
        throw error
      }
      const bytes = await api.download(request)
      alive()
      faults.afterDownload?.(name)
      stepDone(`download ${name}`)
      return bytes
    },
    async downloadUrls(ids) {
      alive()
      return api.downloadUrls!(ids)
    },
  }

  const storage: SyncStorage = {
    get(key) {
      alive()
      return options.storage.get(key) ?? null
    },
    set(key, value) {
      if (host.dead) throw new CrashError()
      if (options.storageLimit !== undefined && value.length > options.storageLimit) return false
      options.storage.set(key, value)
      return true
    },
  }

  const scale = options.timeScale ?? 0.01
  Object.assign(host, {
    disk,
    remote,
    storage,
    badges: {
      setFileSyncBadge: () => {},
      registerOsSyncRoot: () => {},
      unregisterOsSyncRoot: () => {},
    },
    clock: {
      now: () => Date.now(),
      sleep: (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms * scale)),
      setTimeout: (run: () => void, ms: number) => setTimeout(run, ms * scale),
      clearTimeout: (handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      setInterval: (run: () => void, ms: number) => setInterval(run, ms),
      clearInterval: (handle: unknown) => clearInterval(handle as ReturnType<typeof setInterval>),
    },
    isUnderMaintenance: options.maintenance ?? (() => false),
    accountId: () => options.accountId ?? 'demo',
    signedIn: options.signedIn ?? (() => true),
    randomId: () => crypto.randomUUID(),
  })
  return host
}
