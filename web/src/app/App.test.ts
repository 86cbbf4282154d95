import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import App from './App.vue'
import SeasonalEffects from '@/features/seasonal/SeasonalEffects.vue'
import { installFakeBridge, type FakeBridge, type FakeHandler } from '@/testing/fakeBridge'
import { checkForUpdates, linuxPackagesUrl } from '@/features/updates/updater'
import { TOKEN_KEY, useAuthStore } from '@/features/session/authStore'
import { registerRealtime, registerSync } from '@/features/session/integrations'
import { SETTINGS_KEY } from '@/features/settings/settingsStore'
import { fakeApi, resetFakeApi } from '@/testing/fakeApi'

vi.mock('@/api', async () => (await import('@/testing/fakeApi')).fakeApi)
vi.mock('@/features/updates/updater', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  checkForUpdates: vi.fn(async () => false),
}))

let fake: FakeBridge | undefined
let wrapper: ReturnType<typeof mount> | undefined
const undo: (() => void)[] = []

const ok = () => null
function bridge(windowLabel: 'main' | 'tray', handlers: Record<string, FakeHandler> = {}) {
  fake = installFakeBridge(
    {
      set_auth_state: ok,
      hide_tray_window: ok,
      show_main_window: ok,
      sync_app_group_auth: ok,
      register_macos_file_provider: ok,
      clear_app_group_auth: ok,
      is_autostart_enabled: () => false,
      'plugin:path|resolve_directory': () => '/home/ada/Downloads',
      'plugin:opener|open_url': ok,
      ...handlers,
    },
    { windowLabel },
  )
}

function arrange({ tray = false, signedIn = false, setupDone = false, seasonal = true } = {}) {
  bridge(tray ? 'tray' : 'main')
  if (tray) history.replaceState(null, '', '/index.html?window=tray')
  if (signedIn) localStorage.setItem(TOKEN_KEY, '12|secret')
  localStorage.setItem(
    SETTINGS_KEY,
    JSON.stringify({ isInitialSetupCompleted: setupDone, seasonalEffectsEnabled: seasonal }),
  )
}

async function render() {
  wrapper = mount(App, { attachTo: document.body })
  await flushPromises()
  await vi.dynamicImportSettled()
  await flushPromises()
  return wrapper
}

const commands = () => fake!.calls.map(({ cmd }) => cmd)
const views = (w: ReturnType<typeof mount>) =>
  [
    ['login', '[data-testid="login-view"]'],
    ['wizard', '[data-view="setup-wizard"]'],
    ['drive', '[data-view="drive"]'],
    ['tray', '[data-view="tray-popup"]'],
  ]
    .filter(([, selector]) => w.find(selector).exists())
    .map(([name]) => name)

beforeEach(() => {
  localStorage.clear()
  resetFakeApi()
  setActivePinia(createPinia())
  vi.mocked(checkForUpdates).mockClear()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  fake?.uninstall()
  fake = undefined
  while (undo.length) undo.pop()!()
  history.replaceState(null, '', '/')
})

describe('App', () => {
  it.each<[{ tray?: boolean; signedIn: boolean; setupDone?: boolean }, string[], boolean]>([
    [{ tray: true, signedIn: true }, ['tray'], false],
    [{ tray: true, signedIn: false }, [], false],
    [{ signedIn: false }, ['login'], true],
    [{ signedIn: true, setupDone: false }, ['wizard'], true],
    [{ signedIn: true, setupDone: true }, ['drive'], true],
  ])('%o shows %o', async (state, shown, mainLayers) => {
    arrange(state)
    const w = await render()
    expect(views(w)).toEqual(shown)
    expect(w.find('[data-testid="maintenance-modal"]').exists()).toBe(false)
    expect(w.findComponent({ name: 'MaintenanceModal' }).exists()).toBe(mainLayers)
    expect(w.findComponent({ name: 'UpdateNotification' }).exists()).toBe(mainLayers)
    expect(w.findAll('[data-testid="window-label"]').map((l) => l.text())).toContain(
      state.tray ? 'tray' : 'main',
    )
  })

  it('a signed-out tray window hides itself and brings the main window forward', async () => {
    arrange({ tray: true })
    await render()
    expect(commands()).toEqual(
      expect.arrayContaining(['set_auth_state', 'hide_tray_window', 'show_main_window']),
    )
    expect(fake!.calls.find((c) => c.cmd === 'set_auth_state')!.args).toEqual({
      authenticated: false,
    })
  })

  it('a hidden tray window at start leaves the main window as the start left it', async () => {
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden')
    arrange({ tray: true })
    const w = await render()
    expect(commands()).not.toContain('show_main_window')
    expect(w.get('[data-testid="app-root"]').attributes('data-window')).toBe('tray')
  })

  it('signing out while the tray popup is open sends the tray away', async () => {
    arrange({ tray: true, signedIn: true })
    const w = await render()
    expect(commands()).not.toContain('hide_tray_window')
    fake!.calls.length = 0
    window.dispatchEvent(new StorageEvent('storage', { key: TOKEN_KEY, newValue: null }))
    await flushPromises()
    expect(views(w)).toEqual([])
    expect(commands()).toEqual(['set_auth_state', 'hide_tray_window', 'show_main_window'])
  })

  it('shows the tray popup as soon as a session exists', async () => {
    arrange({ tray: true })
    const w = await render()
    fakeApi.apiClient.get.mockResolvedValue({
      data: { data: { id: 3, name: 'N', email: 'n@x.test' } },
    })
    useAuthStore().applySession('3|new', null)
    await flushPromises()
    expect(views(w)).toEqual(['tray'])
  })

  it.each([
    ['main', true],
    ['tray', false],
  ])(
    'in the %s window the periodic sync with one pass at once and the silent update check start: %s',
    async (label, started) => {
      const startPeriodicSync = vi.fn()
      const triggerReconcile = vi.fn(async () => {})
      undo.push(registerSync({ isReady: () => true, startPeriodicSync, triggerReconcile }))
      arrange({ tray: label === 'tray', signedIn: true, setupDone: true })
      await render()
      expect(startPeriodicSync.mock.calls).toEqual(started ? [[30_000]] : [])
      expect(triggerReconcile).toHaveBeenCalledTimes(started ? 1 : 0)
      expect(vi.mocked(checkForUpdates).mock.calls).toEqual(started ? [[true]] : [])
    },
  )

  it('starts the passes at a sign-in, with one at once, and none while signed out', async () => {
    const startPeriodicSync = vi.fn()
    const triggerReconcile = vi.fn(async () => {})
    undo.push(registerSync({ isReady: () => true, startPeriodicSync, triggerReconcile }))
    fakeApi.apiClient.get.mockResolvedValue({ data: { id: 1, name: 'A', email: 'a@x.test' } })
    arrange({ setupDone: true })
    await render()
    expect(startPeriodicSync).not.toHaveBeenCalled()
    useAuthStore().applySession('5|x', { id: 1, name: 'A', email: 'a@x.test' })
    await flushPromises()
    expect(startPeriodicSync.mock.calls).toEqual([[30_000]])
    expect(triggerReconcile).toHaveBeenCalledTimes(1)
  })

  it("opens the service's pages on the session's server", async () => {
    arrange({ signedIn: true, setupDone: true })
    const auth = useAuthStore()
    auth.serverUrl = 'http://localhost:8123/'
    await render()
    expect(linuxPackagesUrl()).toBe('http://localhost:8123/apps#linux-packages')
    auth.serverUrl = 'https://drive.example.test:8443'
    expect(linuxPackagesUrl()).toBe('https://drive.example.test:8443/apps#linux-packages')
  })

  it('answers check-for-updates with a visible check', async () => {
    arrange({ tray: true, signedIn: true })
    await render()
    fake!.deliver('check-for-updates')
    expect(vi.mocked(checkForUpdates).mock.calls).toEqual([[false]])
  })

  it.each([
    ['https://vantory.app/help', true],
    ['mailto:help@vantory.app', true],
    ['tel:+123', true],
    ['', false],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
  ])('menu-open-url %j opens: %s', async (url, opened) => {
    arrange()
    await render()
    fake!.calls.length = 0
    fake!.deliver('menu-open-url', url)
    await flushPromises()
    expect(
      fake!.calls.filter((c) => c.cmd === 'plugin:opener|open_url').map((c) => c.args),
    ).toEqual(opened ? [{ url }] : [])
  })

  it('closes realtime when offline; back online it reconnects only when signed in', async () => {
    const realtime = { connect: vi.fn(), disconnect: vi.fn() }
    const triggerReconcile = vi.fn(async () => {})
    undo.push(
      registerRealtime(realtime),
      registerSync({ isReady: () => true, startPeriodicSync: () => {}, triggerReconcile }),
    )
    vi.spyOn(console, 'log').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    fakeApi.apiClient.get.mockResolvedValue({ data: { id: 1, name: 'A', email: 'a@x.test' } })
    arrange()
    await render()
    window.dispatchEvent(new Event('offline'))
    window.dispatchEvent(new Event('online'))
    expect(realtime.disconnect).toHaveBeenCalledTimes(1)
    expect(triggerReconcile).not.toHaveBeenCalled()

    const auth = useAuthStore()
    auth.applySession('5|x', { id: 1, name: 'A', email: 'a@x.test' })
    realtime.connect.mockClear()
    window.dispatchEvent(new Event('online'))
    expect(realtime.connect).toHaveBeenCalledWith(auth.user, auth.appSettings.broadcast)
    expect(triggerReconcile).toHaveBeenCalledTimes(1)
    expect(console.log).toHaveBeenCalledWith('[App] Network back online. Reconnecting services...')
  })

  it('draws no seasonal effect while the setting is off', async () => {
    arrange({ seasonal: false })
    const w = await render()
    useAuthStore().appSettings.active_seasonal_effect = 'snow'
    await nextTick()
    expect(w.findComponent(SeasonalEffects).exists()).toBe(false)
  })

  it('renders the sign-in view without a bridge', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const w = await render()
    expect(views(w)).toEqual(['login'])
    expect(w.get('[data-testid="window-label"]').text()).toBe('main')
  })
})
