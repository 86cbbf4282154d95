// What the transfer benchmarks share: the real app signed in to the stand-in with the front end's
// transfer services in its page, the app's processes and what /proc says of them (CPU time, PSS),
// and curl runs measured the same way.
import { execFileSync, spawnSync } from 'node:child_process'
import { readdirSync, readFileSync } from 'node:fs'
import { startDisplay } from '../tests/desktop/harness.mjs'
import { AppSession, signInAsDemo, startService } from '../tests/desktop/webdriver.mjs'
import { transfersProbe } from '../tests/desktop/frontEnd.mjs'
import { openSignedIn } from '../tests/desktop/page.mjs'

export { writeRandomFile } from '../tests/desktop/harness.mjs'

export const KiB = 1024
export const MiB = 1024 * KiB
export const GiB = 1024 * MiB

/** The size of small file `i` of a run: spread evenly over 4 KiB … 64 KiB, the same every run. */
export const smallFileSize = (i) => 4 * KiB + ((i * 7919) % (60 * KiB + 1))

/** File sizes to measure: `VANTORY_BENCH_MIB` ("64,256" for a quick run), else 1 GiB and 4 GiB. */
export const benchSizes = (process.env.VANTORY_BENCH_MIB ?? '1024,4096')
  .split(',')
  .map((mib) => Number(mib) * MiB)

/** A folder's entries for the stand-in's drive: `count` small text files, named in order. */
export const textFiles = (count) =>
  Array.from({ length: count }, (_, i) => ({
    name: `file ${String(i).padStart(5, '0')}.txt`,
    content: `file ${i}\n`,
  }))
/** In the page: opens the first folder shown, as a double click on it does. */
export const OPEN_FIRST_FOLDER = `document.querySelector('[data-drive-item=folder]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`
/** In the page: shows the drive browser's list, as Ctrl+2 does. */
export const SHOW_LIST = `window.dispatchEvent(new KeyboardEvent('keydown', { key: '2', code: 'Digit2', ctrlKey: true }))`

/** Rounds of a bench that measures the app and its peer in turns (VANTORY_BENCH_ROUNDS). */
export const benchRounds = (fallback) =>
  Math.max(1, Number(process.env.VANTORY_BENCH_ROUNDS ?? fallback))
/** The middle item by `key` (the upper one of an even count). */
export const median = (items, key = (item) => item) =>
  [...items].sort((a, b) => key(a) - key(b))[items.length >> 1]

export const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`
export const rate = (bytes, ms) => `${(bytes / MiB / (ms / 1000)).toFixed(0)} MiB/s`
export const size = (bytes) => (bytes >= GiB ? `${bytes / GiB} GiB` : `${bytes / MiB} MiB`)

const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }))

// pid -> [parent pid, CPU ticks of the process and of its children it waited for].
function processTable() {
  const table = new Map()
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
      // Fields after the command name, which may hold spaces and parentheses: state is the first.
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
      table.set(Number(pid), [Number(f[1]), Number(f[11]) + +f[12] + +f[13] + +f[14]])
    } catch {
      // gone meanwhile
    }
  }
  return table
}

/**
 * When a process started, in milliseconds of the epoch (as `performance.timeOrigin` counts), to
 * the kernel's tick (10 ms): its start in ticks after boot, and boot from the uptime now.
 */
export function processStartedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19])
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0])
  return Date.now() - uptime * 1000 + (ticks / ticksPerSecond) * 1000
}

/** A process and every process below it. */
export function processTree(rootPid) {
  const table = processTable()
  const tree = [rootPid]
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, [parent]] of table) if (parent === tree[i]) tree.push(pid)
  }
  return tree
}

/**
 * PSS in MiB of the given processes, total and added up by process name; `private` is their
 * memory that no other process shares (USS); `anon` their anonymous and shared-memory PSS (heaps,
 * graphics buffers), without the library pages whose share moves with what else maps them.
 */
export function pssOf(pids) {
  const byName = {}
  let own = 0
  let anon = 0
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
      const name = nameOf(pid)
      const kib = (field) =>
        Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0)
      byName[name] = (byName[name] ?? 0) + kib('Pss') / 1024
      own += (kib('Private_Clean') + kib('Private_Dirty')) / 1024
      anon += (kib('Pss_Anon') + kib('Pss_Shmem')) / 1024
    } catch {
      // gone meanwhile
    }
  }
  return { total: sum(byName), byName, private: own, anon }
}

/** The app's processes: the `vantory` of this session's HOME and all below it (WebKit's too). */
export function appProcesses(app) {
  const table = processTable()
  const home = `HOME=${app.home.env.HOME}\0`
  const root = [...table.keys()].find((pid) => {
    try {
      return (
        readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'vantory' &&
        readFileSync(`/proc/${pid}/environ`, 'utf8').includes(home)
      )
    } catch {
      return false
    }
  })
  if (root === undefined) throw new Error('the app is not running')
  const tree = [root]
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, [parent]] of table) if (parent === tree[i]) tree.push(pid)
  }
  return tree
}

const nameOf = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
  } catch {
    return 'gone'
  }
}

const sum = (byName) => Object.values(byName).reduce((a, b) => a + b, 0)

/** A figure with its split by process name: "6.00 s (WebKitWebProces 4.20, vantory 0.50, …)". */
export function split({ total, byName }, unit, digits = 2) {
  const parts = Object.entries(byName)
    .sort(([, a], [, b]) => b - a)
    .map(([name, value]) => `${name} ${value.toFixed(digits)}`)
  return `${total.toFixed(digits)} ${unit} (${parts.join(', ')})`
}

/**
 * User and system CPU seconds so far of the app's processes, added up by process name (the
 * children a process reaped included).
 */
export function appCpuSeconds(app) {
  const table = processTable()
  const byName = {}
  for (const pid of appProcesses(app)) {
    const name = nameOf(pid)
    byName[name] = (byName[name] ?? 0) + (table.get(pid)?.[1] ?? 0) / ticksPerSecond
  }
  return byName
}

/** The app's CPU seconds per GiB of `bytes` moved between two `appCpuSeconds`, total and split. */
export function cpuPerGiB(before, after, bytes) {
  const byName = {}
  for (const [name, value] of Object.entries(after)) {
    byName[name] = ((value - (before[name] ?? 0)) * GiB) / bytes
  }
  return { total: sum(byName), byName }
}

/** PSS of the app's processes in MiB, total and added up by process name. */
export const appPss = (app) => pssOf(appProcesses(app))

/** Samples the app's PSS every 100 ms until `stop()`, which answers the peak (as `appPss`). */
export function samplePss(app) {
  let peak = appPss(app)
  const sample = () => {
    const now = appPss(app)
    if (now.total > peak.total) peak = now
  }
  const timer = setInterval(sample, 100)
  return {
    stop() {
      clearInterval(timer)
      sample()
      return peak
    },
  }
}

/** Samples `read` until six samples in a row lie within 1 % of each other; their median. */
export async function settledPss(read, { timeoutMs = 120000 } = {}) {
  const started = performance.now()
  const window = []
  for (;;) {
    window.push(read())
    if (window.length > 6) window.shift()
    const totals = window.map((s) => s.total)
    const spread = Math.max(...totals) - Math.min(...totals)
    if (window.length === 6 && spread <= Math.max(...totals) * 0.01) break
    if (performance.now() - started > timeoutMs) break
    await new Promise((r) => setTimeout(r, 500))
  }
  return [...window].sort((a, b) => a.total - b.total)[3]
}

// Runs a bash script with `args` as "$@"; answers the wall time and the CPU seconds used by the
// script's children (bash's `times`).
function timedScript(script, args, env = process.env) {
  const started = performance.now()
  const r = spawnSync('bash', ['-c', `${script}; times`, args[0], ...args.slice(1)], {
    encoding: 'utf8',
    env,
  })
  const ms = performance.now() - started
  if (r.status !== 0) throw new Error(`${args[0]} failed (${r.status}): ${r.stderr}`)
  const [user, system] = r.stdout.trim().split('\n').at(-1).split(/\s+/).map(minutesSeconds)
  return { ms, cpu: user + system }
}

/**
 * Runs curl with `args`, and with `fsync` then flushes that file to disk (`sync FILE`, an
 * fsync); answers the wall time and the CPU seconds used.
 */
export function curl(args, { fsync } = {}) {
  const script = fsync ? 'curl "$@" || exit; sync -- "$FSYNC" || exit' : 'curl "$@" || exit'
  return timedScript(
    script,
    ['curl', ...args],
    fsync ? { ...process.env, FSYNC: fsync } : process.env,
  )
}

/** The CPU seconds OpenSSL's SHA-256 takes over a file, the floor of any checksum of it. */
export const sha256Cpu = (path) =>
  timedScript('openssl dgst -sha256 -- "$1" > /dev/null || exit', ['openssl', path]).cpu

/**
 * Waits until the app is idle: its processes used under 0.1 s of CPU in the last second (at
 * most 60 s). Answers the CPU seconds per second it uses then, the floor under any figure.
 */
export async function settle(app) {
  const total = () => Object.values(appCpuSeconds(app)).reduce((a, b) => a + b, 0)
  let last = total()
  let rate = Infinity
  for (let i = 0; i < 60 && rate >= 0.1; i++) {
    await new Promise((resolve) => setTimeout(resolve, 1000))
    const now = total()
    rate = now - last
    last = now
  }
  return rate
}

const minutesSeconds = (text) => {
  const [, m, s] = /^(\d+)m([\d.]+)s$/.exec(text)
  return Number(m) * 60 + Number(s)
}

/**
 * The app's environment as the product runs, not as the tests' harness starts it: the tray
 * popup's page waits for the popup, and the shell chooses how the views draw
 * (VANTORY_COMPOSITING=1 in the bench's environment measures composited views).
 */
export const productEnv = () => ({
  VANTORY_TRAY_PAGE_AT_START: '',
  VANTORY_COMPOSITING: process.env.VANTORY_COMPOSITING ?? '',
})

/**
 * The stand-in, the app signed in to it with the transfer services in its page, and what the
 * benchmarks do through them. With `drive`, the app is past its first-run setup and shows the
 * drive. `stop()` ends it all.
 */
export async function startTransferBench({ drive = false } = {}) {
  const [display, service, transfers] = await Promise.all([
    startDisplay(),
    startService(),
    transfersProbe(),
  ])
  const app = new AppSession(display, { service, env: productEnv() })
  const stop = async () => {
    await app.close()
    await service.stop()
    await display.stop()
  }
  try {
    if (drive) await openSignedIn(app)
    else {
      await app.open()
      await signInAsDemo(app)
    }
    await app.execute(transfers, [], 'main')
  } catch (error) {
    await stop()
    throw error
  }
  // Runs an async function body in the page with `T`, the transfer services, at hand.
  const inPage = (body, args = []) =>
    app.evaluate('main', `const T = window.__vantoryTransfers\n${body}`, args, {
      timeoutMs: 1800000,
    })
  const bench = {
    app,
    service,
    dir: app.home.dir,
    stop,
    inPage,
    settings: (changes) => service.admin('PATCH', 'uploads/settings', changes),
    /** The engine's upload of a local file; answers its time in the page and the entry. */
    async upload(path, name, size) {
      const r = await inPage(
        `const [path, name, size] = args
         const started = performance.now()
         const result = await T.uploadFile({ source: { name, size, localPath: path } })
         return { ms: performance.now() - started, entry: result.entry }`,
        [path, name, size],
      )
      if (!r.entry) throw new Error(`the engine upload of ${name} stored no entry`)
      return r
    },
    /** The app's download of an entry to a local path; answers its time in the page. */
    async download(entryId, targetPath) {
      const r = await inPage(
        `const [entryId, targetPath] = args
         const started = performance.now()
         const result = await T.downloadToPath({ entryId, targetPath })
         return { ms: performance.now() - started, bytes: result.bytesWritten }`,
        [entryId, targetPath],
      )
      return r
    },
    /** A presigned address and its headers for one direct PUT, asked for by the page's client. */
    async directPut(name, size) {
      await bench.settings({ upload_method: 's3-direct' })
      return inPage(
        `const { data } = await T.apiClient.post(T.apiEndpoints.DRIVE.UPLOAD_INIT,
           { filename: args[0], size: args[1], mime: 'application/octet-stream', parent_id: null, behavior: 'keep_both', is_vault: false })
         return data`,
        [name, size],
      )
    },
    /** Finalizes a direct upload; answers the entry. */
    async finalize(uploadId) {
      return inPage(
        `const { data } = await T.apiClient.post(T.apiEndpoints.DRIVE.UPLOAD_FINALIZE, { upload_id: args[0] })
         return data.data`,
        [uploadId],
      )
    },
    /** The presigned download address of an entry. */
    async downloadUrl(entryId) {
      return inPage(
        `const { data } = await T.apiClient.post(T.apiEndpoints.DRIVE.DOWNLOAD_URLS, { ids: [args[0]] })
         return data.files[0].url`,
        [entryId],
      )
    },
  }
  return bench
}

/** curl's arguments for a direct PUT of `path` to an address from `directPut`. */
export function curlPutArgs(path, direct) {
  const headers = Object.entries(direct.headers ?? {})
    .filter(([name]) => name.toLowerCase() !== 'content-type')
    .flatMap(([name, value]) => ['-H', `${name}: ${value}`])
  return ['-sS', '--fail', '-o', '/dev/null', '-X', 'PUT', '-T', path, ...headers, direct.url]
}
