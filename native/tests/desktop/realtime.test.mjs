// Live updates and analytics in the real app against the stand-in's broadcast socket and
// analytics sink: a file another device uploads shows up in the open folder and one sync pass
// follows; with the socket gone the drive is polled until the socket is back; two profiles on one
// account see each other's uploads live; a crash report of the previous run reaches the sink
// once and is gone; an opted-out installation sends nothing.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { makeHome, waitFor, BUDGET_MS, LONG_BUDGET_MS } from './harness.mjs'
import { desktopSuite, AppSession } from './webdriver.mjs'
import { transfersProbe } from './frontEnd.mjs'
import { openSignedIn } from './page.mjs'

const SCREENSHOTS = join(import.meta.dirname, '.screenshots', 'realtime')
// Well below the 20 s polling interval: what arrives within it came over the socket.
const LIVE_MS = 15000

let display
let service
let transfers
desktopSuite(
  {
    screenshots: SCREENSHOTS,
    also: transfersProbe,
  },
  async (started) => {
    ;({ display, service, extra: transfers } = started)
    await service.admin('PUT', 'realtime', { enabled: true })
    await service.admin('PUT', 'analytics', { enabled: true })
  },
)

// Signed in as the demo account on the drive page, past the first-run setup.
async function openDrive(home) {
  const app = await openSignedIn(new AppSession(display, { service, home }))
  await waitForSocket(app, true)
  return app
}

const realtimeState = (app) =>
  app.evaluate(
    'main',
    `const r = window.__vantoryRealtime
     return { connected: r.isConnected.value, polling: r.isPolling }`,
  )

function waitForSocket(app, connected, timeoutMs = BUDGET_MS) {
  return waitFor(
    async () => {
      const state = await realtimeState(app)
      return connected ? state.connected && !state.polling : !state.connected && state.polling
    },
    { timeoutMs, what: connected ? 'the live socket' : 'the polling fallback' },
  )
}

const shows = (app, name) =>
  app.execute('return document.body.innerText.includes(arguments[0])', [name], 'main')

// Waits until the open folder lists `name`; answers the milliseconds it took from `since`.
async function waitUntilShown(app, name, since, timeoutMs) {
  await waitFor(() => shows(app, name), { timeoutMs, what: `${name} in the open folder` })
  return Date.now() - since
}

const uploadElsewhere = (name, content = `uploaded elsewhere: ${name}`) =>
  service.admin('POST', 'drive/files', { parent_id: null, name, content })

const sinkEvents = async () => (await service.admin('GET', 'analytics')).events

test('a file from another device shows up live, and one sync pass follows', async () => {
  const app = await openDrive()
  try {
    const root = join(app.home.env.HOME, 'Vantory Sync')
    mkdirSync(root, { recursive: true })
    // Sync set up as the wizard leaves it, in step once; then passes are counted.
    const first = await app.evaluate(
      'main',
      `const engine = window.__vantorySyncEngine
       engine.setWizardCompleted(true)
       engine.setSyncEnabled(true)
       engine.stopPeriodicSync()
       await engine.setSyncRoot(args[0])
       while (engine.isReconciling) await new Promise((r) => setTimeout(r, 50))
       await engine.triggerReconcile()
       window.__passes = 0
       const pass = engine.triggerReconcile.bind(engine)
       engine.triggerReconcile = () => (window.__passes++, pass())
       return engine.lastPassError`,
      [root],
      { timeoutMs: LONG_BUDGET_MS },
    )
    assert.equal(first, null)

    const since = Date.now()
    await uploadElsewhere('from-the-phone.txt', 'written on the phone')
    const took = await waitUntilShown(app, 'from-the-phone.txt', since, LIVE_MS)
    console.log(`the upload of another device showed after ${took} ms`)
    await waitFor(
      () =>
        existsSync(join(root, 'from-the-phone.txt')) &&
        readFileSync(join(root, 'from-the-phone.txt'), 'utf8') === 'written on the phone',
      { timeoutMs: BUDGET_MS, what: 'the sync pass to bring the file into the folder' },
    )
    const idle = () =>
      app.evaluate('main', 'return !window.__vantorySyncEngine.isReconciling && window.__passes')
    await waitFor(async () => (await idle()) >= 1, { what: 'the pass to end' })
    // A later event that refreshes without a pass: once its refresh is in, any pass of the
    // upload's burst (due 800 ms after it) would have started.
    const mark = (await service.requests()).requests.at(-1)?.id ?? 0
    await service.admin('POST', 'realtime/events', { event: 'UploadRequestFulfilled' })
    await waitFor(
      async () =>
        (await service.requests()).requests.some(
          (r) => r.id > mark && r.path === '/api/client/v1/drive/tree',
        ),
      { what: 'the refresh of the later event' },
    )
    assert.equal(await idle(), 1, 'one pass for the burst')
    await app.screenshot('main', join(SCREENSHOTS, 'live-upload.png'))
  } finally {
    await app.close()
  }
})

test('with the socket gone the drive is polled, and the socket comes back', async () => {
  const app = await openDrive()
  try {
    await service.admin('PUT', 'realtime', { refuse_connections: true })
    const attemptsBefore = (await service.admin('GET', 'realtime')).upgrades_total
    await service.admin('POST', 'realtime/drop')
    const droppedAt = Date.now()
    await waitForSocket(app, false)
    const sincePolling = Date.now()
    await uploadElsewhere('while-offline.txt')
    await waitUntilShown(app, 'while-offline.txt', sincePolling, BUDGET_MS)
    await app.screenshot('main', join(SCREENSHOTS, 'polling.png'))
    const refusedFor = Date.now() - droppedAt
    const attempts = (await service.admin('GET', 'realtime')).upgrades_total - attemptsBefore
    console.log(`${attempts} reconnect attempts in ${refusedFor} ms of refused connections`)
    // The backoff doubles from 1 s: a handful of attempts, never one per moment.
    assert.ok(attempts <= 2 + refusedFor / 1000, `${attempts} attempts in ${refusedFor} ms`)

    await service.admin('PUT', 'realtime', { refuse_connections: false })
    await waitForSocket(app, true, LONG_BUDGET_MS)
    const since = Date.now()
    await uploadElsewhere('back-online.txt')
    await waitUntilShown(app, 'back-online.txt', since, LIVE_MS)
  } finally {
    await service.admin('PUT', 'realtime', { refuse_connections: false })
    await app.close()
  }
})

test('two profiles on one account see each other uploads live', async () => {
  const [a, b] = await Promise.all([openDrive(), openDrive()])
  try {
    const upload = async (app, name) => {
      const path = join(app.home.dir, name)
      writeFileSync(path, `uploaded from ${app.home.dir}`)
      await app.execute(transfers, [], 'main')
      await app.evaluate(
        'main',
        `const [localPath, name, size] = args
         await window.__vantoryTransfers.uploadFile({
           source: { localPath, name, size },
           targetFolderId: null,
           collisionBehavior: 'keep_both',
         })`,
        [path, name, Buffer.byteLength(`uploaded from ${app.home.dir}`)],
        { timeoutMs: BUDGET_MS },
      )
    }
    let since = Date.now()
    await upload(a, 'from-profile-a.txt')
    await waitUntilShown(b, 'from-profile-a.txt', since, LIVE_MS)
    since = Date.now()
    await upload(b, 'from-profile-b.txt')
    await waitUntilShown(a, 'from-profile-b.txt', since, LIVE_MS)
    await b.screenshot('main', join(SCREENSHOTS, 'second-profile.png'))
  } finally {
    await Promise.all([a.close(), b.close()])
  }
})

test('a crash report of the previous run reaches the sink once and is gone', async () => {
  await service.admin('DELETE', 'analytics')
  const home = makeHome()
  const report = join(home.env.XDG_RUNTIME_DIR, 'vantory_desktop_panic.json')
  writeFileSync(
    report,
    JSON.stringify({
      location: 'native/src/lib/startup/run.cpp:42:7',
      payload: 'index 9 out of range for length 3',
      timestamp: 1765800000,
      type: 'native_crash',
    }),
  )
  const app = await new AppSession(display, { service, home }).open()
  try {
    const crashes = async () => (await sinkEvents()).filter((e) => e.event === '$exception')
    await waitFor(async () => (await crashes()).length > 0, {
      what: 'the crash report at the sink',
    })
    assert.equal(existsSync(report), false, 'the report is gone')
    // Both windows start analytics; only the first to ask has the report.
    await waitFor(
      async () => (await sinkEvents()).filter((e) => e.event === 'app_opened').length >= 2,
      { what: 'app_opened from both windows' },
    )
    const [crash, ...more] = await crashes()
    assert.deepEqual(more, [], 'relayed once')
    assert.equal(crash.token, 'phc_VantoryStandInAnalyticsSink00000000000000000')
    assert.equal(crash.properties.$exception_message, 'index 9 out of range for length 3')
    assert.equal(crash.properties.$exception_location, 'native/src/lib/startup/run.cpp:42:7')
    assert.equal(crash.properties.timestamp, 1765800000)
    assert.equal(crash.properties.client, 'desktop')
    const opened = (await sinkEvents()).find((e) => e.event === 'app_opened')
    assert.equal(opened.properties.screen_name, 'DesktopRoot')
    assert.equal(opened.properties.client, 'desktop')
    console.log(
      'the sink received:',
      JSON.stringify((await sinkEvents()).map((e) => `${e.path} ${e.event}`)),
    )
  } finally {
    await app.close()
    home.remove()
  }
})

test('an opted-out installation sends nothing, not even a crash report', async () => {
  const home = makeHome()
  try {
    // One run to opt out (what it sent before is not the question).
    const first = await new AppSession(display, { service, home }).open()
    await first.waitForPage('main', "document.querySelector('[data-testid=login-form]')")
    await first.execute("localStorage.setItem('vantory_analytics_opt_out', 'true')", [], 'main')
    await first.close()

    await service.admin('DELETE', 'analytics')
    await service.admin('DELETE', 'requests')
    const report = join(home.env.XDG_RUNTIME_DIR, 'vantory_desktop_panic.json')
    writeFileSync(report, JSON.stringify({ location: 'x.cpp:1:1', payload: 'boom', timestamp: 1 }))
    const app = await new AppSession(display, { service, home }).open()
    try {
      await app.waitForPage('main', "document.querySelector('[data-testid=login-form]')")
      await waitFor(() => !existsSync(report), { what: 'the report to be taken' })
      await waitFor(
        async () =>
          (await service.requests()).requests.some((r) => r.path === '/api/client/v1/settings'),
        { what: 'the client settings to be fetched' },
      )
      // The client is never even loaded, in either window: nothing can leave.
      for (const label of ['main', 'tray']) {
        const loaded = await app.execute(
          `return performance.getEntriesByType('resource')
             .some((e) => e.name.includes('module.full.no-external'))`,
          [],
          label,
        )
        assert.equal(loaded, false, `the analytics client loaded in ${label}`)
      }
      assert.deepEqual(await sinkEvents(), [])
    } finally {
      await app.close()
    }
  } finally {
    home.remove()
  }
})
