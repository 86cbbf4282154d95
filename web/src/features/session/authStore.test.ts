import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, type FakeBridge, type FakeHandler } from '@/testing/fakeBridge'
import { CACHED_USER_KEY, TOKEN_KEY, getDeviceId, getDeviceName, useAuthStore } from './authStore'
import { registerRealtime, registerSignOutStep } from './integrations'
import { useMaintenanceStore } from '@/features/maintenance/maintenanceStore'
import { FAKE_BASE_URL, fakeApi, httpError, resetFakeApi } from '@/testing/fakeApi'
import { DRIVE_CACHE_KEYS } from '@/shared/persisted'
import type { User } from '@vantory/types'

vi.mock('@/api', async () => (await import('@/testing/fakeApi')).fakeApi)

const { get, post } = fakeApi.apiClient
const ada: User = {
  id: 7,
  name: 'Ada Lovelace',
  email: 'ada@example.test',
  first_name: 'Ada',
  last_name: 'Lovelace',
}

let fake: FakeBridge
const undo: (() => void)[] = []

function bridge(handlers: Record<string, FakeHandler> = {}, windowLabel = 'main') {
  fake?.uninstall()
  const ok = () => null
  fake = installFakeBridge(
    {
      set_auth_state: ok,
      hide_tray_window: ok,
      show_main_window: ok,
      sync_app_group_auth: ok,
      clear_app_group_auth: ok,
      register_macos_file_provider: ok,
      cancel_oauth_loopback: ok,
      'plugin:opener|open_url': ok,
      ...handlers,
    },
    { windowLabel },
  )
}

const commands = () => fake.calls.map(({ cmd, args }) => [cmd, args])
const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

function signedIn(token = '12|secret', user: User | null = ada) {
  localStorage.setItem(TOKEN_KEY, token)
  if (user) localStorage.setItem(CACHED_USER_KEY, JSON.stringify(user))
}

beforeEach(() => {
  localStorage.clear()
  resetFakeApi()
  bridge()
  setActivePinia(createPinia())
})

afterEach(() => {
  fake.uninstall()
  while (undo.length) undo.pop()!()
})

describe('device identity', () => {
  it('keeps one id, and gives the fixed id while storage throws', () => {
    const first = getDeviceId()
    expect(first).toMatch(/^[0-9a-f-]{36}$/)
    expect(getDeviceId()).toBe(first)
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new Error('denied')
    })
    expect([getDeviceId(), getDeviceId()]).toEqual(['vt-desktop-default', 'vt-desktop-default'])
  })

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', '', 'Vantory Desktop (macOS)'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', '', 'Vantory Desktop (Windows)'],
    ['Mozilla/5.0 (X11; Linux x86_64)', '', 'Vantory Desktop (Linux)'],
    ['Mozilla/5.0', 'Win32', 'Vantory Desktop (Windows)'],
    ['Mozilla/5.0', 'FreeBSD', 'Vantory Desktop'],
  ])('%s on %s is %s', (userAgent, platform, name) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(userAgent)
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform)
    expect(getDeviceName()).toBe(name)
  })
})

describe('derived members', () => {
  it.each([
    [{ first_name: 'ada', last_name: 'lovelace', name: 'x' }, 'AL'],
    [{ first_name: '', last_name: '', name: 'grace' }, 'G'],
    [{ first_name: '', last_name: '', name: '' }, 'VT'],
  ])('initials of %o are %s', (fields, initials) => {
    signedIn('1|a', { ...ada, ...fields })
    expect(useAuthStore().userInitials).toBe(initials)
  })

  it.each([
    ['https://cdn.example.test/a.png', 'https://cdn.example.test/a.png'],
    ['//avatars/a.png', `${FAKE_BASE_URL}/avatars/a.png`],
    [null, null],
  ])('avatar %s is shown from %s', (avatar, address) => {
    signedIn('1|a', { ...ada, avatar_url: avatar })
    expect(useAuthStore().fullAvatarUrl).toBe(address)
  })
})

describe('sign-in', () => {
  it.each([
    ['token', { token: '5|abc', user: ada }],
    ['access_token', { access_token: '5|abc', user: ada }],
  ])('a reply with %s applies the session', async (_field, reply) => {
    post.mockResolvedValue({ data: reply })
    const auth = useAuthStore()
    const maintenance = useMaintenanceStore()
    maintenance.setUnreachable(true)

    await expect(auth.login('ada@example.test', 'pw')).resolves.toBe(true)
    expect(post).toHaveBeenCalledWith('/api/client/v1/login', {
      email: 'ada@example.test',
      password: 'pw',
      device_name: getDeviceName(),
      device_type: 'desktop',
      device_id: getDeviceId(),
    })
    expect(auth.isAuthenticated).toBe(true)
    expect(auth.user).toEqual(ada)
    expect(localStorage.getItem(TOKEN_KEY)).toBe('5|abc')
    expect(JSON.parse(localStorage.getItem(CACHED_USER_KEY)!)).toEqual(ada)
    expect(maintenance.isUnreachable).toBe(false)
    await flush()
    expect(commands()).toContainEqual(['set_auth_state', { authenticated: true }])
    expect(commands()).toContainEqual([
      'sync_app_group_auth',
      { token: '5|abc', serverUrl: `${FAKE_BASE_URL}/api/client/v1/` },
    ])
  })

  it.each([
    ['login', httpError(422, { message: 'The email is invalid.' }), 'The email is invalid.'],
    ['login', httpError(), 'Network Error'],
    ['login', {}, 'Login failed'],
    ['register', {}, 'Registration failed'],
  ] as const)('a failed %s shows %s', async (action, failure, text) => {
    post.mockRejectedValue(failure)
    const auth = useAuthStore()
    const fields = {
      first_name: 'A',
      last_name: 'L',
      email: 'a@x.test',
      password: 'p',
      password_confirmation: 'p',
    }
    const result = action === 'login' ? auth.login('a@x.test', 'p') : auth.register(fields)
    expect(auth.isLoading).toBe(true)
    await expect(result).resolves.toBe(false)
    expect(auth.error).toBe(text)
    expect(auth.isLoading).toBe(false)
    expect(auth.isAuthenticated).toBe(false)
  })

  it('a reply without a token gives false and no error', async () => {
    post.mockResolvedValue({ data: { user: ada } })
    const auth = useAuthStore()
    await expect(auth.login('a', 'b')).resolves.toBe(false)
    expect(auth.error).toBeNull()
  })
})

describe('sign-out', () => {
  it('a 401 on the user signs out once, completely, with the old token on the request', async () => {
    signedIn('12|secret')
    for (const key of DRIVE_CACHE_KEYS) localStorage.setItem(key, '[]')
    const order: string[] = []
    undo.push(
      registerRealtime({ connect: () => {}, disconnect: () => order.push('realtime') }),
      registerSignOutStep('resetDrive', () => order.push('drive')),
      registerSignOutStep('cancelTransfers', () => order.push('transfers')),
      registerSignOutStep('stopPeriodicSync', () => {
        throw new Error('engine gone')
      }),
    )
    get.mockRejectedValue(httpError(401, { message: 'Unauthenticated.' }))
    post.mockRejectedValue(httpError()) // offline: the revocation fails silently
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const auth = useAuthStore()
    const maintenance = useMaintenanceStore()
    maintenance.setUnderMaintenance(true, 'x')
    fake.calls.length = 0

    await auth.fetchUser()

    expect(auth.isAuthenticated).toBe(false)
    expect(auth.user).toBeNull()
    for (const key of [TOKEN_KEY, CACHED_USER_KEY, ...DRIVE_CACHE_KEYS]) {
      expect(localStorage.getItem(key)).toBeNull()
    }
    expect(order).toEqual(['realtime', 'transfers', 'drive'])
    expect(maintenance.isUnderMaintenance).toBe(false)
    expect(post).toHaveBeenCalledTimes(1)
    expect(post).toHaveBeenCalledWith(
      '/api/client/v1/logout',
      { device_id: getDeviceId() },
      { headers: { Authorization: 'Bearer 12|secret' } },
    )
    await flush()
    expect(commands().map(([cmd]) => cmd)).toEqual([
      'clear_app_group_auth',
      'set_auth_state',
      'hide_tray_window',
    ])
    expect(commands()[1]).toEqual(['set_auth_state', { authenticated: false }])
  })

  it('other failures of the user request keep the session, and rethrow when asked', async () => {
    signedIn()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    get.mockRejectedValue(httpError(500))
    const auth = useAuthStore()
    await expect(auth.fetchUser(true)).rejects.toThrow('500')
    expect(auth.isAuthenticated).toBe(true)
    expect(console.error).toHaveBeenCalledWith(
      'Failed to fetch authenticated user profile:',
      'Request failed with status code 500',
    )
  })
})

describe('the other window', () => {
  it('follows sign-in and sign-out through the storage event', () => {
    const auth = useAuthStore()
    signedIn('9|other')
    window.dispatchEvent(new StorageEvent('storage', { key: TOKEN_KEY, newValue: '9|other' }))
    expect([auth.token, auth.user?.id]).toEqual(['9|other', 7])
    window.dispatchEvent(new StorageEvent('storage', { key: TOKEN_KEY, newValue: null }))
    expect([auth.token, auth.user]).toEqual([null, null])
  })

  it('follows auth-state-changed: true reads the stored session, false drops it', () => {
    const auth = useAuthStore()
    signedIn('9|other')
    fake.deliver('auth-state-changed', true)
    expect([auth.token, auth.user?.id]).toEqual(['9|other', 7])
    fake.deliver('auth-state-changed', false)
    expect([auth.token, auth.user]).toEqual([null, null])
    expect(localStorage.getItem(TOKEN_KEY)).toBe('9|other')
    expect(post).not.toHaveBeenCalled()
  })
})

describe('client settings', () => {
  it('switches maintenance on from the settings answer, also before sign-in', async () => {
    get.mockResolvedValue({
      data: { maintenance_mode: 1, social_google_enabled: 'yes', broadcast: '' },
    })
    const auth = useAuthStore()
    await flush()
    expect(auth.appSettings).toEqual({
      registration_enabled: false,
      social_google_enabled: true,
      social_apple_enabled: false,
      social_facebook_enabled: false,
      social_twitter_enabled: false,
      social_google_client_id: null,
      active_seasonal_effect: 'none',
      maintenance_mode: true,
      maintenance_message: null,
      broadcast: null,
      posthog_api_key: null,
      posthog_host: null,
    })
    expect(useMaintenanceStore().isUnderMaintenance).toBe(true)
  })
})

describe('social sign-in', () => {
  const socialBridge = (wait: FakeHandler, extra: Record<string, FakeHandler> = {}) =>
    bridge({ prepare_oauth_loopback: () => 40123, wait_for_oauth_callback: wait, ...extra })

  it('opens the service page with the encoded state and device, then exchanges the code', async () => {
    vi.spyOn(crypto, 'randomUUID').mockReturnValue('a+b/c-0000-0000-0000-000000000000')
    socialBridge(() => ({ code: 'the-code', state: 's', error: null }))
    post.mockResolvedValue({ data: { token: '3|soc', user: ada } })
    const auth = useAuthStore()

    await expect(auth.startSocialLogin('google')).resolves.toBe(true)
    const opened = fake.calls.find((c) => c.cmd === 'plugin:opener|open_url')!.args!.url
    expect(opened).toBe(
      `${FAKE_BASE_URL}/auth/google/redirect?client=desktop&port=40123` +
        `&state=a%2Bb%2Fc-0000-0000-0000-000000000000` +
        `&device_name=${encodeURIComponent(getDeviceName())}` +
        `&device_type=desktop&device_id=a%2Bb%2Fc-0000-0000-0000-000000000000`,
    )
    expect(post).toHaveBeenCalledWith('/api/client/v1/social/exchange', {
      code: 'the-code',
      device_name: getDeviceName(),
      device_type: 'desktop',
      device_id: getDeviceId(),
    })
    expect([
      auth.token,
      auth.isWaitingForSocialAuth,
      auth.socialAuthProvider,
      auth.isLoading,
    ]).toEqual(['3|soc', false, null, false])
  })

  it.each([
    [
      'a provider error',
      () => ({ code: null, state: 's', error: 'access_denied' }),
      'access_denied',
    ],
    [
      'a provider error beside a code',
      () => ({ code: 'the-code', state: 's', error: 'access_denied' }),
      'access_denied',
    ],
    [
      'neither code nor error',
      () => ({ code: null, state: 's', error: null }),
      'No authentication code received from provider.',
    ],
    [
      'the listener time-out',
      () => {
        throw 'OAuth sign-in timed out. Please try again.'
      },
      'OAuth sign-in timed out. Please try again.',
    ],
  ])('%s ends in error', async (_case, wait, text) => {
    socialBridge(wait)
    // Nothing may be exchanged: an exchange would sign in.
    post.mockResolvedValue({ data: { token: '9|never', user: ada } })
    const auth = useAuthStore()
    await expect(auth.startSocialLogin('apple')).resolves.toBe(false)
    expect(auth.error).toBe(text)
    expect([auth.isWaitingForSocialAuth, auth.isLoading]).toEqual([false, false])
    expect(post).not.toHaveBeenCalled()
    expect(auth.token).toBeNull()
  })

  it('a failed browser open cancels the prepared listener', async () => {
    socialBridge(() => ({}), {
      'plugin:opener|open_url': () => {
        throw 'no browser'
      },
    })
    const auth = useAuthStore()
    await expect(auth.startSocialLogin('twitter')).resolves.toBe(false)
    expect(auth.error).toBe('no browser')
    const sent = commands().map(([cmd]) => cmd)
    expect(sent).toContain('cancel_oauth_loopback')
    expect(sent).not.toContain('wait_for_oauth_callback')
  })

  it("a flow left behind neither resets the newer one nor reports its time-out; a cancelled flow's late code still signs in", async () => {
    const waits: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = []
    socialBridge(() => new Promise((resolve, reject) => waits.push({ resolve, reject })))
    post.mockResolvedValue({ data: { token: '4|late', user: ada } })
    const auth = useAuthStore()

    const first = auth.startSocialLogin('google')
    await flush()
    auth.cancelSocialLogin()
    expect([auth.isWaitingForSocialAuth, auth.isLoading]).toEqual([false, false])
    const second = auth.startSocialLogin('facebook')
    await flush()

    waits[0].reject('OAuth sign-in timed out. Please try again.')
    await expect(first).resolves.toBe(false)
    expect([
      auth.isWaitingForSocialAuth,
      auth.socialAuthProvider,
      auth.isLoading,
      auth.error,
    ]).toEqual([true, 'facebook', true, null])

    auth.cancelSocialLogin()
    waits[1].resolve({ code: 'late-code', state: 's', error: null })
    await expect(second).resolves.toBe(true)
    expect(auth.token).toBe('4|late')
  })
})
