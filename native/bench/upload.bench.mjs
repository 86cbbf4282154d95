// Upload of a 1 GiB file: the front end's upload engine in the real app (the native transfer
// service sends the parts to the stand-in's object storage) against curl putting the same file
// to the same storage in one request. Prints both rates, their ratio and the CPU time each used
// per GiB (the app's: all its processes); figures, not pass/fail.
import { rmSync } from 'node:fs'
import { join } from 'node:path'
import {
  appCpuSeconds,
  benchSizes,
  curl,
  curlPutArgs,
  GiB,
  rate,
  seconds,
  size,
  startTransferBench,
  writeRandomFile,
} from './support.mjs'

const SIZE = benchSizes[0]

const bench = await startTransferBench()
try {
  const path = join(bench.dir, 'upload.bin')
  writeRandomFile(path, SIZE)

  await bench.settings({ upload_method: 'auto', dedup: false })
  const cpuBefore = appCpuSeconds(bench.app)
  const engine = await bench.upload(path, 'engine.bin', SIZE)
  const engineCpu = appCpuSeconds(bench.app) - cpuBefore

  const direct = await bench.directPut('curl.bin', SIZE)
  const byCurl = curl(curlPutArgs(path, direct))
  rmSync(path)

  const perGiB = (cpu) => `${((cpu * GiB) / SIZE).toFixed(2)} s`
  console.log(
    `upload ${size(SIZE)}: engine ${seconds(engine.ms)} (${rate(SIZE, engine.ms)}), ` +
      `curl ${seconds(byCurl.ms)} (${rate(SIZE, byCurl.ms)}), ratio ${(engine.ms / byCurl.ms).toFixed(2)}x; ` +
      `CPU per GiB: app ${perGiB(engineCpu)}, curl ${perGiB(byCurl.cpu)}`,
  )
} finally {
  await bench.stop()
}
