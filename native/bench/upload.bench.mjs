// Upload of a 1 GiB file: the front end's upload engine in the real app (the native transfer
// service sends the parts to the stand-in's object storage) against curl putting the same file
// to the same storage in one request, in turns, VANTORY_BENCH_ROUNDS times (3): this machine's
// load moves single runs by a third. Prints the medians of both rates, of their ratio (taken
// round by round) and of the CPU time each used per GiB (the app's: all its processes, split by
// process), the app's CPU against twice curl's plus OpenSSL's SHA-256 of the file (the checksum
// the init request needs), and the engine's phases; figures, not pass/fail. The app is left to
// settle first: what it spends idle is printed beside.
import { rmSync } from 'node:fs'
import { join } from 'node:path'
import {
  appCpuSeconds,
  benchRounds,
  benchSizes,
  cpuPerGiB,
  curl,
  curlPutArgs,
  GiB,
  median,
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
const ROUNDS = benchRounds(3)

const bench = await startTransferBench()
try {
  const path = join(bench.dir, 'upload.bin')
  writeRandomFile(path, SIZE)

  const byEngine = async (round) => {
    await bench.settings({ upload_method: 'auto', dedup: false })
    const idle = await settle(bench.app)
    const cpuBefore = appCpuSeconds(bench.app)
    const startedAt = Date.now()
    const { ms } = await bench.upload(path, `engine ${round}.bin`, SIZE)
    const endedAt = Date.now()
    const cpu = cpuPerGiB(cpuBefore, appCpuSeconds(bench.app), SIZE)
    // The engine's phases, from the moments its requests reached the service.
    const { requests } = await bench.service.requests()
    const arrival = (suffix) => Date.parse(requests.findLast((r) => r.path.endsWith(suffix)).at)
    const init = arrival('/upload/init')
    const finalize = arrival('/upload/multipart/finalize')
    const phases = [init - startedAt, finalize - init, endedAt - finalize]
    return { ms, cpu, idle, phases }
  }
  const byCurl = async (round) =>
    curl(curlPutArgs(path, await bench.directPut(`curl ${round}.bin`, SIZE)))

  const rounds = []
  for (let i = 0; i < ROUNDS; i++) {
    // The order turns each round, so that neither is always measured first.
    const engine = i % 2 === 0 ? await byEngine(i) : null
    const peer = await byCurl(i)
    rounds.push({ engine: engine ?? (await byEngine(i)), curl: peer, checksum: sha256Cpu(path) })
  }
  rmSync(path)

  const mid = (pick) => median(rounds.map(pick))
  const perGiB = (cpu) => `${((cpu * GiB) / SIZE).toFixed(2)} s`
  const engineMs = mid((r) => r.engine.ms)
  const curlMs = mid((r) => r.curl.ms)
  const curlCpu = mid((r) => r.curl.cpu)
  const checksum = mid((r) => r.checksum)
  // The app's peer for CPU: twice curl's, plus the checksum the init request needs.
  const peerCpu = (r) => 2 * r.curl.cpu + r.checksum
  // The round whose CPU is the median's, for its split by process.
  const engineCpu = median(rounds, (r) => r.engine.cpu.total).engine.cpu
  console.log(
    `upload ${size(SIZE)}, median of ${ROUNDS}: engine ${seconds(engineMs)} (${rate(SIZE, engineMs)}), ` +
      `curl ${seconds(curlMs)} (${rate(SIZE, curlMs)}), ratio ${mid((r) => r.engine.ms / r.curl.ms).toFixed(2)}x ` +
      `(rounds, engine against curl: ${rounds.map((r) => `${seconds(r.engine.ms)} / ${seconds(r.curl.ms)}`).join(', ')}); ` +
      `CPU per GiB: app ${split(engineCpu, 's')}, curl ${perGiB(curlCpu)}`,
  )
  console.log(
    `  CPU against twice curl's plus OpenSSL's SHA-256 of the file (${perGiB(checksum)}): ` +
      `${perGiB(2 * curlCpu + checksum)}, ratio ` +
      `${mid((r) => (r.engine.cpu.total * SIZE) / GiB / peerCpu(r)).toFixed(2)}x`,
  )
  const [toInit, parts, finalize] = [0, 1, 2].map((n) => mid((r) => r.engine.phases[n]))
  console.log(
    `  engine phases: to init ${seconds(toInit)} (the SHA-256), init to finalize ` +
      `${seconds(parts)} (the parts), the finalize ${seconds(finalize)} ` +
      `(the stand-in's completion and its answer); the idle app before ` +
      `${mid((r) => r.engine.idle).toFixed(2)} s CPU per s`,
  )
} finally {
  await bench.stop()
}
