// The drive's dialogs drawn by Chromium from a page of their own (e2e/dialogs/index.html, built
// here with the application's build settings), one screenshot each in e2e/.screenshots/; the
// path of a saved PDF wraps only after its separators.
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Page } from 'playwright-core'
import { build } from 'vite'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { launchBrowser, type Browser } from './browser'
import { servePage, type PageServer } from './server'

const WEB = fileURLToPath(new URL('..', import.meta.url))
const SCREENSHOTS = fileURLToPath(new URL('./.screenshots', import.meta.url))

let out: string
let server: PageServer
let browser: Browser

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), 'vantory-dialogs-'))
  await build({
    configFile: join(WEB, 'vite.config.ts'),
    logLevel: 'warn',
    build: {
      outDir: out,
      emptyOutDir: true,
      rollupOptions: { input: join(WEB, 'e2e/dialogs/index.html') },
    },
  })
  copyFileSync(join(out, 'e2e/dialogs/index.html'), join(out, 'index.html'))
  mkdirSync(SCREENSHOTS, { recursive: true })
  ;[server, browser] = await Promise.all([servePage(out), launchBrowser()])
}, 240_000)

afterAll(async () => {
  await browser?.close()
  await server?.close()
  if (out) rmSync(out, { recursive: true, force: true })
})

async function show(name: string, act?: (page: Page) => Promise<void>) {
  const page = await browser.context.newPage()
  const errors: string[] = []
  page.on('pageerror', (e) => void errors.push(String(e)))
  page.on('console', (m) => void (m.type() === 'error' && errors.push(m.text())))
  await page.goto(`${server.url}#${name}`)
  await page.locator('[data-testid="modal-card"]').waitFor()
  await act?.(page)
  await page.evaluate(() => document.fonts.ready)
  await page.screenshot({ path: join(SCREENSHOTS, `dialog-${name}.png`) })
  return { page, errors }
}

describe('drive dialogs in Chromium', () => {
  it.each<[string, string[], ((page: Page) => Promise<void>)?]>([
    ['new-folder', ['New Folder', 'Create']],
    [
      'new-folder-invalid',
      ['A name cannot contain'],
      async (page) => page.fill('[data-testid="new-folder-name"]', 'Plans/2025'),
    ],
    ['move', ['Move to Folder', 'Website redesign', 'Destination:', 'Move Here']],
    [
      'move-search',
      ['Projects / Website redesign', 'Cannot move'],
      async (page) => page.fill('[data-testid="move-search"]', 'website'),
    ],
    ['delete-trash', ['Move to Trash', '"beach.jpg"']],
    ['delete-permanent', ['Permanently Delete', 'Delete Permanently']],
    ['delete-protected', ['Protected System Folder', 'Understood']],
    ['batch-rename', ['Batch Rename', 'Renaming 4 items', 'Item_001.jpg']],
    [
      'batch-rename-replace',
      ['Find & Replace', 'beach$&.jpg'],
      async (page) => {
        await page.click('[data-testid="batch-rename-mode-replace"]')
        await page.fill('[data-testid="batch-rename-find"]', '.')
        await page.fill('[data-testid="batch-rename-replacement"]', '$&.')
      },
    ],
    ['vault-setup', ['Set Up Vault PIN', 'Create a 4-digit PIN']],
    [
      'vault-confirm',
      ['Confirm Vault PIN'],
      async (page) => {
        for (const key of '1234') await page.click(`[data-testid="vault-key-${key}"]`)
      },
    ],
    [
      'vault-unlock',
      ['Unlock Vault', 'Use Biometrics / Touch ID'],
      async (page) => page.locator('[data-testid="vault-use-biometrics"]').waitFor(),
    ],
    [
      'file-request-deadline',
      ['Expiration Deadline', 'Your local time, as YYYY-MM-DD HH:MM.'],
      async (page) => {
        await page.click('[data-testid="file-request-switch-deadlineOn"]')
        await page.locator('[data-testid="file-request-deadline"]').scrollIntoViewIfNeeded()
      },
    ],
    [
      'file-request-deadline-invalid',
      ['This deadline has already passed. Choose a later date and time.'],
      async (page) => {
        await page.click('[data-testid="file-request-switch-deadlineOn"]')
        await page.fill('[data-testid="file-request-deadline"]', '2020-01-01 10:00')
        await page.click('[data-testid="file-request-save"]')
      },
    ],
  ])('draws %s', async (name, texts, act) => {
    const view = name
      .replace(/-(invalid|search|replace)$/, '')
      .replace(/^file-request-.*/, 'file-request')
      .replace('vault-confirm', 'vault-setup')
    const { page, errors } = await show(view, act)
    if (view !== name) {
      await page.screenshot({ path: join(SCREENSHOTS, `dialog-${name}.png`) })
    }
    // The texts not shown yet: the dialog may still be drawing what `act` did.
    const missing = async () => {
      const text = (await page.locator('[data-testid="modal-card"]').textContent()) ?? ''
      return texts.filter((expected) => !text.includes(expected))
    }
    await expect.poll(missing).toEqual([])
    expect(errors).toEqual([])
    await page.close()
  })
})

describe('a saved PDF in quick look', () => {
  it('names where it was saved, the path wrapping after a separator, never inside a name', async () => {
    const page = await browser.context.newPage()
    await page.setViewportSize({ width: 1080, height: 720 })
    await page.goto(`${server.url}#quick-look-pdf`)
    await page.locator('[data-testid="quick-look-pdf-view"]').click()
    const saved = page.locator('[data-testid="quick-look-pdf-saved"]')
    await expect.poll(() => saved.textContent()).toContain('and opened in your PDF viewer.')
    await page.evaluate(() => document.fonts.ready)
    // Each line of the path after its first: the character before the line's start.
    const lines = await saved.locator('[data-testid="path-text"]').evaluate((span) => {
      const walker = document.createTreeWalker(span, NodeFilter.SHOW_TEXT)
      const chars: { char: string; top: number }[] = []
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (let at = 0; at < (node.textContent ?? '').length; at++) {
          const range = document.createRange()
          range.setStart(node, at)
          range.setEnd(node, at + 1)
          const box = range.getClientRects()[0]
          if (box) chars.push({ char: node.textContent![at]!, top: Math.round(box.top) })
        }
      }
      const breaks: string[] = []
      for (let at = 1; at < chars.length; at++) {
        if (chars[at]!.top > chars[at - 1]!.top) breaks.push(chars[at - 1]!.char)
      }
      return { breaks, path: chars.map((c) => c.char).join('') }
    })
    expect(lines.path).toBe(
      '/home/alexandra/Documents/Quarterly-reports-2025/Financial-statements/Consolidated-balance-sheet-final.pdf',
    )
    expect(lines.breaks.length).toBeGreaterThan(0)
    expect(lines.breaks.filter((char) => char !== '/' && char !== ' ')).toEqual([])
    await page.screenshot({ path: join(SCREENSHOTS, 'quick-look-pdf-saved-path.png') })
    await page.close()
  })
})
