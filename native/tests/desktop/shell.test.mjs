import { test } from 'node:test'
import assert from 'node:assert/strict'
import {
  chmodSync,
  existsSync,
  lstatSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  statSync,
  writeFileSync,
} from 'node:fs'
import { join } from 'node:path'
import { spawn } from 'node:child_process'
import { once } from 'node:events'
import { createConnection } from 'node:net'
import {
  LONG_BUDGET_MS,
  SIGN_IN_ONCE_MOUNTED,
  launchApp,
  makeHome,
  run,
  trayInput,
  visibleWindows,
  waitFor,
} from './harness.mjs'
import { desktopSuite, AppSession } from './webdriver.mjs'

let display
desktopSuite({ windowManager: true, service: false }, (started) => ({ display } = started))

const pageLoaded = `return window.__VANTORY_IPC__.windowLabel`

async function launched(options) {
  const app = launchApp({ ...display, evalScript: pageLoaded, ...options })
  await app.pageResult('main')
  await app.waitForLine(/^\[Test\] status icon /)
  return app
}

const mainShown = async () => (await visibleWindows(display.display, 'Vantory')).length === 1
const trayShown = async () => (await visibleWindows(display.display, 'Vantory Sync')).length === 1

test('the tray menu holds its items and Quit ends with 0', async () => {
  const app = await launched()
  try {
    const icon = app.lines.find((l) => l.startsWith('[Test] status icon '))
    assert.equal(
      icon,
      '[Test] status icon main "Vantory" 32x32 menu tray_show_main=Open Vantory Drive|tray_sync_now=Sync Now|=|' +
        'tray_preferences=Preferences...|tray_check_updates=Check for Updates...|=|tray_quit=Quit Vantory',
    )
    await waitFor(mainShown, { what: 'main shown' })
    trayInput(app, 'menu tray_quit')
    assert.deepEqual(await app.exitedWithin(), { code: 0, signal: null })
  } finally {
    await app.cleanup()
  }
})

test('a hidden start keeps main hidden; a second launch brings it forward and ends with 0', async () => {
  const home = makeHome()
  const first = await launched({ home, args: ['--minimized'] })
  try {
    assert.equal(await mainShown(), false)
    const hidden = launchApp({ ...display, home, args: ['--hidden'] })
    assert.deepEqual(await hidden.exitedWithin(), { code: 0, signal: null })
    assert.equal(await mainShown(), false, 'a hidden second launch changes nothing')

    const second = launchApp({ ...display, home, args: ['--Minimized'] })
    assert.deepEqual(await second.exitedWithin(), { code: 0, signal: null })
    assert.ok(!second.lines.some((l) => l.startsWith('[Tarvo]')), 'no daemon in the second process')
    await waitFor(mainShown, { what: 'main brought forward' })
    assert.equal(first.child.exitCode, null)
  } finally {
    await first.stop()
    await first.cleanup()
    home.remove()
  }
})

test('closing main hides it; the tray popup hides when it loses the focus', async () => {
  const app = await launched({ evalScript: SIGN_IN_ONCE_MOUNTED })
  await app.pageResult('tray')
  await app.pageResult('main')
  try {
    await waitFor(mainShown, { what: 'main shown' })
    await run('wmctrl', ['-c', 'Vantory', '-F'], display.display)
    await waitFor(async () => !(await mainShown()), { what: 'main hidden after close' })
    assert.equal(app.child.exitCode, null, 'the app keeps running')

    trayInput(app, 'click left up 600 0 24 24')
    await waitFor(trayShown, { what: 'tray popup shown' })
    trayInput(app, 'menu tray_show_main')
    await waitFor(mainShown, { what: 'main back' })
    const [main] = await visibleWindows(display.display, 'Vantory')
    await run('xdotool', ['windowactivate', '--sync', main], display.display)
    await waitFor(async () => !(await trayShown()), { what: 'tray hidden on focus loss' })
  } finally {
    await app.stop()
    await app.cleanup()
  }
})

// Processes of the app whose environment holds this HOME.
function appProcesses(home) {
  const found = []
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')
      const environ = readFileSync(`/proc/${pid}/environ`, 'utf8')
      if (cmdline[0].endsWith('/vantory') && environ.includes(`HOME=${home.env.HOME}\0`)) {
        found.push({ pid: Number(pid), args: cmdline.slice(1).filter(Boolean) })
      }
    } catch {
      // gone meanwhile
    }
  }
  return found
}

test('a relaunch gives up the running role and starts again with the same arguments', async () => {
  const home = makeHome()
  const first = launchApp({
    ...display,
    home,
    args: ['--minimized'],
    evalScript: `if (window.__VANTORY_IPC__.windowLabel === 'main') setTimeout(() => window.__VANTORY_IPC__.invoke('plugin:process|restart'), 100); return 'ok'`,
  })
  try {
    assert.deepEqual(await first.exitedWithin(LONG_BUDGET_MS), { code: 0, signal: null })
    let next
    await waitFor(() => (next = appProcesses(home).find((p) => p.pid !== first.child.pid)), {
      what: 'the relaunched process',
    })
    assert.deepEqual(next.args, ['--minimized'])
    // It is the running instance now: a later launch hands over to it and ends.
    await waitFor(
      () =>
        existsSync(
          join(home.env.XDG_RUNTIME_DIR, `com.lumaris.vantory.desktop-${process.getuid()}.sock`),
        ),
      {
        what: 'the relaunched process to take the running role',
      },
    )
    const later = launchApp({ ...display, home, args: ['--hidden'] })
    assert.deepEqual(await later.exitedWithin(), { code: 0, signal: null })
    process.kill(next.pid, 'SIGTERM')
    await waitFor(() => !appProcesses(home).some((p) => p.pid === next.pid), {
      what: 'the relaunched process to end',
    })
  } finally {
    for (const p of appProcesses(home)) process.kill(p.pid, 'SIGKILL')
    await first.cleanup()
    home.remove()
  }
})

const lockOf = (home) =>
  join(home.env.XDG_RUNTIME_DIR, `com.lumaris.vantory.desktop-${process.getuid()}.lock`)
const socketOf = (home) =>
  join(home.env.XDG_RUNTIME_DIR, `com.lumaris.vantory.desktop-${process.getuid()}.sock`)

test('a launch whose hand-over is not taken ends with one line and 1, never as a second instance', async () => {
  const home = makeHome()
  // Something holds the lock but never answers on the socket.
  const holder = spawn('flock', [lockOf(home), 'sh', '-c', 'echo locked; exec cat'], {
    stdio: ['pipe', 'pipe', 'ignore'],
  })
  let app
  try {
    const [line] = await once(holder.stdout, 'data')
    assert.equal(String(line).trim(), 'locked')
    app = launchApp({ ...display, home })
    const fullInstance = () => app.lines.some((l) => l.startsWith('[Test] status icon '))
    await waitFor(() => app.child.exitCode !== null || fullInstance(), {
      what: 'the launch to end',
    })
    assert.equal(fullInstance(), false, 'no second instance')
    assert.deepEqual(await app.exitedWithin(), { code: 1, signal: null })
    const said = app.lines.filter((l) => l.startsWith('[SingleInstance]'))
    assert.equal(said.length, 1, app.lines.join('\n'))
    assert.match(said[0], /did not take over this launch/)
  } finally {
    holder.stdin.end()
    await app?.cleanup()
    home.remove()
  }
})

test('a peer that trickles bytes into the socket holds up neither a later launch nor the pages', async () => {
  const home = makeHome()
  const first = new AppSession(display, { home })
  let trickle
  try {
    await first.open()
    await first.waitForPage('main', 'window.__VANTORY_IPC__')
    const peer = createConnection(socketOf(home))
    peer.on('error', () => {}) // writes after the app dropped it
    await once(peer, 'connect')
    const closed = once(peer, 'close')
    trickle = setInterval(() => peer.write(' '), 200)

    const later = launchApp({ ...display, home, args: ['--hidden'] })
    await waitFor(() => later.child.exitCode !== null, { what: 'the later launch to end' })
    assert.deepEqual(await later.exitedWithin(), { code: 0, signal: null })
    assert.equal(
      await first.evaluate(
        'main',
        "return await window.__VANTORY_IPC__.invoke('plugin:app|version')",
      ),
      '1.4.1',
    )
    // The peer gets one overall deadline, however it trickles.
    await closed
  } finally {
    clearInterval(trickle)
    await first.close()
    home.remove()
  }
})

// Every folder and file under `dir` with its mode, links left out.
function modes(dir) {
  const out = []
  for (const entry of readdirSync(dir, { recursive: true, withFileTypes: true })) {
    const path = join(entry.parentPath ?? entry.path, entry.name)
    const st = lstatSync(path)
    if (!st.isSymbolicLink()) out.push([path, st.mode & 0o777])
  }
  return out
}

test("with a home others may enter, the stored pages and caches are the user's only, also an older install's", async () => {
  const home = makeHome()
  chmodSync(home.env.HOME, 0o755)
  const id = 'com.lumaris.vantory.desktop'
  const data = join(home.env.XDG_DATA_HOME, id)
  const cache = join(home.env.XDG_CACHE_HOME, id)
  // As an older install left them: open folders, a readable session file.
  mkdirSync(join(data, 'localstorage'), { recursive: true, mode: 0o755 })
  mkdirSync(cache, { recursive: true, mode: 0o755 })
  chmodSync(data, 0o755)
  writeFileSync(join(data, 'localstorage/old.localstorage'), 'token', { mode: 0o644 })
  const app = await launched({ home })
  try {
    assert.deepEqual(await app.stop('SIGTERM'), { code: 0, signal: null })
    const open = [
      [data, statSync(data).mode & 0o777],
      [cache, statSync(cache).mode & 0o777],
    ]
      .concat(modes(data), modes(cache))
      .filter(([, mode]) => mode & 0o077)
    assert.deepEqual(open, [])
    assert.ok(modes(data).length > 1, 'the web views stored something')
  } finally {
    await app.cleanup()
    home.remove()
  }
})

test('without XDG_RUNTIME_DIR a planted temporary folder changes nothing: the second launch hands over', async () => {
  const home = makeHome()
  const env = { XDG_RUNTIME_DIR: '' }
  // Another user could make this folder first.
  const planted = join(home.env.TMPDIR, `vantory-${process.getuid()}`)
  mkdirSync(planted)
  chmodSync(planted, 0o777)
  const first = await launched({ home, env })
  try {
    const second = launchApp({ ...display, home, env, args: ['--hidden'] })
    assert.deepEqual(await second.exitedWithin(), { code: 0, signal: null })
    assert.ok(!second.lines.some((l) => l.startsWith('[Tarvo]')), 'no second instance')
    assert.deepEqual(readdirSync(planted), [])
  } finally {
    await first.stop()
    await first.cleanup()
    home.remove()
  }
})

test('with no private folder for the instance lock the app does not start, and says so once', async () => {
  const home = makeHome()
  const state = join(home.dir, 'state-is-a-file')
  writeFileSync(state, '')
  const app = launchApp({ ...display, home, env: { XDG_RUNTIME_DIR: '', XDG_STATE_HOME: state } })
  try {
    assert.deepEqual(await app.exitedWithin(), { code: 1, signal: null })
    const said = app.lines.filter((l) => l.startsWith('[SingleInstance]'))
    assert.equal(said.length, 1, app.lines.join('\n'))
    assert.match(
      said[0],
      /^\[SingleInstance\] No private folder for the instance lock \(.*state-is-a-file.*\); Vantory does not start$/,
    )
    assert.ok(!app.lines.some((l) => l.startsWith('[Tarvo]')))
  } finally {
    await app.cleanup()
    home.remove()
  }
})
