// Product analytics through posthog-js, bundled with the app (the build without external
// dependencies: nothing is loaded from elsewhere at run time). One client per window, started
// once with the best key and host at hand; calls made before it has loaded wait for it. A user
// who opted out sends nothing: the client is not started, or stops capturing at once.
import { appPackageInfo } from '@vantory/utils'
import type { PostHog, PostHogConfig } from 'posthog-js'
import type { User } from '@vantory/types'
import { safeStorage } from '@/api'
import { crashReport } from '@/platform'
import { registerAnalytics } from '@/features/session'
import { CLIENT_SETTINGS_KEY, getDeviceId, getDeviceName } from '@/features/session/authStore'

/** Extra fields sent with an exception, such as `componentInfo` or `context`. */
export type ExceptionExtras = Record<string, unknown>

export const SCREEN_NAME = 'DesktopRoot'
export const FALLBACK_APP_VERSION = '1.4.0'
/** "true" when the user asked for no analytics. */
export const ANALYTICS_OPT_OUT_KEY = 'vantory_analytics_opt_out'
export const NATIVE_CRASH_TYPE = 'NativeCrash'
export const NATIVE_CRASH_MESSAGE = 'The native part of Vantory Desktop crashed'

// Build settings. The optional key and host are empty in the standard build; without a default
// host (development and test builds) nothing is sent until the service names one.
const BUILD_KEY = import.meta.env.VITE_VANTORY_ANALYTICS_KEY
const BUILD_HOST = import.meta.env.VITE_VANTORY_ANALYTICS_HOST
export const analyticsFallbackKey = import.meta.env.VITE_VANTORY_ANALYTICS_FALLBACK_KEY
const DEFAULT_HOST = import.meta.env.VITE_VANTORY_ANALYTICS_DEFAULT_HOST

/** Calls waiting for the client, at most this many. */
const MAX_PENDING = 100

const OPTIONS: Partial<PostHogConfig> = {
  autocapture: true,
  capture_pageview: false,
  capture_pageleave: false,
  capture_exceptions: true,
  session_recording: { maskAllInputs: true, maskTextSelector: '*' },
  // Clicked elements are described without their text or attributes: file names stay here.
  mask_all_text: true,
  mask_all_element_attributes: true,
  persistence: 'localStorage',
  disable_external_dependency_loading: true,
  advanced_disable_flags: true,
  disable_surveys: true,
  disable_product_tours: true,
  disable_conversations: true,
  disable_web_experiments: true,
  // The library drops what browsers it takes for robots send (WebDriver among them); a desktop
  // app's own web view is no crawler.
  opt_out_useragent_filter: true,
}

type Step = (client: PostHog) => void

let client: PostHog | null = null
let starting = false
const pending: Step[] = []

/** The client module: loaded on first start, so a window that sends nothing never loads it. */
const loadClient = async () =>
  (await import('posthog-js/dist/module.full.no-external')).default as unknown as PostHog

const first = (...values: (string | null | undefined)[]) =>
  values.find((v) => typeof v === 'string' && v.trim() !== '')?.trim()

export const isAnalyticsOptedOut = () => safeStorage.getItem(ANALYTICS_OPT_OUT_KEY) === 'true'

/** Stops (or resumes) analytics for this installation; both windows read it at their start. */
export function setAnalyticsOptOut(optOut: boolean): void {
  if (optOut) {
    safeStorage.setItem(ANALYTICS_OPT_OUT_KEY, 'true')
    pending.length = 0
  } else {
    safeStorage.removeItem(ANALYTICS_OPT_OUT_KEY)
  }
  try {
    if (optOut) client?.opt_out_capturing()
    else client?.opt_in_capturing()
  } catch {
    // Analytics never disturbs the program.
  }
}

export function getPlatformName(): 'macos' | 'windows' | 'linux' | 'desktop' {
  if (typeof navigator === 'undefined') return 'desktop'
  const agent = navigator.userAgent ?? ''
  const platform = navigator.platform ?? ''
  if (/macintosh|mac os x/i.test(agent) || /mac/i.test(platform)) return 'macos'
  if (/windows|win32|win64/i.test(agent) || /win/i.test(platform)) return 'windows'
  if (/linux/i.test(agent) || /linux/i.test(platform)) return 'linux'
  return 'desktop'
}

const packageVersion = () => appPackageInfo.version || ''

function whenReady(step: Step): void {
  if (typeof window === 'undefined' || isAnalyticsOptedOut()) return
  if (!client) {
    if (pending.length < MAX_PENDING) pending.push(step)
    return
  }
  try {
    step(client)
  } catch {
    // A failed capture is dropped.
  }
}

function cachedSettings(): { posthog_api_key?: unknown; posthog_host?: unknown } {
  try {
    const text = safeStorage.getItem(CLIENT_SETTINGS_KEY)
    const value: unknown = text ? JSON.parse(text) : null
    return typeof value === 'object' && value !== null ? value : {}
  } catch {
    return {}
  }
}

const textOf = (value: unknown) => (typeof value === 'string' ? value : undefined)

/** Starts the client unless it has started (or is starting); the first start wins. */
export function initAnalytics(apiKey?: string | null, apiHost?: string | null): void {
  if (typeof window === 'undefined' || client || starting || isAnalyticsOptedOut()) return
  const cached = cachedSettings()
  const key = first(apiKey, BUILD_KEY, textOf(cached.posthog_api_key), analyticsFallbackKey)
  const host = first(apiHost, BUILD_HOST, textOf(cached.posthog_host), DEFAULT_HOST)
  if (!key || !host) return
  starting = true
  loadClient()
    .then((posthog) => {
      posthog.init(key, {
        ...OPTIONS,
        api_host: host,
        loaded: (loaded) => {
          loaded.register({
            client: 'desktop',
            platform: getPlatformName(),
            app_version: packageVersion() || FALLBACK_APP_VERSION,
            device_model: getDeviceName(),
          })
          // The instance itself, typed by the library as its narrower interface.
          client = loaded as PostHog
          starting = false
          if (isAnalyticsOptedOut()) loaded.opt_out_capturing()
          for (const step of pending.splice(0)) whenReady(step)
        },
      })
    })
    .catch((error: unknown) => {
      starting = false
      console.error('[Vantory Desktop] Failed to initialize PostHog:', error)
    })
}

export function identifyAnalyticsUser(user: User | null | undefined): void {
  whenReady((c) => {
    if (user && typeof user.id === 'number') {
      c.identify(String(user.id), {
        email: user.email,
        name: user.name,
        client: 'desktop',
        platform: getPlatformName(),
      })
    } else {
      c.reset()
    }
  })
}

function asError(value: unknown): Error {
  if (value instanceof Error) return value
  if (typeof value === 'string') return new Error(value)
  let text: string
  try {
    text = JSON.stringify(value) ?? String(value)
  } catch {
    text = String(value)
  }
  return new Error(text)
}

/** Sends an error with the given extra fields (which may override the common ones). */
export function reportException(value: unknown, extras: ExceptionExtras = {}): void {
  if (typeof window === 'undefined') return
  const error = asError(value)
  whenReady((c) =>
    c.captureException(error, {
      client: 'desktop',
      platform: getPlatformName(),
      app_version: packageVersion(),
      screen: SCREEN_NAME,
      ...extras,
    }),
  )
}

export function trackEvent(name: string, properties: Record<string, unknown> = {}): void {
  whenReady((c) =>
    c.capture(name, {
      ...properties,
      device_id: getDeviceId(),
      screen_name: SCREEN_NAME,
      platform: getPlatformName(),
      client: 'desktop',
      app_version: packageVersion() || FALLBACK_APP_VERSION,
    }),
  )
}

export function trackAppOpened(properties: Record<string, unknown> = {}): void {
  trackEvent('app_opened', { ...properties, platform: getPlatformName(), device: getDeviceName() })
}

/**
 * Relays the crash report of the previous run once: the command deletes it, so the first window
 * to ask has it. An opted-out user's report is deleted unsent; a malformed one is dropped.
 */
export async function forwardPanicReport(): Promise<void> {
  const optedOut = isAnalyticsOptedOut()
  try {
    const text = await crashReport.checkAndClearPanicReport()
    if (!text || optedOut) return
    const report: unknown = JSON.parse(text)
    if (typeof report !== 'object' || report === null) return
    const { payload, location, timestamp } = report as Record<string, unknown>
    whenReady((c) =>
      c.capture('$exception', {
        $exception_type: NATIVE_CRASH_TYPE,
        $exception_message: typeof payload === 'string' && payload ? payload : NATIVE_CRASH_MESSAGE,
        $exception_location: location,
        client: 'desktop',
        platform: getPlatformName(),
        timestamp,
      }),
    )
    console.warn('[Vantory Desktop] The previous native crash report was forwarded to analytics.')
  } catch {
    // No report, or one that cannot be read: it is gone either way.
  }
}

/** Starts analytics, records "app_opened" and relays a pending crash report. Never throws. */
export function startAnalytics(apiKey?: string, apiHost?: string): void {
  try {
    initAnalytics(apiKey, apiHost)
    trackAppOpened()
    void forwardPanicReport()
  } catch (error) {
    console.error('[Vantory Desktop] Failed to start analytics:', error)
  }
}

registerAnalytics({ init: initAnalytics, identify: identifyAnalyticsUser })
