// The two-way sync engine: passes over the sync root and the folder pairs, conflicts and the
// mass-deletion safety brake. A side's pass builds its views, has them planned (plan.ts) and the
// plan run (execute.ts); a confirmed brake runs the side again with the listed paths allowed. The
// engine keeps the transfers, the kept-both copies and the answers to conflicts. It
// reaches disk, service and clock only through its host. One engine-wide lock serialises passes,
// pair passes, conflict answers and brake answers.
import { formatBytes } from '@vantory/utils'
import type { DriveEntry, EntryId } from '@vantory/types'
import type { SyncHost } from './host'
import {
  SyncManifestManager,
  type ConflictStrategy,
  type FolderPair,
  type SafetyBrakeSettings,
  type SyncManifestEntry,
  type SyncMode,
} from './manifest'
import { SideExecutor, sideKey, sideOf, type ExecutorContext, type Side } from './execute'
import {
  FolderOverlapError,
  findOverlap,
  holdText,
  type FolderOverlap,
  type OverlapSelf,
} from './overlap'
import { joinPath } from './paths'
import {
  planCloudMoves,
  planFileRenames,
  planFolderMoves,
  planLeftAlone,
  planSide,
  renamedLocal,
  renamedRemote,
  wantedChecksums,
  type PlanInput,
} from './plan'
import {
  fetchRemoteTree,
  folderRecordOf,
  listWholeFolder,
  warnUnsafeName,
  type RemoteTreeItem,
} from './remote'
import {
  errorMessage,
  PassRecord,
  reasonOf,
  type PassResult,
  type SideLeftAlone,
} from './passResult'
import { Conflicts, type ConflictChoice, type SyncConflict } from './conflicts'
import { scanLocalTree, type LocalScanEntry } from './scan'
import { TEMPORARY_FOLDER, Transfers, type SyncTask } from './transfers'

export type { ConflictChoice, SyncConflict } from './conflicts'
export type { SyncTask } from './transfers'
export {
  noCounts,
  type PassCounts,
  type PassFailure,
  type PassResult,
  type SidePassResult,
  type SideLeftAlone,
} from './passResult'

export interface MassDeletionAlert {
  id: string
  count: number
  totalBefore: number
  deletedPaths: string[]
  targetRoot: string
  detectedAt: number
  /** Where the deletions would happen: in the cloud (vanished locally) or on the disk. */
  direction: 'cloud' | 'local'
  pairId: string | null
}

export interface SyncStats {
  totalSyncedFiles: number
  totalSyncedFolders: number
  totalSyncedBytes: number
  activeUploads: number
  activeDownloads: number
  pendingCount: number
  conflictCount: number
  errorCount: number
  isPaused: boolean
  isSyncing: boolean
  currentSpeed: string
  isSafetyBrakeActive: boolean
}

const SETTINGS_UNREADABLE =
  'Sync is held: the sync settings could not be read. Choose the sync folder again.'

/** One serialising lock: each task starts when the one before has ended. */
class AsyncLock {
  private tail: Promise<unknown> = Promise.resolve()
  run<T>(task: () => Promise<T>): Promise<T> {
    const result = this.tail.then(task, task)
    this.tail = result.catch(() => undefined)
    return result
  }
}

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

export class SyncEngine {
  readonly manifestManager: SyncManifestManager
  /** Runs counted as passes, running or waiting for the lock (`asPass`). */
  private passes = 0
  isPaused = false
  readonly activeTasks: Map<string, SyncTask>
  readonly activeControllers: Map<string, AbortController>
  readonly conflicts: Map<string, SyncConflict>
  activeMassDeletionAlert: MassDeletionAlert | null = null
  /** Why the last pass failed; null after a pass that ended well. */
  lastPassError: string | null = null
  /** The root's moves and renames the last pass left for the next one, each with why. */
  private movesLeft: string[] = []
  /** What the last pass of each side did, failed and left alone. */
  private readonly record = new PassRecord()
  private readonly transfers: Transfers
  private readonly conflictBook: Conflicts
  /**
   * The entries (root and pairs) were synced by another account than the one signed in: no
   * pass runs until the user chooses a root again (the same folder, to sync it with this
   * account, or another one).
   */
  accountMismatch: { root: string | null; accountId: string } | null = null
  private syncTimer: unknown = null
  private localDebounceTimer: unknown = null
  private listeners: (() => void)[] = []
  private readonly lock = new AsyncLock()
  private destroyed = false
  private adoptedMirror = false

  constructor(private readonly host: SyncHost) {
    this.manifestManager = new SyncManifestManager(host)
    this.transfers = new Transfers({
      host,
      manifest: this.manifestManager,
      record: this.record,
      stopped: () => this.stopped,
      notify: (persist) => this.notify(persist),
      changed: () => this.changed(),
    })
    this.activeTasks = this.transfers.tasks
    this.activeControllers = this.transfers.controllers
    this.conflictBook = new Conflicts({
      host,
      manifest: this.manifestManager,
      transfers: this.transfers,
      stopped: () => this.stopped,
      notify: (persist) => this.notify(persist),
      executor: (side) => new SideExecutor(this.executorContext, side),
    })
    this.conflicts = this.conflictBook.list
    const root = this.manifestManager.getSyncRoot()
    if (root) host.badges.registerOsSyncRoot(root)
    void this.manifestManager.ready.then(() => {
      if (this.destroyed) return
      const recovered = this.manifestManager.getSyncRoot()
      if (recovered && recovered !== root) host.badges.registerOsSyncRoot(recovered)
      if (this.manifestManager.unreadable) this.lastPassError = SETTINGS_UNREADABLE
      this.notify(false)
    })
  }

  /**
   * The stored settings could not be read from either copy: nothing syncs until the user
   * chooses the root again (the sync store opens the setup wizard on this); `root` is the one
   * the cut copies name, null when they name none.
   */
  get settingsUnreadable(): { root: string | null } | null {
    return this.manifestManager.unreadable
  }

  // --- listeners and readers

  subscribe(listener: () => void): () => void {
    this.listeners.push(listener)
    return () => {
      this.listeners = this.listeners.filter((l) => l !== listener)
    }
  }

  notify(persist = true) {
    if (persist) this.manifestManager.save()
    for (const listener of [...this.listeners]) {
      try {
        listener()
      } catch (error) {
        console.error('[SyncEngine] Error in listener callback:', error)
      }
    }
  }

  /** After a transfer's entry changed: saved with the next save (see `saveSoon`). */
  private changed() {
    this.manifestManager.saveSoon()
    this.notify(false)
  }

  getManifestManager = () => this.manifestManager
  getActiveTasks = () => [...this.activeTasks.values()]
  getConflicts = () => [...this.conflicts.values()]
  getMassDeletionAlert = () => this.activeMassDeletionAlert
  /** What the last pass left alone on the root (`pairId` null) and on each pair, and why. */
  getLeftAlone = (): readonly SideLeftAlone[] => this.record.leftAlone()

  /** The last pass's record, per side (the root first) and summed. */
  getLastPassResult(): PassResult {
    return this.record.result(this.lastPassError)
  }

  getStats(): SyncStats {
    const entries = this.manifestManager.listEntries()
    const synced = entries.filter((e) => e.status === 'synced')
    const syncing = this.getActiveTasks().filter((t) => t.status === 'syncing')
    const speed = syncing.reduce((sum, t) => sum + t.speedBytesPerSec, 0)
    return {
      totalSyncedFiles: synced.filter((e) => !e.isFolder).length,
      totalSyncedFolders: synced.filter((e) => e.isFolder).length,
      totalSyncedBytes: synced.filter((e) => !e.isFolder).reduce((s, e) => s + e.localSize, 0),
      activeUploads: syncing.filter((t) => t.direction === 'upload').length,
      activeDownloads: syncing.filter((t) => t.direction === 'download').length,
      pendingCount: syncing.length,
      conflictCount: this.conflicts.size,
      errorCount: entries.filter((e) => e.status === 'error').length,
      isPaused: this.isPaused,
      isSyncing: this.isReconciling || syncing.length > 0,
      currentSpeed: speed > 0 ? `${formatBytes(speed)}/s` : '0 B/s',
      isSafetyBrakeActive: this.activeMassDeletionAlert !== null,
    }
  }

  // --- settings

  getSyncRoot = () => this.manifestManager.getSyncRoot()

  /**
   * Sets the root; with `when`, only if it still holds once the engine is held. A new root waits
   * for a running pass and starts with no entries, unless its own mirror brings entries of this
   * account.
   */
  async setSyncRoot(path: string | null, when: () => boolean = () => true) {
    await this.lock.run(async () => {
      if (!when()) return
      if (path) this.refuseOverlap(path, 'root')
      const old = this.getSyncRoot()
      if (old && old !== path) this.host.badges.unregisterOsSyncRoot(old)
      // A root chosen now is synced with the account signed in now: entries of another account
      // go first, so neither they nor that account's mirror are taken over.
      this.bindAccount()
      await this.manifestManager.setSyncRoot(path)
      if (this.lastPassError === SETTINGS_UNREADABLE) this.lastPassError = null
      if (path) this.host.badges.registerOsSyncRoot(path)
    })
    this.notify()
  }
  getSyncMode = () => this.manifestManager.getSyncMode()
  setSyncMode(mode: SyncMode) {
    this.manifestManager.setSyncMode(mode)
    this.notify()
  }
  getSyncEnabled = () => this.manifestManager.getSyncEnabled()
  setSyncEnabled(on: boolean) {
    this.manifestManager.setSyncEnabled(on)
    if (on) {
      this.startPeriodicSync()
      void this.triggerReconcile()
    } else this.stopPeriodicSync()
    this.notify()
  }
  getWizardCompleted = () => this.manifestManager.getWizardCompleted()
  setWizardCompleted(done: boolean) {
    this.manifestManager.setWizardCompleted(done)
    this.notify()
  }
  getMaxConcurrentTransfers = () => this.manifestManager.getMaxConcurrentTransfers()
  setMaxConcurrentTransfers(n: number) {
    this.manifestManager.setMaxConcurrentTransfers(n)
    this.notify()
  }
  getSafetyBrake = () => this.manifestManager.getSafetyBrake()
  setSafetyBrake(settings: SafetyBrakeSettings) {
    this.manifestManager.setSafetyBrake(settings)
    this.notify()
  }
  getSelectedFolderIds = () => this.manifestManager.getSelectedFolderIds()
  setSelectedFolderIds(ids: EntryId[]) {
    this.manifestManager.setSelectedFolderIds(ids)
    this.notify()
  }
  getFolderPairs = () => this.manifestManager.getFolderPairs()
  /** Throws a `FolderOverlapError` for a new or moved pair whose folder overlaps another. */
  setFolderPairs(pairs: FolderPair[]) {
    for (const pair of pairs) {
      if (this.getFolderPair(pair.id)?.localPath === pair.localPath) continue
      const setup = { root: this.getSyncRoot(), pairs }
      const overlap = findOverlap(pair.localPath, { pairId: pair.id }, setup, this.caseInsensitive)
      if (overlap) throw new FolderOverlapError(overlap)
    }
    this.manifestManager.setFolderPairs(pairs)
    this.notify()
  }
  /** Throws a `FolderOverlapError` when the pair's folder overlaps the root or another pair. */
  addFolderPair(pair: FolderPair) {
    this.refuseOverlap(pair.localPath, { pairId: pair.id })
    this.manifestManager.addFolderPair(pair)
    this.notify()
  }
  /** Throws a `FolderOverlapError` when a local folder given overlaps the root or another pair. */
  updateFolderPair(id: string, changes: Partial<FolderPair>) {
    if (changes.localPath !== undefined) this.refuseOverlap(changes.localPath, { pairId: id })
    this.manifestManager.updateFolderPair(id, changes)
    this.notify()
  }
  removeFolderPair(id: string) {
    this.manifestManager.removeFolderPair(id)
    this.notify()
  }
  getFolderPair = (id: string) => this.manifestManager.getFolderPair(id)
  /** Whether the disk takes names that differ only in letter case for one. */
  get caseInsensitive() {
    return this.host.disk.caseInsensitive
  }

  /**
   * The folder of the setup (the root, `root` when given, and every pair) that `folder` would
   * overlap as the root or as pair `self` (null: a new pair); null when none.
   */
  folderOverlap(
    folder: string,
    self: OverlapSelf,
    root: string | null = this.getSyncRoot(),
  ): FolderOverlap | null {
    const setup = { root, pairs: this.getFolderPairs() }
    return findOverlap(folder, self, setup, this.caseInsensitive)
  }

  private refuseOverlap(folder: string, self: OverlapSelf) {
    const overlap = this.folderOverlap(folder, self)
    if (overlap) throw new FolderOverlapError(overlap)
  }

  /**
   * Why a side does not run: its folder overlaps the root's or an enabled pair's, which a
   * manifest stored before folders were checked may hold. Null: it runs.
   */
  private overlapHold(folder: string, self: OverlapSelf): string | null {
    const setup = {
      root: this.getSyncRoot(),
      pairs: this.getFolderPairs().filter((p) => p.enabled),
    }
    return holdText(folder, self, setup, this.caseInsensitive)
  }

  getConflictStrategy = () => this.manifestManager.getConflictStrategy()
  setConflictStrategy(strategy: ConflictStrategy) {
    this.manifestManager.setConflictStrategy(strategy)
    this.notify()
  }
  getIgnorePatterns = () => this.manifestManager.getIgnorePatterns()
  setIgnorePatterns(patterns: string[]) {
    this.manifestManager.setIgnorePatterns(patterns)
    this.notify()
  }

  // --- timers and control

  startPeriodicSync(interval = 30_000) {
    this.stopPeriodicSync()
    if (!this.getSyncEnabled()) return
    this.syncTimer = this.host.clock.setInterval(() => {
      if (!this.isPaused && !this.isReconciling && this.getSyncEnabled()) {
        void this.triggerReconcile()
      }
    }, interval)
  }

  stopPeriodicSync() {
    if (this.syncTimer !== null) this.host.clock.clearInterval(this.syncTimer)
    this.syncTimer = null
  }

  triggerLocalDebouncedSync(delay: number) {
    if (!this.getSyncEnabled()) return
    if (this.localDebounceTimer !== null) this.host.clock.clearTimeout(this.localDebounceTimer)
    this.localDebounceTimer = this.host.clock.setTimeout(() => {
      this.localDebounceTimer = null
      if (!this.isPaused && !this.isReconciling && this.getSyncEnabled()) {
        void this.triggerReconcile()
      }
    }, delay)
  }

  handleRemoteEvent(event: { type?: unknown; event?: unknown }) {
    if (this.isPaused) return
    const kind = String(event?.type ?? event?.event ?? '')
    if (kind.includes('DriveEntry') || kind.includes('file.') || kind.includes('folder.')) {
      this.triggerLocalDebouncedSync(800)
    }
  }

  pause() {
    this.isPaused = true
    this.transfers.abort('Sync paused')
    this.notify()
  }

  async resume() {
    this.isPaused = false
    this.notify()
    await this.triggerReconcile()
  }

  /** Lifts a pause without starting a pass: the caller decides when the next one runs. */
  unpause() {
    this.isPaused = false
    this.notify(false)
  }

  destroy() {
    this.destroyed = true
    this.stopPeriodicSync()
    if (this.localDebounceTimer !== null) this.host.clock.clearTimeout(this.localDebounceTimer)
    this.localDebounceTimer = null
    this.transfers.abort('Sync destroyed')
    this.activeTasks.clear()
    this.listeners = []
  }

  /** Paused, destroyed, or signed out: a running pass stops at its next step. */
  private get stopped() {
    return this.isPaused || this.destroyed || !this.host.signedIn()
  }

  // --- the pass

  async triggerReconcile(): Promise<void> {
    // The stored settings first: a copy that could not be read may come back from the mirror.
    await this.manifestManager.ready
    if (!this.getSyncEnabled() || this.isPaused || this.isReconciling) return
    if (!this.getSyncRoot() && !this.getFolderPairs().some((p) => p.enabled)) return
    // Signed out: no pass, and none failed; the sign-in starts the next.
    if (!this.host.signedIn()) return
    try {
      if (this.host.isUnderMaintenance()) {
        console.log('[SyncEngine] Skipping reconcile: site is down for maintenance.')
        return
      }
    } catch {
      // The maintenance state could not be read: the pass goes on.
    }
    await this.asPass(() =>
      this.lock.run(async () => {
        // Read under the lock: a root or pair change that held it is in place by now.
        if (!this.getSyncEnabled() || this.isPaused || !this.host.signedIn()) return
        const root = this.getSyncRoot()
        const pairs = this.getFolderPairs().filter((p) => p.enabled)
        this.record.clear()
        this.movesLeft = []
        try {
          if (this.holdForOtherAccount(root)) return
          this.bindAccount()
          if (!this.adoptedMirror) {
            this.adoptedMirror = true
            await this.manifestManager.adoptNewerMirror()
          }
          const failures: string[] = []
          // A root that overlaps a pair's folder is held as a whole; the other pairs still run.
          const rootHeld = root ? this.overlapHold(root, 'root') : null
          if (root && !rootHeld) failures.push(...(await this.reconcileSyncRoot(root)))
          for (const pair of pairs) {
            if (this.stopped) break
            const current = this.getFolderPair(pair.id)
            if (current?.enabled) await this.reconcileFolderPair(current)
          }
          if (rootHeld) throw new Error(rootHeld)
          if (failures.length > 0) {
            throw new Error(`Incomplete listing of ${failures.map((f) => f || '/').join(', ')}`)
          }
          if (this.movesLeft.length > 0) throw new Error(this.movesLeft.join('; '))
          this.manifestManager.markFullSync(this.host.clock.now())
          this.lastPassError = null
        } catch (error) {
          // A pass that a sign-out ended failed nothing: the next one runs once signed in.
          if (!this.host.signedIn()) {
            console.log('[SyncEngine] Signed out during the pass; it ended there.')
            return
          }
          console.error('[SyncEngine] Reconcile error:', error)
          this.lastPassError = errorMessage(error, 'Sync failed')
        }
      }),
    )
  }

  /** Whether a pass runs or waits for the lock: the status says syncing meanwhile. */
  get isReconciling() {
    return this.passes > 0
  }

  /** Runs `work` as a pass: counted in `isReconciling` from now until it ends. */
  private async asPass<T>(work: () => Promise<T>): Promise<T> {
    this.passes++
    this.notify(false)
    try {
      return await work()
    } finally {
      this.passes--
      this.notify()
    }
  }

  /**
   * Whether the entries belong to another account than the one signed in: then nothing runs
   * and the user is asked (the sync store opens the setup wizard on this).
   */
  private holdForOtherAccount(root: string | null): boolean {
    const account = this.host.accountId()
    const owner = this.manifestManager.getManifest().accountId ?? null
    const synced = this.manifestManager.listEntries().length > 0
    if (!account || !owner || owner === account || !synced) {
      this.accountMismatch = null
      return false
    }
    if (!this.accountMismatch) {
      console.warn('[SyncEngine] The sync folder was synced with another account; sync is held.')
    }
    this.accountMismatch = { root, accountId: owner }
    this.lastPassError = 'This sync folder was synced with another account'
    return true
  }

  /** Binds the entries to the account signed in; another account's entries and pair folders go. */
  private bindAccount() {
    const account = this.host.accountId()
    const owner = this.manifestManager.getManifest().accountId ?? null
    if (account && owner && owner !== account) {
      // Cloud folder ids of another drive mean nothing here: each pair finds its folder again.
      this.manifestManager.setFolderPairs(
        this.getFolderPairs().map((p) => ({ ...p, remoteFolderId: null })),
      )
    }
    this.manifestManager.bindAccount(account)
    this.accountMismatch = null
  }

  /** Runs the pass of one pair now (held back only by pause), after what runs before it. */
  async syncFolderPair(pairId: string) {
    await this.lock.run(() =>
      this.asPass(async () => {
        await this.manifestManager.ready
        if (!this.host.signedIn() || this.holdForOtherAccount(this.getSyncRoot())) return
        this.bindAccount()
        const pair = this.getFolderPair(pairId)
        if (pair) await this.reconcileFolderPair(pair)
      }),
    )
  }

  /**
   * The root pass. A root that is not the folder synced (see `checkMounted`) is taken for
   * unmounted: the pass stops before anything is made or removed. Answers the paths whose
   * cloud listing failed (the pass then counts as failed).
   */
  private async reconcileSyncRoot(root: string, confirmed?: Set<string>): Promise<string[]> {
    const held = this.overlapHold(root, 'root')
    if (held) throw new Error(held)
    const side: Side = { folder: root, pair: null, direction: 'two_way', remoteRootId: null }
    this.record.doneIn(side, true)
    await this.prepareFolder(side, await this.checkMounted(root, null))
    const changes = this.manifestManager.entryChanges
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
    const manager = this.manifestManager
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
    if (this.manifestManager.entryChanges === changes) return
    await this.manifestManager.renewMark(side.folder, side.pair?.id ?? null)
  }

  /**
   * Makes the folder, marks it when `mark` says so, and clears the engine's leftover download
   * files in it.
   */
  private async prepareFolder(side: Side, mark: { create: boolean } | null = null) {
    const disk = this.host.disk
    await disk.mkdir(side.folder)
    if (mark) await this.manifestManager.markFolder(side.folder, side.pair?.id ?? null, mark.create)
    try {
      await disk.remove(joinPath(side.folder, TEMPORARY_FOLDER), true)
    } catch {
      // None there.
    }
  }

  private async buildViews(side: Side): Promise<PassViews> {
    const patterns = this.getIgnorePatterns()
    const selective = !side.pair && this.getSyncMode() === 'selective'
    const tree =
      side.pair && side.remoteRootId === null
        ? { items: [], incomplete: [], excludedRootFolderNames: new Set<string>() }
        : await fetchRemoteTree(this.host.remote, {
            startId: side.remoteRootId,
            patterns,
            selectedFolderIds: selective ? this.getSelectedFolderIds() : null,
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
    this.record.leaveAlone(pairId, kept.leftAlone)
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
    for (const [key, entry] of Object.entries(this.manifestManager.getAllEntries())) {
      if ((entry.pairId ?? null) === pairId && key.startsWith(prefix)) {
        entries.set(key.slice(prefix.length), entry)
      }
    }
    return {
      direction: side.direction,
      root: !side.pair,
      selective: !side.pair && this.getSyncMode() === 'selective',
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
    const pairId = side.pair?.id ?? null
    const facts = this.planFacts(side, views)
    const checksums = new Map<string, string | null>()
    for (const path of wantedChecksums(facts)) {
      checksums.set(path, await this.transfers.checksumOrNull(views.local.get(path)!.absolutePath))
    }
    const plan = planSide({
      ...facts,
      checksums,
      brake: this.getSafetyBrake(),
      ...(confirmed ? { confirmed } : {}),
      conflictStrategy: this.getConflictStrategy(),
    })
    if (plan.brake) {
      const { direction, paths, totalBefore } = plan.brake
      console.warn(
        side.pair
          ? `[SyncEngine] Mass-deletion safety brake tripped on folder pair ${side.pair.id}:`
          : '[SyncEngine] Mass-deletion safety brake tripped on root folder:',
        paths.length,
      )
      this.activeMassDeletionAlert = {
        id: `safety-alert-${this.host.randomId()}`,
        count: paths.length,
        totalBefore,
        deletedPaths: paths,
        targetRoot: side.folder,
        detectedAt: this.host.clock.now(),
        direction,
        pairId,
      }
      this.isPaused = true
      this.notify()
      return true
    }
    const executor = new SideExecutor(this.executorContext, side)
    await executor.run(plan)
    // Steps left because a fresh listing failed: the side was not listed in full.
    views.unknownBelow.push(...executor.unlisted)
    return false
  }

  private get executorContext(): ExecutorContext {
    return {
      host: this.host,
      manifest: this.manifestManager,
      stopped: () => this.stopped,
      maxConcurrent: () => this.getMaxConcurrentTransfers(),
      keyOf: (side, path) => sideKey(side, path),
      recordSynced: (side, path, e, local, sha256) =>
        this.transfers.recordSynced(side, path, e, local, sha256),
      download: (e, path, side, expect) => this.transfers.download(e, path, side, expect),
      upload: (local, parent, side, behavior) =>
        this.transfers.upload(local, parent, side, behavior),
      keepBoth: (e, local, path, side) => this.conflictBook.keepBoth(e, local, path, side),
      compare: (e, local, path, side) => this.transfers.compare(e, local, path, side),
      sameAsSynced: (local, entry) => this.transfers.sameAsSynced(local, entry),
      count: (side, done) => this.record.count(side, done),
    }
  }

  /**
   * Moves first, each planned on the views and applied to them once done: cloud moves become
   * local renames (no transfer, nothing counted as deleted), then local folder moves and renames
   * of the root, then its file renames, become cloud moves and renames, before the brake and the
   * loops. A local move the cloud no longer fits is left, both its paths untouched, to the next
   * pass, and the pass says so.
   */
  private async applyMoves(side: Side, views: PassViews) {
    const executor = new SideExecutor(this.executorContext, side)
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

  // --- pairs

  private async reconcileFolderPair(pair: FolderPair, confirmed?: Set<string>) {
    if (this.isPaused) return
    // Held, doing nothing on either side, until its folder is changed.
    const held = this.overlapHold(pair.localPath, { pairId: pair.id })
    if (held) {
      if (pair.errorMessage !== held) console.warn(`[SyncEngine] Folder pair held: ${held}`)
      this.manifestManager.updateFolderPair(pair.id, { status: 'error', errorMessage: held })
      this.notify()
      return
    }
    this.manifestManager.updateFolderPair(pair.id, { status: 'syncing', errorMessage: null })
    this.notify(false)
    const folder = pair.localPath
    this.record.doneIn(this.sideFor(folder, pair.id), true)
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
        this.manifestManager.updateFolderPair(pair.id, { remoteFolderId: remoteRootId })
      }
      const current = this.getFolderPair(pair.id) ?? pair
      const side: Side = {
        folder,
        pair: current,
        direction: current.syncDirection,
        remoteRootId,
      }
      const changes = this.manifestManager.entryChanges
      const views = await this.buildViews(side)
      if (views.unknownBelow.includes('')) throw new Error('The cloud folder could not be listed')
      await this.applyMoves(side, views)
      const braked = await this.planAndRun(side, views, confirmed)
      await this.renewMarkAfter(changes, side)
      if (braked) {
        // Held until the alert is answered: not running, and not synced either.
        this.manifestManager.updateFolderPair(pair.id, { status: 'idle' })
        return
      }
      if (views.unknownBelow.length > 0) throw new Error('Incomplete listing')
      this.manifestManager.updateFolderPair(pair.id, {
        status: 'idle',
        lastSyncedAt: this.host.clock.now(),
        itemCount: views.localOrder.length,
        errorMessage: null,
      })
    } catch (error) {
      if (!this.host.signedIn()) {
        // Ended by a sign-out: not a failure of the pair.
        this.manifestManager.updateFolderPair(pair.id, { status: 'idle' })
        return
      }
      console.error(`[SyncEngine] Error syncing folder pair ${folder}:`, error)
      this.manifestManager.updateFolderPair(pair.id, {
        status: 'error',
        errorMessage: errorMessage(error, 'Sync failed'),
      })
    } finally {
      this.notify()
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

  // --- conflicts

  /** The conflicted copy's name: base + " (Conflicted Copy <UTC date> <local H-M>)" + extension. */
  conflictCopyName(name: string, now: number, attempt = 1): string {
    return this.conflictBook.copyName(name, now, attempt)
  }

  async resolveConflict(conflictId: string, choice: ConflictChoice | string) {
    await this.lock.run(async () => {
      if (await this.conflictBook.resolve(conflictId, choice)) this.notify()
    })
  }

  private sideFor(folder: string, pairId: string | null): Side {
    return sideOf(folder, pairId ? (this.getFolderPair(pairId) ?? null) : null)
  }

  // --- the brake's answers

  /**
   * Runs the alert's side now with the listed deletions allowed, as any pass runs them: planned
   * on a fresh scan and listing, and each checked again just before it runs. A file changed or
   * back since the alert, and what appeared since, stays and is synced as usual; a local folder
   * goes only once empty, a cloud folder only once all it holds went.
   */
  async confirmMassDeletion(alertId: string) {
    const done = await this.lock.run(async () => {
      const alert = this.activeMassDeletionAlert
      if (!alert || alert.id !== alertId) return false
      this.activeMassDeletionAlert = null
      this.isPaused = false
      const confirmed = new Set(alert.deletedPaths)
      // The answer's run is a pass, and the status says so.
      await this.asPass(async () => {
        try {
          if (alert.pairId) {
            const pair = this.getFolderPair(alert.pairId)
            if (pair && pair.localPath === alert.targetRoot) {
              await this.reconcileFolderPair(pair, confirmed)
            }
          } else if (this.getSyncRoot() === alert.targetRoot) {
            await this.reconcileSyncRoot(alert.targetRoot, confirmed)
          }
        } catch (error) {
          // The next pass says why, and asks again if the deletions still stand.
          console.error('[SyncEngine] Reconcile error:', error)
        }
      })
      return true
    })
    if (done) await this.triggerReconcile()
  }

  async cancelMassDeletion(alertId: string) {
    const done = await this.lock.run(async () => {
      const alert = this.activeMassDeletionAlert
      if (!alert || alert.id !== alertId) return false
      this.activeMassDeletionAlert = null
      const side = this.sideFor(alert.targetRoot, alert.pairId)
      for (const path of alert.deletedPaths) this.manifestManager.removeEntry(sideKey(side, path))
      this.isPaused = false
      this.notify()
      return true
    })
    if (done) await this.triggerReconcile()
  }
}
