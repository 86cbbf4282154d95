// The drive's keys on the built page against the stand-in: Ctrl+R in the list refreshes once (one
// tree, one listing, one user record asked) and the page stays; Ctrl+A twice selects every row and
// then none.
import { existsSync, mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startStandIn, type StandIn } from '../src/testing/standIn'
import { CHROMIUM, launchBrowser, type Browser } from './browser'
import { BASE_POLICY } from './policy'
import { servePage, type PageServer } from './server'

const DIST = fileURLToPath(new URL('../dist', import.meta.url))
const SCREENSHOTS = fileURLToPath(new URL('./.screenshots', import.meta.url))
const DEMO = { email: 'demo@vantory.test', password: 'vantory-demo' }
const SEED = {
  entries: [
    { name: 'Projects', children: [] },
    { name: 'a.txt', content: 'a' },
    { name: 'b.txt', content: 'b' },
  ],
}

let service: StandIn
let server: PageServer
let browser: Browser

beforeAll(async () => {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error('no web/dist: run `npm run build`')
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: run scripts/install-deps`)
  ;[service, server, browser] = await Promise.all([
    startStandIn(),
    servePage(DIST, BASE_POLICY),
    launchBrowser(),
  ])
  await service.admin('PUT', 'drive', SEED)
  await browser.context.addInitScript((serviceUrl: string) => {
    const ipc = Object.freeze({
      windowLabel: 'main',
      platform: 'linux',
      serviceUrl,
      invoke: async () => null,
      listen: () => () => {},
      emit: async () => {},
      emitTo: async () => {},
    })
    Object.defineProperty(window, '__VANTORY_IPC__', { value: ipc })
    try {
      localStorage.setItem(
        'vantory_app_settings',
        JSON.stringify({ isInitialSetupCompleted: true, hasCompletedDesktopTour: true }),
      )
    } catch {
      // about:blank has no storage.
    }
  }, service.url)
}, 60_000)

afterAll(async () => {
  await browser?.close()
  await Promise.all([server?.close(), service?.stop()])
})

async function openSignedIn(): Promise<Page> {
  const page = await browser.context.newPage()
  await page.goto(server.url.replace('//127.0.0.1:', '//localhost:'))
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
}

interface Logged {
  method: string
  path: string
}
const asked = async (suffix: string) => {
  const { requests } = (await service.admin('GET', 'requests')) as { requests: Logged[] }
  return requests.filter((r) => r.method === 'GET' && r.path.endsWith(suffix)).length
}

describe('the drive keys against the stand-in', () => {
  it('refreshes once on Ctrl+R without reloading the page; Ctrl+A twice leaves nothing selected', async () => {
    const page = await openSignedIn()
    await page.locator('[data-testid="file-row"], [data-testid="file-card"]').first().waitFor()
    await page.keyboard.press('Control+2')
    const rows = page.locator('[data-testid="folder-row"], [data-testid="file-row"]')
    await expect.poll(() => rows.count()).toBe(3)
    const refreshButton = page.locator('[data-testid="sidebar-refresh"]')
    await expect.poll(() => refreshButton.isEnabled()).toBe(true)

    // A page that stays keeps this mark; a listener after the browser's reads whether the key's
    // own action (the reload) was kept from happening.
    await page.evaluate(() => {
      const w = window as unknown as { kept: boolean; reloadPrevented?: boolean }
      w.kept = true
      window.addEventListener('keydown', (e) => {
        if (e.key === 'r') w.reloadPrevented = e.defaultPrevented
      })
    })
    const pageLoads = server.requests.length
    await service.admin('DELETE', 'requests')
    await page.keyboard.press('Control+r')
    await expect.poll(() => asked('/user')).toBe(1)
    await expect.poll(() => asked('/drive/tree')).toBe(1)
    await expect.poll(() => asked('/drive/entries')).toBe(1)
    // The refresh has ended once its mark is gone; nothing more was asked by then.
    await expect.poll(() => refreshButton.isEnabled()).toBe(true)
    expect([
      await asked('/user'),
      await asked('/drive/tree'),
      await asked('/drive/entries'),
    ]).toEqual([1, 1, 1])
    expect(
      await page.evaluate(() => {
        const w = window as unknown as { kept?: boolean; reloadPrevented?: boolean }
        return [w.kept, w.reloadPrevented]
      }),
    ).toEqual([true, true])
    expect(server.requests.length).toBe(pageLoads)

    const checked = () =>
      rows.evaluateAll((all) => all.filter((r) => r.querySelector('input:checked')).length)
    await page.keyboard.press('Control+a')
    await expect.poll(checked).toBe(3)
    mkdirSync(SCREENSHOTS, { recursive: true })
    await page.screenshot({ path: join(SCREENSHOTS, 'drive-list-all-selected.png') })
    await page.keyboard.press('Control+a')
    await expect.poll(checked).toBe(0)
    await page.close()
  })
})
