// Where the app's CPU goes while it uploads: the real app signed in to the stand-in, started
// without WebDriver (whose session and WebKit's inspector exclude each other) and driven through
// the inspector. Prints the page's JavaScript by function (own samples and samples on the stack)
// and the CPU seconds of each thread of each process.
//   node native/bench/profile.mjs upload|small-files|folder [--no-samples]
// `upload` sends a 1 GiB file through the upload engine (VANTORY_BENCH_MIB for another size),
// `small-files` 1,000 files of 4 to 64 KiB through the transfer queue with the transfers view
// open, `folder` scrolls a folder of VANTORY_BENCH_FOLDER_FILES files (4,000) in the grid and in
// the list, a fling, a wheel's pace and one pixel a frame, and prints each scroll's frames per
// second and the web process's CPU per frame, steadier on a busy machine than the frame rate.
// VANTORY_PROFILE_CSS adds a style sheet to the page first, to see what a style costs to draw
// (`[data-testid=file-card] { border-radius: 0 !important }`). Function names are the bundle's:
// VANTORY_BIN pointing at a build whose web/dist was built with `vite build --minify false` shows
// the source's names for the app's code, and VANTORY_PROFILE_PLAIN=1 leaves the transfer probe's
// bundle unminified.
import { randomBytes } from 'node:crypto'
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import {
  LONG_BUDGET_MS,
  launchApp,
  startDisplay,
  waitFor,
  writeRandomFile,
} from '../tests/desktop/harness.mjs'
import { DEMO, startService } from '../tests/desktop/webdriver.mjs'
import { transfersProbe } from '../tests/desktop/frontEnd.mjs'
import { PINIA, present } from '../tests/desktop/page.mjs'
import { connect, evaluate, profile } from './inspector.mjs'
import {
  OPEN_FIRST_FOLDER,
  SHOW_LIST,
  benchSizes,
  processTree,
  productEnv,
  size,
  smallFileSize,
  textFiles,
} from './support.mjs'

const what = process.argv[2]
if (!['upload', 'small-files', 'folder'].includes(what)) {
  console.error('usage: node native/bench/profile.mjs upload|small-files|folder [--no-samples]')
  process.exit(2)
}
const sampling = !process.argv.includes('--no-samples')
const address = process.env.WEBKIT_INSPECTOR_HTTP_SERVER ?? '127.0.0.1:9237'

// CPU seconds of every thread of the app's processes, by "process/thread" name.
function threadSeconds(rootPid) {
  const seconds = {}
  for (const pid of processTree(rootPid)) {
    try {
      const process = readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8')
        const thread = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))
        const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
        const key = `${process}/${thread}`
        seconds[key] = (seconds[key] ?? 0) + (Number(f[11]) + Number(f[12])) / 100
      }
    } catch {
      // gone meanwhile
    }
  }
  return seconds
}

// The inspector's page once it answers, again after a reload.
async function openPage() {
  let page
  await waitFor(
    async () => {
      page = await connect('index.html', address).catch(() => null)
      if (await evaluate(page, 'return 1').catch(() => false)) return true
      page?.close()
      return false
    },
    { timeoutMs: LONG_BUDGET_MS, what: "the inspector's page" },
  )
  return page
}

const until = (page, expression, what) =>
  waitFor(() => evaluate(page, `return ${expression}`).catch(() => false), {
    timeoutMs: LONG_BUDGET_MS,
    what,
  })

// In the page: scrolls the workspace by `step` pixels a frame (a fraction of the viewport when
// under 1) for `count` frames, from its top to its end and round again; answers the time taken.
const SCROLL = `
  const [step, count] = args
  const scroller = document.querySelector('[data-drive-workspace]')
  scroller.scrollTop = 0
  const by = step < 1 ? Math.round(scroller.clientHeight * step) : step
  const started = performance.now()
  await new Promise((done) => {
    let frames = 0
    const tick = () => {
      if (frames++ === count) return done()
      const end = scroller.scrollHeight - scroller.clientHeight
      scroller.scrollTop = scroller.scrollTop >= end ? 0 : scroller.scrollTop + by
      requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
  })
  return performance.now() - started
`
const SCROLLS = [
  ['fling (nine tenths of the view a frame)', 0.9],
  ["a wheel's pace (120 px a frame)", 120],
  ['one pixel a frame', 1],
]
const FRAMES = 200
const FOLDER_FILES = Number(process.env.VANTORY_BENCH_FOLDER_FILES ?? 4000)

// The web process's main thread: the page's script, style, layout and painting.
const pageThread = (seconds) => seconds['WebKitWebProces/WebKitWebProces'] ?? 0

async function scrollFolder(page) {
  await until(page, present('[data-drive-item=folder]'), 'the folder')
  await evaluate(page, OPEN_FIRST_FOLDER)
  await until(page, present('[data-drive-item=file]'), 'the files')
  if (process.env.VANTORY_PROFILE_CSS) {
    // The page's policy refuses an inline style element; a constructed sheet is not one.
    await evaluate(
      page,
      `const sheet = new CSSStyleSheet()
       sheet.replaceSync(args[0])
       document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet]`,
      [process.env.VANTORY_PROFILE_CSS],
    )
  }
  console.log(`a folder of ${FOLDER_FILES} files, ${FRAMES} frames a scroll`)
  for (const view of ['grid', 'list']) {
    if (view === 'list') {
      await evaluate(page, SHOW_LIST)
      await until(page, present('[data-view-mode=list]'), 'the list')
    }
    for (const [name, step] of SCROLLS) {
      await sleep(1000)
      const before = pageThread(threadSeconds(app.child.pid))
      const run = () => evaluate(page, SCROLL, [step, FRAMES])
      const sampled = sampling ? await profile(page, run, { top: 15 }) : { result: await run() }
      const cpu = pageThread(threadSeconds(app.child.pid)) - before
      console.log(
        `${view}, ${name}: ${((FRAMES / sampled.result) * 1000).toFixed(0)} frames/s, ` +
          `web process ${((cpu / FRAMES) * 1000).toFixed(1)} ms of CPU a frame`,
      )
      if (sampling) console.log(sampled.report)
    }
  }
}

// Sends a file, or 1,000 small ones, through the page's transfer services, sampled.
async function profileTransfer(page) {
  await evaluate(page, `${probe}`)
  await service.admin('PATCH', 'uploads/settings', { upload_method: 'auto', dedup: false })

  let work
  if (what === 'upload') {
    const bytes = benchSizes[0]
    const path = join(app.home.dir, 'upload.bin')
    writeRandomFile(path, bytes)
    console.log(`upload of ${size(bytes)} through the engine`)
    work = () =>
      evaluate(
        page,
        `await window.__vantoryTransfers.uploadFile({
           source: { name: 'profiled.bin', size: args[1], localPath: args[0] },
         })`,
        [path, bytes],
      )
  } else {
    const root = join(app.home.dir, 'small')
    mkdirSync(root)
    for (let i = 0; i < 1000; i++) {
      const name = `f${String(i).padStart(4, '0')}.bin`
      writeFileSync(join(root, name), randomBytes(smallFileSize(i)))
    }
    console.log('1,000 small files through the queue, the transfers view open')
    await evaluate(page, `document.querySelector('[data-testid=nav-transfers]').click()`)
    await until(page, present('[data-testid=transfers-view]'), 'the transfers view')
    work = () =>
      evaluate(
        page,
        `const store = ${PINIA}.get('transfers')
         await store.addPaths([args[0]], { id: null })
         // The rows themselves: the store's figures follow them a moment later.
         const moving = (row) => row.status === 'queued' || row.status === 'transferring'
         while (store.queue.some(moving)) await new Promise((resolve) => setTimeout(resolve, 50))`,
        [root],
      )
  }
  // Let the start's work end first.
  await sleep(3000)
  const before = threadSeconds(app.child.pid)
  const started = performance.now()
  if (sampling) console.log((await profile(page, work, { top: 40 })).report)
  else await work()
  const ms = performance.now() - started
  const after = threadSeconds(app.child.pid)
  console.log(`${(ms / 1000).toFixed(1)} s; CPU seconds by thread:`)
  const rows = Object.entries(after)
    .map(([name, s]) => [name, s - (before[name] ?? 0)])
    .filter(([, s]) => s >= 0.01)
    .sort((a, b) => b[1] - a[1])
  for (const [name, s] of rows) console.log(`${s.toFixed(2).padStart(8)}  ${name}`)
}

const [display, service, probe] = await Promise.all([
  startDisplay(),
  startService(),
  what === 'folder' ? null : transfersProbe({ minify: !process.env.VANTORY_PROFILE_PLAIN }),
])
if (what === 'folder') {
  const children = textFiles(FOLDER_FILES)
  await service.admin('PUT', 'drive', { entries: [{ name: 'Big', type: 'folder', children }] })
}
const app = launchApp({
  display: display.display,
  busAddress: display.busAddress,
  env: {
    ...productEnv(),
    VANTORY_SERVICE_URL: service.url,
    WEBKIT_INSPECTOR_HTTP_SERVER: address,
  },
})
try {
  // Signed in as the tests sign in: set up, the tour finished, the demo account.
  let page = await openPage()
  await until(page, present('[data-testid=login-form]'), 'the sign-in form')
  await evaluate(
    page,
    `localStorage.setItem('vantory_app_settings', JSON.stringify(args[0]))
     setTimeout(() => location.reload(), 200)`,
    [{ isInitialSetupCompleted: true, hasCompletedDesktopTour: true, theme: 'dark' }],
  )
  await sleep(1000)
  page.close()
  page = await openPage()
  await until(page, present('[data-testid=login-form]'), 'the sign-in form again')
  await evaluate(
    page,
    `const fill = (selector, value) => {
       const field = document.querySelector(selector)
       field.value = value
       field.dispatchEvent(new Event('input', { bubbles: true }))
     }
     fill('#email', args[0])
     fill('#password', args[1])
     document.querySelector('[data-testid=login-submit]').click()`,
    [DEMO.email, DEMO.password],
  )
  await until(page, present('[data-drive-workspace]'), 'the drive')
  if (what === 'folder') await scrollFolder(page)
  else await profileTransfer(page)
  page.close()
} finally {
  app.child.kill('SIGTERM')
  await app.exited
  await service.stop()
  await display.stop()
}
