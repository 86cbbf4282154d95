// Memory of the app while it moves files: PSS summed over all its processes (the shell and
// WebKit's), idle and at its peak while the engine uploads and the download service downloads a
// 1 GiB and a 4 GiB file. Prints a table, sizes side by side; figures, not pass/fail.
import { rmSync } from 'node:fs'
import { join } from 'node:path'
import {
  appProcesses,
  appPssMiB,
  benchSizes,
  samplePss,
  size,
  startTransferBench,
  writeRandomFile,
} from './support.mjs'

const bench = await startTransferBench()
try {
  await bench.settings({ upload_method: 'auto', dedup: false })
  const idleSamples = []
  for (let i = 0; i < 5; i++) {
    idleSamples.push(appPssMiB(bench.app))
    await new Promise((r) => setTimeout(r, 200))
  }
  const idle = idleSamples.sort((a, b) => a - b)[2]

  const rows = []
  for (const bytes of benchSizes) {
    const path = join(bench.dir, 'memory.bin')
    writeRandomFile(path, bytes)
    let sampler = samplePss(bench.app)
    const { entry } = await bench.upload(path, `memory ${size(bytes)}.bin`, bytes)
    const upload = sampler.stop()
    rmSync(path)

    const target = join(bench.dir, 'memory copy.bin')
    sampler = samplePss(bench.app)
    await bench.download(entry.id, target)
    const download = sampler.stop()
    rmSync(target)
    rows.push([size(bytes), upload, download])
  }

  const mib = (value) => `${value.toFixed(0)} MiB (+${(value - idle).toFixed(0)})`
  const processes = appProcesses(bench.app).length
  console.log(
    `memory (PSS of the app's ${processes} processes together): idle ${idle.toFixed(0)} MiB`,
  )
  for (const [label, upload, download] of rows) {
    console.log(`  ${label.padEnd(8)} upload peak ${mib(upload)}, download peak ${mib(download)}`)
  }
} finally {
  await bench.stop()
}
