import { test } from 'node:test'
import assert from 'node:assert/strict'
import { copyFileSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { launchApp, makeHome, root, trayInput, vantoryBinary } from './harness.mjs'
import { desktopSuite } from './webdriver.mjs'

let display
desktopSuite({ service: false }, (started) => ({ display } = started))

// A working folder with daemon scripts planted in it and one level up, as another user could:
// each leaves a marker file when it runs.
function plantedScripts(home) {
  const cwd = join(home.dir, 'work')
  const marker = join(home.dir, 'planted-script-ran')
  for (const dir of [join(cwd, 'tarvo-daemon'), join(home.dir, 'tarvo-daemon')]) {
    mkdirSync(dir, { recursive: true })
    writeFileSync(join(dir, 'app.py'), `open(${JSON.stringify(marker)}, 'w').close()\n`)
  }
  return { cwd, ran: () => existsSync(marker) }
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
  const planted = plantedScripts(home)
  const app = launchApp({ ...display, home, cwd: planted.cwd, evalScript })
  try {
    await app.waitForLine(/^\[Tarvo\] Daemon ready and healthy on port \d+ in \d+\.\d\ds!$/)
    assert.equal(planted.ran(), false, 'no script of the working folder runs')
    const work = join(home.env.XDG_CACHE_HOME, 'com.lumaris.vantory.desktop/tarvo')
    assert.equal(statSync(work).mode & 0o777, 0o700, 'the work folder is private')
    // Every local user reads a command line: the token is not on the daemon's.
    const pid = app.child.pid
    const children = readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(' ')
    const lines = children.map((c) => readFileSync(`/proc/${c}/cmdline`, 'utf8').split('\0'))
    const daemon = lines.find((argv) => argv.some((a) => a.endsWith('tarvo-daemon/app.py')))
    assert.deepEqual(daemon.slice(2, 6), ['--host', '127.0.0.1', '--port', daemon[5]])
    assert.ok(!daemon.some((a) => a.startsWith('vantory-tarvo') || a === '--token'), daemon)
    await app.waitForLine(/^\[Test\] status icon /)
    if (evalScript) assert.equal(await app.pageResult('main'), false, 'is_running cleared')
    trayInput(app, 'menu tray_quit')
    assert.deepEqual(await app.exitedWithin(), { code: 0, signal: null })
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
  // A development build runs the checkout's media daemon.
  assert.equal(lines[1], `[Tarvo] Spawning Python daemon script at: ${root}/tarvo-daemon/app.py`)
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

// A development build copied out of its build folder, as into PREFIX/bin, runs only
// PREFIX/lib/vantory/tarvo-daemon/app.py, as the program built to install does.
test('an installed program without its daemon script writes only the first line', async () => {
  const home = makeHome()
  const binary = join(home.dir, 'prefix/bin/vantory')
  mkdirSync(join(home.dir, 'prefix/bin'), { recursive: true })
  copyFileSync(vantoryBinary, binary)
  const planted = plantedScripts(home)
  const app = launchApp({ ...display, home, cwd: planted.cwd, binary, evalScript: 'return 1' })
  try {
    await app.pageResult('main')
    assert.deepEqual(
      app.lines
        .filter((l) => l.startsWith('[Tarvo]'))
        .map((l) => l.replace(/:\d+\.\.\.$/, ':N...')),
      ['[Tarvo] Initializing local daemon on 127.0.0.1:N...'],
    )
    assert.deepEqual(await app.stop('SIGTERM'), { code: 0, signal: null })
    assert.equal(planted.ran(), false, 'no script of the working folder runs')
  } finally {
    await app.cleanup()
    home.remove()
  }
})
