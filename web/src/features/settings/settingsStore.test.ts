import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, type FakeBridge, type FakeHandler } from '@/testing/fakeBridge'
import { TOKEN_KEY, useAuthStore } from '@/features/session/authStore'
import { SETTINGS_KEY, defaultAppSettings, useSettingsStore } from './settingsStore'
import { fakeApi, resetFakeApi } from '@/testing/fakeApi'

vi.mock('@/api', async () => (await import('@/testing/fakeApi')).fakeApi)

let fake: FakeBridge | undefined

function bridge(handlers: Record<string, FakeHandler>) {
  fake?.uninstall()
  fake = installFakeBridge({ set_auth_state: () => null, ...handlers })
}

const stored = () => JSON.parse(localStorage.getItem(SETTINGS_KEY)!)
const commands = () => fake!.calls.map(({ cmd, args }) => [cmd, args])

beforeEach(() => {
  localStorage.clear()
  resetFakeApi()
  setActivePinia(createPinia())
})

afterEach(() => {
  fake?.uninstall()
  fake = undefined
  document.documentElement.className = 'dark'
})

describe('stored settings', () => {
  it('a first start writes the defaults with the detected language', () => {
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['de-AT', 'en'])
    useSettingsStore()
    expect(stored()).toEqual({ ...defaultAppSettings, locale: 'de' })
    expect(Object.keys(stored())).toEqual(Object.keys(defaultAppSettings))
  })

  it('merges a stored object over the defaults and keeps keys it does not know', () => {
    localStorage.setItem(
      SETTINGS_KEY,
      JSON.stringify({ theme: 'light', startMinimized: null, legacyFlag: 1 }),
    )
    const settings = useSettingsStore()
    expect([settings.theme, settings.primaryColorTheme, settings.startMinimized]).toEqual([
      'light',
      'indigo',
      true,
    ])
    expect(stored()).toMatchObject({ theme: 'light', notifyOnComplete: true, legacyFlag: 1 })
    expect(document.documentElement.classList.contains('light')).toBe(true)
  })

  it('reads a stored null accent as indigo', () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ primaryColorTheme: null }))
    expect(useSettingsStore().primaryColorTheme).toBe('indigo')
    expect(document.documentElement.dataset.theme).toBe('indigo')
  })

  it('works on the defaults over an unreadable entry until the first change', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    localStorage.setItem(SETTINGS_KEY, '{oops')
    const settings = useSettingsStore()
    expect(settings.maxConcurrentTransfers).toBe(3)
    expect(localStorage.getItem(SETTINGS_KEY)).toBe('{oops')
    settings.setNotifyOnComplete(false)
    expect(stored()).toMatchObject({ notifyOnComplete: false, theme: 'dark' })
  })

  it.each([
    [0, 1],
    [4, 4],
    [9, 6],
  ])('setMaxConcurrentTransfers(%i) stores %i', (count, kept) => {
    useSettingsStore().setMaxConcurrentTransfers(count)
    expect(stored().maxConcurrentTransfers).toBe(kept)
  })

  it("takes the other window's object as it is, and writes the defaults back when it is removed", () => {
    const settings = useSettingsStore()
    const other = { theme: 'light', maxConcurrentTransfers: 5 }
    window.dispatchEvent(
      new StorageEvent('storage', { key: SETTINGS_KEY, newValue: JSON.stringify(other) }),
    )
    expect([settings.theme, settings.maxConcurrentTransfers]).toEqual(['light', 5])
    expect(settings.notifyOnComplete).toBeUndefined()

    localStorage.removeItem(SETTINGS_KEY)
    window.dispatchEvent(new StorageEvent('storage', { key: SETTINGS_KEY, newValue: null }))
    expect(settings.maxConcurrentTransfers).toBe(3)
    expect(stored().maxConcurrentTransfers).toBe(3)
  })

  it("applies the other window's theme and accent at once", () => {
    useSettingsStore()
    const other = { ...stored(), theme: 'light', primaryColorTheme: 'emerald' }
    window.dispatchEvent(
      new StorageEvent('storage', { key: SETTINGS_KEY, newValue: JSON.stringify(other) }),
    )
    const root = document.documentElement
    expect([root.classList.contains('light'), root.classList.contains('dark')]).toEqual([
      true,
      false,
    ])
    expect(root.getAttribute('data-theme')).toBe('emerald')
  })

  it('turning seasonal effects off while signed out sends nothing', () => {
    localStorage.removeItem(TOKEN_KEY)
    const settings = useSettingsStore()
    settings.setSeasonalEffectsEnabled(false)
    expect(stored().seasonalEffectsEnabled).toBe(false)
    expect(fakeApi.apiClient.put).not.toHaveBeenCalled()
  })

  it.each([false, true])('takes in the account seasonal flag %s with the user', async (flag) => {
    localStorage.setItem(TOKEN_KEY, 'token-1')
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ seasonalEffectsEnabled: !flag }))
    const settings = useSettingsStore()
    const user = { id: 1, name: 'Ada', email: 'ada@example.test', seasonal_effects_enabled: flag }
    fakeApi.apiClient.get.mockResolvedValue({ data: { data: user } })
    await useAuthStore().fetchUser()
    await vi.waitFor(() => expect(settings.seasonalEffectsEnabled).toBe(flag), { timeout: 15_000 })
    expect(stored().seasonalEffectsEnabled).toBe(flag)
    expect(fakeApi.apiClient.put).not.toHaveBeenCalled()
  })
})

describe('default download folder', () => {
  it.each([
    ['C:\\Users\\user\\Downloads', 'C:\\Users\\user\\Downloads/Vantory'],
    ['/home/user/Downloads//', '/home/user/Downloads/Vantory'],
  ])('from %s it is %s', async (downloads, folder) => {
    bridge({ 'plugin:path|resolve_directory': () => downloads })
    const settings = useSettingsStore()
    await settings.initDefaultPath()
    expect(settings.defaultDownloadPath).toBe(folder)
  })

  it('never replaces a folder the user chose while the downloads folder was asked for', async () => {
    let answer!: (path: string) => void
    bridge({ 'plugin:path|resolve_directory': () => new Promise((r) => (answer = r)) })
    const settings = useSettingsStore()
    const running = settings.initDefaultPath()
    settings.setDownloadPath('/data/mine')
    answer('/home/user/Downloads')
    await running
    expect(stored().defaultDownloadPath).toBe('/data/mine')
  })
})

describe('autostart', () => {
  const failing: FakeHandler = () => {
    throw 'registry unavailable'
  }

  it.each([
    ['the native command', { is_autostart_enabled: () => true }, true, null],
    [
      'the shell service',
      { is_autostart_enabled: failing, 'plugin:autostart|is_enabled': () => true },
      true,
      null,
    ],
    [
      'neither',
      { is_autostart_enabled: failing, 'plugin:autostart|is_enabled': failing },
      false,
      'Could not query autostart status:',
    ],
  ])('initAutostart asks %s', async (_case, handlers, on, logged) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    bridge(handlers)
    const settings = useSettingsStore()
    await settings.initAutostart()
    expect(settings.launchOnStartup).toBe(on)
    if (logged) expect(warn).toHaveBeenCalledWith(logged, 'registry unavailable')
  })

  it.each([
    ['the native command', { update_autostart: () => true }, true, ['update_autostart']],
    [
      'the shell service',
      {
        update_autostart: failing,
        'plugin:autostart|enable': () => null,
        'plugin:autostart|is_enabled': () => true,
      },
      true,
      ['update_autostart', 'plugin:autostart|enable', 'plugin:autostart|is_enabled'],
    ],
    [
      'the requested state when both fail',
      { update_autostart: failing, 'plugin:autostart|enable': failing },
      true,
      ['update_autostart', 'plugin:autostart|enable'],
    ],
  ])('setLaunchOnStartup(true) stores %s', async (_case, handlers, on, sent) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge(handlers)
    const settings = useSettingsStore()
    fake!.calls.length = 0
    const running = settings.setLaunchOnStartup(true)
    expect(settings.isAutostartLoading).toBe(true)
    await running
    expect([settings.launchOnStartup, settings.isAutostartLoading]).toEqual([on, false])
    expect(commands().map(([cmd]) => cmd)).toEqual(sent)
    expect(commands()[0]).toEqual(['update_autostart', { enable: true, startMinimized: true }])
  })

  it('Start Minimized only rewrites the entry while it is on', async () => {
    bridge({ update_autostart: () => true })
    const settings = useSettingsStore()
    fake!.calls.length = 0
    await settings.setStartMinimized(false)
    expect(commands()).toEqual([])
    await settings.setLaunchOnStartup(true)
    await settings.setStartMinimized(true)
    expect(commands()).toEqual([
      ['update_autostart', { enable: true, startMinimized: false }],
      ['update_autostart', { enable: true, startMinimized: true }],
    ])
    expect(stored()).toMatchObject({ launchOnStartup: true, startMinimized: true })
  })
})

describe('system theme', () => {
  it('follows the operating system while the theme is "system", and only then', async () => {
    let dark = false
    const changes: (() => void)[] = []
    vi.stubGlobal('matchMedia', (query: string) => ({
      get matches() {
        return dark && query === '(prefers-color-scheme: dark)'
      },
      addEventListener: (_type: string, listener: () => void) => changes.push(listener),
    }))
    vi.resetModules()
    const { useSettingsStore: freshStore } = await import('./settingsStore')
    setActivePinia(createPinia())
    const settings = freshStore()
    const root = document.documentElement

    for (const [theme, expected] of [
      ['system', 'dark'],
      ['light', 'light'],
    ] as const) {
      settings.setTheme(theme)
      dark = false
      changes.forEach((change) => change())
      expect(root.classList.contains('light')).toBe(true)
      dark = true
      changes.forEach((change) => change())
      expect(root.classList.contains(expected)).toBe(true)
      expect(root.style.colorScheme).toBe(expected)
    }
    vi.unstubAllGlobals()
  })
})
