// Runs the real `vantory` under Xvfb for desktop tests: one X server and
// session bus per test file, a fresh HOME and XDG folders per app launch.
import { spawn } from 'node:child_process'
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { once } from 'node:events'

const root = resolve(import.meta.dirname, '../../..')
export const vantoryBinary = process.env.VANTORY_BIN ?? join(root, 'build/native/vantory')

// WebKit under Xvfb: no GPU, so no DMA-BUF renderer and no accelerated compositing.
const webkitEnv = {
  WEBKIT_DISABLE_DMABUF_RENDERER: '1',
  WEBKIT_DISABLE_COMPOSITING_MODE: '1',
  LIBGL_ALWAYS_SOFTWARE: '1',
  NO_AT_BRIDGE: '1',
}

export async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  })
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
  return {
    display,
    busAddress: address.trim(),
    async stop() {
      for (const p of [bus, xvfb]) {
        p.kill('SIGTERM')
        await once(p, 'exit').catch(() => {})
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
  return { dir, env, remove: () => rmSync(dir, { recursive: true, force: true }) }
}

// Launches the app on the display's session bus. `evalScript` is evaluated in
// every page once it has loaded; its result arrives as a "[Test] <label>" line.
export function launchApp({ display, busAddress, args = [], env = {}, evalScript } = {}) {
  const home = makeHome()
  const fullEnv = {
    ...process.env,
    ...webkitEnv,
    ...home.env,
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    ...env,
  }
  if (evalScript) {
    const path = join(home.dir, 'eval.js')
    writeFileSync(path, evalScript)
    fullEnv.VANTORY_TEST_EVAL = path
  }
  const child = spawn(vantoryBinary, args, {
    env: fullEnv,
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
    lines,
    exited,
    // Resolves with the first stderr line matching `pattern`.
    waitForLine(pattern, timeoutMs = 20000) {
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
          rej(new Error(`no line matching ${pattern} within ${timeoutMs} ms; stderr:\n${lines.join('\n')}`))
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
    async stop(signal = 'SIGTERM') {
      child.kill(signal)
      return exited
    },
    async cleanup() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL')
      await exited
      home.remove()
    },
  }
  return app
}
