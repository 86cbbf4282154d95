// The sync badge and sync-folder registration commands. Best effort: outside the desktop shell
// they do nothing, and a failure is logged at debug level and otherwise ignored.
import { invoke, isDesktop } from './bridge'

export type SyncBadgeStatus = 'syncing' | 'synced' | 'conflict'

function call(command: string, args: Record<string, unknown>, failure: string) {
  if (!isDesktop()) return
  invoke(command, args).catch((error: unknown) => console.debug(failure, args, error))
}

export const setFileSyncBadge = (path: string, status: SyncBadgeStatus) =>
  call('set_file_sync_badge', { path, status }, '[SyncBadges] Could not set badge:')

export const registerOsSyncRoot = (path: string) =>
  call('register_os_sync_root', { path }, '[SyncBadges] Could not register OS sync root:')

export const unregisterOsSyncRoot = (path: string) =>
  call('unregister_os_sync_root', { path }, '[SyncBadges] Could not unregister OS sync root:')
