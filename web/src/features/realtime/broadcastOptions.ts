// The socket options of the realtime channel, built from the service's broadcast settings.
import type { BroadcastConfig } from '@vantory/types'
import { isObject } from '@/shared/json'

/** The events listened to on the user's private channel, in this order. */
export const realtimeEventNames = [
  'DriveEntryCreated',
  'DriveEntryUpdated',
  'DriveEntryDeleted',
  'DriveEntryRestored',
  'DriveEntryForceDeleted',
  'DriveEntryBlocked',
  'UserUpdated',
  'DeviceRevoked',
  'UploadRequestFulfilled',
] as const
export type RealtimeEventName = (typeof realtimeEventNames)[number]

export type Broadcaster = 'pusher' | 'ably' | 'reverb'

/** What the socket library hands the authorizer and expects back. */
export type AuthorizeCallback = (error: Error | null, answer: unknown) => void
export type Authorizer = (
  channel: { name: string },
  options?: unknown,
) => { authorize(socketId: string, callback: AuthorizeCallback): void }

export interface BroadcastOptions {
  broadcaster: Broadcaster
  key: string
  Pusher: unknown
  forceTLS: boolean
  enabledTransports: ['ws', 'wss']
  disableStats: true
  authorizer: Authorizer
  cluster?: string
  wsHost?: string
  wsPort?: number
  wssPort?: number
}

const text = (value: unknown) => (typeof value === 'string' && value ? value : undefined)

/** The options for the socket client, or null when the chosen driver has no app key. */
export function buildBroadcastOptions(
  config: BroadcastConfig,
  authorizer: Authorizer,
  pusherClient: unknown,
): BroadcastOptions | null {
  const broadcaster: Broadcaster =
    config.driver === 'pusher' ? 'pusher' : config.driver === 'ably' ? 'ably' : 'reverb'
  const driver = isObject(config[broadcaster]) ? config[broadcaster] : {}
  const key = text(driver.app_key)
  if (!key) return null
  const secure = driver.scheme !== 'http'
  const givenPort = Number(driver.port)
  const port = Number.isFinite(givenPort) && givenPort > 0 ? givenPort : secure ? 443 : 80
  const options: BroadcastOptions = {
    broadcaster,
    key,
    Pusher: pusherClient,
    forceTLS: secure,
    enabledTransports: ['ws', 'wss'],
    disableStats: true,
    authorizer,
  }
  const cluster = text(driver.cluster)
  if (broadcaster === 'pusher' && cluster) options.cluster = cluster
  const host = text(driver.host)
  if (broadcaster !== 'pusher' || host) {
    if (host) options.wsHost = host
    options.wsPort = port
    options.wssPort = port
  }
  return options
}
