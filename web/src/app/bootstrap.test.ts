import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, type App } from 'vue'
import {
  COMPONENT_ERROR_PREFIX,
  PROMISE_REJECTION_PREFIX,
  bootstrap,
  isTrayAddress,
  platformClass,
} from './bootstrap'
import { reportException, startAnalytics } from '@/shared/analytics'

vi.mock('@/shared/analytics', () => ({ reportException: vi.fn(), startAnalytics: vi.fn() }))

const Root = defineComponent({ render: () => h('p', { id: 'root' }, 'root view') })

let app: App | undefined
let added: [string, EventListener, unknown][] = []
const root = document.documentElement

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div>'
  const add = window.addEventListener.bind(window)
  vi.spyOn(window, 'addEventListener').mockImplementation((type, listener, options) => {
    added.push([type, listener as EventListener, options])
    add(type, listener, options)
  })
  vi.mocked(reportException).mockClear()
  vi.mocked(startAnalytics).mockClear()
})

afterEach(() => {
  app?.unmount()
  app = undefined
  for (const [type, listener, options] of added) {
    window.removeEventListener(type, listener, options as boolean | EventListenerOptions)
  }
  added = []
  history.replaceState(null, '', '/')
  root.className = 'dark'
  for (const el of [root, document.body]) el.removeAttribute('style')
})

describe('bootstrap', () => {
  it('mounts the root view with pinia and i18n, then starts analytics', () => {
    app = bootstrap(Root)
    expect(document.getElementById('root')?.textContent).toBe('root view')
    expect(app.config.globalProperties.$pinia).toBeDefined()
    expect(app.config.globalProperties.$t).toBeTypeOf('function')
    expect(startAnalytics).toHaveBeenCalledOnce()
    expect(startAnalytics).toHaveBeenCalledWith()
  })

  it('logs and reports a component error, and the page keeps running', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    app = bootstrap(Root)
    const failure = new Error('render failed')
    app.config.errorHandler!(failure, null, 'render function')
    expect(error).toHaveBeenCalledWith(COMPONENT_ERROR_PREFIX, failure, 'render function')
    expect(reportException).toHaveBeenCalledWith(failure, { componentInfo: 'render function' })
  })

  it('logs and reports an unhandled rejection once, without cancelling it', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    app = bootstrap(Root)
    const event = Object.assign(new Event('unhandledrejection', { cancelable: true }), {
      reason: 'network down',
    })
    window.dispatchEvent(event)
    expect(error).toHaveBeenCalledOnce()
    expect(error).toHaveBeenCalledWith(PROMISE_REJECTION_PREFIX, 'network down')
    expect(reportException).toHaveBeenCalledOnce()
    expect(reportException).toHaveBeenCalledWith('network down', { context: 'unhandledrejection' })
    expect(event.defaultPrevented).toBe(false)
  })

  it('cancels the web view context menu but lets components see the event', () => {
    app = bootstrap(Root)
    const seen = vi.fn()
    document.getElementById('root')!.addEventListener('contextmenu', seen)
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    document.getElementById('root')!.dispatchEvent(event)
    expect(event.defaultPrevented).toBe(true)
    expect(seen).toHaveBeenCalledOnce()
  })

  it('marks the tray window with its class and transparent inline backgrounds', () => {
    history.replaceState(null, '', '/index.html?window=tray')
    app = bootstrap(Root)
    expect(root.classList.contains('window-tray')).toBe(true)
    for (const el of [root, document.body]) {
      for (const property of ['background-color', 'background']) {
        expect(el.style.getPropertyValue(property)).toMatch(/transparent/)
        expect(el.style.getPropertyPriority(property)).toBe('important')
      }
    }
  })

  it('leaves the main window without tray marks', () => {
    app = bootstrap(Root)
    expect(root.classList.contains('window-tray')).toBe(false)
    expect(root.style.backgroundColor).toBe('')
    expect(document.body.style.backgroundColor).toBe('')
  })
})

describe('platformClass', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', 'platform-mac'],
    ['Mozilla/5.0 (X11; Linux x86_64; Mac OS X) AppleWebKit/605.1.15', 'platform-mac'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', 'platform-windows'],
    ['Mozilla/5.0 (X11; LINUX x86_64) AppleWebKit/605.1.15', 'platform-linux'],
    ['Mozilla/5.0 (X11; FreeBSD amd64)', null],
  ])('%s gives %s', (userAgent, expected) => {
    expect(platformClass(userAgent)).toBe(expected)
  })
})

describe('isTrayAddress', () => {
  it.each([
    ['', '', false],
    ['?window=main', '', false],
    ['?window=tray', '', true],
    ['', '#tray', true],
    ['', '#/tray-popup', true],
  ])('query %j and fragment %j: %s', (search, hash, expected) => {
    expect(isTrayAddress({ search, hash })).toBe(expected)
  })
})
