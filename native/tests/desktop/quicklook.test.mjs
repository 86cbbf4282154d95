// Quick look in the real app against the stand-in: a HEIC photo decoded in the page, a PDF in its
// frame, HTML and TypeScript sources shown as text, light and dark (kept in
// .screenshots/share/); and a frame inside the app window that tries to call the shell's bridge
// gets nothing done.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { root, waitFor as waitUntil, BUDGET_MS } from './harness.mjs'
import { desktopSuite, AppSession } from './webdriver.mjs'
import { PINIA, cardOf, present, openSignedIn } from './page.mjs'

const SCREENSHOTS = join(import.meta.dirname, '.screenshots', 'share')
const FIXTURES = join(root, 'dev-service', 'fixtures', 'quicklook')
const fixture = (name) => readFileSync(join(FIXTURES, name))

// The frame's page: it reports what it could reach of the bridge to the window above it.
const PROBE = `<!doctype html><meta charset="utf-8"><body>probe<script>
(async () => {
  const out = { handler: false, key: 'unread', answers: [] }
  try { out.key = String(parent.__VANTORY_INVOKE_KEY__ ?? parent.document.title) } catch (e) { out.key = 'refused' }
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantory
  out.handler = !!handler
  if (handler) {
    for (const key of ['', 'guess', out.key]) {
      try {
        const reply = await handler.postMessage({ cmd: 'plugin:opener|open_url', key,
          args: { url: 'http://probe.invalid/' + encodeURIComponent(key) } })
        out.answers.push(JSON.stringify(reply))
      } catch (e) { out.answers.push('threw ' + e) }
    }
  }
  parent.postMessage({ probe: out }, '*')
})()
</script>`

const SEED = {
  entries: [
    {
      name: 'Sunset.heic',
      mime: 'image/heic',
      content_base64: fixture('Sunset.heic').toString('base64'),
    },
    { name: 'Report.pdf', content_base64: fixture('Report.pdf').toString('base64') },
    { name: 'notes.html', content: fixture('notes.html').toString('utf8') },
    { name: 'sync.ts', content: fixture('sync.ts').toString('utf8') },
    // What a hostile shared file could be: a page with a script.
    { name: 'probe.html', mime: 'text/html', content: PROBE },
  ],
}

let display
let service
desktopSuite({ screenshots: SCREENSHOTS }, (started) => ({ display, service } = started))

test('quick look shows a HEIC photo, a PDF and sources as text; a frame cannot reach the bridge', async () => {
  await service.admin('PUT', 'drive', SEED)
  const app = new AppSession(display, { service })
  app.recordOpenedAddresses()
  const waitFor = (expression, timeoutMs = BUDGET_MS) =>
    app.waitForPage('main', expression, { timeoutMs })
  const openQuickLook = async (name) => {
    await app.execute(
      `document.querySelector('[data-testid=quick-look-close]')?.click()`,
      [],
      'main',
    )
    await waitFor(`!document.querySelector('[data-testid=quick-look]')`)
    await app.execute(
      `${cardOf(name)}.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`,
      [],
      'main',
    )
    await waitFor(
      `document.querySelector('[data-testid=quick-look-name]')?.textContent.trim() === ${JSON.stringify(name)}`,
    )
  }
  const saved = []
  const shoot = async (name) => {
    await app.screenshot('main', join(SCREENSHOTS, `${name}.png`))
    saved.push(`${name}.png`)
  }
  try {
    await openSignedIn(app)
    await waitFor(present('[data-testid=file-card]'))
    const token = await app.execute(`return localStorage.getItem('vantory_auth_token')`, [], 'main')
    const probeHash = (await service.admin('GET', 'drive')).entries.find(
      (e) => e.name === 'probe.html',
    ).hash
    const probePage = `${service.url}/api/client/v1/drive/entries/${probeHash}/preview?token=${encodeURIComponent(token)}`

    for (const theme of ['dark', 'light']) {
      await app.execute(`${PINIA}.get('settings').setTheme(arguments[0])`, [theme], 'main')

      // The HEIC photo is decoded to a JPEG in the page: the image shown is an object URL that
      // has drawn with the photo's own size.
      await openQuickLook('Sunset.heic')
      await waitFor(
        `(() => { const i = document.querySelector('[data-testid=quick-look-image]');
           return !!i && i.src.startsWith('blob:') && i.complete && i.naturalWidth === 320 })()`,
      )
      await shoot(`quicklook-heic-${theme}`)

      // In the shell the PDF gets its download card: a frame of the service's address would be
      // handed to the system browser with the session token.
      await openQuickLook('Report.pdf')
      await waitFor(present('[data-testid=quick-look-pdf-card]'))
      assert.equal(
        await app.execute(`return document.querySelectorAll('iframe').length`, [], 'main'),
        0,
      )
      await shoot(`quicklook-pdf-${theme}`)

      // Markup and code are text: the HTML's heading and image are characters, its script never runs.
      await openQuickLook('notes.html')
      await waitFor(
        `document.querySelector('[data-testid=quick-look-text-body]')?.textContent.includes('<h1 id="title">')`,
      )
      const rendered = await app.execute(
        `return { title: document.title, heading: !!document.querySelector('#title'),
                  ran: !!window.__previewRan,
                  children: document.querySelector('[data-testid=quick-look-text-body]').children.length }`,
        [],
        'main',
      )
      assert.deepEqual(
        { heading: rendered.heading, ran: rendered.ran, children: rendered.children },
        { heading: false, ran: false, children: 0 },
      )
      assert.notEqual(rendered.title, 'ran')
      await shoot(`quicklook-html-${theme}`)

      await openQuickLook('sync.ts')
      await waitFor(
        `document.querySelector('[data-testid=quick-look-text-body]')?.textContent.includes('SYNC_INTERVAL_MS')`,
      )
      await app.execute(
        `document.querySelector('[data-testid=quick-look-details-toggle]').click()`,
        [],
        'main',
      )
      await waitFor(present('[data-testid=quick-look-details]'))
      await shoot(`quicklook-code-${theme}`)
      await app.execute(
        `document.querySelector('[data-testid=quick-look-details-toggle]').click()`,
        [],
        'main',
      )
    }

    // Frames that try the bridge: one of the service's origin (a hostile shared page) and one of
    // an opaque origin. Neither frame ever runs in the window.
    await app.execute(
      `window.__probe = null
       window.__blocked = []
       document.addEventListener('securitypolicyviolation', (e) => window.__blocked.push(e.blockedURI))
       window.addEventListener('message', (e) => { if (e.data && e.data.probe) window.__probe = e.data.probe })
       for (const [attribute, value] of arguments[0]) {
         const frame = document.createElement('iframe')
         frame.sandbox = 'allow-scripts'
         frame[attribute] = value
         document.body.appendChild(frame)
       }`,
      [
        [
          ['src', probePage],
          ['srcdoc', PROBE],
        ],
      ],
      'main',
    )
    await waitUntil(
      () => app.stderr.some((l) => /Refused a navigation of `main` to a about: address/.test(l)),
      {
        what: 'the inline frame refused',
      },
    )
    // The page policy admits no outside frame: the service's page is blocked before it loads.
    await waitFor(`window.__blocked.some((u) => u.startsWith(${JSON.stringify(service.url)}))`)
    assert.equal(await app.execute('return window.__probe', [], 'main'), null)
    const served = (await service.requests()).requests.filter((r) => r.path.includes(probeHash))
    assert.deepEqual(served, [], 'the window never loaded the outside frame')
    const handed = existsSync(app.openedLog) ? readFileSync(app.openedLog, 'utf8') : ''
    assert.doesNotMatch(handed, /token=/, 'no address with the token went to the browser')
    // The app page itself can still open an address, so the bridge was there to refuse.
    await app.evaluate(
      'main',
      `return await window.__VANTORY_IPC__.invoke('plugin:opener|open_url', { url: 'http://page.invalid/' })`,
    )
    await waitUntil(
      () => existsSync(app.openedLog) && /page\.invalid/.test(readFileSync(app.openedLog, 'utf8')),
      {
        what: 'the page opened an address',
      },
    )
    assert.doesNotMatch(readFileSync(app.openedLog, 'utf8'), /probe\.invalid/)

    assert.deepEqual(
      saved.sort(),
      readdirSync(SCREENSHOTS)
        .filter((f) => f.startsWith('quicklook-'))
        .sort(),
    )
  } finally {
    await app.close()
  }
})
