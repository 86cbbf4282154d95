// The window's realtime channel: the signed-in user's private channel on the service's broadcast
// socket (Pusher protocol), turned into drive refreshes, thumbnail overrides, sync passes and, for
// a revoked session, a sign-out. When the service offers no socket, or the socket stays down,
// the drive is polled instead. Reconnection after a drop is ours, with a bounded backoff, so a
// service that drops every socket at once is not hammered.
import type { BroadcastConfig, User } from '@vantory/types'
import { ref } from 'vue'
import {
  buildBroadcastOptions,
  realtimeEventNames,
  type Authorizer,
  type BroadcastOptions,
  type RealtimeEventName,
} from './broadcastOptions'

export const SOCKET_DOWN_GRACE_MS = 10_000
export const POLLING_INTERVAL_MS = 20_000
export const REFRESH_DEBOUNCE_MS = 350
export const RECONNECT_BASE_MS = 1_000
export const RECONNECT_MAX_MS = 30_000
/** A connection that held this long counts as healthy: the next drop starts the backoff anew. */
export const STABLE_CONNECTION_MS = 10_000

const DRIVE_EVENTS: ReadonlySet<string> = new Set([
  'DriveEntryCreated',
  'DriveEntryUpdated',
  'DriveEntryDeleted',
  'DriveEntryForceDeleted',
  'DriveEntryRestored',
  'DriveEntryBlocked',
])

/** What each event does, by name. */
export type RealtimeReaction = 'drive' | 'refresh' | 'user' | 'revoke'
export function reactionOf(event: string): RealtimeReaction | null {
  if (DRIVE_EVENTS.has(event)) return 'drive'
  if (event === 'UploadRequestFulfilled') return 'refresh'
  if (event === 'UserUpdated') return 'user'
  if (event === 'DeviceRevoked') return 'revoke'
  return null
}

/**
 * The wait before reconnect attempt `attempt` (0 for the first after a drop): a random point in
 * the upper half of min(max, base × 2^attempt), so many clients dropped at once spread out.
 */
export function reconnectDelay(attempt: number, random: () => number = Math.random): number {
  const ceiling = Math.min(RECONNECT_MAX_MS, RECONNECT_BASE_MS * 2 ** Math.max(0, attempt))
  return Math.round(ceiling / 2 + (random() * ceiling) / 2)
}

type Data = Record<string, unknown>

interface StateChange {
  previous?: string
  current?: string
}
interface PusherLike {
  connection: { bind(event: string, callback: (change: StateChange) => void): void }
  connect(): void
  disconnect(): void
}
interface ChannelLike {
  listen(event: string, callback: (data: unknown) => void): unknown
  subscribed(callback: () => void): unknown
  error(callback: (error: unknown) => void): unknown
}
export interface EchoLike {
  private(channel: string): ChannelLike
  leave(channel: string): void
  disconnect(): void
  connector: { pusher: PusherLike }
}

/** What the channel reaches outside itself. */
export interface RealtimeHost {
  /** The pusher-js client class handed to laravel-echo. */
  pusherClient: unknown
  createEcho(options: BroadcastOptions): EchoLike
  /** POSTs the channel authorisation; resolves with the answer body. */
  authorize(socketId: string, channelName: string): Promise<unknown>
  /** Reloads the folder tree, the folder shown and the user, without waiting. */
  refreshDrive(): void
  /** A file request received files: its list is out of date. */
  fileRequestsChanged(): void
  fetchUser(): void
  logout(): void
  token(): string | null
  deviceId(): string | null
  clearFailedThumbnail(hash: string): void
  setThumbnailOverride(hash: string, url: string | null): void
  handToSync(event: { event: string; data: Data }): void
  random?: () => number
}

type Timer = ReturnType<typeof setTimeout>

const asData = (value: unknown): Data =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Data) : {}

function tokenIdOf(token: string | null): number | null {
  if (!token) return null
  const head = token.split('|', 1)[0]!
  return /^\d+$/.test(head) ? Number(head) : null
}

/** An error's message only: socket and request errors may carry headers with the token. */
function reason(error: unknown): string {
  if (error instanceof Error) return error.message
  if (typeof error === 'string') return error
  const status = asData(error).status
  return status === undefined ? 'unknown error' : `status ${String(status)}`
}

export class Realtime {
  echo: EchoLike | null = null
  currentUserId: number | null = null
  broadcast: BroadcastConfig | null = null
  pauseTimer: Timer | null = null
  pollingTimer: ReturnType<typeof setInterval> | null = null
  refreshDebounceTimer: Timer | null = null
  readonly isConnected = ref(false)

  private reconnectTimer: Timer | null = null
  private resubscribeTimer: Timer | null = null
  private reconnectAttempt = 0
  private subscribeAttempt = 0
  private connectedAt: number | null = null
  /** Set while this client itself closes the socket: that state change is no drop. */
  private closing = false
  /** The channel was refused since it was last joined. */
  private missedEvents = false

  constructor(private readonly host: RealtimeHost) {}

  connect(user: User | null | undefined, config: BroadcastConfig | null | undefined): void {
    const id = typeof user?.id === 'number' ? user.id : Number(user?.id)
    if (!user || user.id === undefined || user.id === null || !Number.isFinite(id)) {
      this.disconnect()
      return
    }
    if (!config || config.enabled !== true) {
      this.teardownSocket()
      this.broadcast = config ?? null
      this.currentUserId = id
      this.setPollingFallback(true)
      return
    }
    const same =
      this.currentUserId === id && JSON.stringify(this.broadcast) === JSON.stringify(config)
    this.currentUserId = id
    this.broadcast = config
    if (same && this.echo) return
    this.teardownSocket()
    this.start(id, config)
  }

  disconnect(): void {
    this.teardownSocket()
    this.currentUserId = null
    this.broadcast = null
  }

  private teardownSocket(): void {
    this.stopPolling()
    for (const timer of [this.pauseTimer, this.refreshDebounceTimer]) {
      if (timer !== null) clearTimeout(timer)
    }
    this.pauseTimer = null
    this.refreshDebounceTimer = null
    this.cancelReconnect()
    if (this.resubscribeTimer !== null) clearTimeout(this.resubscribeTimer)
    this.resubscribeTimer = null
    this.reconnectAttempt = 0
    this.subscribeAttempt = 0
    this.connectedAt = null
    this.missedEvents = false
    const echo = this.echo
    this.echo = null
    if (echo) {
      this.closing = true
      try {
        echo.disconnect()
      } catch (error) {
        console.warn('[Realtime] Failed to disconnect cleanly:', reason(error))
      } finally {
        this.closing = false
      }
    }
    this.isConnected.value = false
  }

  private authorizer: Authorizer = (channel) => ({
    authorize: (socketId, callback) => {
      this.host.authorize(socketId, channel.name).then(
        (answer) => callback(null, answer),
        (error: unknown) => callback(new Error(reason(error)), null),
      )
    },
  })

  private start(userId: number, config: BroadcastConfig): void {
    const options = buildBroadcastOptions(config, this.authorizer, this.host.pusherClient)
    if (!options) {
      console.warn('[Realtime] Broadcast driver has no app key; polling instead.')
      this.setPollingFallback(true)
      return
    }
    try {
      const echo = this.host.createEcho(options)
      this.echo = echo
      echo.connector.pusher.connection.bind('state_change', (change) =>
        this.onStateChange(echo, change),
      )
      this.subscribe(echo, userId)
    } catch (error) {
      console.error('[Realtime] Failed to initialize Echo:', reason(error))
      this.echo = null
      this.setPollingFallback(true)
    }
  }

  private subscribe(echo: EchoLike, userId: number): void {
    const channel = echo.private(`user.${userId}`)
    for (const name of realtimeEventNames) {
      channel.listen(name, (data) => this.handleEvent(name, asData(data)))
    }
    let joined = false
    channel.subscribed(() => {
      if (this.echo !== echo) return
      this.subscribeAttempt = 0
      if (this.isConnected.value) this.setPollingFallback(false)
      // Back on the channel after a drop: what changed meanwhile was announced to nobody.
      if (joined || this.missedEvents) this.triggerDebouncedDriveRefresh()
      joined = true
      this.missedEvents = false
    })
    // A channel the service will not authorise delivers nothing: poll, and ask again later.
    channel.error((error) => {
      if (this.echo !== echo || this.resubscribeTimer !== null) return
      this.missedEvents = true
      console.warn(
        '[Realtime] Channel authorisation failed; polling the drive instead:',
        reason(error),
      )
      this.setPollingFallback(true)
      const delay = reconnectDelay(this.subscribeAttempt++, this.host.random)
      this.resubscribeTimer = setTimeout(() => {
        this.resubscribeTimer = null
        if (this.echo !== echo) return
        echo.leave(`user.${userId}`)
        this.subscribe(echo, userId)
      }, delay)
    })
  }

  private onStateChange(echo: EchoLike, { previous, current }: StateChange): void {
    if (this.closing || this.echo !== echo) return
    if (current === 'connected') {
      this.cancelReconnect()
      this.connectedAt = Date.now()
      this.handleConnectionState(true)
      return
    }
    this.handleConnectionState(false)
    // The library's own first attempt runs; every later one is ours, after the backoff.
    if (current === 'connecting' && previous !== 'connected') return
    this.scheduleReconnect(echo)
  }

  private scheduleReconnect(echo: EchoLike): void {
    if (this.reconnectTimer !== null) return
    if (this.connectedAt !== null && Date.now() - this.connectedAt >= STABLE_CONNECTION_MS) {
      this.reconnectAttempt = 0
    }
    this.connectedAt = null
    const pusher = echo.connector.pusher
    this.closing = true
    try {
      pusher.disconnect()
    } catch (error) {
      console.warn('[Realtime] Failed to disconnect cleanly:', reason(error))
    } finally {
      this.closing = false
    }
    const delay = reconnectDelay(this.reconnectAttempt++, this.host.random)
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null
      if (this.echo === echo) pusher.connect()
    }, delay)
  }

  private cancelReconnect(): void {
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer)
    this.reconnectTimer = null
  }

  private handleConnectionState(connected: boolean): void {
    this.isConnected.value = connected
    if (connected) {
      if (this.pauseTimer !== null) clearTimeout(this.pauseTimer)
      this.pauseTimer = null
      if (this.resubscribeTimer === null) this.setPollingFallback(false)
      return
    }
    // Counted from the first moment the socket was down: a socket that keeps changing state
    // without connecting still falls back once the grace is over.
    if (this.pauseTimer !== null || this.pollingTimer !== null) return
    this.pauseTimer = setTimeout(() => {
      this.pauseTimer = null
      console.warn('[Realtime] Socket still down; polling the drive instead.')
      this.setPollingFallback(true)
    }, SOCKET_DOWN_GRACE_MS)
  }

  private setPollingFallback(on: boolean): void {
    if (on) this.startPolling()
    else this.stopPolling()
  }

  private startPolling(): void {
    if (this.pollingTimer !== null) return
    this.pollingTimer = setInterval(() => this.triggerDebouncedDriveRefresh(), POLLING_INTERVAL_MS)
  }

  private stopPolling(): void {
    if (this.pollingTimer !== null) clearInterval(this.pollingTimer)
    this.pollingTimer = null
  }

  /** Whether the drive is polled (the socket is missing or has been down past the grace). */
  get isPolling(): boolean {
    return this.pollingTimer !== null
  }

  private triggerDebouncedDriveRefresh(): void {
    if (this.refreshDebounceTimer !== null) clearTimeout(this.refreshDebounceTimer)
    this.refreshDebounceTimer = setTimeout(() => {
      this.refreshDebounceTimer = null
      try {
        this.host.refreshDrive()
      } catch (error) {
        console.error('[Realtime] Failed executing debounced refresh:', reason(error))
      }
    }, REFRESH_DEBOUNCE_MS)
  }

  handleEvent(event: RealtimeEventName | string, data: Data): void {
    switch (reactionOf(event)) {
      case 'drive':
        if (event === 'DriveEntryUpdated' && typeof data.hash === 'string' && data.hash) {
          this.host.clearFailedThumbnail(data.hash)
          if (data.has_thumbnail) {
            const url = typeof data.thumbnail_url === 'string' ? data.thumbnail_url : null
            this.host.setThumbnailOverride(data.hash, url)
          }
        }
        this.triggerDebouncedDriveRefresh()
        try {
          this.host.handToSync({ event, data })
        } catch (error) {
          console.error('[Realtime] Could not dispatch event to sync store:', reason(error))
        }
        return
      case 'refresh':
        this.triggerDebouncedDriveRefresh()
        try {
          this.host.fileRequestsChanged()
        } catch (error) {
          console.error('[Realtime] Could not refresh the file requests:', reason(error))
        }
        return
      case 'user':
        this.host.fetchUser()
        return
      case 'revoke':
        this.handleRevoked(data)
        return
      default:
        return
    }
  }

  private handleRevoked(data: Data): void {
    const rawToken = data.token_id
    const revokedToken =
      typeof rawToken === 'number'
        ? rawToken
        : typeof rawToken === 'string' && /^\d+$/.test(rawToken.trim())
          ? Number(rawToken)
          : null
    const revokedDevice =
      data.device_id === undefined || data.device_id === null ? null : String(data.device_id)
    const currentToken = tokenIdOf(this.host.token())
    const currentDevice = this.host.deviceId()
    let targeted = false
    if (revokedToken !== null && currentToken !== null) targeted = revokedToken === currentToken
    else if (revokedDevice !== null && currentDevice) targeted = revokedDevice === currentDevice
    if (targeted) {
      console.warn('[Realtime] This device session was revoked by server, logging out...', {
        tokenId: revokedToken,
        deviceId: revokedDevice,
      })
      this.host.logout()
    } else {
      console.info(
        '[Realtime] DeviceRevoked event ignored (not targeted at this session/device).',
        { revoked: { tokenId: revokedToken, deviceId: revokedDevice } },
        { current: { tokenId: currentToken, deviceId: currentDevice } },
      )
    }
  }
}
