// Upload throughput of a 1 GiB file: the front end's upload engine in the real app (parts read
// through read_file_chunk, sent to the stand-in's object storage) against curl putting the same
// file to the same storage in one request. Prints both rates and their ratio; figures, not
// pass/fail.
import { execFileSync } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { closeSync, openSync, writeSync } from 'node:fs'
import { join } from 'node:path'
import { startDisplay } from '../tests/desktop/harness.mjs'
import { AppSession, signInAsDemo, startService } from '../tests/desktop/webdriver.mjs'
import { bundleForPage } from '../tests/desktop/frontEnd.mjs'

const MiB = 1024 * 1024
const SIZE = 1024 * MiB

const [display, service, transfers] = await Promise.all([
  startDisplay(),
  startService(),
  bundleForPage(join(import.meta.dirname, '../tests/desktop/transfers.probe.ts'), 'VantoryTransfers'),
])
const app = new AppSession(display, { service })
try {
  await app.open()
  await signInAsDemo(app)
  await app.execute(transfers, [], 'main')
  const path = join(app.home.dir, 'gigabyte.bin')
  const fd = openSync(path, 'w')
  for (let written = 0; written < SIZE; written += 64 * MiB) writeSync(fd, randomBytes(64 * MiB))
  closeSync(fd)

  await service.admin('PATCH', 'uploads/settings', { upload_method: 'auto', dedup: false })
  const engine = await app.evaluate(
    'main',
    `const [path, size] = args
     const started = performance.now()
     const result = await window.__vantoryTransfers.uploadFile({ source: { name: 'engine.bin', size, localPath: path } })
     return { ms: performance.now() - started, id: result.entry && result.entry.id }`,
    [path, SIZE],
    { timeoutMs: 900000 },
  )
  if (!engine.id) throw new Error('the engine upload stored no entry')

  // A presigned address for one PUT of the whole file, asked for by the page's own client.
  await service.admin('PATCH', 'uploads/settings', { upload_method: 's3-direct' })
  const direct = await app.evaluate(
    'main',
    `const T = window.__vantoryTransfers
     const { data } = await T.apiClient.post(T.apiEndpoints.DRIVE.UPLOAD_INIT,
       { filename: 'curl.bin', size: args[0], mime: 'application/octet-stream', parent_id: null, behavior: 'keep_both', is_vault: false })
     return data`,
    [SIZE],
  )
  const headers = Object.entries(direct.headers ?? {})
    .filter(([name]) => name.toLowerCase() !== 'content-type')
    .flatMap(([name, value]) => ['-H', `${name}: ${value}`])
  const started = performance.now()
  execFileSync('curl', ['-sS', '--fail', '-o', '/dev/null', '-X', 'PUT', '-T', path, ...headers, direct.url])
  const curlMs = performance.now() - started

  const rate = (ms) => `${((SIZE / MiB) / (ms / 1000)).toFixed(0)} MiB/s`
  console.log(
    `upload 1 GiB: engine ${(engine.ms / 1000).toFixed(1)} s (${rate(engine.ms)}), ` +
      `curl ${(curlMs / 1000).toFixed(1)} s (${rate(curlMs)}), ratio ${(engine.ms / curlMs).toFixed(1)}x`,
  )
} finally {
  await app.close()
  await service.stop()
  await display.stop()
}
