// Runs the real `vantory` under Xvfb for desktop tests: one X server and
// session bus per test file, a fresh HOME and XDG folders per app launch.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { createHash, randomBytes } from 'node:crypto'
import {
  appendFileSync,
  closeSync,
  mkdtempSync,
  mkdirSync,
  openSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
  writeSync,
} from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { once } from 'node:events'
import { isDeepStrictEqual } from 'node:util'

// Every wait holds on a machine this many times slower than an idle one: the machines that run
// these tests are shared and often busy.
export const SLOWDOWN = 4
// What one step of the app may take on an idle machine (a page, a listing, a dialog, a window),
// and what work that moves data may take (a sync pass, a transfer of some hundred MiB): the
// budgets of every wait, never a literal of a test's own.
export const BUDGET_MS = 15_000 * SLOWDOWN
export const LONG_BUDGET_MS = 75_000 * SLOWDOWN

export const root = resolve(import.meta.dirname, '../../..')
// Absolute: the driver starts the app from a folder of its own.
export const vantoryBinary = process.env.VANTORY_BIN
  ? resolve(process.env.VANTORY_BIN)
  : join(root, 'build/native/vantory')

// WebKit under Xvfb: rendering goes through Mesa's software GL. Leave the DMA-BUF
// renderer and compositing on: with WEBKIT_DISABLE_DMABUF_RENDERER or
// WEBKIT_DISABLE_COMPOSITING_MODE set, pages still run but snapshots (WebDriver
// screenshots) never complete.
// Mesa's shader cache is off: WebKit's helper processes would otherwise still be
// writing it into the test's HOME while the test removes it.
// The update check of a test run goes to a closed port on this machine, never to
// the real update host.
export const webkitEnv = {
  LIBGL_ALWAYS_SOFTWARE: '1',
  // Most tests talk to both pages from the start; the tray tests open the popup first.
  VANTORY_TRAY_PAGE_AT_START: '1',
  // WebKit's automation takes no screenshot of a view drawn without compositing.
  VANTORY_COMPOSITING: '1',
  MESA_SHADER_CACHE_DISABLE: 'true',
  NO_AT_BRIDGE: '1',
  VANTORY_TEST_UPDATER: '1',
  VANTORY_UPDATER_ENDPOINT: 'https://localhost:9/latest.json',
}

// Starts Xvfb and a session bus; with `windowManager`, openbox too.
export async function startDisplay({ windowManager = false } = {}) {
  const xvfb = spawn(
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
    {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    },
  )
  let text = ''
  for await (const chunk of xvfb.stdio[3]) {
    text += chunk
    if (text.includes('\n')) break
  }
  const display = `:${text.trim()}`
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=3'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  })
  let address = ''
  for await (const chunk of bus.stdio[3]) {
    address += chunk
    if (address.includes('\n')) break
  }
  const wm = windowManager
    ? spawn('openbox', ['--sm-disable'], {
        env: { ...process.env, DISPLAY: display },
        stdio: 'ignore',
      })
    : null
  if (wm)
    await waitFor(() =>
      run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], display).then((r) =>
        r.stdout.includes('window id'),
      ),
    )
  return {
    display,
    busAddress: address.trim(),
    async stop() {
      for (const p of [wm, bus, xvfb].filter(Boolean)) {
        p.kill('SIGTERM')
        await once(p, 'exit').catch(() => {}) // only the moment matters
      }
    },
  }
}

// A private HOME, XDG folders and TMPDIR.
export function makeHome() {
  const dir = mkdtempSync(join(tmpdir(), 'vantory-desktop-'))
  const env = { HOME: join(dir, 'home'), TMPDIR: join(dir, 'tmp') }
  for (const [key, sub] of [
    ['XDG_CONFIG_HOME', 'home/.config'],
    ['XDG_DATA_HOME', 'home/.local/share'],
    ['XDG_CACHE_HOME', 'home/.cache'],
    ['XDG_STATE_HOME', 'home/.local/state'],
    ['XDG_RUNTIME_DIR', 'run'],
  ]) {
    env[key] = join(dir, sub)
  }
  for (const path of Object.values(env)) mkdirSync(path, { recursive: true, mode: 0o700 })
  // WebKit's helper processes may still write their caches for a moment after the app ends.
  return {
    dir,
    env,
    remove: () => rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }),
  }
}

// An `evalScript` that signs the app in natively once both pages have mounted: each reports
// "signed out" as it starts, so main waits for the tray's word (shared local storage) before it
// sets the flag.
export const SIGN_IN_ONCE_MOUNTED = `const pause = () => new Promise((r) => setTimeout(r, 50))
  while (!document.querySelector('[data-testid="app-root"]')) await pause()
  if (window.__VANTORY_IPC__.windowLabel === 'tray') {
    localStorage.setItem('vantory_test_tray_mounted', '1')
  } else {
    while (!localStorage.getItem('vantory_test_tray_mounted')) await pause()
    await window.__VANTORY_IPC__.invoke('set_auth_state', { authenticated: true })
  }
  return 'ok'`

// Launches the app on the display's session bus. `evalScript` is evaluated in
// every page once it has loaded; its result arrives as a "[Test] <label>" line.
export function launchApp({
  display,
  busAddress,
  args = [],
  env = {},
  evalScript,
  home,
  cwd,
  fakeTray = true,
  binary = vantoryBinary,
} = {}) {
  const ownHome = !home
  home ??= makeHome()
  const fullEnv = {
    ...process.env,
    ...webkitEnv,
    ...home.env,
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    ...env,
  }
  // The notification-area icon is the fake one, driven through a FIFO, unless the test
  // drives the real one (through startWatcher).
  const trayFifo = join(home.dir, `tray-${Math.random().toString(36).slice(2)}.fifo`)
  if (fakeTray) fullEnv.VANTORY_TEST_TRAY = trayFifo
  else delete fullEnv.VANTORY_TEST_TRAY
  if (evalScript) {
    const path = join(home.dir, 'eval.js')
    writeFileSync(path, evalScript)
    fullEnv.VANTORY_TEST_EVAL = path
  }
  const child = spawn(binary, args, {
    env: fullEnv,
    cwd: cwd ?? home.dir,
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  const lines = []
  const waiters = []
  let buffered = ''
  child.stderr.setEncoding('utf8')
  child.stderr.on('data', (chunk) => {
    buffered += chunk
    let nl
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, nl)
      buffered = buffered.slice(nl + 1)
      lines.push(line)
      for (const w of [...waiters]) w()
    }
  })
  child.stdout.resume()
  const exited = new Promise((res) => child.on('exit', (code, signal) => res({ code, signal })))

  const app = {
    child,
    home,
    trayFifo,
    lines,
    exited,
    // Resolves with the first stderr line matching `pattern`.
    waitForLine(pattern, timeoutMs = BUDGET_MS) {
      return new Promise((res, rej) => {
        const check = () => {
          const hit = lines.find((l) => pattern.test(l))
          if (hit !== undefined) {
            waiters.splice(waiters.indexOf(check), 1)
            clearTimeout(timer)
            res(hit)
          }
        }
        const timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(check), 1)
          rej(
            new Error(
              `no line matching ${pattern} within ${timeoutMs} ms; stderr:\n${lines.join('\n')}`,
            ),
          )
        }, timeoutMs)
        waiters.push(check)
        check()
      })
    },
    // The JSON result of the eval script in one window.
    async pageResult(label, timeoutMs) {
      const line = await app.waitForLine(new RegExp(`^\\[Test\\] ${label} `), timeoutMs)
      return JSON.parse(line.slice(`[Test] ${label} `.length))
    },
    // The exit, or a failure that shows the app's stderr once the budget is spent.
    exitedWithin(timeoutMs = BUDGET_MS) {
      let timer
      const late = new Promise((_, rej) => {
        timer = setTimeout(
          () =>
            rej(
              new Error(
                `the app did not exit within ${timeoutMs} ms; stderr:\n${lines.join('\n')}`,
              ),
            ),
          timeoutMs,
        )
      })
      return Promise.race([exited, late]).finally(() => clearTimeout(timer))
    },
    async stop(signal = 'SIGTERM') {
      child.kill(signal)
      return exited
    },
    async cleanup() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL')
      await exited
      killAppsOf(home)
      if (ownHome) home.remove()
    },
  }
  return app
}

// Kills every process still running with this HOME in its environment (an app
// or a helper process a failed test left behind).
export function killAppsOf(home) {
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    if (Number(pid) === process.pid) continue
    try {
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').includes(`HOME=${home.env.HOME}\0`)) {
        process.kill(Number(pid), 'SIGKILL')
      }
    } catch {
      // gone meanwhile, or not ours
    }
  }
}

export const testWatcherBinary = join(dirname(vantoryBinary), 'vantory-test-watcher')

// Starts the test StatusNotifierWatcher on the display's session bus: it records the items
// that register and acts as a panel on the last one (`send` answers the tool's reply object).
export async function startWatcher({ busAddress }) {
  const child = spawn(testWatcherBinary, [], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress },
    stdio: ['pipe', 'pipe', 'inherit'],
  })
  const messages = []
  const waiters = []
  let buffered = ''
  child.stdout.setEncoding('utf8')
  child.stdout.on('data', (chunk) => {
    buffered += chunk
    let nl
    while ((nl = buffered.indexOf('\n')) >= 0) {
      messages.push(JSON.parse(buffered.slice(0, nl)))
      buffered = buffered.slice(nl + 1)
      for (const w of [...waiters]) w()
    }
  })
  const exited = new Promise((res) => child.on('exit', (code) => res(code)))
  // Resolves with the first message from index `from` on for which `match` holds.
  const next = (match, from = 0, what = 'a watcher message', timeoutMs = BUDGET_MS) =>
    new Promise((res, rej) => {
      const done = (settle, value) => {
        const i = waiters.indexOf(check)
        if (i < 0) return
        waiters.splice(i, 1)
        clearTimeout(timer)
        settle(value)
      }
      const check = () => {
        const hit = messages.slice(from).find(match)
        if (hit !== undefined) done(res, hit)
      }
      const timer = setTimeout(
        () => done(rej, new Error(`no ${what} from the test watcher within ${timeoutMs} ms`)),
        timeoutMs,
      )
      waiters.push(check)
      exited.then((code) => done(rej, new Error(`test watcher ended (${code}) before ${what}`)))
      check()
    })
  await next((m) => m.ready, 0, 'it was ready')
  return {
    messages,
    registrations: () => messages.filter((m) => m.registered),
    // Resolves with the count-th registration.
    waitForRegistration: async (count = 1) => {
      await next(() => messages.filter((m) => m.registered).length >= count, 0, 'a registration')
      return messages.filter((m) => m.registered)[count - 1]
    },
    async send(command) {
      const from = messages.length
      child.stdin.write(command + '\n')
      return next((m) => m.reply !== undefined, from, `the reply to ${command}`)
    },
    async stop() {
      child.stdin.end()
      return exited
    },
  }
}

// Runs a program to its end; resolves with its exit code and output.
export function run(program, args, display, env = {}) {
  return new Promise((res) => {
    const p = spawn(program, args, { env: { ...process.env, DISPLAY: display, ...env } })
    let stdout = ''
    let stderr = ''
    p.stdout.on('data', (d) => (stdout += d))
    p.stderr.on('data', (d) => (stderr += d))
    p.on('error', (error) => res({ code: -1, stdout, stderr: String(error) }))
    p.on('exit', (code) => res({ code, stdout, stderr }))
  })
}

// Polls `condition` until it holds.
export async function waitFor(
  condition,
  { timeoutMs = BUDGET_MS, intervalMs = 100, what = 'condition' } = {},
) {
  const end = Date.now() + timeoutMs
  for (;;) {
    if (await condition()) return
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, intervalMs))
  }
}

const matches = (value, expected) =>
  expected instanceof RegExp
    ? typeof value === 'string' && expected.test(value)
    : isDeepStrictEqual(value, expected)

// Polls `read` until its value equals `expected` (deeply; a RegExp matches a string) and answers
// it. Page state read after an action is read through this, never once: the page may not have
// drawn the answer yet. On time-out it fails as an assertion on the last value seen.
export async function waitForValue(
  read,
  expected,
  { timeoutMs = BUDGET_MS, intervalMs = 100, what = 'the value' } = {},
) {
  const end = Date.now() + timeoutMs
  let last
  for (;;) {
    try {
      last = await read()
      if (matches(last, expected)) return last
    } catch (error) {
      last = error
    }
    if (Date.now() > end) break
    await new Promise((r) => setTimeout(r, intervalMs))
  }
  if (last instanceof Error) throw new Error(`${what}: the last read failed: ${last.message}`)
  if (expected instanceof RegExp)
    assert.match(String(last), expected, `${what} within ${timeoutMs} ms`)
  assert.deepEqual(last, expected, `${what} within ${timeoutMs} ms`)
  return last
}

// X window ids of the mapped top-level windows titled exactly `title`.
export async function visibleWindows(display, title) {
  const r = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], display)
  return r.stdout.split('\n').filter(Boolean)
}

// The position of a window on the screen, as xdotool reports it: [x, y] as strings.
export async function windowPosition(display, window) {
  const r = await run('xdotool', ['getwindowgeometry', '--shell', window], display)
  const geometry = Object.fromEntries(
    r.stdout
      .trim()
      .split('\n')
      .map((l) => l.split('=')),
  )
  return [geometry.X, geometry.Y]
}

// Sends one line to the fake notification-area icon of a launched app.
export function trayInput(app, line) {
  appendFileSync(app.trayFifo, line + '\n')
}

// Writes `size` random bytes to `path`, 64 MiB at a time; answers their SHA-256 (hex).
export function writeRandomFile(path, size) {
  const hash = createHash('sha256')
  const fd = openSync(path, 'w')
  try {
    for (let written = 0; written < size;) {
      const chunk = randomBytes(Math.min(64 * 1024 * 1024, size - written))
      writeSync(fd, chunk)
      hash.update(chunk)
      written += chunk.length
    }
  } finally {
    closeSync(fd)
  }
  return hash.digest('hex')
}
