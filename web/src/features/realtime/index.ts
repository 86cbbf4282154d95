// The window's one realtime channel, wired to the stores it refreshes and handed to the session
// (which connects it after each user and settings fetch) and to the root view.
import Echo from 'laravel-echo'
import Pusher from 'pusher-js'
import { apiClient, API_PREFIX, AUTH_TOKEN_KEY, safeStorage } from '@/api'
import { offerProbe } from '@/app/automation'
import { registerRealtime } from '@/features/session'
import { Realtime, type EchoLike } from './realtime'

export { Realtime, reactionOf, reconnectDelay } from './realtime'
export { buildBroadcastOptions, realtimeEventNames } from './broadcastOptions'

/** Where the socket library's channel authorisation goes (not one of the endpoint table's). */
export const BROADCASTING_AUTH_PATH = `${API_PREFIX}broadcasting/auth`

const auth = async () => (await import('@/features/session/authStore')).useAuthStore()
const drive = async () => (await import('@/features/drive/driveStore')).useDriveStore()
const sync = async () => (await import('@/features/sync/syncStore')).useSyncStore()
const thumbnails = async () => (await import('@/features/drive')).thumbnailService

function logged(what: string, step: Promise<unknown>) {
  step.catch((error: unknown) =>
    console.error(`[Realtime] ${what} failed:`, error instanceof Error ? error.message : error),
  )
}

export const realtimeClient = new Realtime({
  pusherClient: Pusher,
  createEcho: (options) => new Echo(options as never) as unknown as EchoLike,
  authorize: async (socketId, channelName) =>
    (
      await apiClient.post(BROADCASTING_AUTH_PATH, {
        socket_id: socketId,
        channel_name: channelName,
      })
    ).data,
  refreshDrive() {
    logged(
      'The drive refresh',
      drive().then((store) => {
        void store.fetchTree()
        void store.fetchFolders(store.currentFolder.id)
      }),
    )
    logged(
      'The user refresh',
      auth().then((store) => store.fetchUser()),
    )
  },
  fileRequestsChanged: () =>
    logged(
      'The file requests refresh',
      drive().then((store) => store.markFileRequestsChanged()),
    ),
  fetchUser: () =>
    logged(
      'The user refresh',
      auth().then((store) => store.fetchUser()),
    ),
  logout: () =>
    logged(
      'The sign-out',
      auth().then((store) => store.logout()),
    ),
  token: () => safeStorage.getItem(AUTH_TOKEN_KEY),
  deviceId: () => safeStorage.getItem('vantory_device_id'),
  clearFailedThumbnail: (hash) =>
    logged(
      'Thumbnails',
      thumbnails().then((t) => t.clearFailed(hash)),
    ),
  setThumbnailOverride: (hash, url) =>
    logged(
      'Thumbnails',
      thumbnails().then((t) => t.setOverride(hash, url)),
    ),
  handToSync: (event) =>
    logged(
      'Handing the event to sync',
      sync().then((store) => store.handleRealtimeEvent(event)),
    ),
})

let registered: (() => void) | null = null

/** Hands the channel to the session and the root view; once per window. */
export function startRealtime(): void {
  registered ??= registerRealtime(realtimeClient)
  // The desktop tests read the channel's state.
  offerProbe('__vantoryRealtime', realtimeClient)
}
