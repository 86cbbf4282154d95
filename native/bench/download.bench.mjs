// Download of a 1 GiB file: the app's download service (the native transfer service streams the
// answer into a file, flushes it and renames it) against curl fetching the same presigned address
// into a file, and against curl followed by an fsync of that file, the fair peer of a durable
// download. Prints the rates, both ratios and the CPU time each used per GiB (the app's: all its
// processes); figures, not pass/fail.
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
  settle,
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
  const idle = await settle(bench.app)
  const cpuBefore = appCpuSeconds(bench.app)
  const app = await bench.download(entry.id, byApp)
  const appCpu = cpuPerGiB(cpuBefore, appCpuSeconds(bench.app), SIZE)
  if (statSync(byApp).size !== SIZE) throw new Error(`the app wrote ${statSync(byApp).size} bytes`)
  rmSync(byApp)

  const byCurl = join(bench.dir, 'by curl.bin')
  const fetchedBy = (options) => {
    const r = curl(['-sS', '--fail', '-o', byCurl, url], options)
    if (statSync(byCurl).size !== SIZE) throw new Error(`curl wrote ${statSync(byCurl).size} bytes`)
    rmSync(byCurl)
    return r
  }
  const url = await bench.downloadUrl(entry.id)
  const fetched = fetchedBy()
  const durable = fetchedBy({ fsync: byCurl })

  const perGiB = (cpu) => `${((cpu * GiB) / SIZE).toFixed(2)} s`
  const ratio = (peer) => `${(app.ms / peer.ms).toFixed(2)}x`
  console.log(
    `download ${size(SIZE)}: app ${seconds(app.ms)} (${rate(SIZE, app.ms)}), ` +
      `curl ${seconds(fetched.ms)} (${rate(SIZE, fetched.ms)}), ratio ${ratio(fetched)}; ` +
      `curl + fsync ${seconds(durable.ms)} (${rate(SIZE, durable.ms)}), ratio ${ratio(durable)}; ` +
      `CPU per GiB: app ${split(appCpu, 's')}, curl ${perGiB(fetched.cpu)}, ` +
      `curl + fsync ${perGiB(durable.cpu)}; the idle app before ${idle.toFixed(2)} s CPU per s`,
  )
} finally {
  await bench.stop()
}
