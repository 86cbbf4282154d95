import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { SYNC_MANIFEST_KEY } from '@/shared/persisted'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { sync } from '@/features/session/integrations'
import { mainSyncEngine, startMainWindowSync } from './mainEngine'

let bridge: FakeBridge
let stop: (() => void) | null = null

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
})
afterEach(() => {
  stop?.()
  stop = null
  bridge?.uninstall()
})

describe('the main window sync engine', () => {
  it('is made in the main window only', () => {
    bridge = installFakeBridge({}, { windowLabel: 'tray' })
    expect(startMainWindowSync()).toBeNull()
    expect(mainSyncEngine()).toBeNull()
    expect(sync.isReady()).toBe(false)
  })

  it('is ready once enabled with a root and the wizard done, and runs a pass on sync-now', async () => {
    bridge = installFakeBridge({ 'plugin:fs|exists': () => false })
    localStorage.setItem(
      SYNC_MANIFEST_KEY,
      JSON.stringify({ syncRootPath: '/home/u/Vantory', wizardCompleted: true }),
    )
    stop = startMainWindowSync()
    const engine = mainSyncEngine()!
    expect(sync.isReady()).toBe(true)
    const pass = vi.spyOn(engine, 'triggerReconcile').mockResolvedValue()
    bridge.deliver('menu-sync-now')
    expect(pass).toHaveBeenCalledTimes(1)
    await sync.triggerReconcile()
    expect(pass).toHaveBeenCalledTimes(2)
    engine.setWizardCompleted(false)
    expect(sync.isReady()).toBe(false)
  })

  it('is on the page only while WebDriver drives it', () => {
    bridge = installFakeBridge({})
    const driven = (webdriver: boolean) =>
      Object.defineProperty(navigator, 'webdriver', { value: webdriver, configurable: true })
    try {
      for (const webdriver of [false, true]) {
        driven(webdriver)
        stop = startMainWindowSync()
        expect(Reflect.get(window, '__vantorySyncEngine')).toBe(
          webdriver ? mainSyncEngine() : undefined,
        )
        stop!()
        stop = null
        expect('__vantorySyncEngine' in window).toBe(false)
      }
    } finally {
      Reflect.deleteProperty(navigator, 'webdriver')
    }
  })
})
