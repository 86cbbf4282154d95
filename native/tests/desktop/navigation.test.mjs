import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { once } from 'node:events'
import { waitFor } from './harness.mjs'
import { AppSession, desktopSuite } from './webdriver.mjs'

// An outside site on loopback. Its page would take the app's events for itself.
const requests = []
const server = createServer((req, res) => {
  requests.push(req.url)
  res.setHeader('content-type', 'text/html')
  res.end(`<!doctype html><title>away</title><script>
    window.__VANTORY_IPC__ = { __deliver: () => { window.__synced = -1 } }
  </script>`)
})

let app
let away
desktopSuite({ windowManager: true, service: false }, async ({ display, atStop }) => {
  server.listen(0, '127.0.0.1')
  atStop(() => server.close())
  await once(server, 'listening')
  away = `http://127.0.0.1:${server.address().port}`
  app = new AppSession(display)
  atStop(() => app.close())
  app.recordOpenedAddresses()
  await app.open()
  for (const label of ['main', 'tray']) await app.waitForPage(label, 'window.__VANTORY_IPC__')
})

const opened = () =>
  existsSync(app.openedLog) ? readFileSync(app.openedLog, 'utf8').trim().split('\n') : []

const stillOurs = (label) =>
  app.execute(
    'return [location.origin, window.__VANTORY_IPC__ ? window.__VANTORY_IPC__.windowLabel : null]',
    [],
    label,
  )

test('main and tray keep our page: web addresses go to the browser, the rest is refused', async () => {
  for (const label of ['main', 'tray']) {
    const url = `${away}/page-${label}?code=secret`
    await app.execute('location.href = arguments[0]', [url], label)
    await waitFor(() => opened().includes(url), { what: `${url} handed to the browser` })
    for (const [target, scheme] of [
      ['about:blank', 'about'],
      ['data:text/html,<title>x</title>', 'data'],
    ]) {
      const line = `[Shell] Refused a navigation of \`${label}\` to a ${scheme}: address`
      const seen = app.stderrLines().filter((l) => l === line).length
      await app.execute('location.href = arguments[0]', [target], label)
      await waitFor(() => app.stderrLines().filter((l) => l === line).length > seen, {
        what: line,
      })
    }
    assert.deepEqual(await stillOurs(label), ['vantory://localhost', label])
  }
  assert.deepEqual(requests, [], 'the outside site was never loaded')
})

test('events reach our own pages, never an outside one', async () => {
  const url = `${away}/events`
  await app.execute(
    `window.__synced = 0
     window.__VANTORY_IPC__.listen('menu-sync-now', () => { window.__synced += 1 })`,
    [],
    'tray',
  )
  await app.execute('location.href = arguments[0]', [url], 'main')
  // Either the browser has it, or (without the navigation policy) main shows the outside page.
  await waitFor(
    async () =>
      opened().includes(url) ||
      (await app.execute(
        "return document.readyState === 'complete' && location.href",
        [],
        'main',
      )) === url,
    { what: `${url} handed to the browser` },
  )
  await app.execute(
    `window.__synced = 0
     if (window.__VANTORY_IPC__.listen) window.__VANTORY_IPC__.listen('menu-sync-now', () => { window.__synced += 1 })`,
    [],
    'main',
  )
  await app.tray('menu tray_sync_now')
  // The event went to main before it went to tray, and main's scripts run in order.
  await app.waitForPage('tray', 'window.__synced === 1')
  const [origin, synced] = await app.execute(
    'return [location.origin, window.__synced]',
    [],
    'main',
  )
  assert.notEqual(synced, -1, 'an outside page received the event')
  assert.equal(origin, 'vantory://localhost')
  await app.waitForPage('main', 'window.__synced === 1')
  assert.deepEqual(requests, [])
})

test('window.open and new-window links to web addresses open the browser', async () => {
  const urls = [`${away}/open`, `${away}/open-blank`, `${away}/link-stopped`]
  await app.execute(
    `window.open(arguments[0])
     window.open(arguments[1], '_blank', 'noopener')
     // A link whose click never reaches the body's listener.
     const box = document.createElement('div')
     box.addEventListener('click', (e) => e.stopPropagation())
     const a = document.createElement('a')
     a.href = arguments[2]; a.target = '_blank'; a.textContent = 'away'
     box.appendChild(a); document.body.appendChild(box); a.click(); box.remove()`,
    urls,
    'main',
  )
  await waitFor(() => urls.every((u) => opened().includes(u)), { what: 'all three opened' })
  assert.deepEqual(await stillOurs('main'), ['vantory://localhost', 'main'])
  assert.equal(
    (await app.command('GET', '/window/handles')).length,
    2,
    'no window of its own for the outside addresses',
  )
  assert.deepEqual(requests, [])
})
