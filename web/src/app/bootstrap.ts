// The start-up every window's copy of the front end runs once, in this order: the application
// with its store registry, the global error reporting, the document marks (platform, tray window),
// the plugins, the mount, product analytics.
import { createPinia } from 'pinia'
import { createApp, type App, type Component } from 'vue'
import { i18n } from '@/locales/i18n'
import { reportException, startAnalytics } from '@/shared/analytics'
import { installTooltips } from '@/shared/tooltips'

export const COMPONENT_ERROR_PREFIX = '[Vantory Desktop Unhandled Component Error]:'
export const PROMISE_REJECTION_PREFIX = '[Vantory Desktop Unhandled Promise Rejection]:'

/** The root element's platform class for a user-agent text; the first matching test wins. */
export function platformClass(userAgent: string): string | null {
  const ua = userAgent.toLowerCase()
  if (ua.includes('macintosh') || ua.includes('mac os x')) return 'platform-mac'
  if (ua.includes('windows')) return 'platform-windows'
  if (ua.includes('linux')) return 'platform-linux'
  return null
}

/** The tray window loads `index.html?window=tray`; a fragment naming "tray" counts as well. */
export function isTrayAddress(address: Pick<Location, 'search' | 'hash'>): boolean {
  return address.search.includes('window=tray') || address.hash.includes('tray')
}

function installWindowHandlers(win: Window) {
  // The web view's own context menu never shows; components still get the event.
  win.addEventListener('contextmenu', (event) => event.preventDefault(), { capture: true })
  installTooltips(win.document)
  win.addEventListener('unhandledrejection', (event) => {
    console.error(PROMISE_REJECTION_PREFIX, event.reason)
    reportException(event.reason, { context: 'unhandledrejection' })
  })

  const root = win.document.documentElement
  const platform = platformClass(win.navigator.userAgent)
  if (platform) root.classList.add(platform)

  if (isTrayAddress(win.location)) {
    // The tray window is transparent: only what the tray view paints should show.
    root.classList.add('window-tray')
    for (const el of [root, win.document.body]) {
      el.style.setProperty('background-color', 'transparent', 'important')
      el.style.setProperty('background', 'transparent', 'important')
    }
  }
}

export function bootstrap(root: Component, mountPoint = '#app'): App {
  const app = createApp(root)
  const pinia = createPinia()

  app.config.errorHandler = (error, _instance, info) => {
    console.error(COMPONENT_ERROR_PREFIX, error, info)
    reportException(error, { componentInfo: info })
  }

  if (typeof window !== 'undefined') installWindowHandlers(window)

  app.use(pinia)
  app.use(i18n)
  app.mount(mountPoint)
  startAnalytics()
  return app
}
