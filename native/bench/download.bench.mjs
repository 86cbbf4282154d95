// Download of a 1 GiB file: the app's download service (the native transfer service streams the
// answer into a file) against curl fetching the same presigned address into a file. Prints both
// rates, their ratio and the CPU time each used per GiB (the app's: all its processes); figures,
// not pass/fail.
import { rmSync, statSync } from 'node:fs'
import { join } from 'node:path'
import {
  appCpuSeconds,
  benchSizes,
  cpuPerGiB,
  curl,
  curlPutArgs,
  GiB,
  rate,
  seconds,
  size,
  split,
  startTransferBench,
  writeRandomFile,
} from './support.mjs'

const SIZE = benchSizes[0]

const bench = await startTransferBench()
try {
  // The file reaches the drive by curl, so that only the download goes through the app.
  const source = join(bench.dir, 'source.bin')
  writeRandomFile(source, SIZE)
  const direct = await bench.directPut('download.bin', SIZE)
  curl(curlPutArgs(source, direct))
  rmSync(source)
  const entry = await bench.finalize(direct.upload_id)

  const byApp = join(bench.dir, 'by app.bin')
  const cpuBefore = appCpuSeconds(bench.app)
  const app = await bench.download(entry.id, byApp)
  const appCpu = cpuPerGiB(cpuBefore, appCpuSeconds(bench.app), SIZE)
  if (statSync(byApp).size !== SIZE) throw new Error(`the app wrote ${statSync(byApp).size} bytes`)
  rmSync(byApp)

  const byCurl = join(bench.dir, 'by curl.bin')
  const fetched = curl(['-sS', '--fail', '-o', byCurl, await bench.downloadUrl(entry.id)])
  if (statSync(byCurl).size !== SIZE) throw new Error(`curl wrote ${statSync(byCurl).size} bytes`)
  rmSync(byCurl)

  const perGiB = (cpu) => `${((cpu * GiB) / SIZE).toFixed(2)} s`
  console.log(
    `download ${size(SIZE)}: app ${seconds(app.ms)} (${rate(SIZE, app.ms)}), ` +
      `curl ${seconds(fetched.ms)} (${rate(SIZE, fetched.ms)}), ratio ${(app.ms / fetched.ms).toFixed(2)}x; ` +
      `CPU per GiB: app ${split(appCpu, 's')}, curl ${perGiB(fetched.cpu)}`,
  )
} finally {
  await bench.stop()
}
