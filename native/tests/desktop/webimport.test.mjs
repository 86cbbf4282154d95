// The web import in the real app: the Instagram sign-in capture against the stand-in sign-in
// site (its own window, signed in through the site's form, answered in order, gone afterwards,
// the session kept out of the app's logs and stores), and imports from links through the
// service, the stand-in daemon and the app's own media daemon into the drive's "Web Imports"
// folder.
import { test, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import {
  BUDGET_MS,
  LONG_BUDGET_MS,
  launchApp,
  makeHome,
  run,
  visibleWindows,
  waitFor,
  waitForValue,
} from './harness.mjs'
import { desktopSuite, AppSession } from './webdriver.mjs'
import { startSignInSite } from '../../../dev-service/testing/signInSite.mjs'
import { present, count, openSignedIn } from './page.mjs'
import { startMediaSite } from './mediaSite.mjs'

const TITLE = 'Sign in to Instagram — Vantory'
const SCREENSHOTS = join(import.meta.dirname, '.screenshots', 'webimport')
const STAND_IN_DAEMON = resolve(import.meta.dirname, '../../../dev-service/tarvo-daemon/app.py')

let display
let site
let service
desktopSuite(
  { windowManager: true, screenshots: SCREENSHOTS, also: () => startSignInSite() },
  (started) => ({ display, service, extra: site } = started),
)
after(() => site?.stop())

const xdotool = (...args) => run('xdotool', args, display.display)

// Types `username` into the sign-in window's focused field until the site reports the field holds
// just that (what was typed before is selected and replaced), then submits the form once.
async function submitSignIn(win, username) {
  const posts = () =>
    site.requests.filter((r) => r.method === 'POST' && r.path === '/accounts/login/')
  const before = posts().length
  await waitFor(
    async () => {
      if (site.fields.username === username) return true
      await xdotool('windowactivate', '--sync', win)
      await xdotool('key', '--clearmodifiers', 'ctrl+a')
      await xdotool('type', '--delay', '20', username)
      return false
    },
    { what: `the sign-in field to hold ${username}`, intervalMs: 1000 },
  )
  await xdotool('windowactivate', '--sync', win)
  await xdotool('key', '--clearmodifiers', 'Return')
  await waitFor(() => posts().length > before, { what: 'the sign-in form to be submitted' })
}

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

test('a download the sign-in page starts is refused, and nothing is saved', async () => {
  site.options.startsDownload = true
  const app = launchApp({
    ...display,
    env: site.env,
    evalScript: inMain(`ipc.invoke('capture_instagram_cookies').catch(() => {}); return 'started'`),
  })
  try {
    await app.waitForLine(/^\[Instagram\] A download started by the sign-in page was refused$/)
    assert.ok(site.requests.some((r) => r.path === '/__download'))
    assert.deepEqual(filesHolding(app.home.dir, 'planted-download-bytes'), [])
  } finally {
    site.options.startsDownload = false
    await app.cleanup()
  }
})

test('a capture signed in through the site form answers the session in order and closes', async () => {
  // The account lookup answers after the title reads would have run out, had the capture not
  // waited for the script.
  site.options.accountDelayMs = 3000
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
    // The form has its field focused: type into it and submit with Enter.
    const [win] = await visibleWindows(display.display, TITLE)
    site.fields.username = null
    await submitSignIn(win, 'alice')
    const answer = JSON.parse(await app.pageResult('main', BUDGET_MS))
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
    site.options.accountDelayMs = 0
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
      // One of the two ends when the other's window replaces its own; cancelling ends the other
      // (asked again while the other is still between closing the old window and opening its own).
      const ended = await Promise.race([first, second])
      let settled = false
      const both = Promise.all([first, second]).then((all) => ((settled = true), all))
      let cancelled
      while (!settled) {
        cancelled = await ipc.invoke('cancel_instagram_login')
        await Promise.race([both, new Promise((r) => setTimeout(r, 200))])
      }
      return { ended, others: await both, cancelled }`),
  })
  try {
    const result = await app.pageResult('main', BUDGET_MS)
    const closed = { error: 'Instagram sign-in window was closed.' }
    assert.deepEqual(result, { ended: closed, others: [closed, closed], cancelled: null })
    await waitFor(async () => (await visibleWindows(display.display, TITLE)).length === 0, {
      what: 'no sign-in window',
    })
  } finally {
    await app.cleanup()
  }
})

// ---- The dialogs in the real app, signed in on the stand-in service

// Signed in on the drive page. A development build starts the checkout's media daemon, or its
// stand-in when asked.
async function openDrive({ standInDaemon = false } = {}) {
  const home = makeHome()
  const env = { ...site.env, ...(standInDaemon ? { VANTORY_TEST_DAEMON: 'stand-in' } : {}) }
  const app = await openSignedIn(new AppSession(display, { service, home, env }))
  const waitPage = (expression, timeoutMs = BUDGET_MS) =>
    app.waitForPage('main', expression, { timeoutMs })
  return { app, home, waitPage }
}

// One screenshot in the dark theme and one in the light theme.
async function shoot(app, name) {
  const saved = []
  for (const theme of ['dark', 'light']) {
    await app.execute(
      `const root = document.documentElement
       root.classList.toggle('dark', arguments[0] === 'dark')
       root.classList.toggle('light', arguments[0] !== 'dark')`,
      [theme],
      'main',
    )
    const path = join(SCREENSHOTS, `${name}-${theme}.png`)
    await app.screenshot('main', path)
    saved.push(path)
  }
  await app.execute(`document.documentElement.classList.replace('light', 'dark')`, [], 'main')
  return saved
}

test('three links, one for the daemon, end in Web Imports with the daemon file and the imports', async () => {
  await service.admin('DELETE', 'remote-downloads')
  await service.admin('PATCH', 'remote-downloads', {
    filler: true,
    import_ms: 1500,
    item_bytes: 4096,
  })
  const { app, home, waitPage } = await openDrive({ standInDaemon: true })
  try {
    await app.click('main', '[data-testid=open-web-import]')
    await waitPage(present('[data-testid=web-import-intro]'))
    await shoot(app, 'import-empty')
    // One link: its card with the quality and batch choices.
    await app.type('main', '[data-testid=web-import-field]', 'pics.example/ana/gallery/x\uE007')
    await waitPage(present('[data-testid=web-import-card]'))
    await waitPage(present('[data-testid=web-import-quality]'))
    await shoot(app, 'import-single')
    await app.click('main', '[data-testid=web-import-clear]')
    await waitPage(present('[data-testid=web-import-intro]'))
    const links = [
      'media.example/v/clip-one.mp4',
      'https://www.tiktok.com/@vantory/sunrise.png',
      'https://media.example/v/clip-two.mp4',
    ]
    // One at a time: the field turns what it holds into a link at each blank or Enter, and is
    // typed into again only once it has (an emptying that came late would take the next link).
    for (const [i, link] of links.entries()) {
      await app.type('main', '[data-testid=web-import-field]', link + '\uE007')
      await app.waitForValue('main', count('[data-testid=web-import-chip]'), i + 1)
    }
    // The daemon's inspection waits for it to be healthy: its link may be retried below.
    await app.waitForValue('main', count('[data-testid=web-import-chip][data-status=verified]'), 3)
    await shoot(app, 'import-queue')
    await app.click('main', '[data-testid=web-import-start]')
    await app.waitForText(
      'main',
      '[data-testid=web-import-success]',
      'Queued 3 download tasks in Transfers!',
    )
    await waitPage(
      `document.querySelector('[data-active-view]')?.dataset.activeView === 'transfers'`,
    )
    await waitPage(
      `${count('[data-testid=transfer-row][data-status=completed]')} === 3`,
      LONG_BUDGET_MS,
    )
    await app.screenshot('main', join(SCREENSHOTS, 'transfers-completed.png'))

    const { entries } = await service.admin('GET', 'drive')
    const folder = entries.find((e) => e.name === 'Web Imports' && e.type === 'folder')
    assert.ok(folder, 'the Web Imports folder exists')
    const inside = entries.filter((e) => e.parent_id === folder.id && !e.deleted_at)
    const names = inside.map((e) => e.name).sort()
    assert.deepEqual(names, ['clip-one.mp4', 'clip-two.mp4', 'sunrise.png'])
    // The drive holds the daemon's picture byte for byte.
    const picture = await run('python3', [
      '-c',
      `import hashlib, sys; sys.path.insert(0, ${JSON.stringify(dirname(STAND_IN_DAEMON))}); import app; print(hashlib.sha256(app.png_picture()).hexdigest())`,
    ])
    assert.equal(inside.find((e) => e.name === 'sunrise.png').sha256, picture.stdout.trim())
    // The daemon's file is gone from its work folder once uploaded.
    const work = join(home.env.XDG_CACHE_HOME, 'com.lumaris.vantory.desktop/tarvo')
    await waitForValue(() => filesHolding(work, 'IHDR'), [], { what: "the daemon's files left" })
    assert.deepEqual(filesHolding(home.env.TMPDIR, 'IHDR'), [])
  } finally {
    await app.close()
  }
})

test('a link to a page with a sound ends in Web Imports with its bytes, through the media daemon', async () => {
  const media = await startMediaSite()
  // Links of this host go to the app's own media daemon, which fetches the page and its sound.
  await service.admin('PATCH', 'remote-downloads', {
    tarvo_available: true,
    tarvo_hosts: ['127.0.0.1'],
  })
  const { app, home, waitPage } = await openDrive()
  const sounds = async () => {
    const { entries } = await service.admin('GET', 'drive')
    const folder = entries.find((e) => e.name === 'Web Imports' && e.type === 'folder')
    return entries.filter(
      (e) => folder && e.parent_id === folder.id && !e.deleted_at && e.name.endsWith('.wav'),
    )
  }
  try {
    const before = (await sounds()).length
    await app.click('main', '[data-testid=open-web-import]')
    await waitPage(present('[data-testid=web-import-intro]'))
    await app.type('main', '[data-testid=web-import-field]', `${media.base}/page.html\uE007`)
    // The daemon's inspection waits for it to be healthy.
    await waitPage(present('[data-testid=web-import-chip][data-status=verified]'), LONG_BUDGET_MS)
    await waitPage(present('[data-testid=web-import-card]'))
    await shoot(app, 'import-media-daemon')
    await app.click('main', '[data-testid=web-import-start]')
    await waitPage(
      `document.querySelector('[data-active-view]')?.dataset.activeView === 'transfers'`,
    )
    await waitPage(
      `${count('[data-testid=transfer-row][data-status=completed]')} === 1`,
      LONG_BUDGET_MS,
    )

    const imported = await sounds()
    assert.equal(imported.length, before + 1)
    const sound = imported.at(-1)
    assert.match(sound.name, /^A tone.*\.wav$/)
    assert.equal(sound.sha256, await media.sha256('/tone.wav'))
    // Uploaded, the daemon's file is gone, and its released task leaves nothing behind.
    await waitForValue(() => filesHolding(home.dir, 'WAVEfmt'), [], {
      what: 'the downloaded sounds left on the disk',
    })
  } finally {
    await app.close()
    await service.admin('PATCH', 'remote-downloads', {
      tarvo_hosts: ['instagram.com', 'tiktok.com'],
    })
    await media.stop()
  }
})

test('the settings dialog shows an expired session, reconnects it and disconnects it', async () => {
  await service.admin('PUT', 'web-import', {
    instagram: {
      status: 'expired',
      account_username: 'alice',
      last_verified_at: '2026-03-04T10:00:00Z',
    },
  })
  const { app, waitPage } = await openDrive()
  // Into Web Imports, whose header holds the settings button (asked again should the drive's
  // first listing still be landing, or a layer still be fading out over the sidebar).
  await waitFor(
    async () => {
      // Clicked in the page: what covers the sidebar for a moment is not what this test is about.
      await app.execute(
        `document.querySelector('[data-testid=nav-web-imports]')?.click()`,
        [],
        'main',
      )
      return app.execute(`return ${present('[data-testid=open-web-import-settings]')}`, [], 'main')
    },
    { what: 'the Web Imports folder', intervalMs: 1000 },
  )
  try {
    await app.click('main', '[data-testid=open-web-import-settings]')
    await waitPage(present('[data-testid=instagram-card][data-state=expired]'))
    await app.waitForText('main', '[data-testid=instagram-status]', 'Session Expired')
    await app.waitForText(
      'main',
      '[data-testid=instagram-expired]',
      'Your Instagram session has expired. Click Reconnect above to re-authenticate.',
    )
    await shoot(app, 'settings-expired')

    // Reconnect: the sign-in window opens; signing in there stores a fresh session.
    await app.click('main', '[data-testid=instagram-reconnect]')
    await waitPage(present('[data-testid=web-import-signing-in]'))
    await waitFor(async () => (await visibleWindows(display.display, TITLE)).length === 1, {
      what: 'the sign-in window',
    })
    await shoot(app, 'settings-signing-in')
    const [win] = await visibleWindows(display.display, TITLE)
    site.fields.username = null
    await submitSignIn(win, 'alice')
    await waitPage(present('[data-testid=instagram-card][data-state=connected]'))
    await app.waitForText('main', '[data-testid=instagram-status]', 'Connected @alice')
    await app.waitForText(
      'main',
      '[data-testid=web-import-settings-success]',
      'Instagram account @alice connected and synced successfully!',
    )
    const stored = await service.admin('GET', 'web-import')
    assert.equal(stored.providers.instagram.status, 'active')
    assert.deepEqual(stored.providers.instagram.cookie_names, [
      'csrftoken',
      'ds_user_id',
      'sessionid',
    ])
    await shoot(app, 'settings-connected')

    // A delete the service refuses keeps the account; the next one forgets it.
    await service.admin('PUT', 'web-import', { refuse_deletes: true })
    await app.click('main', '[data-testid=instagram-disconnect]')
    await app.waitForText(
      'main',
      '[data-testid=web-import-settings-error]',
      'Failed to disconnect account',
    )
    await app.waitForText('main', '[data-testid=instagram-status]', 'Connected @alice')
    await service.admin('PUT', 'web-import', { refuse_deletes: false })
    await app.click('main', '[data-testid=instagram-disconnect]')
    await waitPage(present('[data-testid=instagram-card][data-state=disconnected]'))
    await app.waitForText('main', '[data-testid=instagram-status]', 'Not Connected')
    await app.waitForText(
      'main',
      '[data-testid=web-import-settings-success]',
      'INSTAGRAM credentials disconnected successfully.',
    )
    await waitForValue(
      async () => (await service.admin('GET', 'web-import')).providers,
      {},
      {
        what: 'the stored providers',
      },
    )
    await shoot(app, 'settings-disconnected')
  } finally {
    await app.close()
  }
})
