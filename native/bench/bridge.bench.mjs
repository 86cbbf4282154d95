// The bridge in the page of the real app under Xvfb: the throughput of read_file_chunk (the same
// 1 MiB read as a JSON number array and as an ArrayBuffer, and their ratio), and the CPU of one
// small call (a stat, 3,000 times) in the app's processes beside its wall time; figures, not
// pass/fail.
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { randomBytes } from 'node:crypto'
import { startDisplay } from '../tests/desktop/harness.mjs'
import { AppSession } from '../tests/desktop/webdriver.mjs'
import { appCpuSeconds, settle, split } from './support.mjs'

const display = await startDisplay()
const app = new AppSession(display)
try {
  await app.open()
  await app.waitForPage('main', 'window.__VANTORY_IPC__')
  const file = join(app.home.dir, 'chunk.bin')
  writeFileSync(file, randomBytes(1 << 20))
  const r = await app.evaluate(
    'main',
    `const [path] = args
     const ipc = window.__VANTORY_IPC__
     const time = async (binary, rounds) => {
       const t = performance.now()
       let size = 0
       for (let i = 0; i < rounds; i++) {
         const reply = await ipc.invoke('read_file_chunk', { path, offset: 0, size: 1048576 }, { binary })
         size = binary ? reply.byteLength : reply.length
       }
       return { ms: (performance.now() - t) / rounds, size }
     }
     await time(true, 2)
     return { arrayBuffer: await time(true, 20), jsonArray: await time(false, 3) }`,
    [file],
  )
  console.log(
    `read_file_chunk 1 MiB: ArrayBuffer ${r.arrayBuffer.ms.toFixed(1)} ms, JSON array ${r.jsonArray.ms.toFixed(1)} ms, ratio ${(r.jsonArray.ms / r.arrayBuffer.ms).toFixed(0)}x`,
  )
  if (r.arrayBuffer.size !== 1 << 20 || r.jsonArray.size !== 1 << 20)
    throw new Error('short read: ' + JSON.stringify(r))

  const CALLS = 3000
  await settle(app)
  const before = appCpuSeconds(app)
  const wall = await app.evaluate(
    'main',
    `const [path, calls] = args
     const ipc = window.__VANTORY_IPC__
     const t = performance.now()
     for (let i = 0; i < calls; i++) await ipc.invoke('plugin:fs|stat', { path })
     return performance.now() - t`,
    [file, CALLS],
  )
  const after = appCpuSeconds(app)
  const byName = {}
  for (const [name, value] of Object.entries(after)) {
    byName[name] = ((value - (before[name] ?? 0)) * 1000) / CALLS
  }
  const total = Object.values(byName).reduce((a, b) => a + b, 0)
  console.log(
    `a small call (stat): ${(wall / CALLS).toFixed(3)} ms each; CPU ${split({ total, byName }, 'ms', 3)}`,
  )
} finally {
  await app.close()
  await display.stop()
}
