// Memory of the app while it moves files: PSS summed over all its processes (the shell and
// WebKit's), idle and at its peak while the engine uploads and the download service downloads a
// 1 GiB and a 4 GiB file, each against the PSS just before it. Prints a table, sizes side by
// side, with the peak's split by process; figures, not pass/fail.
import { rmSync } from 'node:fs'
import { join } from 'node:path'
import {
  appProcesses,
  appPss,
  benchSizes,
  samplePss,
  size,
  split,
  startTransferBench,
  writeRandomFile,
} from './support.mjs'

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
