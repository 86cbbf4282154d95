// Upload of a 1 GiB file: the front end's upload engine in the real app (the native transfer
// service sends the parts to the stand-in's object storage) against curl putting the same file
// to the same storage in one request. Prints both rates, their ratio and the CPU time each used
// per GiB (the app's: all its processes, split by process), the app's CPU against twice curl's
// plus OpenSSL's SHA-256 of the file (the checksum the init request needs), and the engine's
// phases; figures, not pass/fail. The app is left to settle first: what it spends idle is
// printed beside.
import { rmSync } from 'node:fs'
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
  sha256Cpu,
  split,
  startTransferBench,
  writeRandomFile,
} from './support.mjs'

const SIZE = benchSizes[0]

const bench = await startTransferBench()
try {
  const path = join(bench.dir, 'upload.bin')
  writeRandomFile(path, SIZE)

  await bench.settings({ upload_method: 'auto', dedup: false })
  const idle = await settle(bench.app)
  const cpuBefore = appCpuSeconds(bench.app)
  const startedAt = Date.now()
  const engine = await bench.upload(path, 'engine.bin', SIZE)
  const endedAt = Date.now()
  const engineCpu = cpuPerGiB(cpuBefore, appCpuSeconds(bench.app), SIZE)
  // The engine's phases, from the moments its requests reached the service.
  const { requests } = await bench.service.requests()
  const arrival = (suffix) => Date.parse(requests.findLast((r) => r.path.endsWith(suffix)).at)
  const init = arrival('/upload/init')
  const finalize = arrival('/upload/multipart/finalize')

  const direct = await bench.directPut('curl.bin', SIZE)
  const byCurl = curl(curlPutArgs(path, direct))
  const checksum = sha256Cpu(path)
  rmSync(path)

  const perGiB = (cpu) => `${((cpu * GiB) / SIZE).toFixed(2)} s`
  // The app's peer for CPU: twice curl's, plus the checksum the init request needs.
  const peerCpu = 2 * byCurl.cpu + checksum
  console.log(
    `upload ${size(SIZE)}: engine ${seconds(engine.ms)} (${rate(SIZE, engine.ms)}), ` +
      `curl ${seconds(byCurl.ms)} (${rate(SIZE, byCurl.ms)}), ratio ${(engine.ms / byCurl.ms).toFixed(2)}x; ` +
      `CPU per GiB: app ${split(engineCpu, 's')}, curl ${perGiB(byCurl.cpu)}`,
  )
  console.log(
    `  CPU against twice curl's plus OpenSSL's SHA-256 of the file (${perGiB(checksum)}): ` +
      `${perGiB(peerCpu)}, ratio ${((engineCpu.total * SIZE) / GiB / peerCpu).toFixed(2)}x`,
  )
  console.log(
    `  engine phases: to init ${seconds(init - startedAt)} (the SHA-256), init to finalize ` +
      `${seconds(finalize - init)} (the parts), the finalize ${seconds(endedAt - finalize)} ` +
      `(the stand-in's completion and its answer); the idle app before ${idle.toFixed(2)} s CPU per s`,
  )
} finally {
  await bench.stop()
}
