// The two-way sync engine: the facade the store, the tray and the settings use (settings, timers,
// readers, events), the lock and the pass's order over the sync root and the folder pairs, and
// the mass-deletion safety brake with its answers. One side's pass is sidePass.ts (planned by
// plan.ts, run by execute.ts), the transfers are transfers.ts, the conflicts conflicts.ts and the
// last pass's record passResult.ts: the engine wires them to its host, its entries and each
// other. It reaches disk, service and clock only through its host. One engine-wide lock
// serialises passes, pair passes, conflict answers and brake answers.
import { formatBytes } from '@vantory/utils'
import type { EntryId } from '@vantory/types'
import { Conflicts, type ConflictChoice, type SyncConflict } from './conflicts'
import { SideExecutor, sideKey, sideOf, type ExecutorContext, type Side } from './execute'
import type { SyncHost } from './host'
import {
  SyncManifestManager,
  type ConflictStrategy,
  type FolderPair,
  type SafetyBrakeSettings,
  type SyncMode,
} from './manifest'
import {
  FolderOverlapError,
  findOverlap,
  holdText,
  type FolderOverlap,
  type OverlapSelf,
} from './overlap'
import { errorMessage, PassRecord, type PassResult, type SideLeftAlone } from './passResult'
import type { BrakeTrip } from './plan'
import { SidePass } from './sidePass'
import { Transfers, type SyncTask } from './transfers'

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
  /** What the last pass of each side did, failed and left alone. */
  private readonly record = new PassRecord()
  private readonly transfers: Transfers
  private readonly conflictBook: Conflicts
  private readonly sides: SidePass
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
      maxConcurrent: () => this.getMaxConcurrentTransfers(),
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
    this.sides = new SidePass({
      host,
      manifest: this.manifestManager,
      record: this.record,
      transfers: this.transfers,
      paused: () => this.isPaused,
      notify: (persist) => this.notify(persist),
      executor: (side) => new SideExecutor(this.executorContext, side),
      overlapHold: (folder, self) => this.overlapHold(folder, self),
      brake: (side, trip) => this.tripBrake(side, trip),
    })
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
        this.sides.movesLeft = []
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
          if (root && !rootHeld) failures.push(...(await this.sides.reconcileSyncRoot(root)))
          for (const pair of pairs) {
            if (this.stopped) break
            const current = this.getFolderPair(pair.id)
            if (current?.enabled) await this.sides.reconcileFolderPair(current)
          }
          if (rootHeld) throw new Error(rootHeld)
          if (failures.length > 0) {
            throw new Error(`Incomplete listing of ${failures.map((f) => f || '/').join(', ')}`)
          }
          if (this.sides.movesLeft.length > 0) throw new Error(this.sides.movesLeft.join('; '))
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
        if (pair) await this.sides.reconcileFolderPair(pair)
      }),
    )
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
      download: (e, path, side, expect, address, folders) =>
        this.transfers.download(e, path, side, expect, address, folders),
      upload: (local, parent, side, behavior) =>
        this.transfers.upload(local, parent, side, behavior),
      keepBoth: (e, local, path, side) => this.conflictBook.keepBoth(e, local, path, side),
      compare: (e, local, path, side) => this.transfers.compare(e, local, path, side),
      sameAsSynced: (local, entry) => this.transfers.sameAsSynced(local, entry),
      count: (side, done) => this.record.count(side, done),
      failed: (side, step, path, error) => this.record.failedIn(side, step, path, error),
    }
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

  // --- the brake and its answers

  /** The brake stopped a side: its alert is up, and sync is paused until it is answered. */
  private tripBrake(side: Side, { direction, paths, totalBefore }: BrakeTrip) {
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
      pairId: side.pair?.id ?? null,
    }
    this.isPaused = true
    this.notify()
  }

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
              await this.sides.reconcileFolderPair(pair, confirmed)
            }
          } else if (this.getSyncRoot() === alert.targetRoot) {
            await this.sides.reconcileSyncRoot(alert.targetRoot, confirmed)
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
