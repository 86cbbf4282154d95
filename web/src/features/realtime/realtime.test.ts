import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { SyncEngine } from '@/features/sync/engine/engine'
import { createNodeHost } from '@/features/sync/engine/harness/nodeHost'
import type { User } from '@vantory/types'
import {
  buildBroadcastOptions,
  realtimeEventNames,
  type BroadcastOptions,
} from './broadcastOptions'
import {
  POLLING_INTERVAL_MS,
  RECONNECT_MAX_MS,
  REFRESH_DEBOUNCE_MS,
  Realtime,
  SOCKET_DOWN_GRACE_MS,
  reactionOf,
  reconnectDelay,
  type EchoLike,
  type RealtimeHost,
} from './realtime'

// A stand-in for laravel-echo over pusher-js: the test moves the connection state and delivers
// events and subscription results by hand.
function fakeEcho() {
  const stateListeners: ((change: { previous?: string; current?: string }) => void)[] = []
  const listeners = new Map<string, (data: unknown) => void>()
  let onSubscribed: () => void = () => {}
  let onError: (error: unknown) => void = () => {}
  let state = 'initialized'
  const pusher = {
    connection: {
      bind: (_event: string, cb: (typeof stateListeners)[number]) => stateListeners.push(cb),
    },
    connect: vi.fn(() => fake.setState('connecting')),
    disconnect: vi.fn(() => fake.setState('disconnected')),
  }
  const channel = {
    listen: (event: string, cb: (data: unknown) => void) => void listeners.set(event, cb),
    subscribed: (cb: () => void) => void (onSubscribed = cb),
    error: (cb: (error: unknown) => void) => void (onError = cb),
  }
  const fake = {
    channels: [] as string[],
    left: [] as string[],
    echo: {
      private: (name: string) => {
        fake.channels.push(name)
        return channel
      },
      leave: (name: string) => void fake.left.push(name),
      disconnect: vi.fn(),
      connector: { pusher },
    } satisfies EchoLike,
    pusher,
    listeners,
    setState(current: string) {
      const previous = state
      state = current
      for (const cb of stateListeners) cb({ previous, current })
    },
    subscribed: () => onSubscribed(),
    subscriptionError: (error: unknown) => onError(error),
    deliver: (event: string, data?: unknown) => listeners.get(event)!(data),
  }
  return fake
}

function rig(overrides: Partial<RealtimeHost> = {}) {
  const echo = fakeEcho()
  const mocks = {
    pusherClient: class {},
    createEcho: vi.fn((_options: BroadcastOptions) => echo.echo),
    authorize: vi.fn(async () => ({ auth: 'key:signature' })),
    refreshDrive: vi.fn(),
    fileRequestsChanged: vi.fn(),
    fetchUser: vi.fn(),
    logout: vi.fn(),
    token: vi.fn(() => '7|secret-of-the-session'),
    deviceId: vi.fn(() => 'device-a'),
    clearFailedThumbnail: vi.fn(),
    setThumbnailOverride: vi.fn(),
    handToSync: vi.fn(),
    random: () => 1,
  }
  const host = { ...mocks, ...overrides } satisfies RealtimeHost
  // Tests read the mocks; an override given here stays what it was made as.
  return { echo, host: host as typeof mocks, realtime: new Realtime(host) }
}

const user: User = { id: 42, name: 'Demo', email: 'demo@vantory.test' }
const reverb = {
  enabled: true,
  driver: 'reverb',
  reverb: { app_key: 'app-key', host: 'localhost', port: 8080, scheme: 'http' },
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'info').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
})

describe('socket options', () => {
  const authorizer = () => ({ authorize() {} })
  it.each([
    [
      'pusher with a cluster and no host keeps the library default host',
      { enabled: true, driver: 'pusher', pusher: { app_key: 'k', cluster: 'eu' } },
      { broadcaster: 'pusher', key: 'k', cluster: 'eu', forceTLS: true, wsHost: undefined },
    ],
    [
      'reverb over http without a port takes 80',
      { enabled: true, driver: 'reverb', reverb: { app_key: 'k', host: 'h', scheme: 'http' } },
      { broadcaster: 'reverb', forceTLS: false, wsHost: 'h', wsPort: 80, wssPort: 80 },
    ],
    [
      'an unknown driver is reverb, secure without a scheme, on 443',
      { enabled: true, driver: 'other', reverb: { app_key: 'k', host: 'h' } },
      { broadcaster: 'reverb', forceTLS: true, wsPort: 443, wssPort: 443 },
    ],
    [
      'pusher with a host uses it on the given port',
      { enabled: true, driver: 'pusher', pusher: { app_key: 'k', host: 'h', port: 6001 } },
      { broadcaster: 'pusher', wsHost: 'h', wsPort: 6001, wssPort: 6001, cluster: undefined },
    ],
    [
      'ably takes its own object',
      { enabled: true, driver: 'ably', ably: { app_key: 'a', host: 'h', port: 1 } },
      { broadcaster: 'ably', key: 'a', wsHost: 'h', wsPort: 1 },
    ],
  ])('%s', (_name, config, expected) => {
    const options = buildBroadcastOptions(config, authorizer, 'client')!
    expect(options).toMatchObject({
      enabledTransports: ['ws', 'wss'],
      disableStats: true,
      Pusher: 'client',
      authorizer,
    })
    for (const [key, value] of Object.entries(expected)) {
      expect(options[key as keyof typeof options], key).toBe(value)
    }
  })

  it('are none without an app key for the chosen driver', () => {
    const config = { enabled: true, driver: 'reverb', pusher: { app_key: 'k' }, reverb: {} }
    expect(buildBroadcastOptions(config, authorizer, null)).toBeNull()
  })
})

describe('event routing', () => {
  it.each([
    ['DriveEntryCreated', 'drive'],
    ['DriveEntryUpdated', 'drive'],
    ['DriveEntryDeleted', 'drive'],
    ['DriveEntryRestored', 'drive'],
    ['DriveEntryForceDeleted', 'drive'],
    ['DriveEntryBlocked', 'drive'],
    ['UserUpdated', 'user'],
    ['DeviceRevoked', 'revoke'],
    ['UploadRequestFulfilled', 'refresh'],
    ['SomethingElse', null],
  ])('%s → %s', (event, reaction) => {
    expect(reactionOf(event)).toBe(reaction)
  })

  it("listens for each of the nine events on the user's private channel", () => {
    const { echo, realtime } = rig()
    realtime.connect(user, reverb)
    expect(echo.channels).toEqual(['user.42'])
    expect([...echo.listeners.keys()]).toEqual([...realtimeEventNames])
  })

  it('collapses a burst of drive events into one refresh and hands each to sync', () => {
    const { echo, host, realtime } = rig()
    realtime.connect(user, reverb)
    for (let i = 0; i < 10; i++) {
      echo.deliver(realtimeEventNames[i % 6]!, { id: i })
      vi.advanceTimersByTime(30)
    }
    expect(host.handToSync).toHaveBeenCalledTimes(10)
    expect(host.handToSync).toHaveBeenLastCalledWith({
      event: 'DriveEntryRestored',
      data: { id: 9 },
    })
    vi.advanceTimersByTime(REFRESH_DEBOUNCE_MS - 31)
    expect(host.refreshDrive).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(host.refreshDrive).toHaveBeenCalledTimes(1)
  })

  it('takes a new thumbnail from an update before the refresh; other events touch none', () => {
    const { echo, host, realtime } = rig()
    realtime.connect(user, reverb)
    echo.deliver('DriveEntryCreated', { hash: 'h0', has_thumbnail: true })
    echo.deliver('DriveEntryUpdated', { hash: 'h1', has_thumbnail: false })
    echo.deliver('DriveEntryUpdated', { hash: 'h2', has_thumbnail: true, thumbnail_url: '/t/h2' })
    echo.deliver('DriveEntryUpdated')
    expect(host.clearFailedThumbnail.mock.calls).toEqual([['h1'], ['h2']])
    expect(host.setThumbnailOverride.mock.calls).toEqual([['h2', '/t/h2']])
    expect(host.refreshDrive).not.toHaveBeenCalled()
    expect(host.handToSync).toHaveBeenLastCalledWith({ event: 'DriveEntryUpdated', data: {} })
  })

  it('reloads the user at once on UserUpdated and refreshes on a fulfilled file request', () => {
    const { echo, host, realtime } = rig()
    realtime.connect(user, reverb)
    echo.deliver('UserUpdated', {})
    expect(host.fetchUser).toHaveBeenCalledTimes(1)
    echo.deliver('UploadRequestFulfilled', {})
    expect(host.fileRequestsChanged).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(REFRESH_DEBOUNCE_MS)
    expect(host.refreshDrive).toHaveBeenCalledTimes(1)
    expect(host.handToSync).not.toHaveBeenCalled()
  })

  it.each([
    ['the same token id', { token_id: 7 }, true],
    ['the token id as text', { token_id: '7' }, true],
    ['another token id, even with this device', { token_id: 8, device_id: 'device-a' }, false],
    ['no token id and this device', { device_id: 'device-a' }, true],
    ['no token id and another device', { device_id: 'device-b' }, false],
    ['nothing', {}, false],
  ])('DeviceRevoked naming %s signs out: %s', (_name, data, signsOut) => {
    const { echo, host, realtime } = rig()
    realtime.connect(user, reverb)
    echo.deliver('DeviceRevoked', data)
    expect(host.logout).toHaveBeenCalledTimes(signsOut ? 1 : 0)
  })

  it('compares device ids when the session token has no numeric id', () => {
    const { echo, host, realtime } = rig({ token: () => 'opaque-token' })
    realtime.connect(user, reverb)
    echo.deliver('DeviceRevoked', { token_id: 7, device_id: 'device-a' })
    expect(host.logout).toHaveBeenCalledTimes(1)
  })

  it('a failing sync hand-over is logged and the refresh still comes', () => {
    const { echo, host, realtime } = rig({
      handToSync: () => {
        throw new Error('no engine')
      },
    })
    realtime.connect(user, reverb)
    echo.deliver('DriveEntryDeleted', {})
    vi.advanceTimersByTime(REFRESH_DEBOUNCE_MS)
    expect(host.refreshDrive).toHaveBeenCalledTimes(1)
    expect(console.error).toHaveBeenCalledWith(
      '[Realtime] Could not dispatch event to sync store:',
      'no engine',
    )
  })
})

describe('polling fallback', () => {
  it('polls every 20 s from the first connect when broadcasting is off', () => {
    const { host, realtime } = rig()
    realtime.connect(user, { enabled: false })
    expect(host.createEcho).not.toHaveBeenCalled()
    vi.advanceTimersByTime(POLLING_INTERVAL_MS + REFRESH_DEBOUNCE_MS)
    expect(host.refreshDrive).toHaveBeenCalledTimes(1)
    // Each connect starts the interval again.
    vi.advanceTimersByTime(POLLING_INTERVAL_MS - REFRESH_DEBOUNCE_MS - 1)
    realtime.connect(user, null)
    vi.advanceTimersByTime(POLLING_INTERVAL_MS - 1 + REFRESH_DEBOUNCE_MS)
    expect(host.refreshDrive).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(1)
    expect(host.refreshDrive).toHaveBeenCalledTimes(2)
  })

  it('polls when the driver has no app key', () => {
    const { host, realtime } = rig()
    realtime.connect(user, { enabled: true, driver: 'reverb', reverb: {} })
    expect(realtime.isPolling).toBe(true)
    expect(host.createEcho).not.toHaveBeenCalled()
  })

  it('polls when the socket client cannot be made', () => {
    const { realtime } = rig({
      createEcho: () => {
        throw new Error('no client')
      },
    })
    realtime.connect(user, reverb)
    expect(realtime.isPolling).toBe(true)
    expect(realtime.echo).toBeNull()
  })

  it('a drop that reconnects within the grace never polls', () => {
    const { echo, realtime } = rig()
    realtime.connect(user, reverb)
    echo.setState('connecting')
    echo.setState('connected')
    echo.setState('unavailable')
    vi.advanceTimersByTime(SOCKET_DOWN_GRACE_MS - 1)
    echo.setState('connecting')
    echo.setState('connected')
    vi.advanceTimersByTime(SOCKET_DOWN_GRACE_MS * 3)
    expect(realtime.isPolling).toBe(false)
    expect(realtime.isConnected.value).toBe(true)
  })

  it('a socket down past the grace polls until it is connected again', () => {
    const { echo, host, realtime } = rig()
    realtime.connect(user, reverb)
    echo.setState('connecting')
    echo.setState('connected')
    echo.setState('connecting')
    expect(realtime.isConnected.value).toBe(false)
    // The socket keeps changing state without connecting: the grace is counted from the drop.
    for (let i = 0; i < 9; i++) {
      vi.advanceTimersByTime(1_000)
      echo.setState(i % 2 ? 'connecting' : 'unavailable')
    }
    expect(realtime.isPolling).toBe(false)
    vi.advanceTimersByTime(1_000)
    expect(realtime.isPolling).toBe(true)
    vi.advanceTimersByTime(POLLING_INTERVAL_MS + REFRESH_DEBOUNCE_MS)
    expect(host.refreshDrive).toHaveBeenCalledTimes(1)
    echo.setState('connected')
    expect(realtime.isPolling).toBe(false)
  })

  it('polls while the channel is refused and stops once it is authorised', () => {
    const { echo, realtime } = rig()
    realtime.connect(user, reverb)
    echo.setState('connecting')
    echo.setState('connected')
    echo.subscriptionError({ type: 'AuthError', status: 403 })
    expect(realtime.isPolling).toBe(true)
    vi.advanceTimersByTime(reconnectDelay(0, () => 1))
    expect(echo.left).toEqual(['user.42'])
    expect(echo.channels).toEqual(['user.42', 'user.42'])
    echo.subscribed()
    expect(realtime.isPolling).toBe(false)
  })

  it('catches up once back on the channel after a drop, not on the first join', () => {
    const { echo, host, realtime } = rig()
    realtime.connect(user, reverb)
    echo.setState('connecting')
    echo.setState('connected')
    echo.subscribed()
    vi.advanceTimersByTime(REFRESH_DEBOUNCE_MS)
    expect(host.refreshDrive).not.toHaveBeenCalled()
    echo.setState('unavailable')
    vi.advanceTimersByTime(reconnectDelay(0, () => 1))
    echo.setState('connected')
    echo.subscribed()
    expect(realtime.isPolling).toBe(false)
    vi.advanceTimersByTime(REFRESH_DEBOUNCE_MS)
    expect(host.refreshDrive).toHaveBeenCalledTimes(1)
  })

  it('leaves no socket, polling or timer after disconnect', () => {
    const { echo, realtime } = rig()
    realtime.connect(user, reverb)
    echo.setState('connecting')
    echo.setState('connected')
    echo.deliver('DriveEntryCreated', {})
    echo.setState('unavailable')
    vi.advanceTimersByTime(SOCKET_DOWN_GRACE_MS)
    expect(realtime.isPolling).toBe(true)
    realtime.disconnect()
    expect(echo.echo.disconnect).toHaveBeenCalledTimes(1)
    expect(realtime.echo).toBeNull()
    expect(realtime.currentUserId).toBeNull()
    expect(vi.getTimerCount()).toBe(0)
  })

  it('keeps the socket for the same user and settings and restarts it for a change', () => {
    const { host, realtime } = rig()
    realtime.connect(user, reverb)
    realtime.connect({ ...user }, JSON.parse(JSON.stringify(reverb)))
    expect(host.createEcho).toHaveBeenCalledTimes(1)
    realtime.connect({ ...user, id: 43 }, reverb)
    expect(host.createEcho).toHaveBeenCalledTimes(2)
  })
})

describe('reconnection', () => {
  it.each([0, 1, 2, 3, 4, 5, 8, 20])('attempt %d waits within its bounds', (attempt) => {
    const ceiling = Math.min(RECONNECT_MAX_MS, 1000 * 2 ** attempt)
    expect(reconnectDelay(attempt, () => 0)).toBe(ceiling / 2)
    expect(reconnectDelay(attempt, () => 1)).toBe(ceiling)
    expect(reconnectDelay(attempt, () => 1)).toBeLessThanOrEqual(RECONNECT_MAX_MS)
  })

  it('a socket dropped again and again reconnects less and less often, up to the bound', () => {
    const { echo, realtime } = rig()
    realtime.connect(user, reverb)
    const connects = () => echo.pusher.connect.mock.calls.length
    const waits: number[] = []
    echo.setState('connecting')
    for (let drop = 0; drop < 8; drop++) {
      echo.setState('connected')
      echo.setState('connecting') // the service closed the socket at once
      const before = connects()
      let waited = 0
      while (connects() === before) {
        vi.advanceTimersByTime(100)
        waited += 100
      }
      waits.push(waited)
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000])
    expect(realtime.isPolling).toBe(true)
  })

  it('a channel refused again and again is asked for less and less often, up to the bound', () => {
    const { echo, realtime } = rig()
    realtime.connect(user, reverb)
    echo.setState('connecting')
    echo.setState('connected')
    const asked = () => echo.channels.length
    const waits: number[] = []
    for (let refusal = 0; refusal < 8; refusal++) {
      echo.subscriptionError({ type: 'AuthError', status: 403 })
      const before = asked()
      let waited = 0
      while (asked() === before) {
        vi.advanceTimersByTime(100)
        waited += 100
      }
      waits.push(waited)
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000])
    expect(realtime.isPolling).toBe(true)
  })

  it('a connection that held starts the backoff anew', () => {
    const { echo, realtime } = rig()
    realtime.connect(user, reverb)
    echo.setState('connecting')
    for (let drop = 0; drop < 3; drop++) {
      echo.setState('connected')
      echo.setState('unavailable')
      vi.advanceTimersByTime(RECONNECT_MAX_MS)
    }
    echo.setState('connected')
    vi.advanceTimersByTime(60_000)
    const before = echo.pusher.connect.mock.calls.length
    echo.setState('unavailable')
    vi.advanceTimersByTime(999)
    expect(echo.pusher.connect.mock.calls.length).toBe(before)
    vi.advanceTimersByTime(1)
    expect(echo.pusher.connect.mock.calls.length).toBe(before + 1)
  })
})

describe('logs', () => {
  it('never carry the session token, also when the channel authorisation fails', async () => {
    const token = '7|secret-of-the-session'
    const failure = Object.assign(new Error('Request failed with status code 403'), {
      config: { headers: { Authorization: `Bearer ${token}` } },
      response: { status: 403, data: { message: 'Forbidden' } },
    })
    const { echo, host, realtime } = rig({ authorize: vi.fn(async () => Promise.reject(failure)) })
    const createEcho = host.createEcho
    realtime.connect(user, reverb)
    const options = createEcho.mock.calls[0]![0]
    const answered = new Promise<unknown[]>((resolve) =>
      options
        .authorizer({ name: 'private-user.42' })
        .authorize('1.2', (...args: unknown[]) => resolve(args)),
    )
    const [error] = await answered
    echo.subscriptionError(error)
    echo.deliver('DeviceRevoked', { token_id: 8 })
    echo.deliver('DeviceRevoked', { token_id: 7 })
    const logged = JSON.stringify(
      [console.warn, console.info, console.error].flatMap((fn) => vi.mocked(fn).mock.calls),
    )
    expect(logged).toContain('403')
    expect(logged).not.toContain('secret-of-the-session')
    expect(String(error)).not.toContain('secret')
  })
})

describe('the sync pass after drive events', () => {
  it('comes once, 800 ms after the last of a burst, and not while paused', async () => {
    const engine = new SyncEngine(createNodeHost({ storage: new Map(), timeScale: 1 }))
    engine.setSyncEnabled(true)
    const pass = vi.spyOn(engine, 'triggerReconcile').mockResolvedValue()
    for (let i = 0; i < 5; i++) {
      engine.handleRemoteEvent({ event: 'DriveEntryCreated' })
      vi.advanceTimersByTime(300)
    }
    engine.handleRemoteEvent({ event: 'UserUpdated' })
    vi.advanceTimersByTime(499)
    expect(pass).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(pass).toHaveBeenCalledTimes(1)
    engine.pause()
    engine.handleRemoteEvent({ event: 'DriveEntryCreated' })
    vi.advanceTimersByTime(5_000)
    expect(pass).toHaveBeenCalledTimes(1)
    engine.destroy()
  })
})
