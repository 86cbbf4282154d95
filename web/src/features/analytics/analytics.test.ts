import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import type { AnalyticsHook } from '@/features/session/integrations'
import { CLIENT_SETTINGS_KEY } from '@/features/session/authStore'

// The client library as the module sees it: init calls `loaded` at once, every call is recorded.
const fake = vi.hoisted(() => {
  const calls: { method: string; args: unknown[] }[] = []
  const record =
    (method: string) =>
    (...args: unknown[]) =>
      void calls.push({ method, args })
  const client = {
    init: vi.fn((key: string, options: { loaded: (c: unknown) => void }) => {
      calls.push({ method: 'init', args: [key, options] })
      options.loaded(client)
    }),
    register: record('register'),
    capture: record('capture'),
    captureException: record('captureException'),
    identify: record('identify'),
    reset: record('reset'),
    opt_out_capturing: record('opt_out_capturing'),
    opt_in_capturing: record('opt_in_capturing'),
  }
  return { calls, client }
})
vi.mock('posthog-js/dist/module.full.no-external', () => ({ default: fake.client }))

const { ANALYTICS_OPT_OUT_KEY, NATIVE_CRASH_TYPE, analyticsFallbackKey, getPlatformName } =
  await import('./analytics')
// The module holds the window's one client: each test takes a fresh copy, with the session's
// hooks it registers with, so no client and nothing waiting for one is left from another test.
type Analytics = typeof import('./analytics')
let identifyAnalyticsUser: Analytics['identifyAnalyticsUser']
let initAnalytics: Analytics['initAnalytics']
let reportException: Analytics['reportException']
let setAnalyticsOptOut: Analytics['setAnalyticsOptOut']
let startAnalytics: Analytics['startAnalytics']
let analyticsHook: AnalyticsHook

let bridge: FakeBridge
let report: string | null
const settle = () => vi.waitFor(() => expect(fake.client.init).toHaveBeenCalled())
const sent = (method: string) => fake.calls.filter((c) => c.method === method).map((c) => c.args)

beforeEach(async () => {
  localStorage.clear()
  vi.resetModules()
  ;({ analytics: analyticsHook } = await import('@/features/session/integrations'))
  ;({ identifyAnalyticsUser, initAnalytics, reportException, setAnalyticsOptOut, startAnalytics } =
    await import('./analytics'))
  fake.calls.length = 0
  fake.client.init.mockClear()
  report = null
  bridge = installFakeBridge({
    check_and_clear_panic_report: () => {
      const text = report
      report = null
      return text
    },
  })
})
afterEach(() => bridge.uninstall())

describe('start', () => {
  it.each([
    ['the fallback key without a cached one', null, analyticsFallbackKey],
    ['a key cached from an earlier run', 'phc_cached', 'phc_cached'],
  ])('uses %s', async (_name, cached, expected) => {
    if (cached) {
      localStorage.setItem(
        CLIENT_SETTINGS_KEY,
        JSON.stringify({ posthog_api_key: cached, posthog_host: 'http://localhost:1/sink' }),
      )
    }
    initAnalytics(undefined, 'http://localhost:2/sink')
    await settle()
    expect(sent('init')[0]![0]).toBe(expected)
  })

  it('does not start without a host, and starts once a host is named; the first start wins', async () => {
    initAnalytics()
    await Promise.resolve()
    expect(fake.client.init).not.toHaveBeenCalled()
    analyticsHook.init('phc_service', 'http://localhost:3/sink')
    await settle()
    analyticsHook.init('phc_other', 'http://localhost:4/sink')
    await Promise.resolve()
    expect(fake.client.init).toHaveBeenCalledTimes(1)
    const [key, options] = sent('init')[0] as [string, Record<string, unknown>]
    expect(key).toBe('phc_service')
    expect(options).toMatchObject({
      api_host: 'http://localhost:3/sink',
      autocapture: true,
      capture_pageview: false,
      capture_exceptions: true,
      session_recording: { maskAllInputs: true, maskTextSelector: '*' },
      disable_external_dependency_loading: true,
    })
    expect(sent('register')[0]![0]).toMatchObject({ client: 'desktop', platform: 'linux' })
  })

  it('sends app_opened and relays a crash report once, after the client has loaded', async () => {
    report = JSON.stringify({
      location: 'src/main.cpp:12',
      payload: 'index out of range',
      timestamp: 1765000000,
      type: 'panic',
    })
    startAnalytics()
    await vi.waitFor(() => expect(report).toBeNull())
    expect(sent('capture')).toEqual([])
    initAnalytics('phc_key', 'http://localhost:5/sink')
    await settle()
    const captured = sent('capture')
    expect(captured.map(([name]) => name)).toEqual(['app_opened', '$exception'])
    expect(captured[0]![1]).toMatchObject({
      platform: 'linux',
      device: expect.stringMatching(/^Vantory Desktop/),
      device_id: expect.any(String),
      screen_name: 'DesktopRoot',
      client: 'desktop',
    })
    expect(captured[1]![1]).toEqual({
      $exception_type: NATIVE_CRASH_TYPE,
      $exception_message: 'index out of range',
      $exception_location: 'src/main.cpp:12',
      client: 'desktop',
      platform: 'linux',
      timestamp: 1765000000,
    })
    startAnalytics()
    await vi.waitFor(() =>
      expect(bridge.calls.filter((c) => c.cmd === 'check_and_clear_panic_report')).toHaveLength(2),
    )
    expect(sent('capture').filter(([name]) => name === '$exception')).toHaveLength(1)
  })

  it.each([
    ['no report', null],
    ['a malformed report', '{not json'],
    ['a report that is no object', '"text"'],
  ])('sends no crash for %s', async (_name, text) => {
    report = text
    initAnalytics('phc_key', 'http://localhost:5/sink')
    await settle()
    startAnalytics()
    await vi.waitFor(() =>
      expect(bridge.calls.some((c) => c.cmd === 'check_and_clear_panic_report')).toBe(true),
    )
    await Promise.resolve()
    expect(sent('capture').map(([name]) => name)).toEqual(['app_opened'])
  })
})

describe('opt-out', () => {
  it('starts nothing and sends nothing, and a pending crash report is deleted unsent', async () => {
    localStorage.setItem(ANALYTICS_OPT_OUT_KEY, 'true')
    report = JSON.stringify({ payload: 'boom', location: 'x', timestamp: 1 })
    startAnalytics('phc_key', 'http://localhost:6/sink')
    reportException(new Error('ignored'))
    await vi.waitFor(() => expect(report).toBeNull())
    await Promise.resolve()
    expect(fake.client.init).not.toHaveBeenCalled()
    setAnalyticsOptOut(false)
    initAnalytics('phc_key', 'http://localhost:6/sink')
    await settle()
    expect(sent('capture')).toEqual([])
    expect(sent('captureException')).toEqual([])
  })

  it('stops a client that finishes loading after the user opted out', async () => {
    let finishLoading: () => void = () => {}
    fake.client.init.mockImplementationOnce((key, options) => {
      fake.calls.push({ method: 'init', args: [key, options] })
      finishLoading = () => options.loaded(fake.client)
    })
    initAnalytics('phc_key', 'http://localhost:7/sink')
    await settle()
    setAnalyticsOptOut(true)
    finishLoading()
    expect(sent('opt_out_capturing')).toHaveLength(1)
    reportException('after opting out')
    expect(sent('captureException')).toEqual([])
  })

  it('stops a running client at once', async () => {
    initAnalytics('phc_key', 'http://localhost:7/sink')
    await settle()
    setAnalyticsOptOut(true)
    reportException('after opting out')
    expect(sent('opt_out_capturing')).toHaveLength(1)
    expect(sent('captureException')).toEqual([])
  })
})

describe('people and errors', () => {
  beforeEach(async () => {
    initAnalytics('phc_key', 'http://localhost:8/sink')
    await settle()
  })

  it('identifies a numeric id only, and resets for anything else', () => {
    identifyAnalyticsUser({ id: 5, email: 'a@b.c', name: 'A', first_name: 'x' })
    identifyAnalyticsUser({ id: '5' as unknown as number, email: 'a@b.c', name: 'A' })
    identifyAnalyticsUser(null)
    expect(sent('identify')).toEqual([
      ['5', { email: 'a@b.c', name: 'A', client: 'desktop', platform: 'linux' }],
    ])
    expect(sent('reset')).toHaveLength(2)
  })

  it.each([
    [new TypeError('bad'), 'bad'],
    ['plain text', 'plain text'],
    [{ code: 7 }, '{"code":7}'],
  ])('sends %j as an error with the common fields and the extras', (value, message) => {
    reportException(value, { context: 'unhandledrejection', screen: 'Other' })
    const [error, properties] = sent('captureException')[0] as [Error, Record<string, unknown>]
    expect(error).toBeInstanceOf(Error)
    expect(error.message).toBe(message)
    expect(properties).toEqual({
      client: 'desktop',
      platform: 'linux',
      app_version: expect.any(String),
      screen: 'Other',
      context: 'unhandledrejection',
    })
  })
})

describe('platform name', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', '', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', '', 'windows'],
    ['Mozilla/5.0', 'Win32', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64)', '', 'linux'],
    ['Mozilla/5.0', '', 'desktop'],
  ])('%s on "%s" is %s', (agent, platform, name) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent)
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform)
    expect(getPlatformName()).toBe(name)
  })
})
