// The main views, the settings, the sync pill and the sync activity at the default window size
// (1080 × 720) in German, the language with the longest texts, and in Japanese: no main container
// scrolls sideways, no label is cut, and the sidebar's entries all fit the window's height;
// dialogs and the sync pill keep their place, and tooltips go with their element. Each view is
// kept as a screenshot in .screenshots/views/.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { root, run, waitForValue, windowPosition } from './harness.mjs'
import { AppSession, desktopSuite } from './webdriver.mjs'
import { absent, openSignedIn, present, pressHoverControl } from './page.mjs'

const SCREENSHOTS = join(import.meta.dirname, '.screenshots', 'views')

const SEED = {
  entries: [
    {
      name: 'Projektunterlagen und Verträge des Jahres 2026',
      children: [{ name: 'Angebot.txt', content: 'angebot\n' }],
    },
    { name: 'Rechnungen', children: [{ name: 'Januar.txt', content: 'januar\n' }] },
    { name: 'Camera Uploads', children: [{ name: 'IMG_0001.txt', content: 'img\n' }] },
    {
      name: 'Jahresabschlussbericht der Geschäftsführung für das Geschäftsjahr.pdf',
      content: '%PDF-1.4\n',
    },
    { name: 'Notizen.txt', content: 'notizen\n' },
  ],
}

let display
let service
desktopSuite({ screenshots: SCREENSHOTS }, (started) => ({ display, service } = started))

// What is wrong with the page as shown, within the element `args[1]` (the page when null):
// containers wider than their box, labels cut without an ellipsis of their own, texts of the
// catalog (`args[0]`, patterns of its texts) cut with one, sidebar entries outside the window.
const layoutFaults = `
  const [catalog, scope] = args
  const within = scope ? document.querySelector(scope) : document
  const texts = catalog.map((pattern) => new RegExp(pattern))
  // As written, before any text-transform.
  const label = (el) => (el.textContent || '').replace(/\\s+/g, ' ').trim()
  const faults = []
  const where = (el) =>
    (el.dataset.testid ? '[' + el.dataset.testid + '] ' : el.tagName.toLowerCase() + ' ') +
    JSON.stringify(label(el).slice(0, 40))
  const visible = (el) => {
    const r = el.getBoundingClientRect()
    return r.width > 1 && r.height > 1 && getComputedStyle(el).visibility !== 'hidden' && !el.closest('.sr-only')
  }
  for (const el of within.querySelectorAll('main, aside, header, section, [data-drive-workspace], [data-testid=file-requests-table], [data-testid=transfers-view], table')) {
    if (!visible(el)) continue
    const style = getComputedStyle(el)
    if (el.scrollWidth > el.clientWidth + 1 && style.overflowX !== 'hidden' && style.overflowX !== 'clip')
      faults.push('scrolls sideways: ' + where(el))
  }
  for (const el of within.querySelectorAll('button, [role=tab], a, label, h1, h2, h3, th, p, span')) {
    if (!visible(el) || el.children.length > 0 && el.tagName !== 'BUTTON') continue
    const style = getComputedStyle(el)
    const ellipsis = style.textOverflow === 'ellipsis'
    if (el.scrollWidth > el.clientWidth + 1 && style.overflowX !== 'visible') {
      if (!ellipsis) faults.push('cut: ' + where(el))
      else if (texts.some((text) => text.test(label(el)))) faults.push('label cut: ' + where(el))
    }
    const r = el.getBoundingClientRect()
    if (r.right > window.innerWidth + 1) faults.push('past the right edge: ' + where(el))
  }
  for (const el of within.querySelectorAll('[data-testid=drive-sidebar] nav > button, [data-testid=drive-sidebar] nav > div > button')) {
    if (!visible(el)) continue
    const r = el.getBoundingClientRect()
    const nav = el.closest('nav').getBoundingClientRect()
    if (r.bottom > nav.bottom + 1) faults.push('below the fold: ' + where(el))
  }
  const nav = within.querySelector('[data-testid=drive-sidebar] nav')
  if (nav && nav.scrollHeight > nav.clientHeight + 1)
    faults.push('the sidebar scrolls by ' + (nav.scrollHeight - nav.clientHeight) + ' px')
  return faults`

/** A catalog of web/src/locales/ as a tree of its texts. */
const catalogOf = (code) =>
  JSON.parse(readFileSync(join(root, 'web', 'src', 'locales', `${code}.json`), 'utf8'))

/**
 * The texts of a catalog as patterns of a whole label, each form apart, a placeholder standing
 * for any text; texts with fewer than three characters of their own are left out, as they would
 * match what the user named.
 */
function labelPatterns(tree) {
  const texts = (node) =>
    Object.values(node).flatMap((value) =>
      typeof value === 'string' ? value.split(' | ') : texts(value),
    )
  const patterns = new Set()
  for (const text of texts(tree)) {
    const literal = text.replace(/\{'([^']*)'\}/g, '$1')
    if (literal.replace(/\{\w+\}|\s/g, '').length < 3) continue
    const parts = literal
      .replace(/\s+/g, ' ')
      .trim()
      .split(/\{\w+\}/)
    patterns.add(
      '^' + parts.map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('.+') + '$',
    )
  }
  return [...patterns]
}

// A request with every limit set, so its row shows all its badges and a deadline.
async function createFileRequest(app, click) {
  await click('[data-testid=file-requests-new]')
  await app.waitForPage('main', present('[data-testid=file-request-title]'))
  await app.type(
    'main',
    '[data-testid=file-request-title]',
    'Belege und Rechnungen für das Steuerbüro',
  )
  for (const flag of [
    'passwordOn',
    'deadlineOn',
    'requireUploaderInfo',
    'subfolderPerUpload',
    'uploadLimitOn',
  ])
    await click(`[data-testid=file-request-switch-${flag}]`)
  await app.type('main', '[data-testid=file-request-password]', 'geheim-2026')
  await app.execute(
    `const field = document.querySelector('[data-testid=file-request-deadline]')
     field.value = '2031-12-24T10:00'
     field.dispatchEvent(new Event('input', { bubbles: true }))`,
    [],
    'main',
  )
  await click('[data-testid=file-request-save]')
}

// The sync store's state for the pill and the activity dialog (set again, should the engine have
// refreshed it), answering the pill's label once drawn.
const SYNC_STATE = `
  const store = await window.__vantorySyncStore()
  const state = args[0]
  store.syncEnabled = true
  store.lastPassError = state.error ?? null
  store.lastFullSyncAt = state.lastSynced ? Date.now() - 120000 : null
  store.stats = { ...store.stats, isSyncing: false, isPaused: false, pendingCount: 0, currentSpeed: '0 B/s', ...state.stats }
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
  return document.querySelector('[data-testid=sync-pill-label]')?.textContent.trim() ?? null`

const LANGUAGES = [
  ['German', 'de', 'de_DE.UTF-8'],
  ['Japanese', 'ja', 'ja_JP.UTF-8'],
]

for (const [language, code, lang] of LANGUAGES) {
  test(`the main views fit the default window in ${language}`, async () => {
    const catalog = catalogOf(code)
    const patterns = labelPatterns(catalog)
    await service.admin('PUT', 'drive', SEED)
    const app = new AppSession(display, {
      service,
      env: { LC_ALL: '', LC_MESSAGES: '', LANGUAGE: '', LANG: lang },
    })
    try {
      await openSignedIn(app)
      const size = await app.execute('return [window.innerWidth, window.innerHeight]', [], 'main')
      assert.deepEqual(size, [1080, 720])
      await app.waitForValue('main', 'document.documentElement.lang', code)
      const click = (selector) =>
        app.execute(`document.querySelector(arguments[0]).click()`, [selector], 'main')
      const faults = {}
      // Settled once two frames have passed with the view's own element shown.
      const check = async (name, shown, scope = null) => {
        await app.waitForPage('main', present(shown))
        await app.drawn('main')
        await app.screenshot('main', join(SCREENSHOTS, `${code}-${name}.png`))
        const found = await app.evaluate('main', layoutFaults, [patterns, scope])
        if (found.length > 0) faults[name] = found
      }
      // The share dialog of a file, opened from its quick look, with Done in the window.
      const checkShare = async () => {
        await app.execute(
          `[...document.querySelectorAll('[data-testid=file-card]')]
             .find((card) => card.textContent.includes('Notizen.txt'))
             .dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`,
          [],
          'main',
        )
        await app.waitForPage('main', present('[data-testid=quick-look-share]'))
        await click('[data-testid=quick-look-share]')
        await app.waitForValue(
          'main',
          `document.querySelector('[data-testid=share-link]')?.value.startsWith('http') ?? false`,
          true,
        )
        await check('share', '[data-testid=share-done]', '[data-testid=share-modal]')
        const done = await app.evaluate(
          'main',
          `const box = document.querySelector('[data-testid=share-done]').getBoundingClientRect()
           return box.bottom <= window.innerHeight && box.top >= 0`,
        )
        if (!done) faults.share = [...(faults.share ?? []), 'Done is outside the window']
        await click('[data-testid=share-done]')
        await app.waitForPage('main', absent('[data-testid=share-modal]'))
        await click('[data-testid=quick-look-close]')
        await app.waitForPage('main', absent('[data-testid=quick-look]'))
      }
      const syncIn = (name, state, label) =>
        waitForValue(() => app.evaluate('main', SYNC_STATE, [state]), label, {
          what: `the sync pill: ${name}`,
        })

      await syncIn('up to date', { lastSynced: true }, catalog.sync.status.up_to_date)
      const views = [
        ['drive', null, '[data-testid=file-card]'],
        ['drive-list', '[data-testid=view-list]', '[data-testid=file-row]'],
        ['shared', '[data-testid=nav-shared]', '[data-drive-workspace]'],
        ['favorites', '[data-testid=nav-favorites]', '[data-drive-workspace]'],
        ['recent', '[data-testid=nav-recent]', '[data-drive-workspace]'],
        ['trash', '[data-testid=nav-trash]', '[data-drive-workspace]'],
        // Empty unless the other language's run made its request before.
        [
          'requests',
          '[data-testid=nav-requests]',
          '[data-testid=file-requests-empty], [data-testid=file-request-row]',
        ],
        ['requests-table', null, '[data-testid=file-request-row]'],
        ['transfers', '[data-testid=nav-transfers]', '[data-testid=transfers-view]'],
      ]
      for (const [name, opener, shown] of views) {
        if (opener) await click(opener)
        if (name === 'requests-table') await createFileRequest(app, click)
        await check(name, shown)
        if (name === 'drive') await checkShare()
        if (name === 'transfers') await click('[data-testid=nav-transfers]')
      }

      const pill = '[data-testid=sync-status-pill]'
      const states = [
        ['syncing', { stats: { isSyncing: true, pendingCount: 3, currentSpeed: '1.2 MB/s' } }],
        ['paused', { stats: { isPaused: true } }],
        ['failed', { error: 'Sync folder is missing or not mounted' }],
        ['up-to-date', { lastSynced: true }],
      ]
      const labels = {
        syncing: catalog.sync.status.syncing.replace('{count}', '3'),
        paused: catalog.tray.status.paused,
        failed: catalog.sync.status.failed,
        'up-to-date': catalog.sync.status.up_to_date,
      }
      for (const [name, state] of states) {
        await syncIn(name, state, labels[name])
        await check(`sync-pill-${name}`, pill, pill)
      }

      await click('[data-testid=sync-pill-main]')
      await check(
        'sync-activity',
        '[data-testid=sync-activity-modal]',
        '[data-testid=sync-activity-modal]',
      )
      await click('[data-testid=sync-activity-close]')
      await app.waitForPage('main', absent('[data-testid=sync-activity-modal]'))

      await click('[data-testid=account-card]')
      await app.waitForPage('main', present('[data-testid=settings-tab-downloads]'))
      for (const tab of ['downloads', 'sync', 'transfers', 'system']) {
        await click(`[data-testid=settings-tab-${tab}]`)
        await check(`settings-${tab}`, `[data-settings-tab=${tab}]`, '[data-testid=settings-modal]')
      }
      assert.deepEqual(faults, {})
    } finally {
      await app.close()
    }
  })
}

test('a dialog keeps its place while its content grows, so the switch just used stays put', async () => {
  await service.admin('PUT', 'drive', SEED)
  const app = new AppSession(display, { service })
  try {
    await openSignedIn(app)
    await app.waitForPage('main', present('[data-testid=file-card]'))
    await pressHoverControl(
      app,
      `document.querySelector('[data-testid=file-card]')`,
      '[data-testid=card-share]',
    )
    await app.waitForPage('main', present('[data-testid=share-password-switch]'))
    const switchTop = `Math.round(document.querySelector('[data-testid=share-password-switch]').getBoundingClientRect().top)`
    // Placed once the card has been measured: the same top two frames apart.
    const before = await app.evaluate(
      'main',
      `const read = () => ${switchTop}
       for (;;) {
         const first = read()
         await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
         if (read() === first) return first
       }`,
    )
    await app.execute(
      `document.querySelector('[data-testid=share-password-switch]').click()`,
      [],
      'main',
    )
    await app.waitForPage('main', present('[data-testid=share-password]'))
    await app.screenshot('main', join(SCREENSHOTS, 'share-password-on.png'))
    await app.waitForValue('main', switchTop, before, { what: 'the password switch stays put' })
  } finally {
    await app.close()
  }
})

// The app's windows on the screen other than the main one (named "Vantory"): the web view's own
// tooltip is one of them while it shows.
async function otherWindows() {
  const found = await run(
    'xdotool',
    ['search', '--onlyvisible', '--classname', 'vantory'],
    display.display,
  )
  const names = []
  for (const id of found.stdout.split('\n').filter(Boolean)) {
    const name = (await run('xdotool', ['getwindowname', id], display.display)).stdout.trim()
    if (name !== 'Vantory') names.push(name)
  }
  return names
}

test('the sync pill keeps its height through its states, and a tooltip goes with its element', async () => {
  await service.admin('PUT', 'drive', SEED)
  const app = new AppSession(display, { service })
  try {
    await openSignedIn(app)
    await app.waitForPage('main', present('[data-testid=sync-status-pill]'))
    // Sets the sync store's state (again, should the engine have refreshed it) and answers the
    // pill's label and height once drawn.
    const pillIn = (state) =>
      app.evaluate(
        'main',
        `const store = await window.__vantorySyncStore()
         const state = arguments[0]
         store.syncEnabled = true
         store.lastPassError = state.error ?? null
         store.lastFullSyncAt = state.lastSynced ? Date.now() - 120000 : null
         store.stats = { ...store.stats, isSyncing: false, isPaused: false, pendingCount: 0, currentSpeed: '0 B/s', ...state.stats }
         await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
         const pill = document.querySelector('[data-testid=sync-status-pill]')
         return [pill.querySelector('[data-testid=sync-pill-label]').textContent.trim(), Math.round(pill.getBoundingClientRect().height)]`,
        [state],
      )
    const states = [
      ['up-to-date', { lastSynced: true }, 'Up to date'],
      ['syncing-0', { stats: { isSyncing: true } }, 'Syncing (0 items)'],
      [
        'syncing-speed',
        { stats: { isSyncing: true, pendingCount: 3, currentSpeed: '1.2 MB/s' } },
        'Syncing (3 items)',
      ],
      ['paused', { stats: { isPaused: true } }, 'Sync Paused'],
      ['failed', { error: 'Sync folder is missing or not mounted' }, 'Sync Failed'],
      ['up-to-date-never', {}, 'Up to date'],
    ]
    // Every state has the height of the first one.
    let height
    for (const [name, state, label] of states) {
      await waitForValue(
        async () => {
          const [shown, h] = await pillIn(state)
          if (shown === label) height ??= h
          return [shown, h === height ? 'the same height' : `${h} px, not ${height} px`]
        },
        [label, 'the same height'],
        { what: `the sync pill: ${name}` },
      ).finally(() => app.screenshot('main', join(SCREENSHOTS, `sync-pill-${name}.png`)))
    }

    // The pointer rests on the sign-out button: the page's own tooltip shows, the web view's not.
    const [left, top] = await app.execute(
      `const r = document.querySelector('[data-testid=sign-out]').getBoundingClientRect()
       return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`,
      [],
      'main',
    )
    const [main] = (
      await run('xdotool', ['search', '--onlyvisible', '--name', '^Vantory$'], display.display)
    ).stdout.split('\n')
    const [x, y] = (await windowPosition(display.display, main)).map(Number)
    await run('xdotool', ['mousemove', String(x + left), String(y + top)], display.display)
    await app.waitForText('main', '[data-testid=app-tooltip]', 'Sign Out')
    assert.deepEqual(await otherWindows(), [])
    // Signed out with the pointer still and no press in the window (as from the tray, a key or a
    // message box): the button goes, and its tooltip with it.
    await app.execute(`document.querySelector('[data-testid=sign-out]').click()`, [], 'main')
    await app.waitForPage('main', present('[data-testid=login-form]'))
    await app.waitForValue('main', `!!document.querySelector('[data-testid=app-tooltip]')`, false)
    await app.drawn('main')
    const screen = join(SCREENSHOTS, 'signed-out-pointer-still.png')
    await run('node', [join(root, 'scripts/screenshot'), '--display', display.display, screen])
    assert.deepEqual(await otherWindows(), [])
  } finally {
    await app.close()
  }
})
