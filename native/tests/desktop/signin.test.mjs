import { test } from 'node:test'
import assert from 'node:assert/strict'
import { chmodSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { run, visibleWindows, waitFor, waitForValue, windowPosition } from './harness.mjs'
import { desktopSuite, AppSession } from './webdriver.mjs'

let display
let service
desktopSuite({}, (started) => ({ display, service } = started))

const signedIn =
  "localStorage.getItem('vantory_auth_token') && !document.querySelector('[data-testid=login-view]')"

test('the real app signs in with e-mail and password; its requests are signed', async () => {
  const app = await new AppSession(display, { service }).open()
  try {
    await fetch(`${service.url}/__admin/requests`, { method: 'DELETE' })
    await app.waitForPage('main', "document.querySelector('[data-testid=login-form]')")
    await app.type('main', '#email', 'demo@vantory.test')
    await app.type('main', '#password', 'vantory-demo')
    await app.click('main', '[data-testid=login-submit]')
    await app.waitForPage('main', signedIn)
    // The other window follows through the storage event.
    await app.waitForPage('tray', "localStorage.getItem('vantory_auth_token')")

    const { requests } = await service.requests()
    const login = requests.find((r) => r.method === 'POST' && r.path === '/api/client/v1/login')
    assert.ok(login, 'the sign-in request reached the stand-in')
    // Image and media elements cannot sign: they carry the session's media token instead.
    const isMedia = (r) => ['image', 'video', 'audio'].includes(r.headers['sec-fetch-dest'])
    const api = requests.filter((r) => r.path.startsWith('/api/') && r.method !== 'OPTIONS')
    for (const r of api.filter(isMedia)) {
      assert.match(r.query ?? '', /(^|&)token=/, r.path)
      assert.equal(r.headers['x-vt-signature'], undefined, r.path)
    }
    const apiCalls = api.filter((r) => !isMedia(r))
    assert.ok(apiCalls.includes(login))
    for (const r of apiCalls) {
      assert.equal(r.headers['x-vt-client'], 'desktop', r.path)
      assert.match(r.headers['x-vt-signature'], /^[0-9a-f]{64}$/, r.path)
      assert.equal(r.headers.origin, 'vantory://localhost', r.path)
    }
  } finally {
    await app.close()
  }
})

test('social sign-in completes through the loopback listener', async () => {
  const patched = await fetch(`${service.url}/__admin/settings`, {
    method: 'PATCH',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ social_google_enabled: true }),
  })
  assert.equal(patched.status, 200)
  const app = new AppSession(display, { service })
  // The system browser: follows the sign-in page's redirect to the loopback callback.
  const browser = join(app.home.dir, 'browser')
  writeFileSync(browser, `#!/bin/sh\ncurl -s -L -o /dev/null "$1" &\n`)
  chmodSync(browser, 0o755)
  app.env.VANTORY_OPENER_PROGRAM = browser
  await app.open()
  try {
    await app.waitForPage('main', "document.querySelector('[data-provider=google]')")
    await app.click('main', '[data-provider=google]')
    await app.waitForPage('main', signedIn)
    const { requests } = await service.requests()
    assert.ok(
      requests.some((r) => r.method === 'GET' && r.path.startsWith('/auth/google/redirect')),
    )
    assert.ok(
      requests.some((r) => r.method === 'POST' && r.path === '/api/client/v1/social/exchange'),
    )
  } finally {
    await app.close()
    await fetch(`${service.url}/__admin/settings`, {
      method: 'PATCH',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ social_google_enabled: false }),
    })
  }
})

test('signed in, the drive placeholder lists the seeded drive through the drive store', async () => {
  const app = await new AppSession(display, { service }).open()
  try {
    await app.waitForPage('main', "document.querySelector('[data-testid=login-form]')")
    // First-run setup done, so the signed-in window shows the drive.
    await app.execute(
      "localStorage.setItem('vantory_app_settings', JSON.stringify({ isInitialSetupCompleted: true }))",
      [],
      'main',
    )
    await app.command('POST', '/refresh', {})
    await app.waitForPage('main', "document.querySelector('[data-testid=login-form]')")
    await app.type('main', '#email', 'demo@vantory.test')
    await app.type('main', '#password', 'vantory-demo')
    await app.click('main', '[data-testid=login-submit]')
    await app.waitForPage(
      'main',
      "document.querySelectorAll('[data-testid=drive-entries] [data-testid=entry-name]').length > 0",
    )
    const shown = await app.execute(
      "return [...document.querySelectorAll('[data-testid=drive-entries] [data-testid=entry-name]')].map((n) => n.textContent.trim())",
      [],
      'main',
    )
    const seeded = await (await fetch(`${service.url}/__admin/drive`)).json()
    const rootNames = JSON.stringify(seeded)
    assert.ok(shown.length > 0)
    for (const name of shown) assert.ok(rootNames.includes(JSON.stringify(name)), name)
  } finally {
    await app.close()
  }
})

test('a click on the sign-in page background leaves the window where it is; a press held and moved moves it', async () => {
  const app = await new AppSession(display, { service }).open()
  const xdotool = (...args) => run('xdotool', args, display.display)
  try {
    await app.waitForPage('main', "document.querySelector('[data-testid=login-form]')")
    const [main] = await visibleWindows(display.display, 'Vantory')
    const at = await windowPosition(display.display, main)
    // A click on the background left of the form, then the pointer goes on to the e-mail field
    // and clicks it: that field takes the focus, and the window has not followed the pointer.
    await xdotool('mousemove', '--window', main, '40', '360', 'click', '1')
    await xdotool('mousemove', '--window', main, '200', '500')
    const field = await app.execute(
      `const r = document.querySelector('#email').getBoundingClientRect()
       return [Math.round(r.left + 20), Math.round(r.top + r.height / 2)]`,
      [],
      'main',
    )
    await xdotool('mousemove', '--window', main, String(field[0]), String(field[1]), 'click', '1')
    await app.waitForValue('main', 'document.activeElement?.id', 'email')
    assert.deepEqual(await windowPosition(display.display, main), at, 'a click moves nothing')

    // The near miss: the button held while the pointer moves on moves the window.
    await xdotool('mousemove', '--window', main, '40', '360', 'mousedown', '1')
    await waitFor(
      async () => {
        await xdotool('mousemove_relative', '--', '6', '4')
        const now = await windowPosition(display.display, main)
        return now[0] !== at[0] || now[1] !== at[1]
      },
      { what: 'the window to follow a held press' },
    )
    await xdotool('mouseup', '1')
    const moved = await windowPosition(display.display, main)
    await xdotool('mousemove_relative', '--', '50', '50')
    await waitForValue(() => windowPosition(display.display, main), moved, {
      what: 'the window to stay once the button is released',
    })
  } finally {
    await app.close()
  }
})
