// The built page against the real stand-in service, with a small fake of the shell's bridge
// that gives the service address and answers every native command with null, or with what the
// test put in `__bridgeAnswers`: signing in through the form, a session that survives a reload,
// signing out (the service revokes the token), the maintenance overlay coming and going with
// the service, and a failed social sign-in's error inside the sign-in card.
import { createHash, createHmac, randomBytes } from 'node:crypto'
import { existsSync, mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { startStandIn, type StandIn } from '../src/testing/standIn'
import { CHROMIUM, launchBrowser, type Browser } from './browser'
import { servePage, type PageServer } from './server'

const DIST = fileURLToPath(new URL('../dist', import.meta.url))
const SCREENSHOTS = fileURLToPath(new URL('./.screenshots', import.meta.url))
// The stand-in's default key, which is also the build's default (vite.config.ts).
const SIGNING_KEY = 'vantory_dev_only_signing_key_1'
const DEMO = { email: 'demo@vantory.test', password: 'vantory-demo' }
const USER_PATH = '/api/client/v1/user'
const SETTINGS_PATH = '/api/client/v1/settings'

interface LoggedRequest {
  method: string
  path: string
  status: number
  headers: Record<string, string | undefined>
}

declare global {
  interface Window {
    __bridgeCalls: string[]
    __bridgeAnswers?: Record<string, unknown>
  }
}

let service: StandIn
let server: PageServer
let browser: Browser
/** The page's address on "localhost", an origin the stand-in's CORS admits. */
let pageUrl: string

beforeAll(async () => {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error('no web/dist: run `npm run build`')
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: run scripts/install-deps`)
  ;[service, server, browser] = await Promise.all([
    startStandIn(),
    servePage(DIST),
    launchBrowser(),
  ])
  pageUrl = server.url.replace('//127.0.0.1:', '//localhost:')
  // Runs before the page's scripts on every load, as the shell's injected bridge does.
  await browser.context.addInitScript((serviceUrl: string) => {
    const calls: string[] = []
    window.__bridgeCalls = calls
    const ipc = Object.freeze({
      windowLabel: 'main',
      platform: 'linux',
      serviceUrl,
      invoke: async (cmd: string) => {
        calls.push(cmd)
        const answers = window.__bridgeAnswers ?? {}
        return cmd in answers ? answers[cmd] : null
      },
      listen: () => () => {},
      emit: async () => {},
      emitTo: async () => {},
    })
    Object.defineProperty(window, '__VANTORY_IPC__', { value: ipc })
    // The first-run setup is done, so a signed-in window shows the drive.
    try {
      if (localStorage.getItem('vantory_app_settings') === null) {
        localStorage.setItem(
          'vantory_app_settings',
          JSON.stringify({ isInitialSetupCompleted: true }),
        )
      }
    } catch {
      // A page without storage (about:blank) has nothing to set up.
    }
  }, service.url)
}, 60_000)

afterAll(async () => {
  await browser?.close()
  await Promise.all([server?.close(), service?.stop()])
})

beforeEach(async () => {
  await service.admin('DELETE', 'faults')
  await service.admin('DELETE', 'requests')
})

/** A signed GET from outside the page, as the desktop client signs it. */
function signedGet(path: string, token: string): Promise<Response> {
  const timestamp = String(Date.now())
  const nonce = randomBytes(16).toString('hex')
  const emptyBody = createHash('sha256').update('').digest('hex')
  const signature = createHmac('sha256', SIGNING_KEY)
    .update(['GET', path, timestamp, nonce, emptyBody].join('\n'))
    .digest('hex')
  return fetch(service.url + path, {
    headers: {
      Accept: 'application/json',
      Authorization: `Bearer ${token}`,
      'X-VT-Client': 'desktop',
      'X-VT-Timestamp': timestamp,
      'X-VT-Nonce': nonce,
      'X-VT-Signature': signature,
    },
  })
}

const loggedRequests = async () =>
  ((await service.admin('GET', 'requests')) as { requests: LoggedRequest[] }).requests

/** A fresh page on the app, with its uncaught errors and requests to other hosts collected. */
async function openApp() {
  const page = await browser.context.newPage()
  const errors: string[] = []
  const outside: string[] = []
  page.on('pageerror', (e) => void errors.push(String(e)))
  const known = (url: string) => url.startsWith(pageUrl) || url.startsWith(`${service.url}/`)
  page.on('request', (r) => void (known(r.url()) || outside.push(r.url())))
  await page.goto(pageUrl)
  return { page, errors, outside }
}

const drive = (page: Page) => page.locator('[data-view="drive"]')
const loginCard = (page: Page) => page.locator('[data-testid="login-card"]')
const storedToken = (page: Page) => page.evaluate(() => localStorage.getItem('vantory_auth_token'))

async function signIn(page: Page) {
  await loginCard(page).waitFor()
  await page.locator('#email').fill(DEMO.email)
  await page.locator('#password').fill(DEMO.password)
  await page.locator('[data-testid="login-submit"]').click()
  await drive(page).waitFor()
}

describe('the app against the stand-in service', () => {
  it('signs in through the form, keeps the session over a reload and signs out', async () => {
    const { page, errors, outside } = await openApp()
    await signIn(page)

    const token = await storedToken(page)
    expect(token).toMatch(/^\d+\|[0-9a-f]{40}$/)
    expect(await page.evaluate(() => window.__bridgeCalls)).toContain('set_auth_state')
    // A signed request from the page's own origin, admitted by the service's CORS.
    const login = (await loggedRequests()).find(
      (r) => r.method === 'POST' && r.path === '/api/client/v1/login',
    )
    expect(login).toMatchObject({ status: 200 })
    expect(login!.headers.origin).toBe(pageUrl.replace(/\/$/, ''))
    expect(login!.headers['x-vt-signature']).toMatch(/^[0-9a-f]{64}$/)
    expect((await signedGet(USER_PATH, token!)).status).toBe(200)

    // Still signed in after a reload: the drive shows, not the form.
    await page.reload()
    await drive(page).waitFor()
    expect(await loginCard(page).count()).toBe(0)
    expect(await storedToken(page)).toBe(token)

    const signOut = page.locator('[data-testid="sign-out"]')
    expect((await signOut.textContent())?.trim()).toBe('Sign Out')
    await signOut.click()
    await loginCard(page).waitFor()
    await expect.poll(() => drive(page).count()).toBe(0)
    await expect.poll(() => storedToken(page)).toBeNull()
    await expect
      .poll(() => page.evaluate(() => window.__bridgeCalls))
      .toEqual(
        expect.arrayContaining(['set_auth_state', 'clear_app_group_auth', 'hide_tray_window']),
      )

    // The service revoked the old token.
    await expect
      .poll(async () =>
        (await loggedRequests()).find(
          (r) => r.method === 'POST' && r.path === '/api/client/v1/logout',
        ),
      )
      .toMatchObject({ status: 200 })
    expect((await signedGet(USER_PATH, token!)).status).toBe(401)

    expect(errors).toEqual([])
    expect(outside).toEqual([])
    await page.close()
  })

  it('shows the maintenance overlay with its countdown and recovers when maintenance ends', async () => {
    const { page, errors } = await openApp()
    await signIn(page)

    await service.admin('DELETE', 'requests')
    await service.admin('POST', 'faults', {
      kind: 'maintenance',
      retry_after_header: '2',
      message: 'Upgrading the storage cluster',
      retry_after: 2,
    })
    // The reload asks for the client settings, which now answer 503.
    await page.reload()
    const overlay = page.locator('[data-testid="maintenance-modal"]')
    await overlay.waitFor()
    await expect.poll(() => overlay.getAttribute('data-view')).toBe('maintenance')
    await expect
      .poll(() => page.locator('[data-testid="maintenance-announcement"]').textContent())
      .toContain('Upgrading the storage cluster')
    const chip = page.locator('[data-testid="maintenance-countdown-chip"]')
    await expect.poll(() => chip.textContent()).toMatch(/^[12]s$/)
    await expect
      .poll(() => page.locator('[data-testid="maintenance-countdown"]').textContent())
      .toContain('Estimated completion in')

    // At the countdown's end the store checks again, still answered 503.
    const settingsAnswers = async () =>
      (await loggedRequests())
        .filter((r) => r.method === 'GET' && r.path === SETTINGS_PATH)
        .map((r) => r.status)
    const first = (await settingsAnswers()).length
    await expect.poll(async () => (await settingsAnswers()).length).toBeGreaterThan(first)
    expect(await overlay.isVisible()).toBe(true)

    // Maintenance ends: the next check clears the overlay, still signed in.
    await service.admin('DELETE', 'faults')
    await overlay.waitFor({ state: 'detached' })
    await drive(page).waitFor()
    expect(await storedToken(page)).toMatch(/^\d+\|[0-9a-f]{40}$/)
    await expect.poll(async () => (await settingsAnswers()).at(-1)).toBe(200)
    expect((await settingsAnswers()).slice(0, 2)).toEqual([503, 503])

    expect(errors).toEqual([])
    await page.close()
  })

  it("shows a social sign-in's long error wrapped inside the card, exchanging no code", async () => {
    // A provider's error value: one long word, as error codes and addresses are.
    const error = 'invalid_request:' + 'redirect_uri_does_not_match_the_registered_uri_'.repeat(5)
    await service.admin('PATCH', 'settings', { social_google_enabled: true })
    try {
      const { page, errors, outside } = await openApp()
      // Signed out: an earlier test may have left a session in this browser.
      await page.evaluate(() => localStorage.removeItem('vantory_auth_token'))
      await page.reload()
      await page.locator('[data-provider="google"]').waitFor()
      // The callback carries an error beside a code: the error wins.
      await page.evaluate((error) => {
        window.__bridgeAnswers = {
          prepare_oauth_loopback: 41234,
          wait_for_oauth_callback: { code: 'a-code', state: 's', error },
        }
      }, error)
      await page.locator('[data-provider="google"]').click()
      const alert = page.locator('[data-testid="login-error"]')
      await alert.waitFor()
      expect((await alert.textContent())?.trim()).toBe(error)

      const fit = await page.evaluate(() => {
        const view = document.querySelector('[data-testid="login-view"]')!
        const card = document.querySelector('[data-testid="login-card"]')!
        const alert = document.querySelector('[data-testid="login-error"]')!
        const [c, a] = [card.getBoundingClientRect(), alert.getBoundingClientRect()]
        // A card taller than the window scrolls from its top edge to its bottom edge.
        view.scrollTop = 0
        const top = card.getBoundingClientRect().top >= view.getBoundingClientRect().top
        view.scrollTop = view.scrollHeight
        const bottom = card.getBoundingClientRect().bottom <= view.getBoundingClientRect().bottom
        view.scrollTop = 0
        return {
          alert: alert.scrollWidth <= alert.clientWidth,
          card: card.scrollWidth <= card.clientWidth,
          inside: a.left >= c.left && a.right <= c.right,
          lines: Math.round(a.height / parseFloat(getComputedStyle(alert).lineHeight)),
          width: c.width,
          scrolls: { top, bottom },
        }
      })
      mkdirSync(SCREENSHOTS, { recursive: true })
      await page.screenshot({ path: join(SCREENSHOTS, 'login-long-error.png') })
      expect(fit).toMatchObject({ alert: true, card: true, inside: true, width: 448 })
      expect(fit.scrolls).toEqual({ top: true, bottom: true })
      expect(fit.lines).toBeGreaterThan(2)

      expect(await page.evaluate(() => window.__bridgeCalls)).toContain('wait_for_oauth_callback')
      expect((await loggedRequests()).map((r) => r.path)).not.toContain(
        '/api/client/v1/social/exchange',
      )
      expect(errors).toEqual([])
      expect(outside).toEqual([])
      await page.close()
    } finally {
      await service.admin('PATCH', 'settings', { social_google_enabled: false })
    }
  })
})
