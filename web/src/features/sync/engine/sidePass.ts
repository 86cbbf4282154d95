// One side's pass, the root's or a pair's: the folder checks (its marker, made and cleared of
// leftover downloads), the views (the cloud listing and the local scan, what is left alone), the
// moves applied to them, then the plan and its run; a pair's cloud folder is found or made first.
// The engine runs the sides in the pass's order, under its lock.
import type { DriveEntry, EntryId } from '@vantory/types'
import type { SyncHost } from './host'
import type { FolderPair, SyncManifestEntry, SyncManifestManager } from './manifest'
import type { OverlapSelf } from './overlap'
import { sideOf, type Side, type SideExecutor } from './execute'
import { joinPath } from './paths'
import { errorMessage, reasonOf, type PassRecord } from './passResult'
import {
  planCloudMoves,
  planFileRenames,
  planFolderMoves,
  planLeftAlone,
  planSide,
  renamedLocal,
  renamedRemote,
  wantedChecksums,
  type BrakeTrip,
  type PlanInput,
} from './plan'
import {
  fetchRemoteTree,
  folderRecordOf,
  listWholeFolder,
  warnUnsafeName,
  type RemoteTreeItem,
} from './remote'
import { scanLocalTree, type LocalScanEntry } from './scan'
import { TEMPORARY_FOLDER, type Transfers } from './transfers'

interface PassViews {
  remote: Map<string, RemoteTreeItem>
  remoteOrder: RemoteTreeItem[]
  local: Map<string, LocalScanEntry>
  localOrder: LocalScanEntry[]
  /** Folders ("" the top) whose contents one side does not know in full. */
  unknownBelow: string[]
  /** Paths left alone with all below them (see `planLeftAlone`). */
  leaveAlone: string[]
  localLeftAlone: LocalScanEntry[]
  excludedRootFolderNames: Set<string>
}

/** What a side's pass needs of the engine. */
export interface SidePassDeps {
  host: SyncHost
  manifest: SyncManifestManager
  record: PassRecord
  transfers: Transfers
  paused(): boolean
  notify(persist?: boolean): void
  /** An executor of the side's steps. */
  executor(side: Side): SideExecutor
  /** Why a side's folder is held for its overlap with another; null: it runs. */
  overlapHold(folder: string, self: OverlapSelf): string | null
  /** The safety brake stopped the side: nothing ran. */
  brake(side: Side, trip: BrakeTrip): void
}

export class SidePass {
  /** The root's moves and renames the pass left for the next one, each with why. */
  movesLeft: string[] = []
  private readonly host: SyncHost
  private readonly manifest: SyncManifestManager
  private readonly transfers: Transfers

  constructor(private readonly deps: SidePassDeps) {
    this.host = deps.host
    this.manifest = deps.manifest
    this.transfers = deps.transfers
  }

  /**
   * The root pass. A root that is not the folder synced (see `checkMounted`) is taken for
   * unmounted: the pass stops before anything is made or removed. Answers the paths whose
   * cloud listing failed (the pass then counts as failed).
   */
  async reconcileSyncRoot(root: string, confirmed?: Set<string>): Promise<string[]> {
    const held = this.deps.overlapHold(root, 'root')
    if (held) throw new Error(held)
    const side: Side = { folder: root, pair: null, direction: 'two_way', remoteRootId: null }
    this.deps.record.doneIn(side, true)
    await this.prepareFolder(side, await this.checkMounted(root, null))
    const changes = this.manifest.entryChanges
    const views = await this.buildViews(side)
    if (views.unknownBelow.includes('')) throw new Error('The drive could not be listed')
    await this.applyMoves(side, views)
    const braked = await this.planAndRun(side, views, confirmed)
    await this.renewMarkAfter(changes, side)
    return braked ? [] : views.unknownBelow
  }

  /**
   * Holds the side's pass unless its folder is the one synced: its marker holds the id recorded
   * for it. A folder with no id recorded is marked (answered: the marker to write, and whether
   * it may be made) when the side has no synced entries (a folder new to sync, made if missing),
   * else only on what shows an earlier version synced it: the root's marker, a pair's synced
   * files in place. Otherwise nothing is made or removed, on either side.
   */
  private async checkMounted(
    folder: string,
    pairId: string | null,
  ): Promise<{ create: boolean } | null> {
    const manager = this.manifest
    const missing = () => new Error(`Sync folder is missing or not mounted: ${folder}`)
    const marker = await manager.readMarker(folder, pairId)
    if (manager.getMark(pairId)) {
      if (!manager.markMatches(pairId, marker)) throw missing()
      return null
    }
    const synced = manager
      .listEntries()
      .filter((e) => (e.pairId ?? null) === pairId && e.status === 'synced')
    if (synced.length === 0 && !(pairId === null && manager.entriesPending())) {
      return { create: true }
    }
    if (pairId === null) {
      // The root of an earlier version: its marker, the id written into it.
      if (marker === null) throw missing()
      return { create: false }
    }
    if (!(await this.holdsSyncedFiles(folder, pairId, synced))) throw missing()
    return { create: true }
  }

  /**
   * Whether a pair's folder holds what its entries recorded (a file of the recorded size and
   * time, or with no file entries a folder): the folder the pair synced, not an empty or other
   * one. Looks at a bounded number of entries.
   */
  private async holdsSyncedFiles(folder: string, pairId: string, synced: SyncManifestEntry[]) {
    const prefix = `pair:${pairId}:`
    const files = synced.filter((e) => !e.isFolder)
    for (const entry of (files.length > 0 ? files : synced).slice(0, 500)) {
      if (!entry.relativePath.startsWith(prefix)) continue
      const info = await this.transfers.statOrNull(
        joinPath(folder, entry.relativePath.slice(prefix.length)),
      )
      if (!info) continue
      const kept = info.isFile && info.size === entry.localSize && info.mtime === entry.localMtime
      if (entry.isFolder ? info.isDirectory : kept) return true
    }
    return false
  }

  /** After a pass that changed the side's entries, its folder's marker gets a new id. */
  private async renewMarkAfter(changes: number, side: Side) {
    if (this.manifest.entryChanges === changes) return
    await this.manifest.renewMark(side.folder, side.pair?.id ?? null)
  }

  /**
   * Makes the folder, marks it when `mark` says so, and clears the engine's leftover download
   * files in it.
   */
  private async prepareFolder(side: Side, mark: { create: boolean } | null = null) {
    const disk = this.host.disk
    await disk.mkdir(side.folder)
    if (mark) await this.manifest.markFolder(side.folder, side.pair?.id ?? null, mark.create)
    try {
      await disk.remove(joinPath(side.folder, TEMPORARY_FOLDER), true)
    } catch {
      // None there.
    }
  }

  private async buildViews(side: Side): Promise<PassViews> {
    const patterns = this.manifest.getIgnorePatterns()
    const selective = !side.pair && this.manifest.getSyncMode() === 'selective'
    const tree =
      side.pair && side.remoteRootId === null
        ? { items: [], incomplete: [], excludedRootFolderNames: new Set<string>() }
        : await fetchRemoteTree(this.host.remote, {
            startId: side.remoteRootId,
            patterns,
            selectedFolderIds: selective ? this.manifest.getSelectedFolderIds() : null,
            failureText: side.pair
              ? '[SyncEngine] Failed to fetch folder subtree for parent '
              : '[SyncEngine] Failed to fetch folder tree for parent ',
          })
    const unreadable: string[] = []
    // Links the scan passes over are left alone on both sides, as if they were not there on
    // either: a cloud twin is neither downloaded onto one nor taken for deleted locally.
    const skipped: string[] = []
    const scanned = await scanLocalTree(this.host.disk, side.folder, patterns, {
      now: this.host.clock.now,
      unreadable,
      skipped,
    })
    const kept = planLeftAlone({
      remote: tree.items,
      local: scanned,
      links: skipped,
      caseInsensitive: this.host.disk.caseInsensitive,
    })
    for (const { path, side: where, reason } of kept.leftAlone) {
      if (reason === 'unsafe-name') warnUnsafeName(path)
      if (reason === 'case-clash' || reason === 'file-and-folder' || reason === 'duplicate-name') {
        console.warn(`[SyncEngine] Left alone (${reason}, ${where}): ${path}`)
      }
    }
    const pairId = side.pair?.id ?? null
    this.deps.record.leaveAlone(pairId, kept.leftAlone)
    return {
      remote: new Map(kept.remote.map((item) => [item.relPath, item])),
      remoteOrder: kept.remote,
      local: new Map(kept.local.map((item) => [item.relativePath, item])),
      localOrder: kept.local,
      unknownBelow: [...tree.incomplete, ...unreadable],
      leaveAlone: kept.leftAlone.map((item) => item.path),
      localLeftAlone: kept.localLeftAlone,
      excludedRootFolderNames: tree.excludedRootFolderNames,
    }
  }

  /** The side's views and entries as the planners read them. */
  private planFacts(side: Side, views: PassViews): Omit<PlanInput, 'checksums' | 'brake'> {
    const pairId = side.pair?.id ?? null
    const prefix = side.pair ? `pair:${side.pair.id}:` : ''
    const entries = new Map<string, SyncManifestEntry>()
    for (const [key, entry] of Object.entries(this.manifest.getAllEntries())) {
      if ((entry.pairId ?? null) === pairId && key.startsWith(prefix)) {
        entries.set(key.slice(prefix.length), entry)
      }
    }
    return {
      direction: side.direction,
      root: !side.pair,
      selective: !side.pair && this.manifest.getSyncMode() === 'selective',
      remoteRootId: side.remoteRootId,
      local: views.localOrder,
      remote: views.remoteOrder,
      entries,
      unknownBelow: views.unknownBelow,
      leaveAlone: views.leaveAlone,
      localLeftAlone: views.localLeftAlone,
      excludedRootFolderNames: views.excludedRootFolderNames,
    }
  }

  /**
   * Plans the side on its views and runs the plan; answers whether the safety brake stopped it
   * (then nothing ran, and the alert is up).
   */
  private async planAndRun(
    side: Side,
    views: PassViews,
    confirmed?: Set<string>,
  ): Promise<boolean> {
    const facts = this.planFacts(side, views)
    const checksums = new Map<string, string | null>()
    for (const path of wantedChecksums(facts)) {
      checksums.set(path, await this.transfers.checksumOrNull(views.local.get(path)!.absolutePath))
    }
    const plan = planSide({
      ...facts,
      checksums,
      brake: this.manifest.getSafetyBrake(),
      ...(confirmed ? { confirmed } : {}),
      conflictStrategy: this.manifest.getConflictStrategy(),
    })
    if (plan.brake) {
      this.deps.brake(side, plan.brake)
      return true
    }
    const executor = this.deps.executor(side)
    await executor.run(plan)
    // Steps left because a fresh listing failed: the side was not listed in full.
    views.unknownBelow.push(...executor.unlisted)
    return false
  }

  /**
   * Moves first, each planned on the views and applied to them once done: cloud moves become
   * local renames (no transfer, nothing counted as deleted), then local folder moves and renames
   * of the root, then its file renames, become cloud moves and renames, before the brake and the
   * loops. A local move the cloud no longer fits is left, both its paths untouched, to the next
   * pass, and the pass says so.
   */
  private async applyMoves(side: Side, views: PassViews) {
    const executor = this.deps.executor(side)
    const input = () => ({
      ...this.planFacts(side, views),
      caseInsensitive: this.host.disk.caseInsensitive,
    })
    if (side.direction !== 'upload_only') {
      for (const move of await executor.applyCloudMoves(planCloudMoves(input()), views.remote)) {
        if (move.caseOnly) continue
        const here = move.local.relativePath
        views.localOrder = renamedLocal(views.localOrder, side.folder, here, move.to.relPath)
        views.local = new Map(views.localOrder.map((item) => [item.relativePath, item]))
      }
    }
    if (side.pair) return
    for (const plan of [planFolderMoves, planFileRenames]) {
      const { done, left } = await executor.moveCloudItems(plan(input()))
      for (const { move, listed } of done) {
        views.remoteOrder = renamedRemote(views.remoteOrder, move.from.relativePath, move.to).map(
          (item) => (item.relPath === move.to ? { ...item, entry: listed } : item),
        )
        views.remote = new Map(views.remoteOrder.map((item) => [item.relPath, item]))
      }
      for (const { move, reason } of left) {
        // Neither path is touched by this pass: the next one finds the move again.
        views.leaveAlone.push(move.from.relativePath, move.to)
        this.movesLeft.push(
          `${move.from.relativePath} -> ${move.to} left for the next pass: ${reason}`,
        )
      }
    }
  }

  async reconcileFolderPair(pair: FolderPair, confirmed?: Set<string>) {
    if (this.deps.paused()) return
    // Held, doing nothing on either side, until its folder is changed.
    const held = this.deps.overlapHold(pair.localPath, { pairId: pair.id })
    if (held) {
      if (pair.errorMessage !== held) console.warn(`[SyncEngine] Folder pair held: ${held}`)
      this.manifest.updateFolderPair(pair.id, { status: 'error', errorMessage: held })
      this.deps.notify()
      return
    }
    this.manifest.updateFolderPair(pair.id, { status: 'syncing', errorMessage: null })
    this.deps.notify(false)
    const folder = pair.localPath
    this.deps.record.doneIn(sideOf(folder, this.manifest.getFolderPair(pair.id) ?? null), true)
    try {
      const mark = await this.checkMounted(folder, pair.id)
      try {
        const probe: Side = { folder, pair, direction: pair.syncDirection, remoteRootId: null }
        await this.prepareFolder(probe, mark)
      } catch (error) {
        throw new Error(`Local folder inaccessible: ${errorMessage(error, '')}`)
      }
      let remoteRootId = pair.remoteFolderId
      if (remoteRootId === null && pair.remoteFolderName) {
        remoteRootId = await this.findOrCreateRootFolder(pair.remoteFolderName)
        this.manifest.updateFolderPair(pair.id, { remoteFolderId: remoteRootId })
      }
      const current = this.manifest.getFolderPair(pair.id) ?? pair
      const side: Side = {
        folder,
        pair: current,
        direction: current.syncDirection,
        remoteRootId,
      }
      const changes = this.manifest.entryChanges
      const views = await this.buildViews(side)
      if (views.unknownBelow.includes('')) throw new Error('The cloud folder could not be listed')
      await this.applyMoves(side, views)
      const braked = await this.planAndRun(side, views, confirmed)
      await this.renewMarkAfter(changes, side)
      if (braked) {
        // Held until the alert is answered: not running, and not synced either.
        this.manifest.updateFolderPair(pair.id, { status: 'idle' })
        return
      }
      if (views.unknownBelow.length > 0) throw new Error('Incomplete listing')
      this.manifest.updateFolderPair(pair.id, {
        status: 'idle',
        lastSyncedAt: this.host.clock.now(),
        itemCount: views.localOrder.length,
        errorMessage: null,
      })
    } catch (error) {
      if (!this.host.signedIn()) {
        // Ended by a sign-out: not a failure of the pair.
        this.manifest.updateFolderPair(pair.id, { status: 'idle' })
        return
      }
      console.error(`[SyncEngine] Error syncing folder pair ${folder}:`, error)
      this.manifest.updateFolderPair(pair.id, {
        status: 'error',
        errorMessage: errorMessage(error, 'Sync failed'),
      })
    } finally {
      this.deps.notify()
    }
  }

  /**
   * A pair's cloud folder, given as a name or a path of names ("Documents/Archive"; empty
   * segments and blanks around the separators are no names): each found in the folder before it
   * (the drive's top first), the exact spelling first, any spelling only where the disk ignores
   * letter case (as for any folder, see the executor), else made there. Throws with the reason
   * when one could not be listed or made: a folder not known to be missing is never made, so no
   * twin appears.
   */
  private async findOrCreateRootFolder(path: string): Promise<EntryId> {
    const names = path
      .split(/[/\\]/)
      .map((name) => name.trim())
      .filter(Boolean)
    if (names.length === 0) throw new Error(`No cloud folder ${path}`)
    let parent: EntryId | null = null
    for (const name of names) {
      let found: DriveEntry | undefined
      try {
        const listing = await listWholeFolder(this.host.remote, parent)
        const folded = (f: DriveEntry) => String(f.name ?? '').toLowerCase() === name.toLowerCase()
        found =
          listing.folders.find((f) => f.name === name) ??
          (this.host.disk.caseInsensitive ? listing.folders.find(folded) : undefined)
      } catch (error) {
        console.warn(`[SyncEngine] Failed to lookup remote folder by name ${name}:`, error)
        throw new Error(`The cloud folder ${name} could not be listed: ${reasonOf(error)}`)
      }
      if (found?.id !== undefined && found.id !== null) {
        parent = found.id
        continue
      }
      try {
        const made = folderRecordOf(await this.host.remote.createFolder(name, parent), parent)
        if (made.id === undefined || made.id === null) throw new Error('No folder id answered')
        parent = made.id
      } catch (error) {
        console.warn(`[SyncEngine] Failed to create remote folder ${name}:`, error)
        throw new Error(`The cloud folder ${name} could not be made: ${reasonOf(error)}`)
      }
    }
    return parent!
  }
}
