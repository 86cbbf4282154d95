// A new user in the real app: a fresh profile signs in, goes through the setup wizard to a sync
// folder of the test's HOME, and lands in the drive. The folder then syncs: files written into it
// reach the stand-in through one pass that the tray window asks for and the main window runs,
// each carries its badge, the folder is revealed in the file manager, and a mass deletion stops at
// the safety-brake dialog, which only an answer closes. Every sync dialog is kept as a screenshot.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { chmodSync, existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'
import { run, waitFor, waitForValue, LONG_BUDGET_MS } from './harness.mjs'
import { desktopSuite, AppSession, signInAsDemo } from './webdriver.mjs'
import { bundleForPage } from './frontEnd.mjs'

const SCREENSHOTS = join(import.meta.dirname, '.screenshots')
const FILES = Array.from({ length: 20 }, (_, i) => `note-${String(i + 1).padStart(2, '0')}.txt`)
const REMOVED = FILES.slice(0, 12)

let display
let service
let views
desktopSuite(
  {
    screenshots: SCREENSHOTS,
    also: () => bundleForPage(join(import.meta.dirname, 'syncViews.probe.ts'), 'VantorySyncViews'),
  },
  (started) => ({ display, service, extra: views } = started),
)

const text = (app, selector) =>
  app.execute(
    `return document.querySelector(arguments[0])?.textContent ?? null`,
    [selector],
    'main',
  )

const setField = (app, selector, value) => app.type('main', selector, value)

// Where the wizard's Continue button is (its right edge: its label changes); every step keeps it there.
const continueAt = (app) =>
  app.execute(
    `const r = document.querySelector('[data-testid=wizard-next]')?.getBoundingClientRect()
     return r ? [Math.round(r.right), Math.round(r.top)] : null`,
    [],
    'main',
  )
let firstContinue = null

async function step(app, kind) {
  await app.waitForPage('main', `document.querySelector('[data-step="${kind}"]')`)
  if (firstContinue) {
    // Within a pixel or two (its row is centred): under the pointer that left it.
    const near = (at) => !!at && at.every((v, i) => Math.abs(v - firstContinue[i]) <= 2)
    await waitForValue(async () => near(await continueAt(app)), true, {
      what: `Continue on the ${kind} step near ${firstContinue}`,
    })
  }
}

const shot = (app, name) => app.screenshot('main', join(SCREENSHOTS, `sync-${name}.png`))

// The drive's live files by path, with their SHA-256.
async function cloudFiles() {
  const { entries } = await service.admin('GET', 'drive')
  return new Set(
    entries
      .filter((e) => !e.deleted_at && !e.is_vault && e.type !== 'folder' && e.parent_id == null)
      .map((e) => e.name),
  )
}

// The main window's engine when no pass runs.
const engineIdle = (app) =>
  app.evaluate(
    'main',
    `const engine = window.__vantorySyncEngine
     while (engine.isReconciling) await new Promise((r) => setTimeout(r, 50))`,
    [],
    { timeoutMs: LONG_BUDGET_MS },
  )

test('a new user is set up by the wizard, and the sync folder works in both windows', async () => {
  await service.admin('PUT', 'drive', { entries: [] })
  const app = new AppSession(display, { service })
  const revealLog = join(app.home.dir, 'revealed.txt')
  const revealer = join(app.home.dir, 'record-reveal')
  writeFileSync(revealer, `#!/bin/sh\nprintf '%s\\n' "$@" >> "${revealLog}"\n`)
  chmodSync(revealer, 0o755)
  app.env.VANTORY_REVEAL_PROGRAM = revealer
  await app.open()
  try {
    const home = app.home.env.HOME
    const downloads = join(home, 'Downloads', 'Vantory')
    const root = join(home, 'Vantory Sync')

    // Sign-in of a fresh profile ends in the required wizard.
    await signInAsDemo(app)
    await app.waitForPage(
      'main',
      `document.querySelector('[data-testid=setup-wizard-step]')?.textContent.includes('Step 1 of 5')`,
    )
    firstContinue = await continueAt(app)
    assert.equal(await text(app, '[data-testid=setup-wizard-close]'), null, 'no close button')
    await setField(app, '#wizard-downloads', downloads)
    await shot(app, 'wizard-1-downloads')
    await app.click('main', '[data-testid=wizard-next]')
    await step(app, 'decision')
    await shot(app, 'wizard-2-decision')
    await app.click('main', '[data-testid=wizard-next]')
    await step(app, 'scope')

    await setField(app, '#wizard-sync-folder', downloads)
    await app.waitForPage('main', "document.querySelector('[data-testid=wizard-overlap]')")
    await app.click('main', '[data-testid=wizard-scope-selective]')
    await app.click('main', '[data-testid=wizard-pair]')
    await app.waitForPage('main', "document.querySelector('[data-testid=wizard-no-folders]')")
    await shot(app, 'wizard-3-scope-selective-overlap')
    await app.click('main', '[data-testid=wizard-pair]')
    await app.click('main', '[data-testid=wizard-scope-all]')
    await setField(app, '#wizard-sync-folder', root)
    await shot(app, 'wizard-3-scope')
    await app.click('main', '[data-testid=wizard-next]')

    await step(app, 'vault')
    await app.waitForText('main', '[data-testid=wizard-vault-title]', /^4\. Personal Vault/)
    await setField(app, '#wizard-pin', '12a4')
    await setField(app, '#wizard-pin-again', '12a4')
    await app.click('main', '[data-testid=wizard-next]')
    await app.waitForText(
      'main',
      '[data-testid=wizard-error]',
      'Vault PIN must be exactly 4 numeric digits (0-9).',
    )
    await shot(app, 'wizard-4-vault-error')
    await setField(app, '#wizard-pin', '2580')
    await setField(app, '#wizard-pin-again', '2580')
    await app.click('main', '[data-testid=wizard-next]')
    await step(app, 'summary')
    await app.waitForText('main', '[data-testid=setup-wizard-step]', /Step 5 of 5/)
    await shot(app, 'wizard-5-summary')
    await app.click('main', '[data-testid=wizard-next]')

    // The drive appears; the folder holds its manifest with the wizard completed.
    await app.waitForPage('main', "document.querySelector('[data-testid=drive-drop-zone]')")
    // A new user is shown the guided tour over the drive; it is walked to its end first.
    const tourNext = '.vantory-driver-popover .driver-popover-next-btn'
    await app.waitForPage('main', `!!document.querySelector('${tourNext}')`)
    // Its button is clicked until the popover is gone; a click that meets the popover between two
    // steps (or fading out) is not taken and is given again.
    await waitFor(
      async () => {
        if (!(await app.execute(`return !!document.querySelector('${tourNext}')`, [], 'main'))) {
          return true
        }
        await app.click('main', tourNext).catch(() => {}) // not interactable between two steps
        return false
      },
      { what: 'the tour walked to its end', intervalMs: 250 },
    )
    const manifestPath = join(root, '.vantory_sync', 'manifest.json')
    await waitFor(() => existsSync(manifestPath), { what: 'the manifest in the sync folder' })
    await waitFor(
      () => {
        try {
          return JSON.parse(readFileSync(manifestPath, 'utf8')).wizardCompleted === true
        } catch {
          return false // being replaced
        }
      },
      { what: 'the wizard recorded in the manifest' },
    )
    const manifest = JSON.parse(readFileSync(manifestPath, 'utf8'))
    assert.equal(manifest.syncEnabled, true)
    assert.equal(manifest.syncRootPath, root)
    assert.ok(existsSync(downloads), 'the download folder is made')
    const { requests } = await service.requests()
    assert.ok(
      requests.some((r) => r.method === 'POST' && r.path.endsWith('/drive/vault/setup')),
      'the vault is set up with the PIN',
    )

    // Files written into the folder reach the drive through one pass the tray asks for.
    await engineIdle(app)
    await app.evaluate(
      'main',
      `const engine = window.__vantorySyncEngine
       engine.stopPeriodicSync()
       window.__passes = 0
       let running = engine.isReconciling
       engine.subscribe(() => {
         if (engine.isReconciling && !running) window.__passes++
         running = engine.isReconciling
       })`,
    )
    for (const name of FILES) writeFileSync(join(root, name), `the text of ${name}`)
    await app.windowHandles()
    await app.evaluate(
      'tray',
      `const store = await window.__vantorySyncStore()
       await store.triggerSyncNow()`,
    )
    await waitFor(
      async () => {
        const cloud = await cloudFiles()
        return FILES.every((name) => cloud.has(name))
      },
      { timeoutMs: LONG_BUDGET_MS, what: 'the files in the drive' },
    )
    await engineIdle(app)
    // The tray mirrors the finished pass; anything it sent before has reached the main window.
    await waitFor(
      () =>
        app.evaluate(
          'tray',
          `const store = await window.__vantorySyncStore()
           return store.lastFullSyncAt !== null && !store.isSyncing`,
        ),
      { what: 'the tray to see the pass end' },
    )
    assert.equal(
      await app.evaluate('main', 'return window.__passes'),
      1,
      'one pass in the main window',
    )

    // Each uploaded file carries its badge where a file manager reads it.
    for (const name of FILES) {
      const badge = await run(
        'getfattr',
        ['--only-values', '-n', 'user.vantory.status', join(root, name)],
        display.display,
      )
      assert.equal(badge.stdout, 'synced', `the badge of ${name}: ${badge.stderr}`)
    }

    // The activity dialog's "Open Folder" reveals the sync folder in the file manager.
    await app.execute(views, [], 'main')
    await app.evaluate(
      'main',
      `window.__vantorySyncViews.show('activity', {
         syncRoot: args[0],
         stats: { ...(await window.__vantorySyncStore()).stats, totalSyncedFiles: 20, totalSyncedBytes: 400 },
       })`,
      [root],
    )
    await app.click('main', '[data-testid=sync-activity-open-folder]')
    await waitFor(
      () => existsSync(revealLog) && readFileSync(revealLog, 'utf8').includes('ShowFolders'),
      {
        what: 'the folder revealed',
      },
    )
    const revealed = readFileSync(revealLog, 'utf8')
    assert.ok(revealed.includes(`['${pathToFileURL(root).href}']`), revealed)
    await shot(app, 'activity')
    await app.evaluate('main', 'window.__vantorySyncViews.hide()')

    // Deleting 12 of the 20 files stops at the brake, which only an answer closes.
    for (const name of REMOVED) rmSync(join(root, name))
    const mark = (await service.requests()).requests.at(-1)?.id ?? 0
    await app.evaluate(
      'main',
      `const store = await window.__vantorySyncStore()
       await store.triggerSyncNow()`,
      [],
      { timeoutMs: LONG_BUDGET_MS },
    )
    await app.waitForText(
      'main',
      '[data-testid=sync-safety-brake]',
      /Mass-Deletion Safety Pause[\s\S]*12 files were removed from your local folder:/,
    )
    await app.waitForValue(
      'main',
      `[...document.querySelectorAll('[data-testid=sync-safety-brake] button')].map((b) => b.textContent.trim())`,
      ['Delete on Cloud', 'Keep Cloud Files (Re-download)'],
      { what: "the brake's buttons, and no close button" },
    )
    const escape = '\uE00C'
    await app.command('POST', '/actions', {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: [
            { type: 'keyDown', value: escape },
            { type: 'keyUp', value: escape },
          ],
        },
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pause', duration: 0 },
            { type: 'pointerMove', x: 8, y: 8, origin: 'viewport' },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
          ],
        },
      ],
    })
    await app.command('DELETE', '/actions')
    await app.screenshot('main', join(SCREENSHOTS, 'sync-safety-brake.png'))
    assert.ok(
      await app.execute(
        "return !!document.querySelector('[data-testid=sync-safety-brake]')",
        [],
        'main',
      ),
      'Escape and the backdrop leave it open',
    )
    const deletions = (await service.requests()).requests.filter(
      (r) => r.id > mark && r.method === 'DELETE',
    )
    assert.deepEqual(deletions, [], 'nothing is deleted in the cloud')
    await app.click('main', '[data-testid=sync-brake-keep]')
    await app.waitForPage('main', "!document.querySelector('[data-testid=sync-safety-brake]')")
    await waitFor(() => REMOVED.every((name) => existsSync(join(root, name))), {
      timeoutMs: LONG_BUDGET_MS,
      what: 'the removed files downloaded again',
    })

    // The views the drive browser mounts, as screenshots.
    const conflict = (path, i) => ({
      id: `conflict-${path}`,
      pairId: null,
      relativePath: path,
      remoteId: i,
      remoteName: path,
      remoteSize: 2048 + i,
      remoteUpdatedAt: new Date(Date.now() - 3600e3).toISOString(),
      localPath: join(root, path),
      localSize: 1900 + i,
      localMtime: Date.now() - 120e3,
      conflictedLocalPath: null,
      detectedAt: Date.now(),
    })
    const conflicts = ['Docs/plan.md', 'Photos/beach.jpg'].map(conflict)
    await app.evaluate(
      'main',
      `window.__vantorySyncViews.show('conflicts', { conflicts: args[0] })`,
      [conflicts],
    )
    await shot(app, 'conflicts')
    await app.evaluate('main', `window.__vantorySyncViews.show('conflicts', { conflicts: [] })`)
    await shot(app, 'conflicts-empty')
    const task = (path, direction, progress) => ({
      id: `sync-up-${path}`,
      relativePath: path,
      direction,
      progress,
      totalBytes: 1e6,
      transferredBytes: progress * 1e4,
      speedBytesPerSec: 3e5,
      speedFormatted: '293 KB/s',
      status: 'syncing',
      retryCount: 0,
    })
    const busy = {
      activeTasks: [task('Docs/report.pdf', 'upload', 35), task('Photos/cat.jpg', 'download', 80)],
      conflicts,
      stats: {
        ...(await app.evaluate('main', 'return (await window.__vantorySyncStore()).stats')),
        isSyncing: true,
        pendingCount: 2,
        currentSpeed: '586 KB/s',
        totalSyncedFiles: 20,
        totalSyncedBytes: 400,
      },
    }
    await app.evaluate('main', `window.__vantorySyncViews.show('activity', args[0])`, [busy])
    await shot(app, 'activity-transfers')
    await app.evaluate(
      'main',
      `window.__vantorySyncViews.show('pill', { ...args[0], conflicts: [] })`,
      [busy],
    )
    await shot(app, 'pill-syncing')
    await app.evaluate(
      'main',
      `window.__vantorySyncViews.show('pill', { lastFullSyncAt: Date.now() - 60e3 })`,
    )
    await shot(app, 'pill-up-to-date')
    await app.evaluate('main', 'window.__vantorySyncViews.hide()')
  } finally {
    await app.close()
  }
})
