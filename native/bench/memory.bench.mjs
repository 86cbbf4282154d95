// Memory of the app: PSS summed over all its processes (the shell and WebKit's).
// Idle, signed in with the drive shown, against a bare WebKitGTK page (WebKit's MiniBrowser on a
// page of one line) measured in the same run: as it starts (the tray popup's page not loaded until
// the popup opens); after the popup was opened once and hidden, its page sharing the main window's
// web process and, for comparison, in one of its own; and with the web views composited
// (VANTORY_COMPOSITING=1) instead of the rendering the shell chooses here. Then at its peak while the
// engine uploads and the download service downloads a 1 GiB and a 4 GiB file, each against the
// PSS just before it (VANTORY_BENCH_IDLE_ONLY=1 stops after the idle figures). Each start also
// gives the time from launch to the main window's first paint (the page's first contentful paint
// after the process started), against the bare page's. Prints a table with the splits by
// process; figures, not pass/fail.
import { spawn } from 'node:child_process'
import { once } from 'node:events'
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { join } from 'node:path'
import { makeHome, startDisplay, webkitEnv } from '../tests/desktop/harness.mjs'
import { AppSession, startService } from '../tests/desktop/webdriver.mjs'
import {
  appProcesses,
  appPss,
  benchRounds,
  benchSizes,
  median,
  processTree,
  pssOf,
  processStartedAt,
  samplePss,
  settledPss,
  size,
  split,
  startTransferBench,
  writeRandomFile,
} from './support.mjs'

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'
const IDLE_GOAL = 1.3

/** The app idle: signed in, the drive shown; with `openTray`, the tray popup opened and hidden. */
async function idleApp(display, service, { openTray = false, ...env }) {
  // As the product starts, not as the tests' harness does: the tray popup's page waits for the
  // popup, and the shell chooses how the views draw.
  const app = new AppSession(display, {
    service,
    env: { VANTORY_TRAY_PAGE_AT_START: '', VANTORY_COMPOSITING: '', ...env },
  })
  try {
    await app.open()
    await app.waitForPage('main', "document.querySelector('[data-testid=login-form]')")
    const launched = processStartedAt(appProcesses(app)[0])
    const paintedAt = `(performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint') ?? {}).startTime + performance.timeOrigin`
    await app.waitForPage('main', paintedAt)
    const painted = await app.execute(`return ${paintedAt}`, [], 'main')
    const firstPaintMs = painted - launched
    await app.execute(
      `localStorage.setItem('vantory_app_settings', JSON.stringify({
         isInitialSetupCompleted: true, hasCompletedDesktopTour: true }))`,
      [],
      'main',
    )
    await app.command('POST', '/refresh', {})
    await app.waitForPage('main', "document.querySelector('[data-testid=login-form]')")
    await app.type('main', '#email', 'demo@vantory.test')
    await app.type('main', '#password', 'vantory-demo')
    await app.click('main', '[data-testid=login-submit]')
    await app.waitForPage('main', "document.querySelector('[data-drive-workspace]')", {
      timeoutMs: 30000,
    })
    if (openTray) {
      const popupShown = async () =>
        await app.execute('return document.visibilityState', [], 'tray').catch(() => '')
      await app.tray('click left up 1000 770 24 24')
      await app.waitForPage('tray', "document.querySelector('[data-testid=tray-popup]')", {
        timeoutMs: 30000,
      })
      await app.tray('click left up 1000 770 24 24')
      for (let i = 0; i < 300 && (await popupShown()) === 'visible'; i++) {
        await new Promise((r) => setTimeout(r, 100))
      }
    }
    const pss = await settledPss(() => appPss(app))
    return { pss, processes: appProcesses(app).length, firstPaintMs }
  } finally {
    await app.close()
  }
}

/**
 * WebKit's MiniBrowser on a one-line page: what any WebKitGTK page costs. The page posts the time
 * of its first contentful paint to a listener on loopback.
 */
async function barePage(display) {
  const home = makeHome()
  let reportPaint
  const paint = new Promise((resolve) => (reportPaint = resolve))
  const server = createServer((req, res) => {
    let body = ''
    req.on('data', (chunk) => (body += chunk))
    req.on('end', () => (reportPaint(Number(body)), res.end()))
  })
  server.listen(0, '127.0.0.1')
  await once(server, 'listening')
  const page = join(home.dir, 'page.html')
  writeFileSync(
    page,
    `<!doctype html><title>bare</title><p>A bare page.</p><script>new PerformanceObserver((l) => { const p = l.getEntries().find((e) => e.name === 'first-contentful-paint'); if (p) fetch('http://localhost:${server.address().port}/', { method: 'POST', mode: 'no-cors', body: String(performance.timeOrigin + p.startTime) }) }).observe({ type: 'paint', buffered: true })</script>`,
  )
  const browser = spawn(MINIBROWSER, [`file://${page}`], {
    env: { ...process.env, ...webkitEnv, ...home.env, DISPLAY: display.display },
    stdio: 'ignore',
  })
  try {
    const tree = () => processTree(browser.pid)
    const started = performance.now()
    while (
      !tree().some((pid) => existsSync(`/proc/${pid}`) && /WebKitWebProces/.test(readComm(pid)))
    ) {
      if (performance.now() - started > 60000) throw new Error('MiniBrowser started no web process')
      await new Promise((r) => setTimeout(r, 100))
    }
    const firstPaintMs = (await paint) - processStartedAt(browser.pid)
    const pss = await settledPss(() => pssOf(tree()))
    return { pss, processes: tree().length, firstPaintMs }
  } finally {
    browser.kill('SIGTERM')
    await once(browser, 'exit').catch(() => {}) // only the moment matters
    server.close()
    home.remove()
  }
}

function readComm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
  } catch {
    return ''
  }
}

{
  // PSS shares the pages of a library among every process that maps it, other programs' too: the
  // three are measured in turns, VANTORY_BENCH_ROUNDS times (4), and each median is reported.
  const rounds = benchRounds(4)
  const [display, service] = await Promise.all([startDisplay(), startService()])
  try {
    const kinds = [
      ['app', 'app as it starts (tray page not loaded)', {}],
      ['shared', 'app, tray opened, sharing the main web process', { openTray: true }],
      [
        'own',
        'app, tray opened, in a web process of its own',
        { openTray: true, VANTORY_TRAY_OWN_PROCESS: '1' },
      ],
      ['composited', 'app as it starts, web views composited', { VANTORY_COMPOSITING: '1' }],
    ]
    const runs = { bare: [], ...Object.fromEntries(kinds.map(([kind]) => [kind, []])) }
    for (let i = 0; i < rounds; i++) {
      // The order turns each round, so that no kind is always measured first.
      runs.bare.push(await barePage(display))
      const order = kinds.slice(i % kinds.length).concat(kinds.slice(0, i % kinds.length))
      for (const [kind, , env] of order) runs[kind].push(await idleApp(display, service, env))
    }
    const byPss = (list) => median(list, (m) => m.pss.total)
    const bare = byPss(runs.bare)
    // PSS against PSS; the private memory (which other programs do not move) against private.
    // Library pages count as private while no other program maps them: the anonymous memory is
    // the figure that other programs on the machine do not move.
    const ratio = (m) =>
      `${(m.pss.total / bare.pss.total).toFixed(2)}x (private ${(m.pss.private / bare.pss.private).toFixed(2)}x, anonymous ${(m.pss.anon / bare.pss.anon).toFixed(2)}x)`
    const line = (label, m) =>
      `  ${label}: ${split(m.pss, 'MiB', 0)} over ${m.processes} processes, ${ratio(m)} a bare page; private ${m.pss.private.toFixed(0)} MiB, anonymous ${m.pss.anon.toFixed(0)} MiB`
    console.log(
      `memory idle, median of ${rounds} (PSS summed over all processes; goal <= ${IDLE_GOAL}x a bare page)`,
    )
    console.log(
      `  bare WebKitGTK page: ${split(bare.pss, 'MiB', 0)} over ${bare.processes} processes; private ${bare.pss.private.toFixed(0)} MiB, anonymous ${bare.pss.anon.toFixed(0)} MiB`,
    )
    for (const [kind, label] of kinds) console.log(line(label, byPss(runs[kind])))
    const all = (list) =>
      list
        .map(
          (m) => `${m.pss.total.toFixed(0)}/${m.pss.private.toFixed(0)}/${m.pss.anon.toFixed(0)}`,
        )
        .join(', ')
    console.log(
      `  each round (PSS/private/anonymous MiB): ${Object.entries(runs)
        .map(([kind, list]) => `${kind} ${all(list)}`)
        .join('; ')}`,
    )
    // Each kind's own median: the first paint is not ordered as the PSS is.
    const paintMs = (list) => median(list.map((m) => m.firstPaintMs))
    const bareMs = paintMs(runs.bare)
    const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`
    const paints = kinds.map(([kind]) => {
      const ms = paintMs(runs[kind])
      return `${kind} ${seconds(ms)}, ${(ms / bareMs).toFixed(2)}x`
    })
    console.log(
      `  launch to first paint, median: bare page ${seconds(bareMs)}; ${paints.join('; ')}`,
    )
  } finally {
    await service.stop()
    await display.stop()
  }
}
if (process.env.VANTORY_BENCH_IDLE_ONLY) process.exit(0)

const bench = await startTransferBench()
try {
  await bench.settings({ upload_method: 'auto', dedup: false })
  const idleSamples = []
  for (let i = 0; i < 5; i++) {
    idleSamples.push(appPss(bench.app).total)
    await new Promise((r) => setTimeout(r, 200))
  }
  const idle = idleSamples.sort((a, b) => a - b)[2]

  const signed = (mib) => `${mib < 0 ? '-' : '+'}${Math.abs(mib).toFixed(0)}`
  // Peak PSS over a transfer, against idle and against the PSS just before it.
  const measure = async (transfer) => {
    const before = appPss(bench.app).total
    const sampler = samplePss(bench.app)
    const result = await transfer()
    const peak = sampler.stop()
    return {
      result,
      text: `${split(peak, 'MiB', 0)}: ${signed(peak.total - idle)} on idle, ${signed(peak.total - before)} on before`,
    }
  }

  const rows = []
  for (const bytes of benchSizes) {
    const path = join(bench.dir, 'memory.bin')
    writeRandomFile(path, bytes)
    const upload = await measure(() => bench.upload(path, `memory ${size(bytes)}.bin`, bytes))
    rmSync(path)
    const target = join(bench.dir, 'memory copy.bin')
    const download = await measure(() => bench.download(upload.result.entry.id, target))
    rmSync(target)
    rows.push([size(bytes), upload.text, download.text])
  }

  const processes = appProcesses(bench.app).length
  console.log(
    `memory (PSS of the app's ${processes} processes together): idle ${idle.toFixed(0)} MiB`,
  )
  for (const [label, upload, download] of rows) {
    console.log(`  ${label} upload peak ${upload}`)
    console.log(`  ${label} download peak ${download}`)
  }
} finally {
  await bench.stop()
}
