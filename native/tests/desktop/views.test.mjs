// The main views at the default window size (1080 × 720) in German, the language with the
// longest texts: no main container scrolls sideways, no label is cut, and the sidebar's entries
// all fit the window's height. Each view is kept as a screenshot in .screenshots/views/.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { startDisplay } from './harness.mjs'
import { AppSession, startService } from './webdriver.mjs'
import { openSignedIn, present } from './page.mjs'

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
before(async () => {
  ;[display, service] = await Promise.all([startDisplay(), startService()])
  mkdirSync(SCREENSHOTS, { recursive: true })
})
after(async () => {
  await service?.stop()
  await display?.stop()
})

// What is wrong with the page as shown: containers wider than their box, labels cut without an
// ellipsis of their own, sidebar entries outside the window.
const layoutFaults = `
  const faults = []
  const where = (el) =>
    (el.dataset.testid ? '[' + el.dataset.testid + '] ' : el.tagName.toLowerCase() + ' ') +
    JSON.stringify((el.innerText || '').trim().slice(0, 40))
  const visible = (el) => {
    const r = el.getBoundingClientRect()
    return r.width > 1 && r.height > 1 && getComputedStyle(el).visibility !== 'hidden' && !el.closest('.sr-only')
  }
  for (const el of document.querySelectorAll('main, aside, header, section, [data-drive-workspace], [data-testid=file-requests-table], [data-testid=transfers-view], table')) {
    if (!visible(el)) continue
    const style = getComputedStyle(el)
    if (el.scrollWidth > el.clientWidth + 1 && style.overflowX !== 'hidden' && style.overflowX !== 'clip')
      faults.push('scrolls sideways: ' + where(el))
  }
  for (const el of document.querySelectorAll('button, [role=tab], a, label, h1, h2, h3, th, p, span')) {
    if (!visible(el) || el.children.length > 0 && el.tagName !== 'BUTTON') continue
    const style = getComputedStyle(el)
    const ellipsis = style.textOverflow === 'ellipsis'
    if (!ellipsis && el.scrollWidth > el.clientWidth + 1 && style.overflowX !== 'visible')
      faults.push('cut: ' + where(el))
    const r = el.getBoundingClientRect()
    if (r.right > window.innerWidth + 1) faults.push('past the right edge: ' + where(el))
  }
  for (const el of document.querySelectorAll('[data-testid=drive-sidebar] nav > button, [data-testid=drive-sidebar] nav > div > button')) {
    if (!visible(el)) continue
    const r = el.getBoundingClientRect()
    const nav = el.closest('nav').getBoundingClientRect()
    if (r.bottom > nav.bottom + 1) faults.push('below the fold: ' + where(el))
  }
  const nav = document.querySelector('[data-testid=drive-sidebar] nav')
  if (nav && nav.scrollHeight > nav.clientHeight + 1)
    faults.push('the sidebar scrolls by ' + (nav.scrollHeight - nav.clientHeight) + ' px')
  return faults`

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

test('the main views fit the default window in German', async () => {
  await service.admin('PUT', 'drive', SEED)
  const app = new AppSession(display, {
    service,
    env: { LC_ALL: '', LC_MESSAGES: '', LANGUAGE: '', LANG: 'de_DE.UTF-8' },
  })
  try {
    await openSignedIn(app)
    const size = await app.execute('return [window.innerWidth, window.innerHeight]', [], 'main')
    assert.deepEqual(size, [1080, 720])
    await app.waitForValue('main', 'document.documentElement.lang', 'de')
    const click = (selector) =>
      app.execute(`document.querySelector(arguments[0]).click()`, [selector], 'main')
    const views = [
      ['drive', null, '[data-testid=file-card]'],
      ['drive-list', '[data-testid=view-list]', '[data-testid=entry-quick-look]'],
      ['shared', '[data-testid=nav-shared]', '[data-drive-workspace]'],
      ['favorites', '[data-testid=nav-favorites]', '[data-drive-workspace]'],
      ['recent', '[data-testid=nav-recent]', '[data-drive-workspace]'],
      ['trash', '[data-testid=nav-trash]', '[data-drive-workspace]'],
      ['requests', '[data-testid=nav-requests]', '[data-testid=file-requests-empty]'],
      ['requests-table', null, '[data-testid=file-request-row]'],
      ['transfers', '[data-testid=nav-transfers]', '[data-testid=transfers-view]'],
    ]
    const faults = {}
    for (const [name, opener, shown] of views) {
      if (opener) await click(opener)
      if (name === 'requests-table') await createFileRequest(app, click)
      await app.waitForPage('main', present(shown))
      // Settled once two frames have passed with the view's own element shown.
      await app.evaluate(
        'main',
        'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))',
      )
      await app.screenshot('main', join(SCREENSHOTS, `de-${name}.png`))
      const found = await app.evaluate('main', layoutFaults)
      if (found.length > 0) faults[name] = found
      if (name === 'transfers') await click('[data-testid=nav-transfers]')
    }
    assert.deepEqual(faults, {})
  } finally {
    await app.close()
  }
})

test('a dialog keeps its place while its content grows, so the switch just used stays put', async () => {
  await service.admin('PUT', 'drive', SEED)
  const app = new AppSession(display, { service })
  try {
    await openSignedIn(app)
    await app.waitForPage('main', present('[data-testid=file-card]'))
    await app.execute(
      `document.querySelector('[data-testid=file-card] [data-testid=card-share]').click()`,
      [],
      'main',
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
