// Hooks for the services that the session and the root view drive but that arrive later: the
// realtime channel, product analytics, the sync engine and the sign-out clean-ups of the drive,
// transfer and sync stores. Until a module registers itself, each hook does nothing.
//
// Each window runs its own copy of the front end, so these are per-window registrations.
import type { BroadcastConfig, User } from '@vantory/types'

export interface RealtimeHook {
  connect(user: User, broadcast: BroadcastConfig | null | undefined): void
  disconnect(): void
}

export interface AnalyticsHook {
  init(apiKey: string, host: string | null | undefined): void
  /** Identifies the signed-in person; null forgets them. */
  identify(user: User | null): void
}

export interface SyncHook {
  /** Sync is enabled, the wizard is completed and a sync root is set. */
  isReady(): boolean
  startPeriodicSync(intervalMs: number): void
  triggerReconcile(): Promise<void>
}

/** The sign-out steps that belong to other stores, run in this order by `logout`. */
export const SIGN_OUT_STEPS = ['cancelTransfers', 'stopPeriodicSync', 'resetDrive'] as const
export type SignOutStep = (typeof SIGN_OUT_STEPS)[number]

const idleRealtime: RealtimeHook = { connect() {}, disconnect() {} }
const idleAnalytics: AnalyticsHook = { init() {}, identify() {} }
const idleSync: SyncHook = {
  isReady: () => false,
  startPeriodicSync() {},
  triggerReconcile: async () => {},
}

let realtimeHook = idleRealtime
let analyticsHook = idleAnalytics
let syncHook = idleSync
const signOutSteps = new Map<SignOutStep, () => unknown>()
signOutSteps.set('resetDrive', async () =>
  (await import('@/features/drive/driveStore')).useDriveStore().reset(),
)

/** Each registration returns a function that takes it back. */
function register<T>(get: () => T, set: (hook: T) => void, hook: T, idle: T): () => void {
  set(hook)
  return () => void (get() === hook && set(idle))
}

export const registerRealtime = (hook: RealtimeHook) =>
  register(
    () => realtimeHook,
    (h) => (realtimeHook = h),
    hook,
    idleRealtime,
  )
export const registerAnalytics = (hook: AnalyticsHook) =>
  register(
    () => analyticsHook,
    (h) => (analyticsHook = h),
    hook,
    idleAnalytics,
  )
export const registerSync = (hook: SyncHook) =>
  register(
    () => syncHook,
    (h) => (syncHook = h),
    hook,
    idleSync,
  )

export function registerSignOutStep(step: SignOutStep, run: () => unknown): () => void {
  signOutSteps.set(step, run)
  return () => void (signOutSteps.get(step) === run && signOutSteps.delete(step))
}

// Read through these at each use, so a hook registered after a store was created still counts.
export const realtime: RealtimeHook = {
  connect: (user, broadcast) => realtimeHook.connect(user, broadcast),
  disconnect: () => realtimeHook.disconnect(),
}
export const analytics: AnalyticsHook = {
  init: (apiKey, host) => analyticsHook.init(apiKey, host),
  identify: (user) => analyticsHook.identify(user),
}
export const sync: SyncHook = {
  isReady: () => syncHook.isReady(),
  startPeriodicSync: (intervalMs) => syncHook.startPeriodicSync(intervalMs),
  triggerReconcile: () => syncHook.triggerReconcile(),
}

/**
 * Runs the registered sign-out steps in their fixed order, without waiting for any of them; a
 * failing step does not stop the rest.
 */
export function runSignOutSteps(): void {
  for (const step of SIGN_OUT_STEPS) {
    const failed = (error: unknown) =>
      console.warn(`[Integrations] The sign-out step ${step} failed; the sign-out goes on:`, error)
    try {
      void Promise.resolve(signOutSteps.get(step)?.()).catch(failed)
    } catch (error) {
      failed(error)
    }
  }
}
