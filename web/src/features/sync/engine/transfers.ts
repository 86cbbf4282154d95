// The transfers of a pass: the task board (each transfer's task, its progress, its end and its
// linger, the controllers that abort it), the attempts with their retries, and the download, the
// upload and the byte comparison of one file. Each writes the file's entry and counts or records
// its failure in the side's pass result.
import { formatBytes } from '@vantory/utils'
import type { DriveEntry, EntryId } from '@vantory/types'
import type { SyncHost, SyncUploadBehavior } from './host'
import { MIRROR_FOLDER, type SyncManifestEntry, type SyncManifestManager } from './manifest'
import { LocalFolders, PassStopped, sideKey, TransferSlots, type Side } from './execute'
import { folderPart, joinPath, lastSegment } from './paths'
import { errorMessage, type PassRecord } from './passResult'
import { holdsLocal, type Expect } from './plan'
import type { LocalScanEntry } from './scan'

export interface SyncTask {
  id: string
  relativePath: string
  direction: 'upload' | 'download'
  progress: number
  totalBytes: number
  transferredBytes: number
  speedBytesPerSec: number
  speedFormatted: string
  status: 'syncing' | 'completed' | 'failed'
  retryCount: number
  error?: string
}

const ATTEMPTS = 3
const TASK_LINGER_MS = 1500
/** The engine's own files in a synced folder: downloads land here before they take their place. */
export const TEMPORARY_FOLDER = `${MIRROR_FOLDER}/tmp`

const isoNow = (now: number) => new Date(now).toISOString()

/** What the transfers need of the engine. */
export interface TransferDeps {
  host: SyncHost
  manifest: SyncManifestManager
  record: PassRecord
  /** Paused, destroyed, or signed out: a transfer stops at its next step. */
  stopped(): boolean
  /** How many transfers may move bytes at once (the user's setting). */
  maxConcurrent(): number
  notify(persist?: boolean): void
  /** After a transfer's entry changed: saved with the next save. */
  changed(): void
}

export class Transfers {
  readonly tasks = new Map<string, SyncTask>()
  readonly controllers = new Map<string, AbortController>()
  private readonly host: SyncHost
  private readonly manifest: SyncManifestManager
  /** Held by each upload and download while its bytes move, by no step before or after. */
  private readonly slots: TransferSlots

  constructor(private readonly deps: TransferDeps) {
    this.host = deps.host
    this.manifest = deps.manifest
    this.slots = new TransferSlots(() => deps.maxConcurrent())
  }

  /** Aborts every running transfer with `reason`. */
  abort(reason: string) {
    for (const controller of this.controllers.values()) controller.abort(new Error(reason))
    this.controllers.clear()
  }

  recordSynced(
    side: Side,
    path: string,
    e: DriveEntry,
    local: LocalScanEntry,
    sha256: string | undefined,
  ) {
    const now = this.host.clock.now()
    this.manifest.setEntry({
      relativePath: sideKey(side, path),
      pairId: side.pair?.id ?? null,
      remoteId: e.id ?? null,
      remoteParentId: e.parent_id ?? side.remoteRootId ?? null,
      isFolder: false,
      localMtime: local.mtime,
      localSize: local.size,
      remoteUpdatedAt: e.updated_at ?? '',
      status: 'synced',
      lastSyncedAt: now,
      ...(sha256 ? { sha256 } : {}),
      ...(local.inode !== undefined ? { localInode: local.inode } : {}),
    })
  }

  async checksumOrNull(path: string): Promise<string | null> {
    try {
      return await this.host.disk.checksum(path)
    } catch {
      return null
    }
  }

  /**
   * Whether a local file still holds what was synced, by the SHA-256 its entry keeps (entries
   * written before checksums were kept pass).
   */
  async sameAsSynced(local: { absolutePath: string }, entry: SyncManifestEntry) {
    if (!entry.sha256) return true
    return (await this.checksumOrNull(local.absolutePath)) === entry.sha256
  }

  /**
   * A local file without an entry beside a cloud file of the same size whose handle is no
   * SHA-256: the cloud bytes come to the engine's temporary folder and are compared. The same
   * bytes are adopted; a failed download leaves both as they are for the next pass.
   */
  async compare(
    e: DriveEntry,
    local: LocalScanEntry,
    path: string,
    side: Side,
  ): Promise<'same' | 'differs' | 'unknown'> {
    if (this.deps.stopped()) throw new PassStopped('Sync paused or cancelled')
    const disk = this.host.disk
    const temporaryFolder = joinPath(side.folder, TEMPORARY_FOLDER)
    const temporary = `${temporaryFolder}/${this.host.randomId()}`
    const id = `sync-compare-${this.host.randomId()}`
    const controller = new AbortController()
    this.controllers.set(id, controller)
    let cloud: string | null = null
    try {
      await disk.mkdir(temporaryFolder)
      const saved = await this.slots.run(() =>
        this.host.remote.download({
          targetPath: temporary,
          entry: e,
          signal: controller.signal,
          onProgress: () => {},
        }),
      )
      cloud = saved.sha256 ?? (await this.checksumOrNull(temporary))
    } catch (error) {
      if (controller.signal.aborted || this.deps.stopped()) throw error
      console.warn(`[SyncEngine] Could not compare ${path} with its cloud file:`, error)
      return 'unknown'
    } finally {
      this.controllers.delete(id)
      await disk.remove(temporary, false).catch(() => {})
    }
    const here = await this.checksumOrNull(local.absolutePath)
    if (cloud === null || here === null) return 'unknown'
    if (here !== cloud) return 'differs'
    this.recordSynced(side, path, e, local, cloud)
    this.deps.changed()
    return 'same'
  }

  private startTask(direction: 'upload' | 'download', relativePath: string, totalBytes: number) {
    const task: SyncTask = {
      id: `${direction === 'upload' ? 'sync-up' : 'sync-down'}-${this.host.randomId()}`,
      relativePath,
      direction,
      progress: 0,
      totalBytes,
      transferredBytes: 0,
      speedBytesPerSec: 0,
      speedFormatted: '0 B/s',
      status: 'syncing',
      retryCount: 0,
    }
    return task
  }

  /** Puts the task on the board, once: when its bytes start to move, or when it failed. */
  private show(task: SyncTask) {
    if (this.tasks.has(task.id)) return
    this.tasks.set(task.id, task)
    this.deps.notify(false)
  }

  /** Moves a transfer's bytes in a slot, its task on the board from then on. */
  private inSlot<T>(task: SyncTask, transfer: () => Promise<T>): Promise<T> {
    return this.slots.run(() => {
      if (this.deps.stopped()) throw new PassStopped('Sync paused or cancelled')
      this.show(task)
      return transfer()
    })
  }

  private progressOf(task: SyncTask) {
    return (done: number, total: number, speed: number) => {
      if (total > 0) task.progress = Math.round((done / total) * 100)
      task.transferredBytes = done
      task.speedBytesPerSec = Math.round(speed)
      task.speedFormatted = `${formatBytes(task.speedBytesPerSec)}/s`
      this.deps.notify(false)
    }
  }

  private endTask(task: SyncTask) {
    this.controllers.delete(task.id)
    this.host.clock.setTimeout(() => {
      this.tasks.delete(task.id)
      this.deps.notify(false)
    }, TASK_LINGER_MS)
  }

  /** Runs a transfer up to three times; pause or abort ends it at once with its error. */
  private async withAttempts(
    task: SyncTask,
    attempt: (signal: AbortSignal) => Promise<void>,
    failed: (error: unknown, attempts: number) => void,
  ) {
    try {
      for (let n = 1; n <= ATTEMPTS; n++) {
        if (this.deps.stopped()) throw new PassStopped('Sync paused or cancelled')
        task.retryCount = n - 1
        const controller = new AbortController()
        this.controllers.set(task.id, controller)
        try {
          await attempt(controller.signal)
          return
        } catch (error) {
          if (controller.signal.aborted || this.deps.stopped()) throw error
          if (n === ATTEMPTS) {
            failed(error, n)
            return
          }
          await this.host.clock.sleep(600 * n)
        }
      }
    } finally {
      this.endTask(task)
    }
  }

  async statOrNull(path: string) {
    try {
      return await this.host.disk.stat(path)
    } catch {
      return null
    }
  }

  /**
   * Brings cloud file E to path P of the side. The bytes land in a temporary file inside the
   * ignored `.vantory_sync` folder; just before it replaces the local file, the local file is
   * checked against what the pass saw, and one changed meanwhile is left for the next pass.
   * `address`: the download address asked for it with others, which only its first attempt gets
   * (a retry asks for the file's own, as an address refused or expired needs). `folders`: the
   * local folders the caller's downloads share, each made once for them.
   */
  async download(
    e: DriveEntry,
    path: string,
    side: Side,
    expect: Expect,
    address?: () => Promise<string | undefined>,
    folders: LocalFolders = new LocalFolders(this.host.disk),
  ) {
    const task = this.startTask('download', path, e.size ?? 0)
    const absolute = joinPath(side.folder, path)
    const key = sideKey(side, path)
    const previous = this.manifest.getEntry(key)
    this.host.badges.setFileSyncBadge(absolute, 'syncing')
    const disk = this.host.disk
    const temporaryFolder = joinPath(side.folder, TEMPORARY_FOLDER)
    const folder = joinPath(side.folder, folderPart(path))
    await this.withAttempts(
      task,
      async (signal) => {
        const url = await address?.()
        const temporary = `${temporaryFolder}/${this.host.randomId()}`
        let placed = false
        try {
          await folders.make(temporaryFolder)
          const written = await this.inSlot(task, () =>
            this.host.remote.download({
              targetPath: temporary,
              entry: url === undefined ? e : { ...e, download_url: url },
              signal,
              onProgress: this.progressOf(task),
            }),
          )
          // The rename keeps the file's time and inode: its entry takes them from the temporary,
          // as the transport wrote it when it says.
          const { bytes } = written
          const [sha256, info] = await Promise.all([
            written.sha256 ?? this.checksumOrNull(temporary),
            typeof written.mtime === 'number'
              ? { mtime: written.mtime, inode: written.inode }
              : this.statOrNull(temporary),
          ])
          if (!holdsLocal(await this.statOrNull(absolute), expect)) {
            console.warn(
              `[SyncEngine] Local file changed during sync, left for the next pass: ${path}`,
            )
            task.status = 'failed'
            task.error = 'Local file changed'
            return
          }
          await folders.make(folder)
          await disk.rename(temporary, absolute)
          placed = true
          const time = this.host.clock.now()
          this.manifest.setEntry({
            relativePath: key,
            pairId: side.pair?.id ?? null,
            remoteId: e.id ?? null,
            remoteParentId: e.parent_id ?? null,
            isFolder: false,
            localMtime: info?.mtime ?? time,
            localSize: bytes,
            remoteUpdatedAt: e.updated_at ?? isoNow(time),
            status: 'synced',
            lastSyncedAt: time,
            ...(sha256 ? { sha256 } : {}),
            ...(info?.inode !== undefined ? { localInode: info.inode } : {}),
          })
          task.status = 'completed'
          task.progress = 100
          this.deps.record.count(side, 'downloaded')
          this.host.badges.setFileSyncBadge(absolute, 'synced')
          this.deps.changed()
        } catch (error) {
          // A folder removed meanwhile is made again by the next attempt.
          if (!placed) folders.forget(temporaryFolder, folder)
          throw error
        } finally {
          if (!placed) await disk.remove(temporary, false).catch(() => {})
        }
      },
      (error, attempts) => {
        console.warn(
          `[SyncEngine] Failed downloading remote file ${path} after ${attempts} attempts:`,
          error,
        )
        const message = errorMessage(error, 'Download failed')
        this.show(task)
        task.status = 'failed'
        task.error = message
        this.deps.record.failedIn(side, 'download', path, message)
        this.host.badges.setFileSyncBadge(absolute, 'conflict')
        // An earlier entry keeps what was last synced, so the next pass tries the download again
        // and never takes the old local file for a local change.
        this.manifest.setEntry(
          previous && previous.status === 'synced'
            ? { ...previous, status: 'error', errorMessage: message }
            : {
                relativePath: key,
                pairId: side.pair?.id ?? null,
                remoteId: e.id ?? null,
                remoteParentId: e.parent_id ?? null,
                isFolder: false,
                localMtime: 0,
                localSize: 0,
                status: 'error',
                errorMessage: message,
              },
        )
        this.deps.changed()
      },
    )
  }

  /** Sends local file L into cloud folder D under its own name. */
  async upload(
    local: LocalScanEntry,
    folderId: EntryId | null,
    side: Side,
    behavior: SyncUploadBehavior,
  ) {
    const path = local.relativePath
    const task = this.startTask('upload', path, local.size)
    const key = sideKey(side, path)
    const previous = this.manifest.getEntry(key)
    this.host.badges.setFileSyncBadge(local.absolutePath, 'syncing')
    await this.withAttempts(
      task,
      async (signal) => {
        const sha256 = await this.checksumOrNull(local.absolutePath)
        const entry = await this.inSlot(task, () =>
          this.host.remote.upload({
            localPath: local.absolutePath,
            name: lastSegment(path),
            size: local.size || 0,
            key,
            lastModified: local.mtime,
            targetFolderId: folderId,
            behavior,
            signal,
            onProgress: this.progressOf(task),
            // Read just now: the upload need not read the file again for it.
            sha256,
          }),
        )
        const time = this.host.clock.now()
        this.manifest.setEntry({
          relativePath: key,
          pairId: side.pair?.id ?? null,
          remoteId: entry?.id ?? null,
          remoteParentId: folderId,
          isFolder: false,
          localMtime: local.mtime,
          localSize: local.size,
          remoteUpdatedAt: entry?.updated_at ?? isoNow(time),
          status: 'synced',
          lastSyncedAt: time,
          ...(sha256 ? { sha256 } : {}),
          ...(local.inode !== undefined ? { localInode: local.inode } : {}),
        })
        task.status = 'completed'
        task.progress = 100
        this.deps.record.count(side, 'uploaded')
        this.host.badges.setFileSyncBadge(local.absolutePath, 'synced')
        this.deps.changed()
      },
      (error, attempts) => {
        console.warn(`[SyncEngine] Upload error for ${path} after ${attempts} attempts:`, error)
        const message = errorMessage(error, 'Upload failed')
        this.show(task)
        task.status = 'failed'
        task.error = message
        this.deps.record.failedIn(side, 'upload', path, message)
        this.host.badges.setFileSyncBadge(local.absolutePath, 'conflict')
        // The last synced state stays, checksum included, so the next pass sees a local change
        // only (also one of the same size within 2 s) and sends the file again; a file never
        // sent keeps no cloud id and no cloud time.
        this.manifest.setEntry({
          relativePath: key,
          pairId: side.pair?.id ?? null,
          remoteId: previous?.remoteId ?? null,
          remoteParentId: folderId,
          isFolder: false,
          localMtime: previous?.localMtime ?? 0,
          localSize: previous?.localSize ?? 0,
          ...(previous?.remoteUpdatedAt !== undefined
            ? { remoteUpdatedAt: previous.remoteUpdatedAt }
            : {}),
          ...(previous?.sha256 ? { sha256: previous.sha256 } : {}),
          status: 'error',
          errorMessage: message,
        })
        this.deps.changed()
      },
    )
  }
}
