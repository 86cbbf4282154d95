// The tray popup in the real app, signed in: a click on the notification-area icon shows it next
// to the icon with the drive's recent files; the theme chosen in the main window's settings
// reaches it without a reload; its page loads only when the popup first opens and is let go after
// a while hidden, coming back current at the next click, while the main window's page, closed to
// the tray as long, keeps syncing and uploading; the two pages share one web process, and
// when that process ends both load again; drawn without compositing, as the shell chooses on
// software GL, both show their pages on the screen. The popup is kept as a screenshot in
// .screenshots/tray/, dark and light, and as read from the screen without compositing.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { inflateSync } from 'node:zlib'
import {
  LONG_BUDGET_MS,
  launchApp,
  root,
  run,
  visibleWindows,
  waitFor,
  waitForValue,
  windowPosition,
} from './harness.mjs'
import { desktopSuite, AppSession } from './webdriver.mjs'
import { openSignedIn, present } from './page.mjs'

const SCREENSHOTS = join(import.meta.dirname, '.screenshots', 'tray')
const FILES = ['Quarterly report.pdf', 'Roadmap.md', 'beach.jpg', 'song.mp3', 'backup.zip']

let display
let service
desktopSuite(
  { windowManager: true, screenshots: SCREENSHOTS },
  (started) => ({ display, service } = started),
)

// As the product starts: the tray popup's page is loaded when the popup first opens.
const LAZY_TRAY = { VANTORY_TRAY_PAGE_AT_START: '' }

const trayShown = async () => (await visibleWindows(display.display, 'Vantory Sync')).length === 1

/** The web processes below the app: WebKit names them WebKitWebProcess. */
function webProcesses(home) {
  const wanted = `HOME=${home.env.HOME}\0`
  const out = []
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (
        readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces') &&
        readFileSync(`/proc/${pid}/environ`, 'utf8').includes(wanted)
      ) {
        out.push(Number(pid))
      }
    } catch {
      // gone meanwhile
    }
  }
  return out
}

test('a click on the icon shows the popup by the icon with the recent files; the theme follows', async () => {
  await service.admin('PUT', 'drive', {
    entries: FILES.map((name, i) => ({ name, content: 'x'.repeat(1000 * (i + 1)) })),
  })
  const app = new AppSession(display, { service, env: LAZY_TRAY })
  try {
    await openSignedIn(app)
    // The icon at the bottom right of the 1280 x 800 screen, 24 x 24 at (1000, 770): centred on
    // it, x = 1012 - 190; below it would run off the screen, so 4 pixels above: 770 - 544.
    await app.tray('click left up 1000 770 24 24')
    await waitFor(trayShown, { what: 'the tray popup shown' })
    const [tray] = await visibleWindows(display.display, 'Vantory Sync')
    await waitForValue(() => windowPosition(display.display, tray), ['822', '226'], {
      what: 'the popup position',
    })

    await app.waitForValue(
      'tray',
      `[...document.querySelectorAll('[data-testid=tray-row-name]')].map((e) => e.textContent.trim()).sort()`,
      [...FILES].sort(),
    )
    await app.waitForText('tray', '[data-testid=tray-user-name]', 'Demo User')
    await app.screenshot('tray', join(SCREENSHOTS, 'popup-dark.png'))

    // The light theme chosen in the main window's settings reaches the popup's page as it is.
    await app.execute('window.__sameDocument = true', [], 'tray')
    await app.tray('menu tray_preferences')
    await app.waitForPage('main', present('[data-testid=settings-modal]:not([style*="none"])'))
    await app.click('main', '[data-testid=settings-tab-system]')
    await app.click('main', '[data-testid=theme-light]')
    await app.waitForPage('tray', "document.documentElement.classList.contains('light')")
    assert.equal(await app.execute('return window.__sameDocument === true', [], 'tray'), true)
    await app.tray('click left up 1000 770 24 24')
    await waitFor(trayShown, { what: 'the tray popup shown again' })
    await app.screenshot('tray', join(SCREENSHOTS, 'popup-light.png'))
  } finally {
    await app.close()
  }
})

/** A PNG of the whole screen taken by scripts/screenshot (8-bit RGB, no row filters). */
async function screenPicture(file) {
  await run('node', [join(root, 'scripts/screenshot'), '--display', display.display, file])
  const png = readFileSync(file)
  const width = png.readUInt32BE(16)
  const parts = []
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at)
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') {
      parts.push(png.subarray(at + 8, at + 8 + length))
    }
    at += 12 + length
  }
  const raw = inflateSync(Buffer.concat(parts))
  /** How many colours the rectangle holds: a view that drew nothing holds one or two. */
  const colours = ([x, y], [w, h]) => {
    const seen = new Set()
    for (let row = y; row < y + h; row++) {
      for (let col = x; col < x + w; col++) {
        const i = row * (width * 3 + 1) + 1 + col * 3
        seen.add((raw[i] << 16) | (raw[i + 1] << 8) | raw[i + 2])
      }
    }
    return seen.size
  }
  return { colours }
}

/**
 * Reads the screen into `file` until the rectangle at `at` of `size` shows a drawn page (more
 * than 50 colours), within the budget; fails with the count of the last read.
 */
async function waitForDrawn(file, at, size, what) {
  let last = 0
  try {
    await waitFor(async () => (last = (await screenPicture(file)).colours(at, size)) > 50, {
      what,
    })
  } catch (error) {
    throw new Error(`${error.message}: the last read held ${last} colours`)
  }
}

test('drawn as the shell chooses here, without compositing, the window and the popup show their pages on the screen', async () => {
  await service.admin('PUT', 'drive', {
    entries: FILES.map((name) => ({ name, content: 'x' })),
  })
  // The shell's own choice on software GL, which the other tests replace with compositing for
  // WebKit's screenshots: the screen is read through X instead.
  const app = new AppSession(display, { service, env: { ...LAZY_TRAY, VANTORY_COMPOSITING: '' } })
  try {
    await openSignedIn(app)
    await app.drawn('main')
    const [main] = await visibleWindows(display.display, 'Vantory')
    const at = (await windowPosition(display.display, main)).map(Number)
    await waitForDrawn(
      join(SCREENSHOTS, 'uncomposited-main.png'),
      at,
      [1080, 720],
      'the main window to show its page',
    )

    await app.tray('click left up 1000 770 24 24')
    await waitFor(trayShown, { what: 'the tray popup shown' })
    await app.waitForValue(
      'tray',
      `document.querySelectorAll('[data-testid=tray-row-name]').length`,
      FILES.length,
    )
    await app.drawn('tray')
    await waitForDrawn(
      join(SCREENSHOTS, 'uncomposited-popup.png'),
      [822, 226],
      [380, 544],
      'the popup to show its page',
    )
  } finally {
    await app.close()
  }
})

test('the popup page loads at the first click and is let go after a while hidden; the next click shows the drive as it is now', async () => {
  await service.admin('PUT', 'drive', { entries: [{ name: 'First.txt', content: 'one' }] })
  const app = new AppSession(display, {
    service,
    env: { ...LAZY_TRAY, VANTORY_TRAY_RELEASE_SECONDS: '2' },
  })
  const trayAddress = () => app.execute('return location.href', [], 'tray')
  const rows = `[...document.querySelectorAll('[data-testid=tray-row-name]')].map((e) => e.textContent.trim()).sort()`
  try {
    await openSignedIn(app)
    assert.equal(app.handles.has('tray'), false, 'no tray page before the popup opens')

    await app.tray('click left up 1000 770 24 24')
    await waitFor(trayShown, { what: 'the tray popup shown' })
    await app.waitForValue('tray', rows, ['First.txt'])
    // A mark that a page loaded again does not carry.
    await app.execute('window.__kept = true', [], 'tray')
    await app.tray('click left up 1000 770 24 24')
    await waitFor(async () => !(await trayShown()), { what: 'the tray popup hidden' })
    await waitForValue(trayAddress, 'about:blank', { what: 'the hidden popup page let go' })

    await service.admin('PUT', 'drive', {
      entries: [
        { name: 'First.txt', content: 'one' },
        { name: 'Second.txt', content: 'two' },
      ],
    })
    await app.tray('click left up 1000 770 24 24')
    await waitFor(trayShown, { what: 'the tray popup shown again' })
    await app.waitForValue('tray', rows, ['First.txt', 'Second.txt'])
    await app.waitForValue('tray', 'window.__kept === true', false)
  } finally {
    await app.close()
  }
})

test('only the popup page is let go: the main window closed past the release time still syncs and uploads', async () => {
  await service.admin('PUT', 'drive', { entries: [] })
  const app = new AppSession(display, {
    service,
    env: { ...LAZY_TRAY, VANTORY_TRAY_RELEASE_SECONDS: '1' },
  })
  const cloudNames = async () =>
    (await service.admin('GET', 'drive')).entries
      .filter((e) => !e.deleted_at)
      .map((e) => e.name)
      .sort()
  try {
    await openSignedIn(app)
    const root = join(app.home.env.HOME, 'Vantory Sync')
    mkdirSync(root, { recursive: true })
    await app.evaluate(
      'main',
      `const engine = window.__vantorySyncEngine
       engine.setWizardCompleted(true)
       engine.setSyncEnabled(true)
       engine.stopPeriodicSync()
       await engine.setSyncRoot(args[0])
       window.__kept = true`,
      [root],
    )

    await run('wmctrl', ['-c', 'Vantory', '-F'], display.display)
    await waitFor(async () => (await visibleWindows(display.display, 'Vantory')).length === 0, {
      what: 'the main window hidden',
    })
    // The popup, opened and hidden after the main window was closed, is let go once the release
    // time has passed: by then the main window has been hidden for longer than that.
    await app.tray('click left up 1000 770 24 24')
    await waitFor(trayShown, { what: 'the tray popup shown' })
    await app.tray('click left up 1000 770 24 24')
    await waitFor(async () => !(await trayShown()), { what: 'the tray popup hidden' })
    await waitForValue(() => app.execute('return location.href', [], 'tray'), 'about:blank', {
      what: 'the hidden popup page let go',
    })

    writeFileSync(join(root, 'written while hidden.txt'), 'kept in step')
    await app.tray('menu tray_sync_now')
    await app.execute(
      `const file = new File(['queued while hidden'], 'queued while hidden.txt')
       const entry = { name: file.name, isFile: true, isDirectory: false, file: (ok) => ok(file) }
       const item = { kind: 'file', webkitGetAsEntry: () => entry, getAsFile: () => file }
       const event = new Event('drop', { bubbles: true, cancelable: true })
       Object.defineProperty(event, 'dataTransfer', { value: { types: ['Files'], items: [item], files: [] } })
       document.querySelector('[data-testid=drive-drop-zone]').dispatchEvent(event)`,
      [],
      'main',
    )
    await waitForValue(cloudNames, ['queued while hidden.txt', 'written while hidden.txt'], {
      timeoutMs: LONG_BUDGET_MS,
      what: 'the sync and the upload done while hidden',
    })
    assert.equal(
      await app.execute('return window.__kept === true && location.href', [], 'main'),
      'vantory://localhost/index.html',
      'the main window keeps the page it had',
    )
  } finally {
    await app.close()
  }
})

test('both windows share one web process; when it ends, both pages load again', async () => {
  // Each page reports each load of it as a "[Test] <label>" line.
  const app = launchApp({ ...display, evalScript: `return location.pathname` })
  const loads = (label) => app.lines.filter((l) => l.startsWith(`[Test] ${label} `)).length
  try {
    await app.pageResult('main')
    await app.pageResult('tray')
    const shared = webProcesses(app.home)
    assert.equal(shared.length, 1, `one web process, not ${shared.length}`)

    process.kill(shared[0], 'SIGKILL')
    await app.waitForLine(/^\[Shell\] A web process ended: the windows load their pages again$/)
    await waitFor(() => loads('main') === 2 && loads('tray') === 2, {
      what: 'both pages loaded again',
    })
    const [after] = await waitForValue(() => webProcesses(app.home).length, 1, {
      what: 'the web processes after the reload',
    }).then(() => webProcesses(app.home))
    assert.notEqual(after, shared[0])
  } finally {
    await app.stop()
    await app.cleanup()
  }
})
