// The built page in headless Chromium under the shell's page policy: no policy violation, the
// fonts load, the light and dark themes switch, the tray window stays transparent. There is no
// bridge, so the page is signed out: the main window shows the sign-in view.
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium, type BrowserContext, type Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { CHROMIUM, CHROMIUM_ARGS } from './browser'
import { BASE_POLICY } from './policy'
import { servePage, type PageServer } from './server'

const DIST = fileURLToPath(new URL('../dist', import.meta.url))
const SCREENSHOTS = fileURLToPath(new URL('./.screenshots', import.meta.url))

// The service address the page was built with (see vite.config.ts). Its one request here, the
// client settings, is answered by a stub, as the service would answer it.
const SERVICE = (process.env.VITE_VANTORY_SERVICE_URL || 'https://vantory.app').replace(/\/+$/, '')
const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': '*',
  'access-control-allow-methods': 'GET, POST, PUT, DELETE, OPTIONS',
}
const serviceRequests: string[] = []

interface Violation {
  directive: string
  blocked: string
}

declare global {
  interface Window {
    __violations: Violation[]
  }
}

let server: PageServer
let profile: string
let browser: BrowserContext

beforeAll(async () => {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error('no web/dist: run `npm run build`')
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: run scripts/install-deps`)
  server = await servePage(DIST)
  profile = mkdtempSync(join(tmpdir(), 'vantory-e2e-'))
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    args: CHROMIUM_ARGS,
    headless: true,
    viewport: { width: 1000, height: 640 },
  })
  await browser.route(`${SERVICE}/**`, (route) => {
    const request = route.request()
    const path = new URL(request.url()).pathname
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS })
    serviceRequests.push(`${request.method()} ${path}`)
    if (request.method() === 'GET' && path === '/api/client/v1/settings') {
      return route.fulfill({
        status: 200,
        headers: CORS,
        contentType: 'application/json',
        body: JSON.stringify({ registration_enabled: true, social_google_enabled: true }),
      })
    }
    return route.fulfill({ status: 404, headers: CORS, body: '' })
  })
  // Policy violations are recorded before any of the page's own scripts run.
  await browser.addInitScript(() => {
    window.__violations = []
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations.push({ directive: e.violatedDirective, blocked: e.blockedURI })
    })
  })
})

afterAll(async () => {
  await browser?.close()
  await server?.close()
  if (profile) rmSync(profile, { recursive: true, force: true })
})

/** Opens a page and collects its console errors, uncaught errors and outside requests. */
async function open(address: string) {
  const page = await browser.newPage()
  const errors: string[] = []
  const outside: string[] = []
  page.on('console', (m) => void (m.type() === 'error' && errors.push(m.text())))
  page.on('pageerror', (e) => void errors.push(String(e)))
  page.on('requestfailed', (r) => void errors.push(`failed: ${r.url()}`))
  const elsewhere = (url: string) => !url.startsWith(server.url) && !url.startsWith(`${SERVICE}/`)
  page.on('request', (r) => void (elsewhere(r.url()) && outside.push(r.url())))
  const response = await page.goto(server.url + address)
  await page.locator('[data-testid="window-label"]').waitFor()
  return { page, response, errors, outside }
}

const violations = (page: Page) => page.evaluate(() => window.__violations)

/** Computed colours of the page and of the sign-in card (null where it is not shown). */
const colours = (page: Page) =>
  page.evaluate(() => {
    const css = (selector: string) => {
      const el = document.querySelector(selector)
      return el ? getComputedStyle(el) : null
    }
    return {
      root: css('html')!.backgroundColor,
      body: css('body')!.backgroundColor,
      mount: css('#app')!.backgroundColor,
      card: css('[data-testid="login-card"]')?.backgroundColor ?? null,
      heading: css('h1')?.color ?? null,
    }
  })

const setTheme = (page: Page, theme: 'light' | 'dark') =>
  page.evaluate((theme) => {
    const root = document.documentElement
    root.classList.toggle('dark', theme === 'dark')
    root.classList.toggle('light', theme === 'light')
  }, theme)

describe('the built page under the page policy', () => {
  it('loads without violations, with its fonts, and switches between the themes', async () => {
    const { page, response, errors, outside } = await open('index.html')

    // The real policy came with the page, its nonce substituted.
    const policy = response!.headers()['content-security-policy']
    expect(BASE_POLICY).toHaveLength(222)
    expect(policy).toMatch(/^default-src 'self'; .*style-src 'self' 'unsafe-inline' 'nonce-[^']+';/)
    expect(policy).toContain("script-src 'self' 'wasm-unsafe-eval';")
    expect(await page.content()).not.toContain('__VANTORY_')

    // Signed out, the root view loaded the sign-in view, with texts from the compiled catalogs
    // and the switches of the client settings (a signed request under the page policy).
    await page.locator('[data-testid="login-card"]').waitFor()
    expect(await page.locator('[data-testid="login-submit"]').textContent()).toContain(
      'Sign In to Vantory',
    )
    await page.locator('[data-provider="google"]').waitFor()
    await expect
      .poll(() => serviceRequests)
      .toEqual(['GET /api/client/v1/settings', 'GET /api/client/v1/settings'])
    expect(await page.locator('[data-testid="window-label"]').textContent()).toBe('main')
    expect(await page.evaluate(() => document.documentElement.className)).toBe(
      'dark platform-linux',
    )

    // The four families, each from the application's own files.
    const fonts = await page.evaluate(async () => {
      await document.fonts.ready
      const families = ['Figtree Variable', 'Geist Variable', 'Geist Mono Variable']
      families.push('Bricolage Grotesque Variable')
      const loaded: Record<string, string[]> = {}
      for (const family of families) {
        const faces = await document.fonts.load(`16px "${family}"`, 'Vantory')
        loaded[family] = faces.map((f) => f.status)
      }
      return {
        faces: [...document.fonts].length,
        loaded,
        body: getComputedStyle(document.body).fontFamily,
        heading: getComputedStyle(document.querySelector('h1')!).fontFamily,
        label: getComputedStyle(document.querySelector('[data-testid="window-label"]')!).fontFamily,
      }
    })
    expect(fonts.faces).toBe(16)
    for (const statuses of Object.values(fonts.loaded)) {
      expect(statuses.length).toBeGreaterThan(0)
      expect(statuses.every((s) => s === 'loaded')).toBe(true)
    }
    expect(fonts.body).toMatch(/^"Figtree Variable", Figtree,/)
    expect(fonts.heading).toMatch(/^"Bricolage Grotesque Variable"/)
    expect(fonts.label).toMatch(/^"Geist Mono Variable"/)
    expect(server.requests.filter((p) => p.endsWith('.woff2')).length).toBeGreaterThanOrEqual(4)

    // Dark theme, as the page starts.
    mkdirSync(SCREENSHOTS, { recursive: true })
    expect(await colours(page)).toEqual({
      root: 'rgb(16, 20, 30)',
      body: 'rgb(16, 20, 30)',
      mount: 'rgb(16, 20, 30)',
      card: 'oklch(0.208 0.042 265.755)',
      heading: 'rgb(255, 255, 255)',
    })
    await page.screenshot({ path: join(SCREENSHOTS, 'dark.png') })

    // Light theme: the dark slate card shows white, its white heading dark.
    await setTheme(page, 'light')
    await expect
      .poll(() => colours(page))
      .toEqual({
        root: 'rgb(250, 246, 238)',
        body: 'rgb(250, 246, 238)',
        mount: 'rgb(250, 246, 238)',
        card: 'rgb(255, 255, 255)',
        heading: 'rgb(15, 23, 42)',
      })
    await page.screenshot({ path: join(SCREENSHOTS, 'light.png') })
    // Drawings in dark slate shades take the light surfaces' shades.
    const art = await page.evaluate(() => {
      document.body.insertAdjacentHTML(
        'beforeend',
        '<svg id="art"><rect class="fill-slate-800 stroke-slate-700" /></svg>',
      )
      const rect = document.querySelector('#art rect')!
      const { fill, stroke } = getComputedStyle(rect)
      document.getElementById('art')!.remove()
      return { fill, stroke }
    })
    expect(art).toEqual({ fill: 'rgb(226, 232, 240)', stroke: 'rgb(203, 213, 225)' })

    // An accent replaces the primary colour, with its dark value under "dark".
    const primary = await page.evaluate(() => {
      const root = document.documentElement
      root.dataset.theme = 'emerald'
      const light = getComputedStyle(root).getPropertyValue('--primary')
      root.classList.replace('light', 'dark')
      return { light, dark: getComputedStyle(root).getPropertyValue('--primary') }
    })
    expect(primary.light).toMatch(/^oklch\(62\.7% 0?\.194 149\.214\)$/)
    expect(primary.dark).toMatch(/^oklch\(72% 0?\.17 149\.214\)$/)

    // macOS: Geist text on a translucent page.
    const mac = await page.evaluate(async () => {
      document.documentElement.classList.add('platform-mac')
      await document.fonts.ready
      return {
        font: getComputedStyle(document.querySelector('h1 + p')!).fontFamily,
        body: getComputedStyle(document.body).backgroundColor,
      }
    })
    expect(mac.font).toMatch(/^"Geist Variable", Geist,/)
    expect(mac.body).toBe('rgba(16, 20, 30, 0.78)')

    expect(await violations(page)).toEqual([])
    expect(errors).toEqual([])
    expect(outside).toEqual([])

    // The listener works: a style attribute in markup is refused and reported.
    await page.evaluate(() => {
      document.body.insertAdjacentHTML('beforeend', '<p id="probe" style="color: red">x</p>')
    })
    await expect
      .poll(() => violations(page))
      .toEqual([expect.objectContaining({ directive: 'style-src-attr' })])
    await page.close()

    // The tray window is transparent in both themes.
    const tray = await open('index.html?window=tray')
    const transparent = 'rgba(0, 0, 0, 0)'
    for (const theme of ['dark', 'light'] as const) {
      await setTheme(tray.page, theme)
      await expect
        .poll(() => colours(tray.page))
        .toMatchObject({
          root: transparent,
          body: transparent,
          mount: transparent,
        })
    }
    expect(await tray.page.locator('[data-testid="window-label"]').textContent()).toBe('tray')
    expect(await violations(tray.page)).toEqual([])
    expect(tray.errors).toEqual([])
    await tray.page.close()
  })

  it('colours every accent of the views, the light tints and the tour with the chosen accent', async () => {
    const { page, errors } = await open('index.html')
    mkdirSync(SCREENSHOTS, { recursive: true })
    type Probe = [markup: string, property: 'backgroundColor' | 'borderColor' | 'color']
    // One probe per kind of accent the views draw; the element read is the one with id "a".
    const probes: Probe[] = [
      ['<button id="a" class="bg-sky-500 px-3 py-1">Upload</button>', 'backgroundColor'],
      ['<p id="a" class="bg-sky-500/15 p-1">selected row</p>', 'backgroundColor'],
      ['<p id="a" class="border border-sky-500/30 p-1">tinted border</p>', 'borderColor'],
      ['<p id="a" class="text-sky-400">text 400</p>', 'color'],
      ['<p id="a" class="text-sky-300">text 300</p>', 'color'],
      ['<p id="a" class="text-sky-200">text 200</p>', 'color'],
      ['<p id="a" class="bg-sky-950 p-1">shade 950</p>', 'backgroundColor'],
      [
        '<div class="driver-popover vantory-driver-popover"><span id="a" class="vantory-tour-step-badge">1 / 5</span></div>',
        'color',
      ],
      [
        '<div class="driver-popover vantory-driver-popover"><button id="a" class="driver-popover-next-btn">Next</button></div>',
        'backgroundColor',
      ],
      // Only the light theme names these two.
      [
        '<div class="settings-tab-bar"><button id="a" class="settings-tab-active">General</button></div>',
        'color',
      ],
      ['<input id="a" value="focused field">', 'borderColor'],
    ]
    const inDark = probes.length - 2
    const seen = (theme: 'dark' | 'light', accent: string | null) =>
      page.evaluate(
        ({ theme, accent, probes }) => {
          const root = document.documentElement
          root.classList.toggle('dark', theme === 'dark')
          root.classList.toggle('light', theme === 'light')
          if (accent) root.dataset.theme = accent
          else delete root.dataset.theme
          return probes.map(([markup, property]) => {
            const host = document.createElement('div')
            host.innerHTML = markup
            document.body.append(host)
            const el = host.querySelector<HTMLElement>('#a')!
            el.focus()
            const value = getComputedStyle(el)[property]
            host.remove()
            return `${property}: ${value}`
          })
        },
        { theme, accent, probes },
      )
    for (const theme of ['dark', 'light'] as const) {
      const emerald = await seen(theme, 'emerald')
      const crimson = await seen(theme, 'crimson')
      const count = theme === 'dark' ? inDark : probes.length
      for (let i = 0; i < count; i++) {
        expect(crimson[i], `${theme}: ${probes[i][0]}`).not.toBe(emerald[i])
      }
    }
    // Without an accent, the light theme keeps its own sky tints, texts and shades.
    expect(await seen('light', null)).toEqual([
      'backgroundColor: oklch(0.685 0.169 237.323)',
      'backgroundColor: rgba(14, 165, 233, 0.08)',
      'borderColor: rgb(186, 230, 253)',
      'color: rgb(2, 132, 199)',
      'color: rgb(3, 105, 161)',
      'color: rgb(7, 89, 133)',
      'backgroundColor: rgb(224, 242, 254)',
      'color: rgb(2, 132, 199)',
      'backgroundColor: rgb(2, 132, 199)',
      'color: rgb(2, 132, 199)',
      'borderColor: rgb(2, 132, 199)',
    ])

    // What the user sees: the probes side by side in Crimson, in both themes.
    for (const theme of ['light', 'dark'] as const) {
      await page.evaluate(
        ({ theme, markup }) => {
          const root = document.documentElement
          root.classList.toggle('dark', theme === 'dark')
          root.classList.toggle('light', theme === 'light')
          root.dataset.theme = 'crimson'
          const panel = document.createElement('div')
          panel.id = 'accent-panel'
          panel.className =
            'fixed inset-x-0 top-0 z-50 flex flex-wrap items-center gap-3 bg-slate-900 p-4'
          panel.innerHTML = markup.join('')
          document.body.append(panel)
          for (const popover of panel.querySelectorAll<HTMLElement>('.driver-popover')) {
            popover.style.position = 'static'
          }
          panel.querySelector<HTMLElement>('input')!.focus()
        },
        { theme, markup: probes.map(([m]) => m.replaceAll(' id="a"', '')) },
      )
      // Colour transitions run out before the picture.
      await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)))
      await page.screenshot({ path: join(SCREENSHOTS, `accent-crimson-${theme}.png`) })
      await page.evaluate(() => document.getElementById('accent-panel')!.remove())
    }
    expect(await violations(page)).toEqual([])
    expect(errors).toEqual([])
    await page.close()
  })
})
