// What other features use of the session besides its store and its views: the hooks through
// which the services that arrive later (realtime, analytics, sync, the sign-out steps of other
// stores) hand themselves to the session.
export {
  registerAnalytics,
  registerRealtime,
  registerSignOutStep,
  registerSync,
  type AnalyticsHook,
  type RealtimeHook,
  type SignOutStep,
  type SyncHook,
} from './integrations'
