import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { appCpuSeconds, settle, split, startTransferBench } from './support.mjs'
const N = 3000
const bench = await startTransferBench({ drive: true })
try {
  const file = join(bench.dir, 'x.bin'); writeFileSync(file, 'hello')
  await settle(bench.app)
  for (const [label, body] of [
    ['stat', `await ipc.invoke('plugin:fs|stat', { path })`],
    ['stat', `await ipc.invoke('plugin:fs|stat', { path })`],
    ['raw-string', `try { await window.webkit.messageHandlers.vantory.postMessage('x') } catch {}`],
    ['raw-object', `try { await window.webkit.messageHandlers.vantory.postMessage({ key: 'k', cmd: 'plugin:fs|stat', args: { path }, binary: false }) } catch {}`],
    ['noop-unknown', `try { await ipc.invoke('plugin:fs|nothing', { path }) } catch {}`],
  ]) {
    const before = appCpuSeconds(bench.app)
    const r = await bench.inPage(`const [path, n] = args; const ipc = window.__VANTORY_IPC__; const t = performance.now();
      for (let i = 0; i < n; i++) { ${body} } return performance.now() - t`, [file, N])
    const after = appCpuSeconds(bench.app)
    const byName = {}; for (const [k, v] of Object.entries(after)) byName[k] = ((v - (before[k] ?? 0)) * 1000) / N
    const total = Object.values(byName).reduce((a, b) => a + b, 0)
    console.log(label, (r / N).toFixed(3), 'ms wall/call; CPU ms/call', split({ total, byName }, 'ms', 3))
  }
} finally { await bench.stop() }
