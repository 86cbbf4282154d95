// Conflicts: the cloud version one was raised against, the conflicted copy's name and a free path
// for it, keeping both versions of a file changed on both sides, the list of conflicts in the
// order they were first recorded, and the work of the user's answer to one.
import { sameKnownId } from '@vantory/capabilities'
import type { DriveEntry, EntryId } from '@vantory/types'
import type { SyncHost } from './host'
import type { SyncManifestManager } from './manifest'
import { PassStopped, sideKey, sideOf, type Side, type SideExecutor } from './execute'
import { folderPart, joinPath, lastSegment } from './paths'
import { cloudChanged, replacingUpload, type Expect } from './plan'
import { listWholeFolder } from './remote'
import type { LocalScanEntry } from './scan'
import type { Transfers } from './transfers'

/** The cloud version a conflict was raised against, as the listing showed it. */
interface ConflictCloudVersion {
  remoteId: EntryId | null
  remoteName: string
  remoteSize: number
  remoteUpdatedAt: string
  /**
   * The cloud file's content handle (a SHA-256 for files uploaded whole); absent in conflicts
   * raised before it was kept.
   */
  remoteHash?: string
}

export interface SyncConflict extends ConflictCloudVersion {
  id: string
  pairId: string | null
  relativePath: string
  localPath: string
  localSize: number
  localMtime: number
  conflictedLocalPath: string | null
  detectedAt: number
}

export type ConflictChoice = 'local' | 'cloud' | 'both'

export const cloudVersionOf = (e: DriveEntry): ConflictCloudVersion => ({
  remoteId: e.id ?? null,
  remoteName: String(e.name ?? ''),
  remoteSize: e.size ?? 0,
  remoteUpdatedAt: e.updated_at ?? '',
  ...(typeof e.hash === 'string' && e.hash ? { remoteHash: e.hash } : {}),
})

/**
 * Whether cloud file `now` is the version the conflict was raised against: the same id, time
 * and size, and the same content handle when one was kept. Without an id or a time kept, it
 * cannot be told, and is not.
 */
export function isConflictVersion(now: DriveEntry, c: SyncConflict) {
  return (
    c.remoteUpdatedAt !== '' &&
    sameKnownId(now.id, c.remoteId) &&
    (now.updated_at ?? '') === c.remoteUpdatedAt &&
    (now.size ?? 0) === c.remoteSize &&
    (c.remoteHash === undefined || now.hash === c.remoteHash)
  )
}

/** What the conflicts need of the engine. */
export interface ConflictDeps {
  host: SyncHost
  manifest: SyncManifestManager
  transfers: Transfers
  /** Paused, destroyed, or signed out: a running pass stops at its next step. */
  stopped(): boolean
  notify(persist?: boolean): void
  /** An executor of the side's steps. */
  executor(side: Side): SideExecutor
}

export class Conflicts {
  /** The conflicts by id, in the order they were first recorded. */
  readonly list = new Map<string, SyncConflict>()
  private readonly host: SyncHost
  private readonly manifest: SyncManifestManager
  private readonly transfers: Transfers

  constructor(private readonly deps: ConflictDeps) {
    this.host = deps.host
    this.manifest = deps.manifest
    this.transfers = deps.transfers
  }

  /** The conflicted copy's name: base + " (Conflicted Copy <UTC date> <local H-M>)" + extension. */
  copyName(name: string, now: number, attempt = 1): string {
    const dot = name.lastIndexOf('.')
    // A name whose only dot leads it (".env") is all base: a copy name that began with a blank
    // would be one the sync cannot hold on either side.
    const [base, extension] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, '']
    const date = new Date(now)
    const stamp = `${date.toISOString().slice(0, 10)} ${date.getHours()}-${date.getMinutes()}`
    const counter = attempt > 1 ? ` ${attempt}` : ''
    return `${base} (Conflicted Copy ${stamp}${counter})${extension}`
  }

  /** A copy path taken neither on the disk nor by an entry. */
  private async freeCopyPath(folder: string, path: string, pairId: string | null) {
    const parent = folderPart(path)
    const now = this.host.clock.now()
    for (let attempt = 1; ; attempt++) {
      const name = this.copyName(lastSegment(path), now, attempt)
      const relative = parent ? `${parent}/${name}` : name
      const key = pairId ? `pair:${pairId}:${relative}` : relative
      if (this.manifest.getEntry(key)) continue
      if (await this.host.disk.exists(joinPath(folder, relative))) continue
      return relative
    }
  }

  /**
   * Keeps both versions of a file changed on both sides: the local file is renamed to a free
   * conflicted copy, the cloud file comes down under the name, then the copy goes up.
   */
  async keepBoth(e: DriveEntry, local: LocalScanEntry, path: string, side: Side) {
    const { folder } = side
    const pairId = side.pair?.id ?? null
    const parent = e.parent_id ?? side.remoteRootId ?? null
    const key = sideKey(side, path)
    const previous = this.manifest.getEntry(key)
    let copyPath = ''
    try {
      copyPath = await this.freeCopyPath(folder, path, pairId)
      // Until both versions are safe, the path counts as unsynced: a crash after the rename
      // must not read as a local deletion.
      if (previous) {
        this.manifest.setEntry({ ...previous, status: 'error', errorMessage: 'Conflict' })
      }
      this.deps.notify()
      await this.manifest.flush()
      const copyAbsolute = joinPath(folder, copyPath)
      await this.host.disk.rename(local.absolutePath, copyAbsolute)
      const time = this.host.clock.now()
      const id = this.newId(pairId, path)
      this.record({
        id,
        pairId,
        relativePath: path,
        ...cloudVersionOf(e),
        localPath: local.absolutePath,
        localSize: local.size,
        localMtime: local.mtime,
        conflictedLocalPath: copyAbsolute,
        detectedAt: time,
      })
      await this.transfers.download(e, path, side, { absent: true })
      const info = await this.transfers.statOrNull(copyAbsolute)
      const copy: LocalScanEntry = {
        absolutePath: copyAbsolute,
        relativePath: copyPath,
        isFolder: false,
        size: info?.size ?? local.size,
        mtime: info?.mtime ?? time,
      }
      await this.transfers.upload(copy, parent, side, 'keep_both')
    } catch (error) {
      if (error instanceof PassStopped || this.deps.stopped()) throw error
      console.warn(`[SyncEngine] Conflict resolution failed for ${path}:`, error)
      if (previous && this.manifest.getEntry(key)?.errorMessage === 'Conflict') {
        if (!(await this.host.disk.exists(joinPath(folder, copyPath || path))) || !copyPath) {
          this.manifest.setEntry(previous)
        }
      }
    }
  }

  /**
   * Records a conflict; one found again on the same file replaces the one before in its place,
   * so the list keeps the order in which conflicts were first recorded.
   */
  record(conflict: SyncConflict) {
    const same = (c: SyncConflict) =>
      c.pairId === conflict.pairId && c.relativePath === conflict.relativePath
    if (![...this.list.values()].some(same)) {
      this.list.set(conflict.id, conflict)
      return
    }
    const kept = [...this.list.values()]
    this.list.clear()
    let placed = false
    for (const c of kept) {
      if (!same(c)) this.list.set(c.id, c)
      else if (!placed) {
        this.list.set(conflict.id, conflict)
        placed = true
      }
    }
  }

  /**
   * Each conflict raised gets an id of its own, also when one on the same file came before: an
   * answer is to the conflict the user saw, never to one raised since.
   */
  private newId(pairId: string | null, path: string) {
    return `conflict-${pairId ? `${pairId}-` : ''}${path}#${this.host.randomId()}`
  }

  /**
   * Answers conflict `conflictId` with the user's choice (see `applyResolution`); answers false
   * when there is no such conflict. One raised again takes the answered one's place.
   */
  async resolve(conflictId: string, choice: ConflictChoice | string): Promise<boolean> {
    const conflict = this.list.get(conflictId)
    if (!conflict) return false
    console.log(`[SyncEngine] Resolving conflict ${conflictId} with choice: ${choice}`)
    const pair = conflict.pairId ? this.manifest.getFolderPair(conflict.pairId) : undefined
    const folder = conflict.pairId ? (pair?.localPath ?? null) : this.manifest.getSyncRoot()
    const cloud: DriveEntry = {
      id: conflict.remoteId,
      name: conflict.remoteName,
      size: conflict.remoteSize,
      updated_at: conflict.remoteUpdatedAt,
    }
    let again: SyncConflict | null = null
    try {
      if (folder) {
        const side = sideOf(folder, pair ?? null)
        again = await this.applyResolution(conflict, choice, side, cloud)
      }
    } catch (error) {
      console.warn(`[SyncEngine] Failed executing conflict resolution for ${conflictId}:`, error)
    }
    // Asked again: in the place of the one answered.
    if (again) this.record(again)
    else this.list.delete(conflictId)
    return true
  }

  /**
   * The user's choice for a conflict, each step only while what it replaces is as the conflict
   * left it: the file at the path as synced (the cloud version), the copy as the local version
   * was, the cloud file as the conflict saw it. An edit made since at the path stays, for the next
   * pass; a local version or a cloud file that changed since raises the conflict again against
   * it, replacing nothing. Answers the conflict to show from now on (null: none).
   */
  private async applyResolution(
    conflict: SyncConflict,
    choice: string,
    side: Side,
    cloud: DriveEntry,
  ): Promise<SyncConflict | null> {
    const { disk } = this.host
    const path = conflict.relativePath
    // The file at the path: absent, as synced, or changed since (null).
    const atPath = async (): Promise<Expect | null> => {
      const info = await this.transfers.statOrNull(conflict.localPath)
      if (!info) return { absent: true }
      const entry = this.manifest.getEntry(sideKey(side, path))
      const asSynced =
        entry?.status === 'synced' &&
        info.size === entry.localSize &&
        info.mtime === entry.localMtime &&
        (await this.transfers.sameAsSynced({ absolutePath: conflict.localPath }, entry))
      return asSynced ? { size: info.size, mtime: info.mtime ?? 0 } : null
    }
    const copy = conflict.conflictedLocalPath
    const aside = copy && copy !== conflict.localPath ? copy : null
    const unchanged = (expect: Expect | null): expect is Expect => {
      if (expect === null) console.warn(`[SyncEngine] ${path} changed since the conflict; left`)
      return expect !== null
    }
    if (choice === 'cloud') {
      const info = aside ? await this.transfers.statOrNull(aside) : null
      if (aside && info) {
        // The copy holds the local version as it was found (a rename keeps size and time), or
        // it changed since: then it stays, and the conflict stands against it as it is now.
        if (info.size !== conflict.localSize || info.mtime !== conflict.localMtime) {
          console.warn(`[SyncEngine] The local version of ${path} changed since the conflict`)
          const { size, mtime } = info
          return {
            ...conflict,
            id: this.newId(conflict.pairId, path),
            localSize: size,
            localMtime: mtime ?? 0,
            detectedAt: this.host.clock.now(),
          }
        }
        await disk.remove(aside, false).catch(() => {})
      }
      const expect = await atPath()
      if (unchanged(expect)) await this.transfers.download(cloud, path, side, expect)
    } else if (choice === 'both') {
      const expect = await atPath()
      if (unchanged(expect)) await this.transfers.download(cloud, path, side, expect)
    } else if (choice === 'local') {
      const keep = aside ?? conflict.localPath
      const info = await this.transfers.statOrNull(keep)
      if (!info) return null
      const expect = aside ? await atPath() : null
      if (aside && !unchanged(expect)) return null
      const entry = this.manifest.getEntry(sideKey(side, path))
      const local: LocalScanEntry = {
        absolutePath: keep,
        relativePath: path,
        isFolder: false,
        size: info.size,
        mtime: info.mtime ?? this.host.clock.now(),
      }
      const parentId = entry?.remoteParentId ?? side.remoteRootId ?? null
      let now: DriveEntry | undefined
      try {
        const { files } = await listWholeFolder(this.host.remote, parentId)
        now = files.find((f) => String(f.name ?? '') === lastSegment(path))
      } catch (error) {
        console.warn(
          `[SyncEngine] ${path} could not be checked in the cloud; conflict kept:`,
          error,
        )
        return conflict
      }
      if (now && !isConflictVersion(now, conflict)) {
        console.warn(`[SyncEngine] ${path} changed in the cloud since the conflict; asked again`)
        // Shown against the cloud file now, which comes to the path while that holds what was
        // synced; the local version stays where it is.
        const again: SyncConflict = {
          ...conflict,
          id: this.newId(conflict.pairId, path),
          ...cloudVersionOf(now),
          localSize: local.size,
          localMtime: local.mtime,
          detectedAt: this.host.clock.now(),
        }
        if (!now.hash) delete again.remoteHash
        if (expect && (entry?.status !== 'synced' || cloudChanged(now, entry))) {
          await this.transfers.download(now, path, side, expect).catch((error: unknown) => {
            // Brought down by the next pass.
            console.warn(`[SyncEngine] Failed downloading ${path}:`, error)
          })
        }
        return again
      }
      // Over the cloud file the conflict saw (checked again just before), else over none.
      const replaces: DriveEntry = { id: conflict.remoteId, updated_at: conflict.remoteUpdatedAt }
      await this.deps.executor(side).onConflict(replacingUpload(path, local, parentId, replaces))
      const sent = this.manifest.getEntry(sideKey(side, path))
      const uploaded =
        sent?.status === 'synced' &&
        sent.localSize === local.size &&
        sent.localMtime === local.mtime
      // Not sent (the cloud file changed meanwhile, or the upload failed): asked again.
      if (!uploaded) return conflict
      if (aside) await disk.rename(aside, conflict.localPath).catch(() => {})
    }
    return null
  }
}
