// The Debian package of the built program: what it holds and declares, its desktop entry,
// and the program started from an unpacked copy (dpkg -x), as the desktop entry starts it.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import {
  BUDGET_MS,
  LONG_BUDGET_MS,
  launchApp,
  makeHome,
  root,
  run,
  startDisplay,
  visibleWindows,
  waitFor,
} from '../desktop/harness.mjs'
import { startMediaSite } from '../desktop/mediaSite.mjs'

const sizes = [16, 24, 32, 48, 64, 128, 256, 512]
let dir, deb, unpacked
before(() => {
  dir = mkdtempSync(join(tmpdir(), 'vantory-package-'))
  deb = join(dir, 'vantory.deb')
  unpacked = join(dir, 'root')
  // The program to install is built in a folder of its own, as no development build.
  execFileSync(join(root, 'packaging/build-deb'), [join(root, 'build/native-install'), deb], {
    stdio: ['ignore', 'ignore', 'inherit'],
  })
  execFileSync('dpkg', ['-x', deb, unpacked])
})
after(() => rmSync(dir, { recursive: true, force: true }))

const entryPath = () => join(unpacked, 'usr/share/applications/vantory.desktop')
const entryValue = (key) =>
  readFileSync(entryPath(), 'utf8')
    .split('\n')
    .find((l) => l.startsWith(`${key}=`))
    ?.slice(key.length + 1)

test('the package holds the program, its daemon script, the desktop entry and the icons', () => {
  const files = execFileSync('dpkg-deb', ['-c', deb], { encoding: 'utf8' })
    .split('\n')
    .map((l) => l.split(/\s+/).at(5))
    .filter(Boolean)
  for (const path of [
    './usr/bin/vantory',
    './usr/lib/vantory/tarvo-daemon/app.py',
    './usr/share/applications/vantory.desktop',
    ...sizes.map((n) => `./usr/share/icons/hicolor/${n}x${n}/apps/vantory.png`),
  ]) {
    assert.ok(files.includes(path), `${path} in the package`)
  }
  for (const n of sizes) {
    const png = readFileSync(join(unpacked, `usr/share/icons/hicolor/${n}x${n}/apps/vantory.png`))
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [n, n], `${n}x${n} icon`)
  }
  const depends = execFileSync('dpkg-deb', ['-f', deb, 'Depends'], { encoding: 'utf8' }).trim()
  for (const name of [
    'libwebkit2gtk-4.1-0',
    'libgtk-3-0',
    'fonts-wqy-microhei',
    'python3',
    'yt-dlp',
  ]) {
    assert.match(depends, new RegExp(`(^|, )${name.replaceAll('.', '\\.')}( |,|$)`), name)
  }
  const recommends = execFileSync('dpkg-deb', ['-f', deb, 'Recommends'], { encoding: 'utf8' })
  assert.equal(recommends.trim(), 'ffmpeg')
})

test('desktop-file-validate accepts the desktop entry', async () => {
  const r = await run('desktop-file-validate', [entryPath()])
  assert.deepEqual({ code: r.code, out: r.stdout + r.stderr }, { code: 0, out: '' })
  assert.equal(entryValue('Icon'), 'vantory')
  assert.equal(entryValue('Exec'), 'vantory')
})

test('the unpacked program shows its window, of the class the entry names, and starts its media daemon', async () => {
  const [display, media] = await Promise.all([startDisplay(), startMediaSite()])
  // The entry's Exec, found on PATH in the unpacked tree, started from a folder where another
  // user planted a daemon script: only the package's own script runs. It is the real daemon: it
  // finds the sound that a loopback page embeds.
  const home = makeHome()
  mkdirSync(join(home.dir, 'tarvo-daemon'))
  writeFileSync(join(home.dir, 'tarvo-daemon/app.py'), 'raise SystemExit(3)\n')
  const app = launchApp({
    ...display,
    home,
    binary: join(unpacked, 'usr/bin', entryValue('Exec')),
    // The stand-in that tests of a development build may ask for: never an installed program's.
    env: { VANTORY_TEST_DAEMON: 'stand-in' },
    evalScript: `const ipc = window.__VANTORY_IPC__
      if (ipc.windowLabel !== 'main') return 'skipped'
      while (!(await ipc.invoke('get_tarvo_status')).is_running) {
        await new Promise((r) => setTimeout(r, 100))
      }
      return ipc.invoke('inspect_media_url', { url: ${JSON.stringify(`${media.base}/page.html`)} })`,
  })
  try {
    await app.waitForLine(/^\[Tarvo\] Daemon ready and healthy on port \d+/, 60000)
    assert.ok(
      app.lines.includes(
        `[Tarvo] Spawning Python daemon script at: ${join(unpacked, 'usr/lib/vantory/tarvo-daemon/app.py')}`,
      ),
      app.lines.join('\n'),
    )
    const inspected = await app.pageResult('main', LONG_BUDGET_MS)
    assert.equal(inspected.success, true)
    assert.match(inspected.title, /^A tone/)
    assert.match(inspected.items[0].filename, /\.wav$/)
    let windows = []
    await waitFor(async () => (windows = await visibleWindows(display.display, 'Vantory')).length, {
      what: 'the main window',
    })
    const r = await run('xprop', ['-id', windows[0], 'WM_CLASS'], display.display)
    assert.equal(r.stdout.trim(), `WM_CLASS(STRING) = "vantory", "${entryValue('StartupWMClass')}"`)
  } finally {
    await app.stop()
    await app.cleanup()
    home.remove()
    await Promise.all([display.stop(), media.stop()])
  }
})

// Every path a trace of `strace -f -e trace=file` names (quoted strings, escapes left as they are).
const tracedPaths = (trace) => [...trace.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1])

// The installed program names no path of the checkout or the build folder it was built from, and
// looks at none as it runs: a script planted there once they are gone never runs. The near miss:
// the development build names the checkout and runs its daemon script, and its trace shows it.
test('the unpacked program touches no path of the checkout or its build folder; the development build runs the checkout daemon', async () => {
  const display = await startDisplay()
  const checkout = [...new Set([root, realpathSync(root)])]
  const under = (path) => checkout.some((dir) => path === dir || path.startsWith(`${dir}/`))
  try {
    for (const c of [
      {
        binary: join(unpacked, 'usr/bin/vantory'),
        script: join(unpacked, 'usr/lib/vantory/tarvo-daemon/app.py'),
        touchesCheckout: false,
      },
      {
        binary: join(root, 'build/native/vantory'),
        script: join(root, 'tarvo-daemon/app.py'),
        touchesCheckout: true,
      },
    ]) {
      const program = readFileSync(c.binary)
      assert.equal(
        checkout.some((dir) => program.includes(dir)),
        c.touchesCheckout,
        `${c.binary} names the checkout`,
      )
      const home = makeHome()
      const trace = join(home.dir, 'trace')
      // Nothing of the test's own environment points the program into the checkout.
      const env = Object.fromEntries(
        Object.entries(process.env)
          .filter(([key, value]) => value.includes(root) && !(key in home.env))
          .map(([key]) => [key, undefined]),
      )
      env.PATH = process.env.PATH.split(':')
        .filter((dir) => !under(dir))
        .join(':')
      const app = launchApp({
        ...display,
        home,
        env,
        binary: 'strace',
        args: ['-f', '-qq', '-s', '4096', '-e', 'trace=file', '-o', trace, '--', c.binary],
      })
      try {
        await app.waitForLine(/^\[Tarvo\] Daemon ready and healthy on port \d+/, LONG_BUDGET_MS)
        assert.ok(app.lines.includes(`[Tarvo] Spawning Python daemon script at: ${c.script}`))
        // The program is strace's child: it is stopped as the desktop stops it, and the trace
        // ends when it and everything it started have ended.
        const strace = app.child.pid
        const child = readFileSync(`/proc/${strace}/task/${strace}/children`, 'utf8').trim()
        process.kill(Number(child), 'SIGTERM')
        assert.deepEqual(await app.exitedWithin(BUDGET_MS), { code: 0, signal: null })
        const paths = tracedPaths(readFileSync(trace, 'utf8'))
        const touched = [...new Set(paths.filter(under))]
        assert.ok(paths.includes(c.script), `the trace shows ${c.script} run`)
        if (c.touchesCheckout) assert.ok(touched.includes(c.script), touched.join('\n'))
        else assert.deepEqual(touched, [], `${c.binary} touched the checkout`)
      } finally {
        await app.cleanup()
        home.remove()
      }
    }
  } finally {
    await display.stop()
  }
})
