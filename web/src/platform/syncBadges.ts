// The sync badge and sync-folder registration commands. Best effort: outside the desktop shell
// they do nothing, and a failure is logged at debug level and otherwise ignored. The native side
// runs registrations and unregistrations in the order they are sent.
import { invoke, isDesktop } from './bridge'

export type SyncBadgeStatus = 'syncing' | 'synced' | 'conflict'

function call(command: string, args: Record<string, unknown>, failure: string) {
  if (!isDesktop()) return
  invoke(command, args).catch((error: unknown) => console.debug(failure, args, error))
}

/** Marks a file's sync state where a file manager can see it. */
export const setFileSyncBadge = (path: string, status: SyncBadgeStatus) =>
  call('set_file_sync_badge', { path, status }, '[SyncBadges] Could not set badge:')

/** Removes a file's badge. */
export const clearFileSyncBadge = (path: string) =>
  call('set_file_sync_badge', { path, status: 'none' }, '[SyncBadges] Could not set badge:')

/** The file's badge as stored, or "none" (also outside the shell and on any failure). */
export async function getFileSyncBadge(path: string): Promise<string> {
  if (!isDesktop()) return 'none'
  try {
    const status = await invoke<unknown>('get_file_sync_badge', { path })
    return typeof status === 'string' && status ? status : 'none'
  } catch (error) {
    console.debug('[SyncBadges] Could not read badge:', { path }, error)
    return 'none'
  }
}

export const registerOsSyncRoot = (path: string) =>
  call('register_os_sync_root', { path }, '[SyncBadges] Could not register OS sync root:')

export const unregisterOsSyncRoot = (path: string) =>
  call('unregister_os_sync_root', { path }, '[SyncBadges] Could not unregister OS sync root:')
