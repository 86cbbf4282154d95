// The signed-in session of this window: token, user, the service's client settings, and the
// actions that sign in, refresh the user and sign out; plus this installation's device identity.
// Both windows keep a copy, in step through local storage and the native `auth-state-changed`.
import type { ClientSettings, User } from '@vantory/types'
import { isAxiosError } from 'axios'
import { defineStore } from 'pinia'
import { computed, getCurrentScope, onScopeDispose, ref } from 'vue'
import { translate } from '@/locales/i18n'
import { listen, opener } from '@/platform'
import { cancelOAuthLoopback, prepareOAuthLoopback, waitForOAuthCallback } from '@/platform/oauth'
import {
  clearAppGroupAuth,
  hideTrayWindow,
  registerMacosFileProvider,
  setAuthState,
  syncAppGroupAuth,
} from '@/platform/session'
import {
  apiClient,
  apiEndpoints,
  defaultBaseUrl,
  describeError,
  getApiBaseUrl,
  normalizeBaseUrl,
  safeStorage,
} from '@/api'
import { analytics, realtime, runSignOutSteps } from './integrations'
import { useMaintenanceStore } from '@/features/maintenance/maintenanceStore'
import { failureText } from '@/shared/failureText'
import { isObject } from '@/shared/json'
import { DRIVE_CACHE_KEYS, readJson } from '@/shared/persisted'

export const TOKEN_KEY = 'vantory_auth_token'
export const CACHED_USER_KEY = 'vantory_cached_user'
export const CLIENT_SETTINGS_KEY = 'vantory_client_settings'
export const DEVICE_ID_KEY = 'vantory_device_id'

export const DEVICE_TYPE = 'desktop'
export const DEVICE_NAME = 'Vantory Desktop'
export const FALLBACK_DEVICE_ID = 'vt-desktop-default'

export type SocialProvider = 'google' | 'apple' | 'facebook' | 'twitter'

export interface RegistrationFields {
  first_name: string
  last_name: string
  email: string
  password: string
  password_confirmation: string
}

interface AuthReply {
  token?: string | null
  access_token?: string | null
  user?: User | null
}

interface RequestFailure {
  message?: string
  response?: { status?: number; data?: unknown }
}

const INITIAL_CLIENT_SETTINGS: ClientSettings = {
  registration_enabled: true,
  social_google_enabled: false,
  social_apple_enabled: false,
  social_facebook_enabled: false,
  social_twitter_enabled: false,
  social_google_client_id: null,
}

function randomUuid(): string | null {
  try {
    return typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function'
      ? crypto.randomUUID()
      : null
  } catch {
    return null
  }
}

const randomBase36 = () => Math.random().toString(36).slice(2)

/** This installation's id, created once and kept in local storage for both windows. */
export function getDeviceId(): string {
  try {
    const storage = window.localStorage
    const known = storage.getItem(DEVICE_ID_KEY)
    if (known) return known
    const created = randomUuid() ?? `vt-desktop-${randomBase36()}${Date.now().toString(36)}`
    storage.setItem(DEVICE_ID_KEY, created)
    return created
  } catch {
    return FALLBACK_DEVICE_ID
  }
}

const PLATFORMS: [name: string, userAgent: RegExp, platform: RegExp][] = [
  ['macOS', /macintosh|mac os x/i, /mac/i],
  ['Windows', /windows|win32|win64/i, /win/i],
  ['Linux', /linux/i, /linux/i],
]

/** "Vantory Desktop (Windows)" and the like; without a known platform just "Vantory Desktop". */
export function getDeviceName(): string {
  if (typeof navigator === 'undefined') return DEVICE_NAME
  const userAgent = navigator.userAgent ?? ''
  const platform = navigator.platform ?? ''
  for (const [name, agentTest, platformTest] of PLATFORMS) {
    if (agentTest.test(userAgent) || platformTest.test(platform)) return `${DEVICE_NAME} (${name})`
  }
  return DEVICE_NAME
}

/** The cached user record, or null when there is none or it does not parse. */
export function loadCachedUser(): User | null {
  const cached = readJson(CACHED_USER_KEY)
  return isObject(cached) ? (cached as User) : null
}

function loadCachedClientSettings(): ClientSettings {
  const cached = readJson(CLIENT_SETTINGS_KEY)
  return isObject(cached) ? (cached as unknown as ClientSettings) : { ...INITIAL_CLIENT_SETTINGS }
}

const textOrNull = (value: unknown) =>
  value === undefined || value === null || value === '' ? null : String(value)
const objectOrNull = (value: unknown) => (isObject(value) ? value : null)

/** The client settings from the settings answer, in their fixed order. */
export function toClientSettings(answer: Record<string, unknown>): ClientSettings {
  return {
    registration_enabled: Boolean(answer.registration_enabled),
    social_google_enabled: Boolean(answer.social_google_enabled),
    social_apple_enabled: Boolean(answer.social_apple_enabled),
    social_facebook_enabled: Boolean(answer.social_facebook_enabled),
    social_twitter_enabled: Boolean(answer.social_twitter_enabled),
    social_google_client_id: textOrNull(answer.social_google_client_id),
    active_seasonal_effect: textOrNull(answer.active_seasonal_effect) ?? 'none',
    maintenance_mode: Boolean(answer.maintenance_mode),
    maintenance_message: textOrNull(answer.maintenance_message),
    broadcast: objectOrNull(answer.broadcast),
    posthog_api_key: textOrNull(answer.posthog_api_key),
    posthog_host: textOrNull(answer.posthog_host),
  }
}

const replyToken = (reply: AuthReply | null | undefined) =>
  reply?.token || reply?.access_token || null

/** A native call whose failure changes nothing in the session; the shell logs its own. */
function ignore(promise: Promise<unknown>) {
  promise.catch(() => {})
}

export const useAuthStore = defineStore('auth', () => {
  const maintenance = useMaintenanceStore()

  const token = ref<string | null>(safeStorage.getItem(TOKEN_KEY))
  const user = ref<User | null>(loadCachedUser())
  const isLoading = ref(false)
  const error = ref<string | null>(null)
  /** The last sign-in got no answer at all: the service could not be reached. */
  const unreachable = ref(false)
  const baseUrl = ref(defaultBaseUrl)
  const appSettings = ref<ClientSettings>(loadCachedClientSettings())
  const isWaitingForSocialAuth = ref(false)
  const socialAuthProvider = ref<SocialProvider | null>(null)

  /** The service's base address; a new non-empty value is stored normalised. */
  const serverUrl = computed<string>({
    get: () => baseUrl.value,
    set: (value) => {
      if (!value) return
      const normalized = normalizeBaseUrl(value)
      if (normalized && normalized !== baseUrl.value) baseUrl.value = normalized
    },
  })

  const isAuthenticated = computed(() => Boolean(token.value))
  const isAdmin = computed(() => user.value?.abilities?.access_admin === true)

  const userInitials = computed(() => {
    const u = user.value
    if (!u) return 'VT'
    const initials = `${u.first_name?.charAt(0) ?? ''}${u.last_name?.charAt(0) ?? ''}`
    if (initials) return initials.toUpperCase()
    return u.name ? u.name.charAt(0).toUpperCase() : 'VT'
  })

  const fullAvatarUrl = computed(() => {
    const avatar = user.value?.avatar_url
    if (!avatar) return null
    if (/^https?:\/\//i.test(avatar)) return avatar
    const base = (getApiBaseUrl() || serverUrl.value).replace(/\/+$/, '')
    return `${base}/${avatar.replace(/^\/+/, '')}`
  })

  const appGroupAddress = () => serverUrl.value || getApiBaseUrl()

  function passTokenOn(current: string) {
    void syncAppGroupAuth(current, appGroupAddress())
    void registerMacosFileProvider()
  }

  function rememberUser(next: User) {
    user.value = next
    safeStorage.setItem(CACHED_USER_KEY, JSON.stringify(next))
  }

  function connectRealtime() {
    if (user.value && token.value) realtime.connect(user.value, appSettings.value.broadcast)
  }

  function applySession(nextToken: string, nextUser?: User | null) {
    token.value = nextToken
    safeStorage.setItem(TOKEN_KEY, nextToken)
    ignore(setAuthState(true))
    maintenance.setUnreachable(false)
    passTokenOn(nextToken)
    if (nextUser) {
      rememberUser(nextUser)
      realtime.connect(nextUser, appSettings.value.broadcast)
    } else {
      ignore(fetchUser())
    }
  }

  /** Login, registration and the social code exchange: true when a session was applied. */
  async function signIn(
    path: string,
    body: Record<string, unknown>,
    fallback: string,
  ): Promise<boolean> {
    isLoading.value = true
    error.value = null
    unreachable.value = false
    try {
      const answer = await apiClient.post(path, {
        ...body,
        device_name: getDeviceName(),
        device_type: DEVICE_TYPE,
        device_id: getDeviceId(),
      })
      const reply = answer?.data as AuthReply | undefined
      const issued = replyToken(reply)
      if (!issued) return false
      applySession(issued, reply?.user ?? null)
      return true
    } catch (failure) {
      unreachable.value = isAxiosError(failure) && !failure.response
      error.value = unreachable.value
        ? translate('auth.errors.unreachable', { address: getApiBaseUrl() || serverUrl.value })
        : failureText(failure, fallback)
      return false
    } finally {
      isLoading.value = false
    }
  }

  const login = (email: string, password: string) =>
    signIn(apiEndpoints.AUTH.LOGIN, { email, password }, 'Login failed')

  const register = (fields: RegistrationFields) =>
    signIn(
      apiEndpoints.AUTH.REGISTER,
      {
        first_name: fields.first_name,
        last_name: fields.last_name,
        email: fields.email,
        password: fields.password,
        password_confirmation: fields.password_confirmation,
      },
      'Registration failed',
    )

  async function fetchUser(rethrow = false): Promise<void> {
    const current = token.value
    if (!current) return
    try {
      const answer = await apiClient.get(apiEndpoints.AUTH.USER)
      // An answer for a session that has ended or been replaced meanwhile is dropped.
      if (token.value !== current) return
      const body: unknown = answer?.data
      const next = (isObject(body) && 'data' in body ? body.data : body) as User
      if (!isObject(next)) return
      rememberUser(next)
      analytics.identify(next)
      realtime.connect(next, appSettings.value.broadcast)
      void syncAppGroupAuth(current, appGroupAddress())
    } catch (failure) {
      // The error's text only: the request it carries holds the bearer token.
      console.error('Failed to fetch authenticated user profile:', describeError(failure))
      const status = (failure as RequestFailure | null)?.response?.status
      if (status === 401 && token.value === current) await logout()
      if (rethrow) throw failure
    }
  }

  async function fetchAppSettings(): Promise<void> {
    try {
      const answer = await apiClient.get(apiEndpoints.SETTINGS)
      const body: unknown = answer?.data
      if (!isObject(body)) return
      const settings = toClientSettings(body)
      appSettings.value = settings
      safeStorage.setItem(CLIENT_SETTINGS_KEY, JSON.stringify(settings))
      if (settings.posthog_api_key) analytics.init(settings.posthog_api_key, settings.posthog_host)
      connectRealtime()
      if (settings.maintenance_mode) {
        // Without a message of its own the overlay keeps the one it has.
        if (settings.maintenance_message) {
          maintenance.setUnderMaintenance(true, settings.maintenance_message)
        } else {
          maintenance.setUnderMaintenance(true)
        }
      }
    } catch {
      // The cached settings stay.
    }
  }

  /** Signs this window out completely; every step is best effort. */
  async function logout(): Promise<void> {
    const previous = token.value
    const steps: (() => unknown)[] = [
      () => realtime.disconnect(),
      () => analytics.identify(null),
      () => {
        // Sent with the old session's token: the local copy is gone before the request leaves.
        const headers = previous ? { Authorization: `Bearer ${previous}` } : undefined
        ignore(apiClient.post(apiEndpoints.AUTH.LOGOUT, { device_id: getDeviceId() }, { headers }))
      },
      () => {
        token.value = null
        user.value = null
      },
      () => {
        for (const key of [TOKEN_KEY, CACHED_USER_KEY, ...DRIVE_CACHE_KEYS]) {
          safeStorage.removeItem(key)
        }
      },
      () => runSignOutSteps(),
      () => maintenance.clearMaintenance(),
      () => void clearAppGroupAuth(),
    ]
    for (const step of steps) {
      try {
        step()
      } catch (error) {
        console.warn('[Auth] A sign-out step failed; the next one runs:', error)
      }
    }
    // Signed out in this window whatever the shell answers.
    await setAuthState(false).catch(() => {})
    await hideTrayWindow().catch(() => {})
  }

  const exchangeSocialCode = (code: string) =>
    signIn(apiEndpoints.AUTH.SOCIAL_EXCHANGE, { code }, 'Social login exchange failed')

  // Each social sign-in has a number; only the latest one may end the waiting state or report
  // a failure, so a flow left behind (cancelled, then another started) cannot reset a newer one.
  let socialFlow = 0

  /** The page on the service that starts the provider's sign-in and returns to the listener. */
  function socialRedirectUrl(provider: SocialProvider, port: number, state: string): string {
    const base = serverUrl.value.replace(/\/+$/, '')
    return (
      `${base}/auth/${provider}/redirect?client=desktop&port=${port}` +
      `&state=${encodeURIComponent(state)}` +
      `&device_name=${encodeURIComponent(getDeviceName())}` +
      `&device_type=desktop&device_id=${encodeURIComponent(getDeviceId())}`
    )
  }

  async function startSocialLogin(provider: SocialProvider): Promise<boolean> {
    const flow = ++socialFlow
    const current = () => flow === socialFlow
    isLoading.value = true
    error.value = null
    isWaitingForSocialAuth.value = true
    socialAuthProvider.value = provider
    try {
      const state = randomUuid() ?? `vt-state-${randomBase36()}`
      const port = await prepareOAuthLoopback(state)
      const address = socialRedirectUrl(provider, port, state)
      try {
        await opener.openUrl(address)
      } catch (failure) {
        // Nobody will come back to the listener: close it now (a listener gone already is fine).
        await cancelOAuthLoopback().catch(() => {})
        throw failure
      }
      const callback = await waitForOAuthCallback()
      // A callback that reports an error fails, whatever code it carries besides.
      if (callback?.error) {
        if (current()) error.value = callback.error
        return false
      }
      if (callback?.code) return await exchangeSocialCode(callback.code)
      if (current()) error.value = translate('auth.errors.no_auth_code')
      return false
    } catch (failure) {
      if (current())
        error.value = failureText(failure, translate('auth.errors.social_login_failed'))
      return false
    } finally {
      // After a cancel the panel is already closed and the form may be busy with another action.
      if (current() && isWaitingForSocialAuth.value) {
        isLoading.value = false
        isWaitingForSocialAuth.value = false
        socialAuthProvider.value = null
      }
    }
  }

  /** Leaves the waiting panel; a wait already running goes on and may still sign in. */
  function cancelSocialLogin() {
    ignore(cancelOAuthLoopback())
    isWaitingForSocialAuth.value = false
    socialAuthProvider.value = null
    isLoading.value = false
  }

  // Creation, in this order: token and app group, the native flag, the other window's changes,
  // the cached client settings, realtime, then fresh client settings.
  if (token.value) passTokenOn(token.value)
  ignore(setAuthState(Boolean(token.value)))

  function onStorage(event: StorageEvent) {
    if (event.key !== TOKEN_KEY) return
    token.value = event.newValue
    user.value = event.newValue ? loadCachedUser() : null
  }
  const stopListening = listen<unknown>('auth-state-changed', ({ payload }) => {
    if (payload === true && !token.value) {
      token.value = safeStorage.getItem(TOKEN_KEY)
      user.value = loadCachedUser()
    } else if (payload === false) {
      token.value = null
      user.value = null
    }
  })
  if (typeof window !== 'undefined') window.addEventListener('storage', onStorage)
  if (getCurrentScope()) {
    onScopeDispose(() => {
      stopListening()
      if (typeof window !== 'undefined') window.removeEventListener('storage', onStorage)
    })
  }

  if (appSettings.value.posthog_api_key) {
    analytics.init(appSettings.value.posthog_api_key, appSettings.value.posthog_host)
  }
  connectRealtime()
  ignore(fetchAppSettings())

  return {
    token,
    user,
    isLoading,
    error,
    serverUrl,
    unreachable,
    appSettings,
    isWaitingForSocialAuth,
    socialAuthProvider,
    isAuthenticated,
    isAdmin,
    userInitials,
    fullAvatarUrl,
    login,
    register,
    fetchUser,
    fetchAppSettings,
    logout,
    applySession,
    startSocialLogin,
    cancelSocialLogin,
    exchangeSocialCode,
  }
})
