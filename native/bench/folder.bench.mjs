// A large folder: the app signed in, a folder of VANTORY_BENCH_FOLDER_FILES files (10,000)
// opened in the grid and in the list and scrolled to its end, nine tenths of the viewport a frame
// (a fling that draws new rows in every frame), then back up at a mouse wheel's pace. Prints the
// web process's peak PSS over its idle figure and the frames per second of both scrolls, with
// their longest frames; figures, not pass/fail (goal: under 150 MiB over idle, smooth scrolling).
// With VANTORY_BENCH_FOLDER_IMAGES=1 the files are 256 x 256 PNG images, each card showing its
// thumbnail: what images add.
import { crc32, deflateSync } from 'node:zlib'
import { startDisplay } from '../tests/desktop/harness.mjs'
import { AppSession, startService } from '../tests/desktop/webdriver.mjs'
import { openSignedIn } from '../tests/desktop/page.mjs'
import {
  OPEN_FIRST_FOLDER,
  SHOW_LIST,
  appProcesses,
  productEnv,
  pssOf,
  settledPss,
  textFiles,
} from './support.mjs'

const FILES = Number(process.env.VANTORY_BENCH_FOLDER_FILES ?? 10000)
const PAGE_SIZE = Number(process.env.VANTORY_BENCH_FOLDER_PAGE_SIZE ?? 1000)
const IMAGES = Boolean(process.env.VANTORY_BENCH_FOLDER_IMAGES)
const GOAL_MIB = 150
const LONG_MS = 1800000

/** A 256 x 256 PNG of one colour, a different one for each `i`. */
function png(i) {
  const side = 256
  const row = Buffer.alloc(1 + side * 3)
  for (let x = 0; x < side; x++) row.set([i & 255, (i >> 8) & 255, (x * 7 + i) & 255], 1 + x * 3)
  const chunk = (type, body) => {
    const head = Buffer.alloc(8)
    head.writeUInt32BE(body.length)
    head.write(type, 4, 'ascii')
    const crc = Buffer.alloc(4)
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])))
    return Buffer.concat([head, body, crc])
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(side, 0)
  header.writeUInt32BE(side, 4)
  header.set([8, 2, 0, 0, 0], 8)
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(Array.from({ length: side }, () => row)))),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

const webProcesses = (app) =>
  appProcesses(app).filter((pid) => pssOf([pid]).byName.WebKitWebProces !== undefined)
const webPss = (app) => pssOf(webProcesses(app)).total
/** The web process's settled PSS (`settledPss`) in MiB. */
const settled = async (app) => (await settledPss(() => pssOf(webProcesses(app)))).total

// In the page: scrolls the workspace by one step per frame until its end is shown and every
// entry is listed, or for at most `sliceMs` (a WebDriver answer must come within minutes); answers
// the frames, their time, the longest frame and whether the end was reached.
const SCROLL_TOWARDS_END = `
  const [total, sliceMs] = args
  const scroller = document.querySelector('[data-drive-workspace]')
  const step = Math.round(scroller.clientHeight * 0.9)
  const counts = () => document.querySelector('[data-testid=crumb-counts]')?.textContent ?? ''
  const listed = () => Number((counts().split('·')[1] ?? '').replace(/[^0-9]/g, ''))
  const frames = []
  const started = performance.now()
  let last = started
  let done = false
  await new Promise((stop) => {
    const tick = (now) => {
      frames.push(now - last)
      last = now
      const atEnd = scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2
      if (atEnd && listed() >= total && !document.querySelector('[data-testid=page-loading]')) {
        done = true
        return stop()
      }
      if (now - started > sliceMs) return stop()
      scroller.scrollTop += step
      requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
  })
  return { frames: frames.length - 1, ms: last - started, longest: Math.max(0, ...frames.slice(1)), listed: listed(), done }
`

// In the page, with every entry listed: scrolls the workspace back up by a wheel's step (120 px)
// a frame for `frames` frames; answers the frames' time and the longest frame.
const WHEEL_UP = `
  const [count] = args
  const scroller = document.querySelector('[data-drive-workspace]')
  const frames = []
  await new Promise((stop) => {
    let last
    const tick = (now) => {
      if (last !== undefined) frames.push(now - last)
      last = now
      if (frames.length === count) return stop()
      scroller.scrollTop -= 120
      requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
  })
  return { frames: frames.length, ms: frames.reduce((a, b) => a + b, 0), longest: Math.max(...frames) }
`
const WHEEL_FRAMES = 300

// The end stays in view while the pages come: the page asks for each next one by itself. Two
// slices in a row that list nothing new mean the listing stopped short of the folder's end.
async function scrollToEnd(app) {
  const all = { frames: 0, ms: 0, longest: 0, listed: 0 }
  for (let stalled = 0; ;) {
    const r = await app.evaluate('main', SCROLL_TOWARDS_END, [FILES, 30000], { timeoutMs: LONG_MS })
    all.frames += r.frames
    all.ms += r.ms
    all.longest = Math.max(all.longest, r.longest)
    if (r.done) return { ...all, listed: r.listed }
    stalled = r.listed > all.listed ? 0 : stalled + 1
    if (stalled === 2) throw new Error(`the listing stopped at ${r.listed} of ${FILES} entries`)
    all.listed = Math.max(all.listed, r.listed)
  }
}

async function openBigFolder(app, mode) {
  await openSignedIn(app)
  await app.waitForPage('main', "document.querySelector('[data-testid=folder-card]')", {
    timeoutMs: 60000,
  })
  const idle = await settled(app)
  let peak = idle
  const timer = setInterval(() => (peak = Math.max(peak, webPss(app))), 100)
  try {
    if (mode === 'list') {
      await app.execute(SHOW_LIST, [], 'main')
      await app.waitForPage('main', "document.querySelector('[data-view-mode=list]')")
    }
    const started = performance.now()
    await app.execute(OPEN_FIRST_FOLDER, [], 'main')
    await app.waitForPage('main', "document.querySelector('[data-drive-item=file]')", {
      timeoutMs: LONG_MS,
    })
    const openMs = performance.now() - started
    const scroll = await scrollToEnd(app)
    const wheel = await app.evaluate('main', WHEEL_UP, [WHEEL_FRAMES], { timeoutMs: LONG_MS })
    const after = await settled(app)
    peak = Math.max(peak, webPss(app))
    return { idle, peak, after, openMs, scroll, wheel }
  } finally {
    clearInterval(timer)
  }
}

const [display, service] = await Promise.all([startDisplay(), startService()])
try {
  const children = IMAGES
    ? Array.from({ length: FILES }, (_, i) => ({
        name: `image ${String(i).padStart(5, '0')}.png`,
        content_base64: png(i).toString('base64'),
      }))
    : textFiles(FILES)
  await service.admin('PUT', 'drive', {
    entries: [{ name: 'Big', type: 'folder', children }],
    page_size: PAGE_SIZE,
  })
  console.log(
    `large folder: ${FILES} ${IMAGES ? 'PNG images' : 'files'} in pages of ${PAGE_SIZE}, opened and scrolled to the end (web process PSS; goal under ${GOAL_MIB} MiB over idle)`,
  )
  for (const mode of ['grid', 'list']) {
    const app = new AppSession(display, { service, env: productEnv() })
    try {
      const r = await openBigFolder(app, mode)
      const fps = ({ frames, ms }) => ((frames / ms) * 1000).toFixed(0)
      console.log(
        `  ${mode}: idle ${r.idle.toFixed(0)} MiB, peak ${r.peak.toFixed(0)} MiB (+${(r.peak - r.idle).toFixed(0)} over idle), settled after ${r.after.toFixed(0)} MiB; opened in ${(r.openMs / 1000).toFixed(1)} s; scrolled ${r.scroll.listed} entries in ${(r.scroll.ms / 1000).toFixed(1)} s at ${fps(r.scroll)} frames/s, longest frame ${r.scroll.longest.toFixed(0)} ms; back up at a wheel's pace ${fps(r.wheel)} frames/s, longest frame ${r.wheel.longest.toFixed(0)} ms`,
      )
    } catch (error) {
      console.log(`  ${mode}: failed: ${error.message}`)
    } finally {
      await app.close()
    }
  }
} finally {
  await service.stop()
  await display.stop()
}
