// The web import in the real app: the Instagram sign-in capture against the stand-in sign-in
// site (its own window, signed in through the site's form, answered in order, gone afterwards,
// the session kept out of the app's logs and stores), and imports from links through the
// service and the stand-in daemon into the drive's "Web Imports" folder.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { startDisplay, launchApp, run, visibleWindows, waitFor } from './harness.mjs'
import { startSignInSite } from '../../../dev-service/testing/signInSite.mjs'

const TITLE = 'Sign in to Instagram — Vantory'

let display
let site
before(async () => {
  ;[display, site] = await Promise.all([startDisplay({ windowManager: true }), startSignInSite()])
})
after(async () => {
  await site?.stop()
  await display?.stop()
})

const xdotool = (...args) => run('xdotool', args, display.display)

// Every file below `dir` whose bytes hold `text`.
function filesHolding(dir, text) {
  const found = []
  const walk = (d) => {
    let names = []
    try {
      names = readdirSync(d)
    } catch {
      return
    }
    for (const name of names) {
      const p = join(d, name)
      let info
      try {
        info = statSync(p)
      } catch {
        continue
      }
      if (info.isDirectory()) walk(p)
      else if (info.isFile() && info.size < 64 << 20 && readFileSync(p).includes(text))
        found.push(p)
    }
  }
  walk(dir)
  return found
}

// The main page runs `body` (an async function body with `ipc`) once loaded.
const inMain = (body) => `const ipc = window.__VANTORY_IPC__
  if (ipc.windowLabel !== 'main') return 'skipped'
  ${body}`

test('a capture signed in through the site form answers the session in order and closes', async () => {
  const app = launchApp({
    ...display,
    env: site.env,
    // As text: the key order the page sees.
    evalScript: inMain(`return JSON.stringify(await ipc.invoke('capture_instagram_cookies'))`),
  })
  try {
    await waitFor(async () => (await visibleWindows(display.display, TITLE)).length === 1, {
      what: 'the sign-in window',
    })
    await waitFor(() => site.requests.some((r) => r.path === '/accounts/login/'), {
      what: 'the sign-in page to load',
    })
    const [win] = await visibleWindows(display.display, TITLE)
    // The form has its field focused: type into it and submit with Enter.
    await waitFor(
      async () => {
        await xdotool('windowactivate', '--sync', win)
        await xdotool('type', '--delay', '20', 'alice')
        await xdotool('key', 'Return')
        return site.sessions.size > 0
      },
      { what: 'the form to be submitted', intervalMs: 500 },
    )
    const answer = JSON.parse(await app.pageResult('main', 60000))
    const [session] = [...site.sessions.keys()]
    assert.deepEqual(Object.keys(answer), [
      'cookies',
      'account_username',
      'account_avatar_url',
      'provider_user_id',
    ])
    assert.equal(answer.cookies.sessionid, session)
    assert.equal(answer.cookies.ds_user_id, '4242')
    assert.equal(answer.account_username, 'alice')
    assert.equal(answer.account_avatar_url, null)
    assert.equal(answer.provider_user_id, '4242')
    const asked = site.requests.find((r) => r.path === '/api/v1/accounts/current_user/')
    assert.equal(asked?.headers['x-ig-app-id'], site.env.VANTORY_INSTAGRAM_APP_ID)
    assert.equal(asked?.headers['x-requested-with'], 'XMLHttpRequest')
    await waitFor(async () => (await visibleWindows(display.display, TITLE)).length === 0, {
      what: 'the sign-in window to close',
    })
    // The session lives only in the answer: no log line and no file of the app holds it.
    const logged = app.lines.filter((l) => !l.startsWith('[Test] ') && l.includes(session))
    assert.deepEqual(logged, [])
    assert.deepEqual(filesHolding(app.home.dir, session), [])
  } finally {
    await app.cleanup()
  }
})

test('a second capture ends the first one, and cancelling ends the second', async () => {
  const app = launchApp({
    ...display,
    env: site.env,
    evalScript: inMain(`
      const outcome = (p) => p.then((v) => ({ value: v }), (e) => ({ error: String(e) }))
      const first = outcome(ipc.invoke('capture_instagram_cookies'))
      const second = outcome(ipc.invoke('capture_instagram_cookies'))
      // One of the two ends when the other's window replaces its own; cancelling ends the other.
      const ended = await Promise.race([first, second])
      const cancelled = await ipc.invoke('cancel_instagram_login')
      return { ended, others: [await first, await second], cancelled }`),
  })
  try {
    const result = await app.pageResult('main', 60000)
    const closed = { error: 'Instagram sign-in window was closed.' }
    assert.deepEqual(result, { ended: closed, others: [closed, closed], cancelled: null })
    await waitFor(async () => (await visibleWindows(display.display, TITLE)).length === 0, {
      what: 'no sign-in window',
    })
  } finally {
    await app.cleanup()
  }
})
