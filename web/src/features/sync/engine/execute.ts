// The executor of a pass: runs a side's planned actions, transfers a few at a time, and checks
// the facts each destructive step was planned on just before it runs: a cloud file is trashed
// only while a fresh listing of its folder shows it unchanged and the local file is still
// absent; a local file is removed only while the cloud still does not show it and a fresh stat
// and its checksum say it is as synced; a transfer replaces a local file only as the plan saw it
// (see the engine's download). What changed meanwhile is left to the next pass.
import type { DriveEntry, EntryId } from '@vantory/types'
import type { SyncHost, SyncUploadBehavior } from './host'
import type { FolderPair, SyncDirection, SyncManifestEntry, SyncManifestManager } from './manifest'
import { folderPart, isAtOrBelow, joinPath, lastSegment } from './paths'
import { cloudChanged, type Expect, type ParentRef, type SidePlan, type SyncAction } from './plan'
import { folderRecordOf, listWholeFolder } from './remote'
import type { LocalScanEntry } from './scan'

export class PassStopped extends Error {}

export interface Side {
  /** Absolute local folder. */
  folder: string
  pair: FolderPair | null
  direction: SyncDirection
  /** The cloud folder the side starts at; null: the drive's root. */
  remoteRootId: EntryId | null
}

/** What the executor needs of the engine: its host, its entries and its transfers. */
export interface ExecutorContext {
  host: SyncHost
  manifest: SyncManifestManager
  stopped(): boolean
  maxConcurrent(): number
  keyOf(side: Side, path: string): string
  recordSynced(
    side: Side,
    path: string,
    e: DriveEntry,
    local: LocalScanEntry,
    sha256: string | undefined,
  ): void
  download(e: DriveEntry, path: string, side: Side, expect: Expect): Promise<void>
  upload(
    local: LocalScanEntry,
    parent: EntryId | null,
    side: Side,
    behavior: SyncUploadBehavior,
  ): Promise<void>
  conflict(e: DriveEntry, local: LocalScanEntry, path: string, side: Side): Promise<void>
  compare(e: DriveEntry, local: LocalScanEntry, path: string, side: Side): Promise<void>
  /** Whether a local file still holds what its entry recorded (by SHA-256 when it has one). */
  sameAsSynced(local: { absolutePath: string }, entry: SyncManifestEntry): Promise<boolean>
}

const sameIdText = (a: EntryId | null | undefined, b: EntryId | null | undefined) =>
  String(a ?? '') === String(b ?? '')

type Of<K extends SyncAction['kind']> = Extract<SyncAction, { kind: K }>
type Job = () => Promise<void>

/** Runs jobs `limit` at a time; the first error stops further starts and is thrown. */
export async function runWithConcurrency(jobs: Job[], limit: number) {
  let next = 0
  let failure: unknown = null
  const worker = async () => {
    while (failure === null && next < jobs.length) {
      const job = jobs[next++]!
      try {
        await job()
      } catch (error) {
        if (failure === null) failure = error
      }
    }
  }
  await Promise.all(Array.from({ length: Math.min(limit, jobs.length) }, worker))
  if (failure !== null) throw failure
}

export class SideExecutor {
  constructor(
    private readonly ctx: ExecutorContext,
    private readonly side: Side,
  ) {}

  private get manifest() {
    return this.ctx.manifest
  }
  private key = (path: string) => this.ctx.keyOf(this.side, path)
  private entryOf = (path: string) => this.manifest.getEntry(this.key(path))
  private checkStopped() {
    if (this.ctx.stopped()) throw new PassStopped('Sync paused or cancelled')
  }

  /** The cloud loop's records, trashes and transfers, then the local loop's. */
  async run(plan: SidePlan) {
    const { ctx, side } = this
    const now = () => ctx.host.clock.now()
    const transfers: Job[] = []
    const trashes: Of<'trashCloud'>[] = []
    const removals: Of<'removeLocal'>[] = []
    const later: (Of<'cloudFolder'> | Of<'moveCloud'> | Of<'upload'>)[] = []
    for (const action of plan.actions) {
      this.checkStopped()
      switch (action.kind) {
        case 'localFolder': {
          const e = action.cloud
          await ctx.host.disk.mkdir(joinPath(side.folder, action.path)).catch(() => {})
          this.manifest.setEntry({
            relativePath: this.key(action.path),
            pairId: side.pair?.id ?? null,
            remoteId: e.id ?? null,
            remoteParentId: e.parent_id ?? side.remoteRootId ?? null,
            isFolder: true,
            localMtime: now(),
            localSize: 0,
            remoteUpdatedAt: e.updated_at ?? '',
            status: 'synced',
            lastSyncedAt: now(),
          })
          break
        }
        case 'record':
          ctx.recordSynced(side, action.path, action.cloud, action.local, action.sha256)
          break
        case 'forget':
          this.manifest.removeEntry(this.key(action.path))
          break
        case 'trashCloud':
          trashes.push(action)
          break
        case 'download':
          transfers.push(() => ctx.download(action.cloud, action.path, side, action.expect))
          break
        case 'conflict':
          transfers.push(() => ctx.conflict(action.cloud, action.local, action.path, side))
          break
        case 'compare':
          transfers.push(() => ctx.compare(action.cloud, action.local, action.path, side))
          break
        case 'removeLocal':
          removals.push(action)
          break
        default:
          later.push(action)
      }
    }
    await this.trashCloudFiles(trashes)
    await runWithConcurrency(transfers, ctx.maxConcurrent())

    const gone = await this.stillGoneFromCloud([
      ...removals.map((r) => r.path),
      ...later.filter((a) => a.kind === 'upload' && a.whenGone).map((a) => a.path),
    ])
    for (const action of removals) {
      // Shown again by a fresh listing, or its folder cannot be listed now: the next pass.
      if (gone.has(action.path)) await this.removeLocal(action)
    }
    const uploads: Job[] = []
    for (const action of later) {
      this.checkStopped()
      // Changed here, gone from the listing: sent again as new only when a fresh listing agrees
      // it is gone; one the listing missed keeps its entry, so no cloud edit is replaced.
      if (action.kind === 'upload' && action.whenGone && !gone.has(action.path)) continue
      if (action.kind !== 'moveCloud' && action.fresh) {
        this.manifest.removeEntry(this.key(action.path))
      }
      const parent = this.parentOf(action.parent)
      // The folder above has no cloud folder yet: tried again by the next pass.
      if (parent === undefined) continue
      if (action.kind === 'cloudFolder') await this.createRemoteFolder(action, parent)
      else if (action.kind === 'moveCloud' && (await this.moveCloud(action, parent))) continue
      else uploads.push(() => ctx.upload(action.local, parent, side, 'replace'))
    }
    await runWithConcurrency(uploads, ctx.maxConcurrent())
  }

  /** The cloud id of a planned parent now; undefined when it has none. */
  private parentOf(ref: ParentRef): EntryId | null | undefined {
    if (!ref.path) return ref.listedId
    const known = this.entryOf(ref.path)?.remoteId ?? ref.listedId
    return known === null || known === undefined ? undefined : known
  }

  /**
   * Of local paths that vanished from the pass's listing, those a fresh listing of their cloud
   * folder still does not show, by id or by name. One the cloud shows again (the listing missed
   * it, or it came back), or whose folder cannot be listed now, is not among them.
   */
  private async stillGoneFromCloud(paths: string[]): Promise<Set<string>> {
    const gone = new Set<string>()
    if (paths.length === 0) return gone
    const listings = new Map<string, Promise<DriveEntry[] | null>>()
    const listed = (id: EntryId | null) => {
      const key = String(id ?? '')
      if (!listings.has(key)) {
        listings.set(
          key,
          listWholeFolder(this.ctx.host.remote, id).then(
            ({ folders, files }) => [...folders, ...files],
            (error: unknown) => {
              console.warn(`[SyncEngine] Failed to fetch folder tree for parent ${key}:`, error)
              return null
            },
          ),
        )
      }
      return listings.get(key)!
    }
    const shown = new Map<string, Promise<boolean | null>>()
    /** Whether the cloud shows the path now; null: not known (its folder cannot be listed). */
    const shownNow = (path: string): Promise<boolean | null> => {
      if (!shown.has(path)) {
        shown.set(
          path,
          (async () => {
            const entry = this.entryOf(path)
            const above = folderPart(path)
            const parentId =
              entry?.remoteParentId ??
              (above ? this.entryOf(above)?.remoteId : null) ??
              this.side.remoteRootId ??
              null
            const list = await listed(parentId)
            if (list) {
              return list.some(
                (e) =>
                  sameIdText(e.id, entry?.remoteId) || String(e.name ?? '') === lastSegment(path),
              )
            }
            // A folder that cannot be listed is known empty only when it is gone itself.
            if (!above) return null
            return (await shownNow(above)) === false ? false : null
          })(),
        )
      }
      return shown.get(path)!
    }
    for (const path of paths) if ((await shownNow(path)) === false) gone.add(path)
    return gone
  }

  /**
   * Trashes cloud files that vanished locally, by the ids a fresh listing of their folders
   * shows: a file changed or replaced in the cloud since the pass's listing stays and comes down
   * with the next pass; one gone, moved or renamed meanwhile only loses its entry; one that is
   * back here stays for the next pass.
   */
  private async trashCloudFiles(actions: Of<'trashCloud'>[]) {
    const byFolder = new Map<string, { id: EntryId | null; actions: Of<'trashCloud'>[] }>()
    for (const action of actions) {
      const id = action.cloud.parent_id ?? this.side.remoteRootId ?? null
      const group = byFolder.get(String(id ?? ''))
      if (group) group.actions.push(action)
      else byFolder.set(String(id ?? ''), { id, actions: [action] })
    }
    for (const { id, actions: inFolder } of byFolder.values()) {
      let fresh: Map<string, DriveEntry>
      try {
        const { files } = await listWholeFolder(this.ctx.host.remote, id)
        fresh = new Map(files.map((f) => [String(f.id), f]))
      } catch (error) {
        // Tried again by the next pass.
        console.warn(`[SyncEngine] Failed to fetch folder tree for parent ${String(id)}:`, error)
        continue
      }
      for (const { path, cloud } of inFolder) {
        this.checkStopped()
        const key = this.key(path)
        const entry = this.manifest.getEntry(key)
        const now = fresh.get(String(cloud.id))
        if (!now || String(now.name ?? '') !== lastSegment(path)) {
          this.manifest.removeEntry(key)
          continue
        }
        if (!entry || cloudChanged(now, entry)) continue
        if (await this.ctx.host.disk.exists(joinPath(this.side.folder, path))) continue
        try {
          await this.ctx.host.remote.remove(now.id!)
        } catch (error) {
          console.warn(
            `[SyncEngine] Failed to delete remote entry ${path} (ID: ${String(now.id)}):`,
            error,
          )
        }
        this.manifest.removeEntry(key)
      }
    }
  }

  /** Removes a local item that vanished from the cloud, unless it changed since the scan. */
  private async removeLocal({ path, local }: Of<'removeLocal'>) {
    const { disk } = this.ctx.host
    try {
      if (!local.isFolder) {
        const now = await disk.stat(local.absolutePath)
        const entry = this.entryOf(path)
        const changed =
          now.size !== local.size ||
          now.mtime !== local.mtime ||
          (entry !== undefined && !(await this.ctx.sameAsSynced(local, entry)))
        if (changed) {
          // Sent again as new by the next pass.
          this.manifest.removeEntry(this.key(path))
          return
        }
      }
      await disk.remove(local.absolutePath, false)
    } catch (error) {
      console.warn(`[SyncEngine] Failed to delete local file ${path}:`, error)
      return
    }
    const key = this.key(path)
    for (const k of Object.keys(this.manifest.getAllEntries())) {
      if (isAtOrBelow(k, key)) this.manifest.removeEntry(k)
    }
  }

  /** Moves the cloud file of a local file moved here; answers whether it did. */
  private async moveCloud({ path, from, local }: Of<'moveCloud'>, parent: EntryId | null) {
    console.log(`[SyncEngine] Detected local move/rename: ${from.relativePath} -> ${path}`)
    try {
      await this.ctx.host.remote.move(from.remoteId!, parent)
    } catch (error) {
      console.warn('[SyncEngine] Fast move failed, falling back to upload:', error)
      return false
    }
    this.manifest.removeEntry(from.relativePath)
    this.manifest.setEntry({
      ...from,
      relativePath: this.key(path),
      remoteParentId: parent,
      localMtime: local.mtime,
      localSize: local.size,
      status: 'synced',
      lastSyncedAt: this.ctx.host.clock.now(),
    })
    return true
  }

  private async createRemoteFolder({ path, local }: Of<'cloudFolder'>, parent: EntryId | null) {
    const { host } = this.ctx
    const name = lastSegment(path)
    let folder: DriveEntry | null = null
    try {
      const listing = await listWholeFolder(host.remote, parent)
      // The exact spelling first; on a disk that ignores letter case, any spelling (a folder
      // there is one whatever its case). A disk that tells case apart may hold both spellings
      // as two folders, which then get two cloud folders.
      const folded = (f: DriveEntry) => String(f.name ?? '').toLowerCase() === name.toLowerCase()
      folder =
        listing.folders.find((f) => f.name === name) ??
        (host.disk.caseInsensitive ? listing.folders.find(folded) : undefined) ??
        null
    } catch (error) {
      console.warn(`[SyncEngine] Failed to lookup remote folder by name ${name}:`, error)
      // Not known whether it exists: tried again by the next pass rather than made twice.
      return
    }
    if (!folder) {
      try {
        folder = folderRecordOf(await host.remote.createFolder(name, parent), parent)
      } catch (error) {
        console.warn(`[SyncEngine] Failed to create remote folder ${name}:`, error)
        return
      }
    }
    if (folder?.id === undefined || folder.id === null) return
    this.manifest.setEntry({
      relativePath: this.key(path),
      pairId: this.side.pair?.id ?? null,
      remoteId: folder.id,
      remoteParentId: parent,
      isFolder: true,
      localMtime: local.mtime,
      localSize: 0,
      remoteUpdatedAt: folder.updated_at ?? '',
      status: 'synced',
      lastSyncedAt: host.clock.now(),
    })
  }
}
