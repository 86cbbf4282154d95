// The settings dialog in the real app: "Preferences..." of the tray menu opens it in the main
// window; every tab is kept as a screenshot in .screenshots/settings/, dark and light; and a new
// sync folder chosen on the sync tab takes the synced files over without a deletion offered.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { run, visibleWindows, waitFor, waitForValue, LONG_BUDGET_MS } from './harness.mjs'
import { desktopSuite, AppSession } from './webdriver.mjs'
import { openSignedIn, present } from './page.mjs'

const SCREENSHOTS = join(import.meta.dirname, '.screenshots', 'settings')
const FILES = ['notes.txt', 'plan.md', 'budget.csv']

let display
let service
desktopSuite(
  { windowManager: true, screenshots: SCREENSHOTS },
  (started) => ({ display, service } = started),
)

const SHOWN = `(() => { const m = document.querySelector('[data-testid=settings-modal]'); return m && m.style.display !== 'none' })()`

// Runs in the main window with `store` (the sync store) and `engine` at hand.
const inSync = (app, body, args = [], timeoutMs = LONG_BUDGET_MS) =>
  app.evaluate(
    'main',
    `const store = await window.__vantorySyncStore()
     const engine = window.__vantorySyncEngine
     const idle = async () => { while (engine.isReconciling) await new Promise((r) => setTimeout(r, 50)) }
     ${body}`,
    args,
    { timeoutMs },
  )

test('Preferences... opens the settings in the main window; every tab, dark and light', async () => {
  await service.admin('PUT', 'drive', {
    entries: [
      { name: 'Photos', children: [] },
      { name: 'Work', children: [] },
      { name: 'Music', children: [] },
      { name: 'notes.txt', content: 'notes\n' },
    ],
  })
  const app = new AppSession(display, { service })
  try {
    await openSignedIn(app)
    await app.tray('menu tray_preferences')
    await app.waitForPage('main', SHOWN)
    assert.equal((await visibleWindows(display.display, 'Vantory')).length, 1)
    await inSync(app, `store.setSyncMode('selective')`)

    const shots = [
      ['downloads', null],
      ['sync', 'folders'],
      ['sync', 'mappings'],
      ['sync', 'advanced'],
      ['transfers', null],
      ['system', null],
    ]
    for (const theme of ['dark', 'light']) {
      await app.click('main', '[data-testid=settings-tab-system]')
      await app.click('main', `[data-testid=theme-${theme}]`)
      await app.waitForPage('main', `document.documentElement.classList.contains('${theme}')`)
      for (const [tab, sub] of shots) {
        await app.click('main', `[data-testid=settings-tab-${tab}]`)
        if (sub) await app.click('main', `[data-testid=sync-subtab-${sub}]`)
        if (sub === 'folders') {
          await app.waitForPage(
            'main',
            "document.querySelectorAll('[data-testid=sync-folder-row]').length === 3",
          )
        }
        const name = sub ? `${tab}-${sub}` : tab
        await app.screenshot('main', join(SCREENSHOTS, `${name}-${theme}.png`))
        if (sub === 'mappings') {
          await app.click('main', '[data-testid=pair-add]')
          await app.screenshot('main', join(SCREENSHOTS, `sync-pair-form-${theme}.png`))
          await app.click('main', '[data-testid=pair-form] button')
        }
        if (tab === 'system') {
          // The vault card and the account, further down the tab.
          await app.execute(
            `document.querySelector('[data-settings-tab]').scrollTop = 1e6`,
            [],
            'main',
          )
          await app.screenshot('main', join(SCREENSHOTS, `system-vault-${theme}.png`))
        }
      }
    }
    await app.click('main', '[data-testid=settings-done]')
    await app.waitForPage('main', `!${SHOWN}`)
  } finally {
    await app.close()
  }
})

test('a sync folder changed on the sync tab takes the synced files over, deleting nothing', async () => {
  await service.admin('PUT', 'drive', {
    entries: FILES.map((name) => ({ name, content: `${name}\n` })),
  })
  const app = new AppSession(display, { service })
  try {
    await openSignedIn(app)
    const home = app.home.env.HOME
    const first = join(home, 'Sync A')
    const second = join(home, 'Sync B')
    mkdirSync(second, { recursive: true })
    const state = await inSync(
      app,
      `engine.setWizardCompleted(true)
       engine.stopPeriodicSync()
       await store.setSyncRoot(args[0])
       await idle()
       await engine.triggerReconcile()
       await idle()
       return { error: engine.lastPassError ?? null, root: engine.getSyncRoot(), paused: engine.isPaused }`,
      [first],
    )
    assert.ok(
      FILES.every((f) => existsSync(join(first, f))),
      `the files in the first folder: ${JSON.stringify(state)}`,
    )
    const mark = (await service.requests()).requests.at(-1)?.id ?? 0

    // "Change" on the sync tab: the folder picker, answered through its location box.
    await app.tray('menu tray_open_sync_settings')
    await app.waitForPage('main', SHOWN)
    await app.waitForPage('main', present('[data-testid=sync-root-change]'))
    await app.click('main', '[data-testid=sync-root-change]')
    await waitFor(
      async () =>
        (await visibleWindows(display.display, 'Select Vantory Sync Folder')).length === 1,
      { what: 'the folder picker' },
    )
    // The path typed into the location box replaces what it held; typed again while the picker
    // is still up (keys lost on a busy machine leave it open on a path that is not a folder).
    const xdotool = (...args) => run('xdotool', args, display.display)
    await waitFor(
      async () => {
        const [picker] = await visibleWindows(display.display, 'Select Vantory Sync Folder')
        if (!picker) return true
        await xdotool('windowactivate', '--sync', picker)
        await xdotool('key', '--clearmodifiers', 'ctrl+l')
        await xdotool('key', '--clearmodifiers', 'ctrl+a')
        await xdotool('type', '--delay', '20', `${second}/`)
        await xdotool('key', '--clearmodifiers', 'Return')
        return false
      },
      { what: 'the folder picker to take the new folder', intervalMs: 2000 },
    )
    await app.waitForText('main', '[data-testid=sync-root-path]', second)

    const alert = await inSync(
      app,
      `await idle()
       await engine.triggerReconcile()
       await idle()
       return engine.getMassDeletionAlert()`,
    )
    assert.equal(alert, null, 'no deletion is offered')
    await waitFor(() => FILES.every((f) => existsSync(join(second, f))), {
      what: 'the files in the new folder',
    })
    // The manifest in the new folder is bound to it and records its files (saves are batched).
    const mirror = join(second, '.vantory_sync', 'manifest.json')
    const recorded = () => {
      try {
        const manifest = JSON.parse(readFileSync(mirror, 'utf8'))
        return manifest.syncRootPath === second ? Object.keys(manifest.entries ?? {}).sort() : []
      } catch {
        return [] // not written yet, or being replaced
      }
    }
    await waitForValue(recorded, [...FILES].sort(), {
      what: 'the files recorded in the manifest of the new folder',
    })
    const since = (await service.requests()).requests.filter((r) => r.id > mark)
    assert.deepEqual(
      since.filter((r) => r.method === 'DELETE' || /delete|trash/.test(r.path)),
      [],
      'nothing was deleted in the cloud',
    )
    const { entries } = await service.admin('GET', 'drive')
    assert.deepEqual(
      entries
        .filter((e) => !e.deleted_at && e.type !== 'folder')
        .map((e) => e.name)
        .sort(),
      [...FILES].sort(),
    )
    assert.deepEqual(
      readdirSync(first)
        .filter((f) => !f.startsWith('.'))
        .sort(),
      [...FILES].sort(),
    )
  } finally {
    await app.close()
  }
})
