// The views' door to two-way sync. In the main window it wraps the window's one engine
// (mainEngine.ts): the engine's settings and live state become reactive values, refreshed at once
// after the store's own actions and at most once per animation frame on engine notifications, so
// a pass over many files does not redraw the page per file. The tray window has no engine: its
// values come from the main window's snapshots (syncMirror.ts) and, for the settings, from the
// stored manifest through the storage event; its sync-now, pause and resume ask the main window,
// and what only the engine can do (settings, conflicts, the brake) is done in the main window.
import { defineStore } from 'pinia'
import { computed, getCurrentScope, markRaw, onScopeDispose, ref, shallowRef } from 'vue'
import { sameKnownId } from '@vantory/capabilities'
import type { EntryId } from '@vantory/types'
import { safeStorage } from '@/api'
import { translate } from '@/locales/i18n'
import { dialog, fs, path as knownPaths } from '@/platform'
import { SYNC_MANIFEST_KEY } from '@/shared/persisted'
import type {
  ConflictChoice,
  MassDeletionAlert,
  PassResult,
  SyncConflict,
  SyncEngine,
  SyncStats,
  SyncTask,
} from './engine/engine'
import {
  defaultSafetyBrake,
  parseManifest,
  type ConflictStrategy,
  type FolderPair,
  type SafetyBrakeSettings,
  type SyncDirection,
  type SyncManifest,
  type SyncMode,
} from './engine/manifest'
import { FolderOverlapError, findOverlap, overlapText, type OverlapSelf } from './engine/overlap'
import { frameThrottle } from './frameThrottle'
import { mainSyncEngine } from './mainEngine'
import { reasonOf } from './engine/passResult'
import { notSyncedItems } from './notSynced'
import { askMainWindow, mirrorSyncState, type SyncCommand, type SyncSnapshot } from './syncMirror'

export const DEFAULT_PAIR_FOLDER_NAME = 'Remote Folder'

export interface NewFolderPair {
  localPath: string
  remoteFolderId?: EntryId | null
  remoteFolderName?: string | null
  syncDirection?: SyncDirection | null
  enabled?: boolean | null
}

/** Text, background and border classes of one tone. */
export interface StatusColor {
  text: string
  bg: string
  border: string
}

const TONES = {
  slate: { text: 'text-slate-400', bg: 'bg-slate-500/10', border: 'border-slate-500/20' },
  amber: { text: 'text-amber-400', bg: 'bg-amber-500/10', border: 'border-amber-500/20' },
  rose: { text: 'text-rose-400', bg: 'bg-rose-500/10', border: 'border-rose-500/20' },
  sky: { text: 'text-sky-400', bg: 'bg-sky-500/10', border: 'border-sky-500/20' },
  emerald: { text: 'text-emerald-400', bg: 'bg-emerald-500/10', border: 'border-emerald-500/20' },
} satisfies Record<string, StatusColor>

export const idleStats = (): SyncStats => ({
  totalSyncedFiles: 0,
  totalSyncedFolders: 0,
  totalSyncedBytes: 0,
  activeUploads: 0,
  activeDownloads: 0,
  pendingCount: 0,
  conflictCount: 0,
  errorCount: 0,
  isPaused: false,
  isSyncing: false,
  currentSpeed: '0 B/s',
  isSafetyBrakeActive: false,
})

const randomBase36 = (length: number) => {
  let text = ''
  while (text.length < length) text += Math.random().toString(36).slice(2)
  return text.slice(0, length)
}

export const useSyncStore = defineStore('sync', () => {
  const own = mainSyncEngine()
  const engine: SyncEngine | null = own ? markRaw(own) : null
  /** This window's values follow the main window's engine from afar (the tray window). */
  const isMirror = engine === null

  const syncEnabled = ref(true)
  const syncRoot = ref<string | null>(null)
  const syncMode = ref<SyncMode>('all')
  const selectedFolderIds = shallowRef<EntryId[]>([])
  const folderPairs = shallowRef<FolderPair[]>([])
  const conflictStrategy = ref<ConflictStrategy>('keep_both')
  const ignorePatterns = shallowRef<string[]>([])
  const maxConcurrentTransfers = ref(3)
  const safetyBrake = shallowRef<SafetyBrakeSettings>(defaultSafetyBrake())
  const wizardCompleted = ref(false)
  const activeTasks = shallowRef<SyncTask[]>([])
  const conflicts = shallowRef<SyncConflict[]>([])
  const stats = shallowRef<SyncStats>(idleStats())
  const massDeletionAlert = shallowRef<MassDeletionAlert | null>(null)
  /** When the last pass ended well; null before the first. */
  const lastFullSyncAt = ref<number | null>(null)
  /** Why the last pass failed; null once a pass ended well. */
  const lastPassError = ref<string | null>(null)
  /** What the last pass did, what failed in it and what it left alone, per side. */
  const lastPassResult = shallowRef<PassResult | null>(null)
  /** The tray's count of items not synced, from the main window (its lists are cut short). */
  const mirroredNotSynced = ref<number | null>(null)
  /** The sync folder was synced with another account: the wizard asks what to do. */
  const accountMismatch = shallowRef<{ root: string | null; accountId: string } | null>(null)
  /** The stored sync settings could not be read: the wizard asks for the sync folder again. */
  const settingsUnreadable = shallowRef<{ root: string | null } | null>(null)
  const isWizardOpen = ref(false)
  /** Why the sync folder last asked for was refused (it overlaps a pair's); null once one is set. */
  const syncRootError = ref<string | null>(null)
  /** Why the last action that failed did not do its work; null once cleared. */
  const error = ref<string | null>(null)
  const clearError = () => void (error.value = null)

  /** Records a failed `action`: its reason in `error`, logged once; gives the failed result. */
  function fail(action: string, cause: unknown): false {
    error.value = reasonOf(cause)
    console.error(`[SyncStore] ${action} failed:`, cause)
    return false
  }

  const isSyncing = computed(() => stats.value.isSyncing)
  const isPaused = computed(() => stats.value.isPaused)
  const hasConflicts = computed(() => conflicts.value.length > 0)
  const hasMassDeletionAlert = computed(() => massDeletionAlert.value !== null)
  /** The last pass failed and no pass runs now: shown until a pass ends well. */
  const hasFailed = computed(() => lastPassError.value !== null && !isSyncing.value)
  /** What the last pass did not sync: its failed transfers, then what it left alone (no links). */
  const notSynced = computed(() => notSyncedItems(lastPassResult.value))
  const notSyncedCount = computed(() => mirroredNotSynced.value ?? notSynced.value.length)
  /** The last pass left items undone and no pass runs now: shown until a pass has none. */
  const hasNotSynced = computed(() => notSyncedCount.value > 0 && !isSyncing.value)
  const hasFailedItems = computed(() => (lastPassResult.value?.failed.length ?? 0) > 0)

  const statusLabel = computed(() => {
    if (!syncEnabled.value) return translate('sync.status.disabled')
    if (hasMassDeletionAlert.value) return translate('sync.status.safety_pause')
    if (isPaused.value) return translate('tray.status.paused')
    if (hasConflicts.value) {
      return translate('sync.status.conflicts', { count: conflicts.value.length })
    }
    if (isSyncing.value) {
      return translate('sync.status.syncing', { count: stats.value.pendingCount })
    }
    if (hasFailed.value) return translate('sync.status.failed')
    if (hasNotSynced.value) {
      return translate('sync.status.not_synced', { count: notSyncedCount.value })
    }
    return translate('sync.status.up_to_date')
  })

  const statusColor = computed<StatusColor>(() => {
    if (!syncEnabled.value) return TONES.slate
    if (hasMassDeletionAlert.value || isPaused.value) return TONES.amber
    if (hasConflicts.value) return TONES.rose
    if (isSyncing.value) return TONES.sky
    if (hasFailed.value) return TONES.rose
    if (hasNotSynced.value) return hasFailedItems.value ? TONES.rose : TONES.amber
    return TONES.emerald
  })

  function takeSettings(from: {
    syncEnabled: boolean
    syncRoot: string | null
    syncMode: SyncMode
    selectedFolderIds: EntryId[]
    folderPairs: FolderPair[]
    conflictStrategy: ConflictStrategy
    ignorePatterns: string[]
    maxConcurrentTransfers: number
    safetyBrake: SafetyBrakeSettings
    wizardCompleted: boolean
    lastFullSyncAt: number | null
  }) {
    syncEnabled.value = from.syncEnabled
    syncRoot.value = from.syncRoot
    syncMode.value = from.syncMode
    selectedFolderIds.value = [...from.selectedFolderIds]
    folderPairs.value = from.folderPairs.map((p) => ({ ...p }))
    conflictStrategy.value = from.conflictStrategy
    ignorePatterns.value = [...from.ignorePatterns]
    maxConcurrentTransfers.value = from.maxConcurrentTransfers
    safetyBrake.value = { ...from.safetyBrake }
    wizardCompleted.value = from.wizardCompleted
    lastFullSyncAt.value = from.lastFullSyncAt
  }

  /** The refresh step: every mirrored value from the engine. */
  function refreshNow() {
    if (!engine) return
    throttle.cancel()
    const alert = engine.getMassDeletionAlert()
    takeSettings({
      syncEnabled: engine.getSyncEnabled(),
      syncRoot: engine.getSyncRoot(),
      syncMode: engine.getSyncMode(),
      selectedFolderIds: engine.getSelectedFolderIds(),
      folderPairs: engine.getFolderPairs(),
      conflictStrategy: engine.getConflictStrategy(),
      ignorePatterns: engine.getIgnorePatterns(),
      maxConcurrentTransfers: engine.getMaxConcurrentTransfers(),
      safetyBrake: engine.getSafetyBrake(),
      wizardCompleted: engine.getWizardCompleted(),
      lastFullSyncAt: engine.getManifestManager().getManifest().lastFullSyncAt ?? null,
    })
    activeTasks.value = engine.getActiveTasks().map((t) => ({ ...t }))
    conflicts.value = engine.getConflicts().map((c) => ({ ...c }))
    stats.value = engine.getStats()
    massDeletionAlert.value = alert ? { ...alert, deletedPaths: [...alert.deletedPaths] } : null
    lastPassError.value = engine.lastPassError
    lastPassResult.value = engine.getLastPassResult()
    const mismatch = engine.accountMismatch
    // Asked once per hold: the wizard opens when the hold begins.
    if (mismatch && !accountMismatch.value) isWizardOpen.value = true
    accountMismatch.value = mismatch ? { ...mismatch } : null
    const unreadable = engine.settingsUnreadable
    if (unreadable && !settingsUnreadable.value) isWizardOpen.value = true
    settingsUnreadable.value = unreadable ? { ...unreadable } : null
  }
  const throttle = frameThrottle(refreshNow)

  function takeSnapshot(snapshot: SyncSnapshot) {
    takeSettings({
      ...snapshot,
      lastFullSyncAt: snapshot.lastFullSyncAt ?? lastFullSyncAt.value,
    })
    activeTasks.value = Array.isArray(snapshot.activeTasks) ? snapshot.activeTasks : []
    conflicts.value = Array.isArray(snapshot.conflicts) ? snapshot.conflicts : []
    stats.value = { ...idleStats(), ...snapshot.stats }
    massDeletionAlert.value = snapshot.massDeletionAlert ?? null
    lastPassError.value = typeof snapshot.lastPassError === 'string' ? snapshot.lastPassError : null
    const result = snapshot.lastPassResult
    lastPassResult.value =
      result && Array.isArray(result.failed) && Array.isArray(result.leftAlone) ? result : null
    mirroredNotSynced.value =
      typeof snapshot.notSyncedCount === 'number' ? snapshot.notSyncedCount : null
  }

  /** The tray's settings from the stored manifest, which the main window writes. */
  function takeStoredManifest(manifest: SyncManifest) {
    takeSettings({
      syncEnabled: manifest.syncEnabled !== false,
      syncRoot: manifest.syncRootPath ?? null,
      syncMode: manifest.syncMode ?? 'all',
      selectedFolderIds: manifest.selectedFolderIds ?? [],
      folderPairs: manifest.folderPairs,
      conflictStrategy: manifest.conflictStrategy ?? 'keep_both',
      ignorePatterns: manifest.ignorePatterns,
      maxConcurrentTransfers: Number(manifest.maxConcurrentTransfers) || 3,
      safetyBrake: manifest.safetyBrake ?? defaultSafetyBrake(),
      wizardCompleted: manifest.wizardCompleted === true,
      lastFullSyncAt: manifest.lastFullSyncAt ?? null,
    })
  }

  const stops: (() => void)[] = []
  if (engine) {
    stops.push(engine.subscribe(() => throttle.schedule()))
    refreshNow()
  } else {
    let storedText: string | null = null
    const readStored = frameThrottle(() => {
      const manifest = parseManifest(storedText)
      if (manifest) takeStoredManifest(manifest)
    })
    const onStorage = (event: StorageEvent) => {
      if (event.key !== SYNC_MANIFEST_KEY) return
      storedText = event.newValue
      readStored.schedule()
    }
    const stored = parseManifest(safeStorage.getItem(SYNC_MANIFEST_KEY))
    if (stored) takeStoredManifest(stored)
    if (typeof window !== 'undefined') {
      window.addEventListener('storage', onStorage)
      stops.push(() => window.removeEventListener('storage', onStorage))
    }
    stops.push(() => readStored.cancel())
    try {
      stops.push(mirrorSyncState(takeSnapshot))
    } catch (error) {
      console.warn('[SyncStore] The main window sync state is not mirrored:', error)
    }
  }
  stops.push(() => throttle.cancel())
  if (getCurrentScope()) onScopeDispose(() => stops.forEach((stop) => stop()))

  /**
   * Runs an engine action in the main window and gives its answer; undefined when it failed (see
   * `fail`) or in the tray window, where it is not this window's.
   */
  function inMain<T>(action: string, run: (engine: SyncEngine) => T): T | undefined {
    if (!engine) {
      console.warn(`[SyncStore] ${action} is done in the main window; this window mirrors it.`)
      return undefined
    }
    try {
      return run(engine)
    } catch (cause) {
      fail(action, cause)
      return undefined
    } finally {
      refreshNow()
    }
  }
  /** Runs an engine action that answers nothing; whether it ran. */
  function done(action: string, run: (engine: SyncEngine) => void): boolean {
    return inMain(action, (own) => (run(own), true)) === true
  }
  async function inMainAsync(
    action: string,
    run: (engine: SyncEngine) => Promise<unknown>,
  ): Promise<boolean> {
    if (!engine) {
      console.warn(`[SyncStore] ${action} is done in the main window; this window mirrors it.`)
      return false
    }
    try {
      await run(engine)
      return true
    } catch (cause) {
      return fail(action, cause)
    } finally {
      refreshNow()
    }
  }
  /** Asks the main window to run `command` (from the tray window); whether it was asked. */
  async function ask(command: SyncCommand): Promise<boolean> {
    try {
      await askMainWindow(command)
      return true
    } catch (cause) {
      return fail(`Asking the main window to ${command}`, cause)
    }
  }

  // --- the sync folder

  async function getDefaultSyncRootPath(): Promise<string | null> {
    const candidates: [() => Promise<string>, string][] = [
      [knownPaths.homeDir, 'Vantory'],
      [knownPaths.documentDir, 'Vantory'],
      [knownPaths.downloadDir, 'Vantory-Sync'],
    ]
    let failure: unknown = null
    for (const [folder, name] of candidates) {
      try {
        const base = (await folder()).replace(/\/+$/, '')
        if (base) return `${base}/${name}`
      } catch (error) {
        failure ??= error
      }
    }
    fail('Finding the home, documents or downloads folder for the sync folder', failure)
    return null
  }

  /** The root as the engine holds it now: the reactive copy may still lag a frame behind. */
  const rootNow = () => (engine ? engine.getSyncRoot() : syncRoot.value)
  /** Counts the roots asked for, so a default looked up meanwhile never replaces one. */
  let rootRequests = 0

  /**
   * Fills in the default sync folder when none is set; never replaces one chosen meanwhile.
   * Whether it set one (false also when there was none to set).
   */
  async function initDefaultSyncRoot(force = false): Promise<boolean> {
    if (rootNow() || !(syncEnabled.value || force)) return false
    const asked = rootRequests
    const folder = await getDefaultSyncRootPath()
    if (!folder) return false
    return applySyncRoot(folder, () => asked === rootRequests && !rootNow())
  }

  /**
   * Creates the folder, then changes the root with the engine held: a running pass is stopped
   * (its transfers aborted) and awaited, and no pass starts until the manifest is bound to the
   * new folder, so nothing recorded for the old folder is ever applied to the new one. False
   * when it was not changed; a folder that overlaps a pair's is refused (`syncRootError`).
   */
  async function setSyncRoot(path: string | null): Promise<boolean> {
    rootRequests++
    return applySyncRoot(path ? path : null, () => true)
  }

  /** Sets the root if `still()` holds once the folder exists and the engine is held. */
  async function applySyncRoot(next: string | null, still: () => boolean): Promise<boolean> {
    const refused = next ? folderOverlapText(next, 'root') : null
    if (refused) {
      console.warn('[SyncStore] The sync folder was refused:', refused)
      syncRootError.value = refused
      error.value = refused
      return false
    }
    if (next) {
      try {
        await fs.mkdir(next, { recursive: true })
      } catch (error) {
        // The root is set all the same; the pass creates it again or reports it missing.
        console.warn('[SyncStore] Could not create the sync folder:', error)
      }
    }
    let set = false
    await inMainAsync('Changing the sync folder', async (own) => {
      if (!still()) return
      const wasPaused = own.isPaused
      if (!wasPaused) own.pause()
      try {
        await own.setSyncRoot(next, still)
        set = own.getSyncRoot() === next
      } catch (cause) {
        if (cause instanceof FolderOverlapError) syncRootError.value = cause.message
        throw cause
      } finally {
        // Unpaused without a pass: the caller decides when the new folder syncs.
        if (!wasPaused && own.isPaused && !own.getMassDeletionAlert()) own.unpause()
      }
    })
    if (set) syncRootError.value = null
    return set
  }

  const clearSyncRootError = () => void (syncRootError.value = null)

  /**
   * Why `folder` may not be the root or pair `self` (null: a new pair), with `root` as the sync
   * folder: the text naming the folder it overlaps; null when it overlaps none.
   */
  function folderOverlapText(
    folder: string,
    self: OverlapSelf,
    root: string | null = syncRoot.value,
  ): string | null {
    const setup = { root, pairs: folderPairs.value }
    const overlap = findOverlap(folder, self, setup, engine?.caseInsensitive ?? false)
    return overlap ? overlapText(overlap) : null
  }

  const clearSyncRoot = () => setSyncRoot(null)

  async function pickFolder(title: string, defaultPath: string | null | undefined) {
    const picked = await dialog.open({
      directory: true,
      multiple: false,
      title,
      defaultPath: defaultPath || undefined,
    })
    return typeof picked === 'string' && picked ? picked : null
  }

  /** Asks for the sync folder and sets it; whether one was chosen and set. */
  async function browseSyncRoot(): Promise<boolean> {
    let picked: string | null
    try {
      picked = await pickFolder(
        translate('settings.sync_tab.select_sync_folder_title'),
        syncRoot.value,
      )
    } catch (cause) {
      error.value = reasonOf(cause)
      console.error('[SyncStore] Error browsing sync path:', cause)
      return false
    }
    return picked ? setSyncRoot(picked) : false
  }

  /** The folder chosen; null when none was (or the dialog failed: `error` says why). */
  async function browseFolder(startPath?: string | null): Promise<string | null> {
    try {
      return await pickFolder(translate('settings.sync_tab.select_folder_title'), startPath)
    } catch (cause) {
      error.value = reasonOf(cause)
      console.error('[SyncStore] Error browsing folder:', cause)
      return null
    }
  }

  // --- settings

  // Each answers whether the setting was taken.
  const setSyncEnabled = (on: boolean) => done('Switching sync', (e) => e.setSyncEnabled(on))
  const setSyncMode = (mode: SyncMode) => done('Setting the mode', (e) => e.setSyncMode(mode))
  const setSelectedFolderIds = (ids: EntryId[]) =>
    done('Selecting folders', (e) => e.setSelectedFolderIds(ids))
  const setConflictStrategy = (strategy: ConflictStrategy) =>
    done('Setting the conflict strategy', (e) => e.setConflictStrategy(strategy))
  const setIgnorePatterns = (patterns: string[]) =>
    done('Setting the ignore patterns', (e) => e.setIgnorePatterns(patterns))
  const setMaxConcurrentTransfers = (n: number) =>
    done('Setting the transfer limit', (e) => e.setMaxConcurrentTransfers(n))
  const setSafetyBrake = (settings: SafetyBrakeSettings) =>
    done('Setting the safety brake', (e) => e.setSafetyBrake(settings))

  const isFolderSelected = (id: EntryId | null | undefined) =>
    selectedFolderIds.value.some((selected) => sameKnownId(selected, id))

  function toggleSelectedFolderId(id: EntryId): boolean {
    const next = isFolderSelected(id)
      ? selectedFolderIds.value.filter((selected) => !sameKnownId(selected, id))
      : [...selectedFolderIds.value, id]
    return setSelectedFolderIds(next)
  }

  // --- folder pairs

  /** Runs a pair change the engine refuses for a folder that overlaps another; false if it did. */
  function unlessOverlapping(action: string, run: () => void): boolean {
    try {
      run()
      return true
    } catch (cause) {
      if (!(cause instanceof FolderOverlapError)) throw cause
      console.warn(`[SyncStore] ${action} was refused:`, cause.message)
      error.value = cause.message
      return false
    }
  }

  /** The pair added; null when its folder overlaps the root or another pair's, or it failed. */
  function addFolderPair(input: NewFolderPair): FolderPair | null {
    const pair: FolderPair = {
      id: `pair-${Date.now()}-${randomBase36(5)}`,
      localPath: input.localPath,
      remoteFolderId: input.remoteFolderId ?? null,
      remoteFolderName: input.remoteFolderName ? input.remoteFolderName : DEFAULT_PAIR_FOLDER_NAME,
      syncDirection: input.syncDirection ?? 'two_way',
      enabled: input.enabled ?? true,
      lastSyncedAt: null,
      status: 'idle',
      itemCount: 0,
      errorMessage: null,
    }
    const added = inMain('Adding a folder pair', (e) =>
      unlessOverlapping('Adding a folder pair', () => e.addFolderPair(pair)),
    )
    return added === true ? pair : null
  }

  /**
   * A pair whose local or cloud folder changes loses its entries (the manifest sees to it).
   * False when a local folder given overlaps the root or another pair's, or it failed.
   */
  const updateFolderPair = (id: string, changes: Partial<FolderPair>) =>
    inMain('Changing a folder pair', (e) =>
      unlessOverlapping('Changing a folder pair', () => e.updateFolderPair(id, changes)),
    ) === true
  const removeFolderPair = (id: string) =>
    done('Removing a folder pair', (e) => e.removeFolderPair(id))

  function toggleFolderPair(id: string): boolean {
    const pair = folderPairs.value.find((p) => p.id === id)
    return pair ? updateFolderPair(id, { enabled: !pair.enabled }) : false
  }

  const syncPairNow = (id: string) =>
    inMainAsync('Syncing a folder pair', (e) => e.syncFolderPair(id))

  // --- the wizard

  const openSetupWizard = () => void (isWizardOpen.value = true)
  const closeSetupWizard = () => void (isWizardOpen.value = false)

  /** Closes the wizard as completed and starts the first pass; whether it was recorded. */
  function completeSetupWizard(): boolean {
    const recorded = done('Completing the setup', (e) => e.setWizardCompleted(true))
    isWizardOpen.value = false
    if (engine && syncEnabled.value) void inMainAsync('The first pass', (e) => e.triggerReconcile())
    return recorded
  }

  // --- passes, pause, conflicts and the brake

  // Each answers whether it was done (in the tray window: whether the main window was asked).

  async function triggerSyncNow(): Promise<boolean> {
    if (!engine) return ask('sync-now')
    return inMainAsync('Sync now', (e) => e.triggerReconcile())
  }

  async function pauseSync(): Promise<boolean> {
    if (!engine) return ask('pause')
    return done('Pausing', (e) => e.pause())
  }

  async function resumeSync(): Promise<boolean> {
    if (!engine) return ask('resume')
    return inMainAsync('Resuming', async (e) => {
      const pass = e.resume()
      refreshNow()
      await pass
    })
  }

  const togglePauseResume = () => (stats.value.isPaused ? resumeSync() : pauseSync())

  const resolveConflict = (id: string, choice: ConflictChoice) =>
    inMainAsync('Resolving a conflict', (e) => e.resolveConflict(id, choice))

  const confirmMassDeletion = (alertId: string) =>
    inMainAsync('Deleting on the cloud', (e) => e.confirmMassDeletion(alertId))
  const cancelMassDeletion = (alertId: string) =>
    inMainAsync('Keeping the cloud files', (e) => e.cancelMassDeletion(alertId))

  /** Realtime drive events start a pass in the main window only. */
  function handleRealtimeEvent(event: { type?: unknown; event?: unknown }) {
    engine?.handleRemoteEvent(event)
  }

  return {
    engine,
    isMirror,
    syncEnabled,
    syncRoot,
    syncMode,
    selectedFolderIds,
    folderPairs,
    conflictStrategy,
    ignorePatterns,
    maxConcurrentTransfers,
    safetyBrake,
    wizardCompleted,
    activeTasks,
    conflicts,
    stats,
    massDeletionAlert,
    lastFullSyncAt,
    lastPassError,
    hasFailed,
    lastPassResult,
    notSynced,
    notSyncedCount,
    hasNotSynced,
    hasFailedItems,
    accountMismatch,
    settingsUnreadable,
    isWizardOpen,
    syncRootError,
    error,
    clearError,
    isSyncing,
    isPaused,
    hasConflicts,
    hasMassDeletionAlert,
    statusLabel,
    statusColor,
    refreshNow,
    getDefaultSyncRootPath,
    initDefaultSyncRoot,
    clearSyncRoot,
    clearSyncRootError,
    folderOverlapText,
    browseSyncRoot,
    browseFolder,
    setSyncEnabled,
    setSyncRoot,
    setSyncMode,
    setSelectedFolderIds,
    setConflictStrategy,
    setIgnorePatterns,
    setMaxConcurrentTransfers,
    setSafetyBrake,
    toggleSelectedFolderId,
    isFolderSelected,
    addFolderPair,
    updateFolderPair,
    removeFolderPair,
    toggleFolderPair,
    syncPairNow,
    openSetupWizard,
    closeSetupWizard,
    completeSetupWizard,
    confirmMassDeletion,
    cancelMassDeletion,
    triggerSyncNow,
    pauseSync,
    resumeSync,
    togglePauseResume,
    resolveConflict,
    handleRealtimeEvent,
  }
})
