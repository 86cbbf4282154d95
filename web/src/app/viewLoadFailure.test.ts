// The root view's views whose code cannot be loaded: the sign-in view says so in its place and
// shows once a try loads it; the sync setup, run again, says so in a card that closes it.
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { h } from 'vue'
import App from './App.vue'
import { TOKEN_KEY } from '@/features/session/authStore'
import { SETTINGS_KEY } from '@/features/settings/settingsStore'
import { useSyncStore } from '@/features/sync/syncStore'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { resetFakeApi } from '@/testing/fakeApi'

vi.mock('@/api', async () => (await import('@/testing/fakeApi')).fakeApi)
vi.mock('@/features/updates/updater', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  checkForUpdates: vi.fn(async () => false),
}))

// The modules that fail to load, until a test lets them.
const chunks = vi.hoisted(() => ({ missing: new Set<string>() }))
const failUnlessLoaded = (name: string) => {
  if (chunks.missing.has(name)) {
    throw new TypeError(`Failed to fetch dynamically imported module ${name}`)
  }
}
vi.mock('@/features/session/LoginView.vue', (importOriginal) => {
  failUnlessLoaded('LoginView')
  return importOriginal()
})
vi.mock('@/features/sync/SyncSetupWizardModal.vue', (importOriginal) => {
  failUnlessLoaded('SyncSetupWizardModal')
  return importOriginal()
})
// The drive itself is not what these tests look at.
vi.mock('@/features/drive/FullDriveManager.vue', () => ({
  __esModule: true,
  default: { render: () => h('div', { 'data-view': 'drive' }) },
}))

let fake: FakeBridge | undefined
let wrapper: ReturnType<typeof mount> | undefined

beforeEach(() => {
  localStorage.clear()
  resetFakeApi()
  setActivePinia(createPinia())
  chunks.missing.clear()
  fake = installFakeBridge({}, { windowLabel: 'main' })
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  fake?.uninstall()
  fake = undefined
  vi.restoreAllMocks()
})

async function settled() {
  for (let i = 0; i < 3; i++) {
    await vi.dynamicImportSettled()
    await flushPromises()
  }
}
async function render() {
  wrapper = mount(App, { attachTo: document.body })
  await settled()
  return wrapper
}
const failure = () => wrapper!.find('[data-testid="load-failure"]')

describe('a view whose code cannot be loaded', () => {
  it('the sign-in view says so in its place, and shows once a try loads it', async () => {
    chunks.missing.add('LoginView')
    await render()
    expect(wrapper!.find('[data-testid="login-view"]').exists()).toBe(false)
    expect(failure().text()).toContain('This part of the app could not be loaded.')
    expect(failure().attributes('role')).toBeUndefined()
    expect(wrapper!.find('[data-testid="load-failure-close"]').exists()).toBe(false)

    chunks.missing.delete('LoginView')
    await wrapper!.find('[data-testid="load-failure-retry"]').trigger('click')
    await settled()
    expect(failure().exists()).toBe(false)
    expect(wrapper!.find('[data-testid="login-view"]').exists()).toBe(true)
  })

  it('the sync setup run again says so while it is open, in a card that closes it', async () => {
    chunks.missing.add('SyncSetupWizardModal')
    localStorage.setItem(TOKEN_KEY, '12|secret')
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ isInitialSetupCompleted: true }))
    await render()
    expect(wrapper!.find('[data-view="drive"]').exists()).toBe(true)
    expect(failure().exists()).toBe(false)

    const sync = useSyncStore()
    sync.openSetupWizard()
    await settled()
    expect(failure().attributes('role')).toBe('dialog')
    await wrapper!.find('[data-testid="load-failure-close"]').trigger('click')
    await settled()
    expect(sync.isWizardOpen).toBe(false)
    expect(failure().exists()).toBe(false)
  })
})
