// What the last pass of the real app's engine did not sync, as its views show it: uploads the
// store refuses fail after their attempts, and the sync pill, the activity dialog and the tray
// popup say how many and why, with each item's path (cut in its row, whole in its tooltip); a
// local name the drive cannot take is left alone and said so; once both causes are gone, a pass
// shows "Up to date" again. Each view is kept in .screenshots/not-synced/, dark and light, and the
// tray popup keeps its header, the list, the storage bar and its buttons inside its fixed size.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { LONG_BUDGET_MS, visibleWindows, waitFor, waitForValue } from './harness.mjs'
import { desktopSuite, AppSession } from './webdriver.mjs'
import { PINIA, absent, openSignedIn, present } from './page.mjs'

const SCREENSHOTS = join(import.meta.dirname, '.screenshots', 'not-synced')
const FOLDER =
  'Projektunterlagen und Verträge des Jahres 2026/Angebote, Rechnungen und Lieferscheine für Kunden im Ausland'
const FAILING = Array.from(
  { length: 30 },
  (_, i) => `${FOLDER}/Jahresabschluss, Fassung ${String(i + 1).padStart(2, '0')}.txt`,
)
const UNSAFE = 'Besprechung: Termine und Fristen.txt'

let display
let service
desktopSuite(
  { windowManager: true, screenshots: SCREENSHOTS },
  (started) => ({ display, service } = started),
)

// One pass of the app's engine, after any pass still running; answers its record.
const pass = (app) =>
  app.evaluate(
    'main',
    `const engine = window.__vantorySyncEngine
     while (engine.isReconciling) await new Promise((r) => setTimeout(r, 50))
     await engine.triggerReconcile()
     const result = engine.getLastPassResult()
     return {
       error: result.error,
       failed: result.failed.map(({ path, direction, error }) => ({ path, direction, error })),
       leftAlone: result.leftAlone.map(({ path, side, reason }) => ({ path, side, reason })),
     }`,
    [],
    { timeoutMs: LONG_BUDGET_MS },
  )

const cloudFiles = async () =>
  (await service.admin('GET', 'drive')).entries
    .filter((e) => e.type !== 'folder' && !e.deleted_at && !e.is_vault)
    .map((e) => e.name)
    .sort()

const trayShown = async () => (await visibleWindows(display.display, 'Vantory Sync')).length === 1
// The icon at the bottom right of the screen (see tray_popup.test.mjs): a click shows or hides it.
const clickIcon = (app) => app.tray('click left up 1000 770 24 24')

// The rows of a list as shown: the path (its tooltip), whether its name shows whole, the row's
// other texts and its own tooltip.
const rows = (selector) =>
  `[...document.querySelectorAll(${JSON.stringify(selector)})].map((row) => {
     const path = row.querySelector('[data-testid=sync-path]')
     const name = path.lastElementChild
     const texts = [...row.querySelectorAll('p, span')].filter((e) => !e.closest('[data-testid=sync-path]'))
     return {
       path: path.title,
       nameWhole: name.scrollWidth <= name.clientWidth + 1,
       text: texts.map((e) => e.textContent.trim()).join(' | '),
       title: row.getAttribute('title'),
     }
   })`

// What of the tray popup does not fit its window: a part outside it, or one wider than its box.
const trayFaults = `
  const faults = []
  const parts = ['header', '[data-testid=tray-not-synced]', '[data-testid=tray-storage]', 'main', 'footer']
  for (const selector of parts) {
    const el = document.querySelector(selector)
    if (!el) continue
    const r = el.getBoundingClientRect()
    if (r.top < 0 || r.bottom > window.innerHeight + 1 || r.right > window.innerWidth + 1)
      faults.push(selector + ' outside the window')
    if (el.scrollWidth > el.clientWidth + 1) faults.push(selector + ' wider than its box')
  }
  for (const button of document.querySelectorAll('footer button')) {
    if (button.getBoundingClientRect().bottom > window.innerHeight + 1)
      faults.push('a footer button below the window')
  }
  const main = document.querySelector('main').getBoundingClientRect()
  if (main.height < 96) faults.push('the list keeps only ' + Math.round(main.height) + ' px')
  return faults`

const setTheme = (app, theme) =>
  app.execute(`${PINIA}.get('settings').setTheme(arguments[0])`, [theme], 'main')

/**
 * Keeps the pill, the activity dialog and the tray popup as `name`-<view>-<theme>.png in both
 * themes and checks what they show: the pill's `label`, the dialog's rows (`expectRows` given
 * the rows) and the popup's box.
 */
async function keepViews(app, name, label, expectRows) {
  for (const theme of ['dark', 'light']) {
    await setTheme(app, theme)
    await app.waitForPage('main', `document.documentElement.classList.contains('${theme}')`)
    await app.waitForText('main', '[data-testid=sync-pill-label]', label)
    await app.screenshot('main', join(SCREENSHOTS, `${name}-pill-${theme}.png`))

    await app.click('main', '[data-testid=sync-pill-main]')
    await app.waitForPage('main', present('[data-testid=sync-activity-modal]'))
    if (expectRows) {
      await app.waitForText('main', '[data-testid=sync-activity-not-synced-count]', label)
      expectRows(
        await app.evaluate('main', `return ${rows('[data-testid=sync-activity-not-synced-item]')}`),
      )
    } else {
      await app.waitForPage('main', absent('[data-testid=sync-activity-not-synced]'))
    }
    await app.screenshot('main', join(SCREENSHOTS, `${name}-activity-${theme}.png`))
    await app.click('main', '[data-testid=sync-activity-close]')
    await app.waitForPage('main', absent('[data-testid=sync-activity-modal]'))

    await clickIcon(app)
    await waitFor(trayShown, { what: 'the tray popup shown' })
    await app.waitForPage('tray', `document.documentElement.classList.contains('${theme}')`)
    if (expectRows) {
      await app.waitForText('tray', '[data-testid=tray-not-synced] p', label)
    } else {
      await app.waitForPage('tray', absent('[data-testid=tray-not-synced]'))
    }
    await app.screenshot('tray', join(SCREENSHOTS, `${name}-tray-${theme}.png`))
    await waitForValue(() => app.evaluate('tray', trayFaults), [], {
      what: `${name}, ${theme}: the popup`,
    })
    await clickIcon(app)
    await waitFor(async () => !(await trayShown()), { what: 'the tray popup hidden' })
  }
}

// The texts of these views that must show whole: a count or a reason cut short says nothing.
const cutTexts = `
  const selectors = ['[data-testid=sync-pill-label]', '[data-testid=sync-activity-not-synced-count]',
    '[data-testid=sync-activity-not-synced-reason]', '[data-testid=tray-sync-pill] span',
    '[data-testid=tray-not-synced] > p']
  return selectors.flatMap((selector) => [...document.querySelectorAll(selector)])
    .filter((el) => el.scrollWidth > el.clientWidth + 1)
    .map((el) => el.textContent.trim())`

/** The views in German, the language with the longest texts: kept as de-`name`-<view>.png. */
async function keptInGerman(app, name) {
  const locale = (code) => `${PINIA}.get('settings').setLocale('${code}')`
  await app.execute(locale('de'), [], 'main')
  await app.waitForText('main', '[data-testid=sync-pill-label]', /nicht synchronisiert$/)
  await app.screenshot('main', join(SCREENSHOTS, `de-${name}-pill.png`))
  await waitForValue(() => app.evaluate('main', cutTexts), [], { what: 'German: the pill' })
  await app.click('main', '[data-testid=sync-pill-main]')
  await app.waitForText('main', '[data-testid=sync-activity-not-synced] h3', 'Nicht synchronisiert')
  await app.screenshot('main', join(SCREENSHOTS, `de-${name}-activity.png`))
  await waitForValue(() => app.evaluate('main', cutTexts), [], { what: 'German: the activity' })
  await app.click('main', '[data-testid=sync-activity-close]')
  await app.waitForPage('main', absent('[data-testid=sync-activity-modal]'))
  await app.execute(locale('en'), [], 'main')

  await clickIcon(app)
  await waitFor(trayShown, { what: 'the tray popup shown' })
  await app.execute(locale('de'), [], 'tray')
  await app.waitForText('tray', '[data-testid=tray-not-synced] > p', /nicht synchronisiert$/)
  await app.screenshot('tray', join(SCREENSHOTS, `de-${name}-tray.png`))
  await waitForValue(() => app.evaluate('tray', cutTexts), [], { what: 'German: the popup' })
  await waitForValue(() => app.evaluate('tray', trayFaults), [], { what: 'German: the popup' })
  await app.execute(locale('en'), [], 'tray')
  await clickIcon(app)
  await waitFor(async () => !(await trayShown()), { what: 'the tray popup hidden' })
}

test('the views say what the last pass did not sync and why, until a pass syncs it', async () => {
  await service.admin('PUT', 'drive', { entries: [] })
  const app = await openSignedIn(new AppSession(display, { service }))
  try {
    const root = join(app.home.env.HOME, 'Vantory Sync')
    mkdirSync(join(root, FOLDER), { recursive: true })
    for (const path of FAILING) writeFileSync(join(root, path), `content of ${path}`)
    // Every upload's PUT to the store is refused, whatever its attempts.
    await service.admin('POST', 'storage/faults', {
      kind: 'status',
      method: 'PUT',
      status: 403,
      times: 10_000,
    })
    await app.evaluate(
      'main',
      `const engine = window.__vantorySyncEngine
       engine.setWizardCompleted(true)
       engine.setSyncEnabled(true)
       engine.stopPeriodicSync()
       await engine.setSyncRoot(args[0])`,
      [root],
    )

    const failing = await pass(app)
    assert.equal(failing.error, null, 'the pass itself ends')
    assert.deepEqual(failing.failed.map((f) => f.path).sort(), FAILING)
    assert.deepEqual(new Set(failing.failed.map((f) => f.direction)), new Set(['upload']))
    const [error] = new Set(failing.failed.map((f) => f.error))
    assert.ok(error, 'each failure keeps its error')
    const failedRow = (path) => ({
      path,
      nameWhole: true,
      text: `Upload failed: ${error}`,
      title: null,
    })
    await keepViews(app, 'failed', '30 items not synced', (shown) => {
      assert.deepEqual(
        shown,
        FAILING.map(failedRow),
        'each row by path: its whole path in the tooltip, its name readable, its error',
      )
    })
    // The popup names the first items, each with its reason and both whole in its tooltip.
    const tray = await app.evaluate('tray', `return ${rows('[data-testid=tray-not-synced-item]')}`)
    assert.deepEqual(
      tray,
      FAILING.slice(0, 2).map((path) => ({
        ...failedRow(path),
        title: `${path} — Upload failed: ${error}`,
      })),
    )
    await keptInGerman(app, 'failed')

    // The store takes the uploads again; a name Windows forbids stays here, left alone.
    await service.admin('DELETE', 'storage/faults')
    writeFileSync(join(root, UNSAFE), 'kept here only')
    const unsafe = await pass(app)
    assert.deepEqual(unsafe.failed, [])
    assert.deepEqual(unsafe.leftAlone, [{ path: UNSAFE, side: 'local', reason: 'unsafe-name' }])
    assert.deepEqual(
      await cloudFiles(),
      FAILING.map((p) => p.split('/').at(-1)),
      'the failed uploads went up with this pass, the unsafe name did not',
    )
    await keepViews(app, 'left-alone', '1 item not synced', (shown) => {
      assert.deepEqual(shown, [
        {
          path: UNSAFE,
          nameWhole: true,
          text: 'On this computer | Name not allowed on this computer or in the drive',
          title: null,
        },
      ])
    })

    // The name gone, nothing is left undone.
    rmSync(join(root, UNSAFE))
    const clean = await pass(app)
    assert.deepEqual([clean.failed, clean.leftAlone], [[], []])
    await keepViews(app, 'up-to-date', 'Up to date', null)
    assert.deepEqual(
      readdirSync(root).filter((n) => !n.startsWith('.') && n !== 'desktop.ini'),
      ['Projektunterlagen und Verträge des Jahres 2026'],
    )
    await waitForValue(
      cloudFiles,
      FAILING.map((p) => p.split('/').at(-1)),
      {
        what: 'the drive keeps the uploaded files',
      },
    )
  } finally {
    await app.close()
  }
})
