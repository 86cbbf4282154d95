// The drive's dialogs drawn by Chromium from a page of their own (e2e/dialogs/index.html, built
// here with the application's build settings), one screenshot each in e2e/.screenshots/.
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
