// Upload of 1,000 small files (4 KiB to 64 KiB): a local folder put into the app's transfer queue
// (each file checksummed, its upload opened, its bytes sent by the native mover, finalized)
// against one curl process per step sending the same requests over reused connections: the 1,000
// inits, then the 1,000 PUTs, then the 1,000 finalizes. Prints both times, their ratio, the files
// per second and the CPU time each used; figures, not pass/fail.
import { createHash, randomBytes } from 'node:crypto'
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'
import {
  appCpuSeconds,
  curl,
  KiB,
  seconds,
  settle,
  smallFileSize,
  split,
  startTransferBench,
} from './support.mjs'

const COUNT = Number(process.env.VANTORY_BENCH_FILES ?? 1000)
const API = '/api/client/v1/drive'

const devService = join(import.meta.dirname, '../../dev-service')
const { tsImport } = await import(
  pathToFileURL(join(devService, 'node_modules/tsx/dist/esm/api/index.mjs')).href
)
const { signedHeaders, signIn } = await tsImport(
  join(devService, 'src/testSupport.ts'),
  import.meta.url,
)

const bench = await startTransferBench({ drive: true })
try {
  await bench.settings({ upload_method: 'auto', dedup: false })
  const root = join(bench.dir, 'small')
  const work = join(bench.dir, 'curl-steps')
  mkdirSync(root, { recursive: true })
  mkdirSync(work, { recursive: true })
  const files = Array.from({ length: COUNT }, (_, i) => {
    const name = `f${String(i).padStart(4, '0')}.bin`
    const bytes = randomBytes(smallFileSize(i))
    writeFileSync(join(root, name), bytes)
    return { name, path: join(root, name), size: bytes.length, sha256: sha256(bytes) }
  })
  const bytes = files.reduce((sum, f) => sum + f.size, 0)

  // The app: the folder into the queue, as a dropped folder goes, with the transfers view open,
  // until no row is left to run.
  await bench.app.click('main', '[data-testid=nav-transfers]')
  const idle = await settle(bench.app)
  const cpuBefore = appCpuSeconds(bench.app)
  const app = await bench.inPage(
    `const [root] = args
     const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s
       .get('transfers')
     const started = performance.now()
     await store.addPaths([root], { id: null })
     // The rows themselves: the store's figures follow them a moment later.
     const moving = (row) => row.status === 'queued' || row.status === 'transferring'
     while (store.queue.some(moving)) await new Promise((resolve) => setTimeout(resolve, 50))
     const failed = store.queue.filter((row) => row.status === 'failed')
     return { ms: performance.now() - started, failed: failed.map((row) => row.name + ': ' + row.error) }`,
    [root],
  )
  const appCpu = cpuOf(cpuBefore, appCpuSeconds(bench.app))
  if (app.failed.length > 0) throw new Error(`the app failed ${app.failed.slice(0, 3).join('; ')}`)
  const stored = (await bench.service.admin('GET', 'drive')).entries
  const folder = stored.find((e) => e.name === 'small' && e.type === 'folder')
  const inFolder = stored.filter((e) => e.parent_id === folder?.id).length
  if (inFolder !== COUNT) throw new Error(`the app stored ${inFolder} of ${COUNT} files`)

  // curl: the same three requests per file, each step one process over one reused connection.
  const token = await signIn(bench.service.url)
  const signed = (path, body) => {
    const headers = {
      'Content-Type': 'application/json',
      Accept: 'application/json',
      Authorization: `Bearer ${token}`,
      ...signedHeaders('POST', path, body, { contentType: 'application/json' }),
    }
    return Object.entries(headers).map(([name, value]) => `header = "${name}: ${value}"`)
  }
  const post = (path, body, i, step) => {
    const bodyFile = join(work, `${step}-${i}.json`)
    writeFileSync(bodyFile, body)
    return [
      `url = "${bench.service.url}${path}"`,
      'request = "POST"',
      ...signed(path, body),
      `data-binary = "@${bodyFile}"`,
      `output = "${join(work, `${step}-${i}.answer`)}"`,
    ]
  }
  const run = (step, entries) => {
    const config = join(work, `${step}.curlrc`)
    writeFileSync(config, entries.map((lines) => lines.join('\n')).join('\nnext\n') + '\n')
    return curl(['-sS', '--fail-early', '-K', config])
  }
  const answer = (step, i) => JSON.parse(readFileSync(join(work, `${step}-${i}.answer`), 'utf8'))

  const inits = run(
    'init',
    files.map((f, i) =>
      post(
        `${API}/upload/init`,
        JSON.stringify({
          filename: f.name,
          size: f.size,
          mime: 'application/octet-stream',
          parent_id: null,
          relative_path: 'curl',
          behavior: 'keep_both',
          is_vault: false,
          checksum: f.sha256,
        }),
        i,
        'init',
      ),
    ),
  )
  const sessions = files.map((_, i) => answer('init', i))
  const puts = run(
    'put',
    files.map((f, i) => [
      `url = "${sessions[i].url}"`,
      `upload-file = "${f.path}"`,
      ...Object.entries(sessions[i].headers ?? {})
        .filter(([name]) => name.toLowerCase() !== 'content-type')
        .map(([name, value]) => `header = "${name}: ${value}"`),
      'output = "/dev/null"',
    ]),
  )
  const finalizes = run(
    'finalize',
    sessions.map((s, i) =>
      post(`${API}/upload/finalize`, JSON.stringify({ upload_id: s.upload_id }), i, 'finalize'),
    ),
  )
  const done = files.filter((_, i) => answer('finalize', i).data?.id).length
  if (done !== COUNT) throw new Error(`curl stored ${done} of ${COUNT} files`)
  rmSync(root, { recursive: true, force: true })
  rmSync(work, { recursive: true, force: true })

  const curlMs = inits.ms + puts.ms + finalizes.ms
  const curlCpu = inits.cpu + puts.cpu + finalizes.cpu
  const perSecond = (ms) => `${((COUNT * 1000) / ms).toFixed(0)} files/s`
  console.log(
    `${COUNT} small files (${(bytes / KiB / KiB).toFixed(0)} MiB): app ${seconds(app.ms)} ` +
      `(${perSecond(app.ms)}), curl ${seconds(curlMs)} (${perSecond(curlMs)}; init ` +
      `${seconds(inits.ms)}, PUT ${seconds(puts.ms)}, finalize ${seconds(finalizes.ms)}), ` +
      `ratio ${(app.ms / curlMs).toFixed(2)}x; CPU: app ${split(appCpu, 's')}, ` +
      `curl ${curlCpu.toFixed(2)} s; the idle app before ${idle.toFixed(2)} s CPU per s`,
  )
} finally {
  await bench.stop()
}

function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex')
}

function cpuOf(before, after) {
  const byName = {}
  for (const [name, value] of Object.entries(after)) byName[name] = value - (before[name] ?? 0)
  return { total: Object.values(byName).reduce((a, b) => a + b, 0), byName }
}
