// The built page in Chromium against a stand-in service, with the shell's bridge faked: the
// service address, canned answers, the mover's requests of text sent by the page's fetch, every
// call recorded in `window.__bridgeLog`, and the app's settings seeded once per browser context
// (a reload keeps what the page stored since).
import { existsSync, mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Page } from 'playwright-core'
import { startStandIn, type StandIn } from '../src/testing/standIn'
import { CHROMIUM, launchBrowser, type Browser } from './browser'
import { BASE_POLICY } from './policy'
import { servePage, type PageServer } from './server'

const DIST = fileURLToPath(new URL('../dist', import.meta.url))
const SCREENSHOTS = fileURLToPath(new URL('./.screenshots', import.meta.url))
export const DEMO = { email: 'demo@vantory.test', password: 'vantory-demo' }

declare global {
  interface Window {
    __bridgeLog: { cmd: string; args: unknown }[]
  }
}

export interface SignedInRigOptions {
  /** The page's content security policy; the shell's own by default. */
  policy?: string
  /** Stored app settings beside the finished setup and tour. */
  settings?: Record<string, unknown>
  /** Bridge commands and their answers; every other command answers null. */
  answers?: Record<string, unknown>
}

export interface SignedInRig {
  service: StandIn
  server: PageServer
  browser: Browser
  /** A new page, signed in as the demo user, with the drive shown. */
  openSignedIn(): Promise<Page>
  shoot(page: Page, name: string): Promise<void>
  close(): Promise<void>
}

export async function startSignedInRig({
  policy = BASE_POLICY,
  settings = {},
  answers = {},
}: SignedInRigOptions = {}): Promise<SignedInRig> {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error('no web/dist: run `npm run build`')
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: run scripts/install-deps`)
  const [service, server, browser] = await Promise.all([
    startStandIn(),
    servePage(DIST, policy),
    launchBrowser(),
  ])
  const pageUrl = server.url.replace('//127.0.0.1:', '//localhost:')
  const stored = { isInitialSetupCompleted: true, hasCompletedDesktopTour: true, ...settings }
  await browser.context.addInitScript(
    ({ serviceUrl, stored, answers }) => {
      const log: { cmd: string; args: unknown }[] = []
      window.__bridgeLog = log
      const ipc = Object.freeze({
        windowLabel: 'main',
        platform: 'linux',
        serviceUrl,
        invoke: async (cmd: string, args: unknown) => {
          log.push({ cmd, args })
          if (cmd in answers) return answers[cmd]
          // The byte mover's requests of text, played by the page's own fetch.
          if (cmd === 'plugin:transfer|send') {
            const { url, method, headers, body } = args as {
              url: string
              method?: string
              headers: Record<string, string>
              body?: string
            }
            try {
              const res = await fetch(url, { method: method ?? 'GET', headers, body })
              const answered: Record<string, string> = {}
              res.headers.forEach((value, name) => (answered[name] = value))
              return {
                status: res.status,
                headers: answered,
                body: await res.text(),
                bodyTruncated: false,
              }
            } catch (error) {
              return { failure: 'network', message: String(error) }
            }
          }
          return null
        },
        listen: () => () => {},
        emit: async () => {},
        emitTo: async () => {},
      })
      Object.defineProperty(window, '__VANTORY_IPC__', { value: ipc })
      try {
        if (!localStorage.getItem('vantory_app_settings')) {
          localStorage.setItem('vantory_app_settings', JSON.stringify(stored))
        }
      } catch {
        // about:blank has no storage.
      }
    },
    { serviceUrl: service.url, stored, answers },
  )

  return {
    service,
    server,
    browser,
    async openSignedIn() {
      const page = await browser.context.newPage()
      if (process.env.E2E_DEBUG) page.on('console', (m) => console.log('[page]', m.text()))
      await page.goto(pageUrl)
      const zone = page.locator('[data-testid="drive-drop-zone"]')
      const card = page.locator('[data-testid="login-card"]')
      await zone.or(card).first().waitFor()
      if (await card.count()) {
        await page.locator('#email').fill(DEMO.email)
        await page.locator('#password').fill(DEMO.password)
        await page.locator('[data-testid="login-submit"]').click()
      }
      await zone.waitFor()
      return page
    },
    async shoot(page, name) {
      mkdirSync(SCREENSHOTS, { recursive: true })
      await page.screenshot({ path: join(SCREENSHOTS, name) })
    },
    async close() {
      await browser.close()
      await Promise.all([server.close(), service.stop()])
    },
  }
}
