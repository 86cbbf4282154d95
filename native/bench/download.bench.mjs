// Download of a 1 GiB file: the app's download service (the native transfer service streams the
// answer into a file, flushes it and renames it) against curl fetching the same presigned address
// into a file, and against curl followed by an fsync of that file, the fair peer of a durable
// download; in turns, VANTORY_BENCH_ROUNDS times (3), the order turning each round: this
// machine's load moves single runs by a third. Prints the medians of the rates, of both ratios
// (taken round by round) and of the CPU time each used per GiB (the app's: all its processes,
// split by process); figures, not pass/fail.
import { rmSync, statSync } from 'node:fs'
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
  split,
  startTransferBench,
  writeRandomFile,
} from './support.mjs'

const SIZE = benchSizes[0]
const ROUNDS = benchRounds(3)

const bench = await startTransferBench()
try {
  // The file reaches the drive by curl, so that only the download goes through the app.
  const source = join(bench.dir, 'source.bin')
  writeRandomFile(source, SIZE)
  const direct = await bench.directPut('download.bin', SIZE)
  curl(curlPutArgs(source, direct))
  rmSync(source)
  const entry = await bench.finalize(direct.upload_id)

  const url = await bench.downloadUrl(entry.id)
  const byApp = async (round) => {
    const target = join(bench.dir, `by app ${round}.bin`)
    const idle = await settle(bench.app)
    const cpuBefore = appCpuSeconds(bench.app)
    const { ms } = await bench.download(entry.id, target)
    const cpu = cpuPerGiB(cpuBefore, appCpuSeconds(bench.app), SIZE)
    const written = statSync(target).size
    if (written !== SIZE) throw new Error(`the app wrote ${written} bytes`)
    rmSync(target)
    return { ms, cpu, idle }
  }
  const byCurl = join(bench.dir, 'by curl.bin')
  const fetchedBy = (options) => {
    const r = curl(['-sS', '--fail', '-o', byCurl, url], options)
    if (statSync(byCurl).size !== SIZE) throw new Error(`curl wrote ${statSync(byCurl).size} bytes`)
    rmSync(byCurl)
    return r
  }

  const rounds = []
  for (let i = 0; i < ROUNDS; i++) {
    // The app goes first in even rounds and last in odd ones.
    const first = i % 2 === 0 ? await byApp(i) : null
    const fetched = fetchedBy()
    const durable = fetchedBy({ fsync: byCurl })
    rounds.push({ app: first ?? (await byApp(i)), fetched, durable })
  }

  const mid = (pick) => median(rounds.map(pick))
  const perGiB = (cpu) => `${((cpu * GiB) / SIZE).toFixed(2)} s`
  const [appMs, fetchedMs, durableMs] = [
    mid((r) => r.app.ms),
    mid((r) => r.fetched.ms),
    mid((r) => r.durable.ms),
  ]
  const ratio = (peer) => `${mid((r) => r.app.ms / peer(r).ms).toFixed(2)}x`
  // The round whose CPU is the median's, for its split by process.
  const appCpu = median(rounds, (r) => r.app.cpu.total).app.cpu
  console.log(
    `download ${size(SIZE)}, median of ${ROUNDS}: app ${seconds(appMs)} (${rate(SIZE, appMs)}), ` +
      `curl ${seconds(fetchedMs)} (${rate(SIZE, fetchedMs)}), ratio ${ratio((r) => r.fetched)}; ` +
      `curl + fsync ${seconds(durableMs)} (${rate(SIZE, durableMs)}), ratio ${ratio((r) => r.durable)} ` +
      `(rounds, app against curl + fsync: ${rounds.map((r) => `${seconds(r.app.ms)} / ${seconds(r.durable.ms)}`).join(', ')}); ` +
      `CPU per GiB: app ${split(appCpu, 's')}, curl ${perGiB(mid((r) => r.fetched.cpu))}, ` +
      `curl + fsync ${perGiB(mid((r) => r.durable.cpu))}; the idle app before ` +
      `${mid((r) => r.app.idle).toFixed(2)} s CPU per s`,
  )
} finally {
  await bench.stop()
}
