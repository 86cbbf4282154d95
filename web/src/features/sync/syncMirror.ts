// The tray window's view of the main window's engine. Only `main` runs passes; after each
// engine notification it sends a snapshot of its state to `tray` (at most one per throttle
// interval, the last one always sent), and answers the tray's requests: a fresh snapshot, sync
// now, pause and resume. Settings also reach the tray through the shared storage, but the
// snapshot carries them so that one message is enough to draw the tray.
import { emitTo, isDesktop, listen } from '@/platform'
import type { ConflictStrategy, FolderPair, SafetyBrakeSettings, SyncMode } from './engine/manifest'
import type {
  MassDeletionAlert,
  PassResult,
  SyncConflict,
  SyncEngine,
  SyncStats,
  SyncTask,
} from './engine/engine'
import { notSyncedItems } from './notSynced'

export const SYNC_STATE_EVENT = 'sync-state'
export const SYNC_STATE_REQUEST_EVENT = 'sync-state-request'
export const SYNC_COMMAND_EVENT = 'sync-command'

/** What the tray may ask of the main window's engine. */
export type SyncCommand = 'sync-now' | 'pause' | 'resume'

/** The brake alert as mirrored: the first paths only; the dialog lives in the main window. */
export const MIRRORED_ALERT_PATHS = 100
/** The last pass's failures and items left alone as mirrored: the first ones of each only. */
export const MIRRORED_RESULT_ITEMS = 200

export interface SyncSnapshot {
  syncEnabled: boolean
  syncRoot: string | null
  syncMode: SyncMode
  selectedFolderIds: string[]
  folderPairs: FolderPair[]
  conflictStrategy: ConflictStrategy
  ignorePatterns: string[]
  maxConcurrentTransfers: number
  safetyBrake: SafetyBrakeSettings
  wizardCompleted: boolean
  activeTasks: SyncTask[]
  conflicts: SyncConflict[]
  stats: SyncStats
  massDeletionAlert: MassDeletionAlert | null
  /** When the last pass ended well (milliseconds); null before the first. */
  lastFullSyncAt: number | null
  /** Why the last pass failed; null once a pass ended well. */
  lastPassError?: string | null
  /** The last pass's record, its lists cut to their first items (the sides without lists). */
  lastPassResult?: PassResult | null
  /** How many items the last pass did not sync (`notSyncedItems` of the whole record). */
  notSyncedCount?: number
}

/** The record as the tray gets it: the first items of each list, the sides' counts only. */
export function mirroredResult(result: PassResult): PassResult {
  return {
    ...result,
    sides: result.sides.map((side) => ({ ...side, failed: [], leftAlone: [] })),
    failed: result.failed.slice(0, MIRRORED_RESULT_ITEMS),
    leftAlone: result.leftAlone
      .filter((item) => item.reason !== 'link')
      .slice(0, MIRRORED_RESULT_ITEMS),
  }
}

export function snapshotOf(engine: SyncEngine): SyncSnapshot {
  const alert = engine.getMassDeletionAlert()
  const result = engine.getLastPassResult()
  return {
    syncEnabled: engine.getSyncEnabled(),
    syncRoot: engine.getSyncRoot(),
    syncMode: engine.getSyncMode(),
    selectedFolderIds: engine.getSelectedFolderIds().map(String),
    folderPairs: engine.getFolderPairs(),
    conflictStrategy: engine.getConflictStrategy(),
    ignorePatterns: engine.getIgnorePatterns(),
    maxConcurrentTransfers: engine.getMaxConcurrentTransfers(),
    safetyBrake: engine.getSafetyBrake(),
    wizardCompleted: engine.getWizardCompleted(),
    activeTasks: engine.getActiveTasks(),
    conflicts: engine.getConflicts(),
    stats: engine.getStats(),
    massDeletionAlert: alert
      ? { ...alert, deletedPaths: alert.deletedPaths.slice(0, MIRRORED_ALERT_PATHS) }
      : null,
    lastFullSyncAt: engine.getManifestManager().getManifest().lastFullSyncAt ?? null,
    lastPassError: engine.lastPassError,
    lastPassResult: mirroredResult(result),
    notSyncedCount: notSyncedItems(result).length,
  }
}

const isCommand = (value: unknown): value is SyncCommand =>
  value === 'sync-now' || value === 'pause' || value === 'resume'

/**
 * Main window: sends snapshots to the tray after engine notifications, throttled to one per
 * `intervalMs` (the first at once, the latest state always last), and runs the tray's commands.
 * `canSync` gates sync-now as the menu's sync-now is gated. Answers a stop.
 */
export function publishSyncState(
  engine: SyncEngine,
  { intervalMs = 250, canSync = () => true }: { intervalMs?: number; canSync?: () => boolean } = {},
): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null
  let pending = false
  let stopped = false

  const send = () => {
    // Without the desktop shell there is no tray window to tell.
    if (stopped || !isDesktop()) return
    emitTo('tray', SYNC_STATE_EVENT, snapshotOf(engine)).catch((error) =>
      console.error('[SyncMirror] Failed to send the sync state:', error),
    )
  }
  const schedule = () => {
    if (timer) {
      pending = true
      return
    }
    send()
    const tick = () => {
      if (pending && !stopped) {
        pending = false
        send()
        timer = setTimeout(tick, intervalMs)
      } else {
        timer = null
      }
    }
    timer = setTimeout(tick, intervalMs)
  }

  const stops = [
    engine.subscribe(schedule),
    listen(SYNC_STATE_REQUEST_EVENT, send),
    listen<{ command?: unknown }>(SYNC_COMMAND_EVENT, ({ payload }) => {
      const command = payload?.command
      if (!isCommand(command)) return
      const run =
        command === 'pause'
          ? engine.pause()
          : command === 'resume'
            ? engine.resume()
            : canSync()
              ? engine.triggerReconcile()
              : Promise.resolve()
      Promise.resolve(run).catch((error) =>
        console.error(`[SyncMirror] The tray's ${command} failed:`, error),
      )
    }),
  ]
  return () => {
    stopped = true
    if (timer) clearTimeout(timer)
    for (const stop of stops) stop()
  }
}

/**
 * Tray window: hands every snapshot from the main window to `onSnapshot` and asks for one at
 * once, so a tray opened after the last notification is not left empty. Answers a stop.
 */
export function mirrorSyncState(onSnapshot: (snapshot: SyncSnapshot) => void): () => void {
  const stop = listen<SyncSnapshot>(SYNC_STATE_EVENT, ({ payload }) => {
    if (payload && typeof payload === 'object') onSnapshot(payload)
  })
  emitTo('main', SYNC_STATE_REQUEST_EVENT).catch((error) =>
    console.error('[SyncMirror] Failed to ask for the sync state:', error),
  )
  return stop
}

/** Tray window: asks the main window's engine to sync now, pause or resume. */
export async function askMainWindow(command: SyncCommand): Promise<void> {
  await emitTo('main', SYNC_COMMAND_EVENT, { command })
}
