import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, symlinkSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { launchApp, makeHome, trayInput } from './harness.mjs'
import { desktopSuite } from './webdriver.mjs'

const standIn = resolve(import.meta.dirname, '../../../dev-service/tarvo-daemon/app.py')

let display
desktopSuite({ service: false }, (started) => ({ display } = started))

// A working folder whose tarvo-daemon/app.py is the stand-in daemon.
function withDaemon(home) {
  const cwd = join(home.dir, 'work')
  mkdirSync(join(cwd, 'tarvo-daemon'), { recursive: true })
  symlinkSync(standIn, join(cwd, 'tarvo-daemon/app.py'))
  return cwd
}

const alive = (pid) => {
  try {
    process.kill(pid, 0)
    return true
  } catch {
    return false
  }
}

async function quitWithDaemon(evalScript) {
  const home = makeHome()
  const app = launchApp({ ...display, home, cwd: withDaemon(home), evalScript })
  try {
    await app.waitForLine(/^\[Tarvo\] Daemon ready and healthy on port \d+ in \d+\.\d\ds!$/)
    await app.waitForLine(/^\[Test\] status icon /)
    if (evalScript) assert.equal(await app.pageResult('main'), false, 'is_running cleared')
    trayInput(app, 'menu tray_quit')
    assert.deepEqual(await app.exited, { code: 0, signal: null })
    return app.lines.filter((l) => l.startsWith('[Tarvo]'))
  } finally {
    await app.cleanup()
    home.remove()
  }
}

test('the daemon starts healthy and Quit leaves no daemon behind', async () => {
  const lines = await quitWithDaemon()
  const port = lines[0].match(
    /^\[Tarvo\] Initializing local daemon on 127\.0\.0\.1:(\d+)\.\.\.$/,
  )[1]
  assert.match(
    lines[1],
    /^\[Tarvo\] Spawning Python daemon script at: \/.*\/dev-service\/tarvo-daemon\/app\.py$/,
  )
  assert.ok(lines[2].startsWith(`[Tarvo] Daemon ready and healthy on port ${port} in `))
  const stop = lines.filter(
    (l) => l.includes('daemon child process') || l.includes('daemon on exit'),
  )
  assert.equal(stop.length, 1)
  const pid = Number(
    stop[0].match(/^\[Tarvo\] Stopping daemon child process \(PID: (\d+)\)\.\.\.$/)[1],
  )
  assert.equal(alive(pid), false, 'the daemon ended before the app')
  assert.ok(!lines.some((l) => l.includes(process.env.USER ?? 'no-such-user-token')), 'sanity')
})

test('Quit after prepare_for_exit writes no second stop line', async () => {
  const lines = await quitWithDaemon(
    `const ipc = window.__VANTORY_IPC__
     if (ipc.windowLabel !== 'main') return 'ok'
     while (!(await ipc.invoke('get_tarvo_status')).is_running) await new Promise((r) => setTimeout(r, 50))
     await ipc.invoke('prepare_for_exit')
     return (await ipc.invoke('get_tarvo_status')).is_running`,
  )
  const terminating = lines.filter((l) =>
    /^\[Tarvo\] Terminating daemon on exit \(PID: \d+\)\.\.\.$/.test(l),
  )
  assert.equal(terminating.length, 1)
  assert.ok(!lines.some((l) => l.includes('Stopping daemon child process')))
})

test('without a daemon script only the first line is written and the app runs', async () => {
  const app = launchApp({ ...display, evalScript: 'return 1' })
  try {
    await app.pageResult('main')
    assert.deepEqual(
      app.lines
        .filter((l) => l.startsWith('[Tarvo]'))
        .map((l) => l.replace(/:\d+\.\.\.$/, ':N...')),
      ['[Tarvo] Initializing local daemon on 127.0.0.1:N...'],
    )
    assert.deepEqual(await app.stop('SIGTERM'), { code: 0, signal: null })
  } finally {
    await app.cleanup()
  }
})
