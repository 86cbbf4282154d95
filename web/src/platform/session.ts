// The application commands around the signed-in state: the native flag that the tray icon reads,
// the two windows, and the app-group credentials (a no-op outside macOS). Each rejects with the
// command's error text.
import { invoke, isDesktop } from './bridge'

/** Stores the signed-in flag and sends `auth-state-changed` to every window. */
export async function setAuthState(authenticated: boolean): Promise<void> {
  await invoke('set_auth_state', { authenticated })
}

/** Brings the main window forward and hides the tray popup. */
export async function showMainWindow(): Promise<void> {
  await invoke('show_main_window')
}

export async function hideTrayWindow(): Promise<void> {
  await invoke('hide_tray_window')
}

const API_PATH = '/api/client/v1/'

/**
 * The service's API address handed to the native side: the base address trimmed, with a final
 * "/", then "api/client/v1/" unless it already holds the API path.
 */
export function appGroupApiUrl(serverUrl: string): string {
  let url = serverUrl.trim()
  if (!url.endsWith('/')) url += '/'
  if (!url.includes(API_PATH)) url += API_PATH.slice(1)
  return url
}

// The three wrappers below are best effort: outside the shell they do nothing, and a failure is
// logged at debug level and swallowed.

/** Hands the session token and the service's API address to the native side. */
export async function syncAppGroupAuth(token: string, serverUrl: string): Promise<void> {
  if (!isDesktop()) return
  try {
    await invoke('sync_app_group_auth', { token, serverUrl: appGroupApiUrl(serverUrl) })
  } catch (error) {
    console.debug('[SyncBadges] Could not sync app group credentials:', error)
  }
}

export async function clearAppGroupAuth(): Promise<void> {
  if (!isDesktop()) return
  try {
    await invoke('clear_app_group_auth')
  } catch (error) {
    console.debug('[SyncBadges] Could not clear app group credentials:', error)
  }
}

export async function registerMacosFileProvider(
  domainId = 'Vantory',
  displayName = 'Vantory',
): Promise<void> {
  if (!isDesktop()) return
  try {
    await invoke('register_macos_file_provider', { domainId, displayName })
  } catch (error) {
    console.debug('[SyncBadges] Could not register macOS File Provider domain:', error)
  }
}
