// The main window's sync engine: the one engine of the process that runs passes and writes the
// manifest. The tray window makes none: it mirrors this engine's state and asks this window to
// sync, pause or resume (`syncMirror.ts`).
// It answers the root view's sync hook (the periodic pass, the pass when the network comes
// back), sync-now from the menus, and sign-out.
import { offerProbe } from '@/app/automation'
import { currentWindowLabel, listen } from '@/platform'
import { useMaintenanceStore } from '@/features/maintenance/maintenanceStore'
import { registerSignOutStep, registerSync } from '@/features/session'
import { useAuthStore } from '@/features/session/authStore'
import { createAppHost } from './engine/appHost'
import { SyncEngine } from './engine/engine'
import { publishSyncState } from './syncMirror'

let engine: SyncEngine | null = null

/** The main window's engine; null in the tray window and before `startMainWindowSync`. */
export const mainSyncEngine = () => engine

/** Creates the engine in the main window and hands it to the root view; answers a stop. */
export function startMainWindowSync(): (() => void) | null {
  // The desktop tests reach each window's sync store, and the main window's engine.
  offerProbe('__vantorySyncStore', async () => (await import('./syncStore')).useSyncStore())
  if (engine || currentWindowLabel() !== 'main') return null
  const own = new SyncEngine(
    createAppHost({
      isUnderMaintenance: () => useMaintenanceStore().isUnderMaintenance,
      accountId: () => {
        const id = useAuthStore().user?.id
        return id === undefined || id === null ? null : String(id)
      },
      signedIn: () => useAuthStore().isAuthenticated,
    }),
  )
  engine = own
  const probe = offerProbe('__vantorySyncEngine', own)
  const ready = () => own.getSyncEnabled() && own.getWizardCompleted() && !!own.getSyncRoot()
  const stops = [
    registerSync({
      isReady: ready,
      startPeriodicSync: (intervalMs) => own.startPeriodicSync(intervalMs),
      triggerReconcile: () => own.triggerReconcile(),
    }),
    registerSignOutStep('stopPeriodicSync', () => own.stopPeriodicSync()),
    publishSyncState(own, { canSync: ready }),
  ]
  try {
    stops.push(
      listen('menu-sync-now', () => {
        if (ready()) void own.triggerReconcile()
      }),
    )
  } catch {
    // Without the bridge there is no menu: the other triggers still run.
  }
  return () => {
    for (const stop of stops) stop()
    own.destroy()
    if (engine === own) engine = null
    probe()
  }
}
