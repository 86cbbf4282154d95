// Drives the real app through WebKitWebDriver: the driver starts `vantory`
// (automation allowed only through VANTORY_AUTOMATION=1) with a private HOME and
// XDG folders, against a stand-in service on a free port.
import { spawn } from 'node:child_process'
import {
  appendFileSync,
  chmodSync,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  statSync,
  writeFileSync,
} from 'node:fs'
import { createServer } from 'node:net'
import { after, before } from 'node:test'
import { join } from 'node:path'
import { once } from 'node:events'
import {
  BUDGET_MS,
  LONG_BUDGET_MS,
  killAppsOf,
  makeHome,
  startDisplay,
  vantoryBinary,
  webkitEnv,
  waitFor,
  waitForValue,
} from './harness.mjs'
import { startStandIn } from '../../../dev-service/testing/standIn.mjs'

function freePort() {
  return new Promise((res, rej) => {
    const s = createServer()
    s.on('error', rej)
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => res(port))
    })
  })
}

function lineReader(stream, onLine) {
  let buffered = ''
  stream.setEncoding('utf8')
  stream.on('data', (chunk) => {
    buffered += chunk
    let nl
    while ((nl = buffered.indexOf('\n')) >= 0) {
      onLine(buffered.slice(0, nl))
      buffered = buffered.slice(nl + 1)
    }
  })
}

// The stand-in service on a free port; resolves once it and its object storage listen.
export async function startService() {
  const standIn = await startStandIn()
  const { url, storageUrl } = standIn
  const admin = async (method, path, body) => {
    const r = await fetch(`${url}/__admin/${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    if (!r.ok) throw new Error(`${method} /__admin/${path}: ${r.status} ${await r.text()}`)
    return r.status === 204 ? null : r.json()
  }
  return {
    url,
    storageUrl,
    admin,
    requests: () => admin('GET', 'requests'),
    async stop() {
      await standIn.stop()
    },
  }
}

/**
 * The display (with openbox when `windowManager`) and the stand-in service (unless `service` is
 * false) of one test file: started before its tests, beside `also` (any other set-up, whose
 * result is `extra`), handed to `take` (awaited: the file's own set-up goes there, as a second
 * `before` may run at the same time), and stopped after the tests, once what the file's set-up
 * handed to `atStop` has run (closing its app; last handed, first run, also when the set-up
 * failed half-way). `screenshots` is a folder made for the file's pictures.
 */
export function desktopSuite(
  { windowManager = false, service = true, screenshots, also } = {},
  take = () => {},
) {
  let started = {}
  const stops = []
  before(async () => {
    const [display, standIn, extra] = await Promise.all([
      startDisplay({ windowManager }),
      service ? startService() : null,
      also?.(),
    ])
    started = { display, service: standIn, extra, atStop: (stop) => stops.unshift(stop) }
    if (screenshots) mkdirSync(screenshots, { recursive: true })
    await take(started)
  })
  after(async () => {
    for (const stop of stops) await stop()
    await started.service?.stop()
    await started.display?.stop()
  })
}

export const DEMO = { email: 'demo@vantory.test', password: 'vantory-demo' }

// Signs the app in through the sign-in form (as the stand-in's demo account unless told
// otherwise) and waits for the session's token.
export async function signInAsDemo(app, { email = DEMO.email, password = DEMO.password } = {}) {
  await app.waitForPage('main', "document.querySelector('[data-testid=login-form]')")
  await app.type('main', '#email', email)
  await app.type('main', '#password', password)
  await app.click('main', '[data-testid=login-submit]')
  try {
    await app.waitForPage('main', "localStorage.getItem('vantory_auth_token')")
  } catch (failure) {
    // What the sign-in page shows then: its banner, the button's state, the fields.
    const page = await app
      .execute(
        `const q = (s) => document.querySelector(s)
         return JSON.stringify({
           text: document.body.innerText.slice(0, 600),
           submitDisabled: q('[data-testid=login-submit]')?.disabled ?? null,
           email: q('#email')?.value ?? null,
           passwordLength: q('#password')?.value.length ?? null,
         })`,
        [],
        'main',
      )
      .catch((error) => `unreadable: ${error.message}`)
    failure.message += `; the page then: ${page}`
    throw failure
  }
}

class WebDriverError extends Error {}

// What WebKit writes when the app cannot listen on the inspector port the driver handed it.
const INSPECTOR_NOT_STARTED = /Failed to start remote inspector/
// Starts of the app whose inspector port was taken meanwhile, at most.
const START_ATTEMPTS = 3

// WebKitWebDriver's answer to a script whose result arrived while the page was between states
// (loading, or replacing its document): the script is asked again. No other answer is.
const UNPARSED_RESULT = 'Could not parse script result'
const SCRIPT_RETRY_MS = 100

// A short name of a script call for failures: which call, in which window, what it ran.
const scriptCall = (kind, label, script) =>
  `${kind} in ${label ?? 'the current window'} (${script.replace(/\s+/g, ' ').trim().slice(0, 80)})`

// One WebDriver session on the app. `open()` starts driver and app.
export class AppSession {
  constructor({ display, busAddress }, { args = [], env = {}, service, home } = {}) {
    this.display = display
    this.busAddress = busAddress
    this.args = args
    this.env = env
    this.service = service
    this.ownHome = !home
    this.home = home ?? makeHome()
    this.stderr = []
    this.handles = new Map()
    this.driverProgram = 'WebKitWebDriver'
  }

  // Before open(): addresses for the system browser go to `openedLog` instead of a browser.
  recordOpenedAddresses() {
    const log = join(this.home.dir, 'opened.txt')
    const opener = join(this.home.dir, 'record-open')
    writeFileSync(opener, `#!/bin/sh\necho "$1" >> "${log}"\n`)
    chmodSync(opener, 0o755)
    this.env.VANTORY_OPENER_PROGRAM = opener
    this.openedLog = log
  }

  async open() {
    this.exitFile = join(this.home.dir, 'exit-code')
    this.trayFifo = join(this.home.dir, 'tray.fifo')
    const wrapper = join(this.home.dir, 'vantory-under-test')
    // Records the app's exit code, which the driver does not report.
    writeFileSync(wrapper, `#!/bin/sh\n"${vantoryBinary}" "$@"\necho $? > "${this.exitFile}"\n`)
    chmodSync(wrapper, 0o755)
    const env = {
      ...process.env,
      ...webkitEnv,
      ...this.home.env,
      DISPLAY: this.display,
      DBUS_SESSION_BUS_ADDRESS: this.busAddress,
      VANTORY_AUTOMATION: '1',
      VANTORY_TEST_TRAY: this.trayFifo,
      ...(this.service ? { VANTORY_SERVICE_URL: this.service.url } : {}),
      ...this.env,
    }
    let created
    for (let attempt = 1; !created; attempt++) {
      await this.startDriver(env)
      const seen = this.stderr.length
      // The driver hands the app a port it found free for the inspector server the session
      // runs over; another process may take that port first. The app then cannot serve the
      // session, and the driver waits for it for good: started again, on another port.
      const portTaken = new AbortController()
      const watch = setInterval(() => {
        if (this.stderr.slice(seen).some((l) => INSPECTOR_NOT_STARTED.test(l))) portTaken.abort()
      }, 100)
      try {
        // The app's start and its first page load, both windows' on a busy machine.
        created = await this.command(
          'POST',
          '/session',
          {
            capabilities: {
              alwaysMatch: { 'webkitgtk:browserOptions': { binary: wrapper, args: this.args } },
            },
          },
          { timeoutMs: LONG_BUDGET_MS, signal: portTaken.signal },
        )
      } catch (failure) {
        if (!portTaken.signal.aborted || attempt === START_ATTEMPTS) {
          failure.message += `; ${this.startState()}`
          throw failure
        }
        console.error(
          `the app could not serve the driver's session (${this.startState()}); started again`,
        )
        await this.stopDriver()
        killAppsOf(this.home)
      } finally {
        clearInterval(watch)
      }
    }
    this.id = created.sessionId
    await this.windowHandles()
    return this
  }

  // WebKitWebDriver on a free port, once it answers.
  async startDriver(env) {
    const port = await freePort()
    this.driver = spawn(this.driverProgram, [`--port=${port}`], {
      env,
      cwd: this.home.dir,
      stdio: ['ignore', 'ignore', 'pipe'],
    })
    lineReader(this.driver.stderr, (line) => this.stderr.push(line))
    this.base = `http://127.0.0.1:${port}`
    await waitFor(
      () =>
        fetch(`${this.base}/status`).then(
          (r) => r.ok,
          () => false,
        ),
      {
        what: 'WebKitWebDriver',
        intervalMs: 50,
      },
    )
  }

  // Ends the driver: asked first, killed if it has not ended within a few seconds.
  async stopDriver() {
    const driver = this.driver
    if (driver && driver.exitCode === null && driver.signalCode === null) {
      const exited = once(driver, 'exit').catch(() => {}) // only the moment matters
      driver.kill('SIGTERM')
      const timer = setTimeout(() => driver.kill('SIGKILL'), 5000)
      await exited
      clearTimeout(timer)
    }
  }

  async command(method, path, body, { timeoutMs = BUDGET_MS, signal } = {}) {
    const url =
      this.id && path !== '/session'
        ? `${this.base}/session/${this.id}${path}`
        : `${this.base}${path}`
    let json
    try {
      const r = await fetch(url, {
        method,
        headers: { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: signal
          ? AbortSignal.any([signal, AbortSignal.timeout(timeoutMs)])
          : AbortSignal.timeout(timeoutMs),
      })
      json = await r.json()
    } catch (failure) {
      throw new WebDriverError(`${method} ${path}: ${failure.message}`)
    }
    if (json.value && json.value.error) {
      throw new WebDriverError(`${method} ${path}: ${json.value.error}: ${json.value.message}`)
    }
    return json.value
  }

  // A script command (`/execute/sync` or `/execute/async`), asked again while the driver cannot
  // parse its result, within `timeoutMs` in all; `what` names the call when that runs out.
  async script(path, body, { timeoutMs = BUDGET_MS, what }) {
    const end = Date.now() + timeoutMs
    for (let asked = 1; ; asked++) {
      try {
        return await this.command('POST', path, body, {
          timeoutMs: Math.max(1, end - Date.now()),
        })
      } catch (failure) {
        // A call asked again whose budget ran out while it was asked: the budget was spent on
        // results the driver could not parse.
        const spent = asked > 1 && Date.now() >= end
        if (
          !spent &&
          (!(failure instanceof WebDriverError) || !failure.message.includes(UNPARSED_RESULT))
        ) {
          throw failure
        }
        if (spent || Date.now() + SCRIPT_RETRY_MS > end) {
          throw new WebDriverError(
            `${what}: the driver could not parse its result, asked ${asked} times in ${timeoutMs} ms`,
          )
        }
      }
      await new Promise((r) => setTimeout(r, SCRIPT_RETRY_MS))
    }
  }

  // Maps window labels ("main", "tray") to WebDriver handles.
  async windowHandles() {
    const handles = await this.command('GET', '/window/handles')
    for (const handle of handles) {
      await this.command('POST', '/window', { handle })
      // A view whose page has not been loaded yet (the tray popup's before it opens) has no label.
      const url = await this.command('GET', '/url').catch(() => '')
      if (!url || url === 'about:blank') continue
      const label = await this.execute(
        'return window.__VANTORY_IPC__ ? window.__VANTORY_IPC__.windowLabel : null',
      )
      if (label) this.handles.set(label, handle)
    }
    this.current = null
    return this.handles
  }

  async use(label) {
    if (this.current === label) return
    // The tray popup's page loads when the popup first opens: its window is known from then.
    if (!this.handles.has(label)) await this.windowHandles()
    const handle = this.handles.get(label)
    if (!handle) throw new Error(`no window ${label}`)
    await this.command('POST', '/window', { handle })
    this.current = label
  }

  // Runs `script` (a function body) in the page of `label`; returns its result.
  async execute(script, args = [], label, { timeoutMs = BUDGET_MS } = {}) {
    if (label) await this.use(label)
    return this.script(
      '/execute/sync',
      { script, args },
      { timeoutMs, what: scriptCall('execute', label, script) },
    )
  }

  // Runs an async function body; its resolved value is the result. Long work passes a
  // `timeoutMs` above the driver's default script time-out of 30 s.
  async evaluate(label, body, args = [], { timeoutMs } = {}) {
    await this.use(label)
    if (timeoutMs) await this.command('POST', '/timeouts', { script: timeoutMs })
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ value }), (error) => done({ error: String(error && error.message || error) }))`
    const r = await this.script(
      '/execute/async',
      { script, args },
      { timeoutMs: (timeoutMs ?? 30000) + 30000, what: scriptCall('evaluate', label, body) },
    )
    if (r && 'error' in r) throw new Error(`page script failed in ${label}: ${r.error}`)
    return r ? r.value : undefined
  }

  // Polls a page expression until it is truthy.
  async waitForPage(label, expression, { timeoutMs = BUDGET_MS } = {}) {
    await waitFor(() => this.execute(`return !!(${expression})`, [], label).catch(() => false), {
      timeoutMs,
      what: `${expression} in ${label}`,
    })
  }

  // Polls a page expression until its value equals `expected` (a RegExp matches a string);
  // answers it, or fails with the last value seen.
  waitForValue(label, expression, expected, { timeoutMs = BUDGET_MS, what } = {}) {
    return waitForValue(() => this.execute(`return (${expression})`, [], label), expected, {
      timeoutMs,
      what: what ?? `${expression} in ${label}`,
    })
  }

  // Polls the trimmed text of the first element matching `selector` (null while there is none).
  waitForText(label, selector, expected, options = {}) {
    return this.waitForValue(
      label,
      `document.querySelector(${JSON.stringify(selector)})?.textContent.trim() ?? null`,
      expected,
      { what: `the text of ${selector} in ${label}`, ...options },
    )
  }

  async find(label, selector) {
    await this.use(label)
    const el = await this.command('POST', '/element', { using: 'css selector', value: selector })
    return Object.values(el)[0]
  }

  async click(label, selector) {
    const id = await this.find(label, selector)
    await this.command('POST', `/element/${id}/click`, {})
  }

  // Types `text` into a field that is emptied first, and reads the field back until it holds
  // just that (typing again where keys were lost or the page replaced the field meanwhile).
  // WebDriver's key codes (U+E000 on, such as '\uE007' for Enter) may end the text: they are
  // sent once the field holds the rest.
  async type(label, selector, text) {
    const keys = text.match(/[\uE000-\uF8FF]+$/)?.[0] ?? ''
    const plain = text.slice(0, text.length - keys.length)
    let id
    await waitForValue(
      async () => {
        id = await this.find(label, selector)
        await this.command('POST', `/element/${id}/clear`, {})
        await this.command('POST', `/element/${id}/value`, { text: plain })
        return this.command('GET', `/element/${id}/property/value`)
      },
      plain,
      { what: `${selector} in ${label} to hold the typed text`, intervalMs: 250 },
    )
    if (keys) await this.command('POST', `/element/${id}/value`, { text: keys })
  }

  // Resolves once the window has drawn two more frames.
  drawn(label) {
    return this.evaluate(
      label,
      'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))',
    )
  }

  // A PNG of the window, taken after the next frame is drawn.
  async screenshot(label, path) {
    await this.drawn(label)
    const png = Buffer.from(await this.command('GET', '/screenshot'), 'base64')
    if (path) writeFileSync(path, png)
    return png
  }

  // Sends one line to the fake notification-area icon ("menu tray_quit",
  // "click left up x y w h", "double left").
  async tray(line) {
    await waitFor(() => existsSync(this.trayFifo) && statSync(this.trayFifo).isFIFO(), {
      what: 'the notification-area icon',
    })
    appendFileSync(this.trayFifo, line + '\n')
  }

  stderrLines() {
    return [...this.stderr]
  }

  // What a start that never became a session left: the app's exit code, the processes of its
  // HOME with their state and what their threads wait in, the last lines the driver and the app
  // wrote.
  startState() {
    const processes = []
    for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
      try {
        if (!readFileSync(`/proc/${pid}/environ`, 'utf8').includes(`HOME=${this.home.env.HOME}\0`))
          continue
        const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))
        const state = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0]
        const waits = readdirSync(`/proc/${pid}/task`).map((t) => {
          try {
            return readFileSync(`/proc/${pid}/task/${t}/wchan`, 'utf8') || '-'
          } catch {
            return '?'
          }
        })
        processes.push(`${pid} ${name} ${state} [${[...new Set(waits)].join(',')}]`)
      } catch {
        // gone meanwhile
      }
    }
    return [
      `the app's exit code: ${this.exitCode() ?? 'none (running or never started)'}`,
      `its processes: ${processes.join('; ') || 'none'}`,
      `the last lines of the driver and the app: ${this.stderr.slice(-30).join(' | ')}`,
    ].join('; ')
  }

  // The app's exit code once it has ended, else null.
  exitCode() {
    return existsSync(this.exitFile) ? Number(readFileSync(this.exitFile, 'utf8').trim()) : null
  }

  async waitForExit({ timeoutMs = BUDGET_MS } = {}) {
    await waitFor(() => this.exitCode() !== null, { timeoutMs, what: 'the app to end' })
    return this.exitCode()
  }

  async close() {
    // Bounded: a driver or app that hangs is killed rather than holding the test run.
    if (this.id) {
      await fetch(`${this.base}/session/${this.id}`, {
        method: 'DELETE',
        signal: AbortSignal.timeout(5000),
      }).catch(() => {}) // a driver that is gone or hangs is killed below
    }
    this.id = null
    await this.stopDriver()
    killAppsOf(this.home)
    if (this.ownHome) this.home.remove()
  }
}
