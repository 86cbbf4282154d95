// Figures for the sync engine against the stand-in, through the Node host, each beside a peer
// that makes the same requests with curl over reused connections:
// - the first upload sync of `SMALL` files of 4-64 KiB in folders of ten, against curl making the
//   folders, then each file's init, object PUT and finalize;
// - the first download sync of the same, against curl listing the folders, asking the download
//   addresses 200 at a time and fetching them on one connection;
// - the first sync of `FILES` tiny files and a pass that finds nothing to do, against the listing
//   alone (cloud listing plus local scan);
// - the manifest's load, save and size at 100,000 entries.
// App and peer run in alternating rounds; each line has the medians, the ratio and the load.
// Printed, never pass/fail. `SYNC_BENCH_FILES` (10,000 at most), `SYNC_BENCH_SMALL` and
// `SYNC_BENCH_ROUNDS` shrink the run. With `SYNC_BENCH_PROFILE=1` each first sync up and down
// also says where the engine's thread spent it. The byte mover's double runs on a worker thread,
// as the shell's mover runs beside the page; the other doubles of the shell's side (the file
// commands, the disk) still run on the engine's thread. A profiled run's times are not the
// figures. `make bench` gives Node's pool of file-system threads 64 threads
// (`UV_THREADPOOL_SIZE`): the shell's blocking pool grows as jobs wait, so a file's flush never
// holds up another's stat, where Node's four threads would.
import { afterAll, beforeAll, bench, describe } from 'vitest'
import { apiEndpoints, AUTH_TOKEN_KEY } from '@/api'
import { signRequest } from '@/api/signing'
import { SYNC_MANIFEST_KEY } from '@/shared/persisted'
import {
  nodeFs,
  patternBytes,
  sha256Hex,
  temporaryFolder,
  type TemporaryFolder,
} from '@/testing/nodeFiles'
import { SyncManifestManager, type SyncManifestEntry } from '../manifest'
import { fetchRemoteTree } from '../remote'
import { scanLocalTree } from '../scan'
import type { EntryId } from '@vantory/types'
import { Harness, startService, type Service } from './harness'
import { createNodeHost } from './nodeHost'

interface ChildProcess {
  execFile(
    file: string,
    args: string[],
    options: { maxBuffer: number },
    done: (error: Error | null, stdout: string, stderr: string) => void,
  ): void
}
const node = (
  globalThis as unknown as {
    process: {
      env: Record<string, string | undefined>
      getBuiltinModule(id: 'node:child_process'): ChildProcess
      getBuiltinModule(id: 'node:os'): { loadavg(): number[] }
      getBuiltinModule(id: 'node:inspector'): { Session: new () => InspectorSession }
      getBuiltinModule(id: 'node:buffer'): {
        Buffer: { from(bytes: Uint8Array): { toString(encoding: 'base64'): string } }
      }
    }
  }
).process

const FULL = 10_000
const FILES = Math.max(10, Math.min(FULL, Number(node.env.SYNC_BENCH_FILES) || FULL))
const SMALL = Math.max(10, Number(node.env.SYNC_BENCH_SMALL) || 1_000)
const ROUNDS = Math.max(1, Number(node.env.SYNC_BENCH_ROUNDS) || 3)
const PER_FOLDER = 10
const MANIFEST_ENTRIES = 100_000
// Runs once: the figures are what matters, not the bench table.
const ONCE = { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 }
/** The bench's body, run the first time only: a quick body may be called again. */
const onlyOnce = (body: () => Promise<void>) => {
  let ran = false
  return async () => {
    if (ran) return
    ran = true
    await body()
  }
}

const ms = (value: number) => `${value.toFixed(0)} ms`
const perSecond = (count: number, elapsed: number) => `${((count * 1000) / elapsed).toFixed(0)}/s`
const MiB = (chars: number) => `${(chars / 1024 / 1024).toFixed(1)} MiB`
const time = async <T>(run: () => Promise<T> | T): Promise<[T, number]> => {
  const started = performance.now()
  const value = await run()
  return [value, performance.now() - started]
}

interface InspectorSession {
  connect(): void
  disconnect(): void
  post(
    method: string,
    params: object | undefined,
    done: (error: Error | null, result: unknown) => void,
  ): void
}
interface ProfileNode {
  id: number
  callFrame: { functionName: string; url: string }
  children?: number[]
}
interface Profile {
  nodes: ProfileNode[]
  samples: number[]
  timeDeltas: number[]
}

/** Whose code a sampled stack ran, by its innermost frame of ours. */
function ownerOf(url: string): string | null {
  if (/\/src\/testing\/|\/engine\/harness\//.test(url)) return 'the doubles'
  if (/\/src\/|\/packages\/|\/node_modules\/axios\//.test(url)) return 'the app'
  return null
}

/** The profile's time by owner: the doubles, the app, idle, and Node's own. */
function shares(profile: Profile): string {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]))
  const parent = new Map<number, number>()
  for (const n of profile.nodes) for (const child of n.children ?? []) parent.set(child, n.id)
  const spent = new Map<string, number>()
  let total = 0
  profile.samples.forEach((id, i) => {
    const dt = profile.timeDeltas[i] ?? 0
    total += dt
    let frame = byId.get(id)
    let owner = frame?.callFrame.functionName === '(idle)' ? 'idle' : null
    while (!owner && frame) {
      owner = ownerOf(frame.callFrame.url)
      frame = byId.get(parent.get(frame.id) ?? -1)
    }
    owner ??= "Node's own (I/O, collector)"
    spent.set(owner, (spent.get(owner) ?? 0) + dt)
  })
  return [...spent]
    .sort(([, a], [, b]) => b - a)
    .map(([owner, t]) => `${owner} ${ms(t / 1000)} (${((100 * t) / total).toFixed(0)} %)`)
    .join(', ')
}

/** `run`, and with SYNC_BENCH_PROFILE where the engine's thread spent it. */
async function profiled<T>(label: string, run: () => Promise<T>): Promise<T> {
  if (!node.env.SYNC_BENCH_PROFILE) return run()
  const session = new (node.getBuiltinModule('node:inspector').Session)()
  session.connect()
  const post = (method: string, params?: object) =>
    new Promise<unknown>((resolve, reject) =>
      session.post(method, params, (error, result) => (error ? reject(error) : resolve(result))),
    )
  await post('Profiler.enable')
  await post('Profiler.start')
  try {
    return await run()
  } finally {
    const { profile } = (await post('Profiler.stop')) as { profile: Profile }
    session.disconnect()
    report(`${label}, where the engine's thread spent it (profiled): ${shares(profile)}`)
  }
}

function execute(file: string, args: string[]): Promise<string> {
  return new Promise((resolve, reject) =>
    node
      .getBuiltinModule('node:child_process')
      .execFile(file, args, { maxBuffer: 1 << 26 }, (error, stdout, stderr) =>
        error ? reject(new Error(`${file}: ${stderr || error.message}`)) : resolve(stdout),
      ),
  )
}

const curl = (args: string[]) => execute('curl', args)

const load = () => node.getBuiltinModule('node:os').loadavg()[0]!.toFixed(1)
const median = (values: number[]) => [...values].sort((a, b) => a - b)[values.length >> 1]!

/** One request of a curl batch; its answer goes to `output` when given. */
interface CurlRequest {
  method: 'GET' | 'POST' | 'PUT'
  url: string
  headers: Record<string, string>
  /** A file sent as the body: as it is with PUT, as data with POST. */
  bodyFile?: string
  output?: string
}

/** Flushes each file to disk (`sync FILE…`, an fsync each), `lanes` at once. */
async function flushAll(paths: string[], lanes: number) {
  const groups = Array.from({ length: lanes }, (_, lane) =>
    paths.filter((_, i) => i % lanes === lane),
  )
  await Promise.all(groups.filter((g) => g.length > 0).map((g) => execute('sync', ['--', ...g])))
}

/** Quoted for a curl config file. */
const quoted = (value: string) => `"${value.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`

/** Runs the requests one after another in one curl process, over the connections it keeps. */
async function curlBatch(requests: CurlRequest[], scratch: TemporaryFolder) {
  const lines: string[] = []
  for (const [i, r] of requests.entries()) {
    if (i > 0) lines.push('next')
    lines.push('fail', `request = ${quoted(r.method)}`, `url = ${quoted(r.url)}`)
    for (const [name, value] of Object.entries(r.headers)) {
      lines.push(`header = ${quoted(`${name}: ${value}`)}`)
    }
    if (r.bodyFile && r.method === 'PUT') lines.push(`upload-file = ${quoted(r.bodyFile)}`)
    else if (r.bodyFile) lines.push(`data-binary = ${quoted(`@${r.bodyFile}`)}`)
    lines.push(`output = ${quoted(r.output ?? '/dev/null')}`)
  }
  const config = scratch.write(
    `batch-${Math.random().toString(36).slice(2)}.conf`,
    encode(lines.join('\n')),
  )
  await curl(['-sS', '-K', config])
}

const base64 = (bytes: Uint8Array) =>
  node.getBuiltinModule('node:buffer').Buffer.from(bytes).toString('base64')
const encode = (text: string) => new TextEncoder().encode(text)
const readJson = <T>(path: string) =>
  JSON.parse(new TextDecoder().decode(nodeFs.readFileSync(path))) as T

/** What the app's requests carry: the session and the request's signature. */
async function apiRequest(
  method: 'GET' | 'POST',
  url: string,
  scratch: TemporaryFolder,
  body?: Record<string, unknown>,
): Promise<CurlRequest> {
  const text = body === undefined ? undefined : JSON.stringify(body)
  const token = localStorage.getItem(AUTH_TOKEN_KEY) ?? ''
  const headers: Record<string, string> = {
    Authorization: `Bearer ${token}`,
    Accept: 'application/json',
    ...(text === undefined ? {} : { 'Content-Type': 'application/json' }),
    ...(await signRequest(method, url, text ?? '')),
  }
  const name = Math.random().toString(36).slice(2)
  return {
    method,
    url,
    headers,
    ...(text === undefined ? {} : { bodyFile: scratch.write(`${name}.json`, encode(text)) }),
    output: `${scratch.path}/${name}.out`,
  }
}

/** The small files of the first syncs up and down: 4-64 KiB, ten to a folder. */
const smallFiles = () =>
  Array.from({ length: SMALL }, (_, i) => ({
    folder: `Folder ${String(Math.floor(i / PER_FOLDER)).padStart(4, '0')}`,
    name: `file ${i}.bin`,
    bytes: patternBytes(4096 + ((i * 7919) % 61_441), i + 1),
  }))

let service: Service
const quiet = { log: console.log, warn: console.warn, error: console.error }

beforeAll(async () => {
  console.warn = () => {}
  console.error = () => {}
  // The mover's double on a thread of its own, as the shell's mover runs beside the page.
  service = await startService({ moverInWorker: true })
  // The engine logs a line per file; the figures are printed past it.
  console.log = () => {}
})
// Clearing a drive and a folder of 10,000 files outlasts the tests' hook budget.
const TEARDOWN_MS = 600_000
afterAll(async () => {
  Object.assign(console, quiet)
  await service?.stop()
}, TEARDOWN_MS)

const report = (line: string) => quiet.log(`sync bench: ${line}`)

/** Runs app and peer `ROUNDS` times each, taking turns at going first; answers both medians. */
async function alternate(app: () => Promise<number>, peer: () => Promise<number>) {
  const apps: number[] = []
  const peers: number[] = []
  const loads: string[] = []
  for (let round = 0; round < ROUNDS; round++) {
    loads.push(load())
    if (round % 2 === 0) {
      apps.push(await app())
      peers.push(await peer())
    } else {
      peers.push(await peer())
      apps.push(await app())
    }
  }
  const [a, p] = [median(apps), median(peers)]
  return `app ${ms(a)}, peer ${ms(p)}, ratio ${(a / p).toFixed(2)}x (${ROUNDS} rounds, load ${loads.join('/')})`
}

/** A fresh drive and sync folder; `run` gets the harness, which goes afterwards. */
async function withHarness<T>(run: (h: Harness) => Promise<T>): Promise<T> {
  const h = await Harness.create(service)
  try {
    return await run(h)
  } finally {
    await h.dispose()
  }
}

const folderIdOf = (answer: { id?: EntryId; data?: { id: EntryId }; folder?: { id: EntryId } }) =>
  (answer.data ?? answer.folder ?? answer).id!

/** The small files in the cloud, in one listing page per folder for app and peer alike. */
async function seedSmallFiles(files: ReturnType<typeof smallFiles>) {
  const folders = new Map<string, { name: string; content_base64: string }[]>()
  for (const f of files) {
    const list = folders.get(f.folder) ?? []
    list.push({ name: f.name, content_base64: base64(f.bytes) })
    folders.set(f.folder, list)
  }
  await service.standIn.admin('PUT', 'drive', {
    page_size: 1000,
    entries: [...folders].map(([name, children]) => ({ name, children })),
  })
}

describe('sync engine', () => {
  bench(
    `first upload sync of ${SMALL} files of 4-64 KiB against curl`,
    onlyOnce(async () => {
      const files = smallFiles()
      const base = service.standIn.url
      const app = () =>
        withHarness(async (h) => {
          for (const f of files) h.writeLocal(`${f.folder}/${f.name}`, f.bytes)
          const [log, elapsed] = await time(() => profiled('first upload sync', () => h.pass()))
          if (log.uploads.length !== files.length) throw new Error(`${log.uploads.length} uploads`)
          return elapsed
        })
      const peer = async () => {
        await service.standIn.admin('PUT', 'drive', { page_size: 1000, entries: [] })
        const scratch = temporaryFolder('vantory-curl-bench-')
        try {
          const paths = files.map((f, i) => scratch.write(`file-${i}`, f.bytes))
          return (
            await time(async () => {
              const names = [...new Set(files.map((f) => f.folder))]
              const made = await Promise.all(
                names.map((name) =>
                  apiRequest('POST', `${base}${apiEndpoints.DRIVE.FOLDERS}`, scratch, { name }),
                ),
              )
              await curlBatch(made, scratch)
              const ids = new Map(names.map((n, i) => [n, folderIdOf(readJson(made[i]!.output!))]))
              const inits = await Promise.all(
                files.map((f) =>
                  apiRequest('POST', `${base}${apiEndpoints.DRIVE.UPLOAD_INIT}`, scratch, {
                    filename: f.name,
                    size: f.bytes.length,
                    mime: 'application/octet-stream',
                    parent_id: ids.get(f.folder),
                    behavior: 'replace',
                    is_vault: false,
                    checksum: sha256Hex(f.bytes),
                  }),
                ),
              )
              await curlBatch(inits, scratch)
              const opened = inits.map((r) =>
                readJson<{ upload_id: string; url: string; headers?: Record<string, string> }>(
                  r.output!,
                ),
              )
              const puts = opened.map((o, i): CurlRequest => ({
                method: 'PUT',
                url: o.url,
                headers: o.headers ?? {},
                bodyFile: paths[i]!,
              }))
              await curlBatch(puts, scratch)
              const finals = await Promise.all(
                opened.map((o) =>
                  apiRequest('POST', `${base}${apiEndpoints.DRIVE.UPLOAD_FINALIZE}`, scratch, {
                    upload_id: o.upload_id,
                  }),
                ),
              )
              await curlBatch(finals, scratch)
            })
          )[1]
        } finally {
          scratch.remove()
        }
      }
      report(
        `first upload sync of ${SMALL} files in folders of ${PER_FOLDER}: ${await alternate(app, peer)} (goal at most 1.3x)`,
      )
    }),
    ONCE,
  )

  bench(
    `first download sync of ${SMALL} files of 4-64 KiB against curl`,
    onlyOnce(async () => {
      const files = smallFiles()
      const base = service.standIn.url
      const app = () =>
        withHarness(async (h) => {
          await seedSmallFiles(files)
          lanes = h.engine.getMaxConcurrentTransfers()
          const [log, elapsed] = await time(() => profiled('first download sync', () => h.pass()))
          if (log.downloads.length !== files.length) {
            throw new Error(`${log.downloads.length} downloads`)
          }
          return elapsed
        })
      // The app flushes each file to disk before it takes its name (as the shell's mover does);
      // the peer's figure includes the same flushes, as many at once as the app's transfers, and
      // the line also gives it without them.
      const unflushed: number[] = []
      let lanes = 1
      const peer = async () => {
        await seedSmallFiles(files)
        const scratch = temporaryFolder('vantory-curl-bench-')
        const started = performance.now()
        try {
          return (
            await time(async () => {
              type Listing = { folders: { id: EntryId }[]; files: { id: EntryId }[] }
              const entries = `${base}${apiEndpoints.DRIVE.ENTRIES}`
              const top = await apiRequest('GET', entries, scratch)
              await curlBatch([top], scratch)
              const folders = readJson<Listing>(top.output!).folders
              const lists = await Promise.all(
                folders.map((f) =>
                  apiRequest('GET', `${entries}?parent_id=${f.id}&folder=${f.id}`, scratch),
                ),
              )
              await curlBatch(lists, scratch)
              const ids = lists.flatMap((r) => readJson<Listing>(r.output!).files.map((f) => f.id))
              const asks: Promise<CurlRequest>[] = []
              for (let i = 0; i < ids.length; i += 200) {
                asks.push(
                  apiRequest('POST', `${base}${apiEndpoints.DRIVE.DOWNLOAD_URLS}`, scratch, {
                    ids: ids.slice(i, i + 200),
                  }),
                )
              }
              const urls = await Promise.all(asks)
              await curlBatch(urls, scratch)
              const gets = urls.flatMap((r, batch) =>
                readJson<{ files: { url: string }[] }>(r.output!).files.map(
                  (f, i): CurlRequest => ({
                    method: 'GET',
                    url: f.url,
                    headers: {},
                    output: `${scratch.path}/got-${batch}-${i}`,
                  }),
                ),
              )
              if (gets.length !== files.length) throw new Error(`${gets.length} addresses`)
              await curlBatch(gets, scratch)
              unflushed.push(performance.now() - started)
              await flushAll(
                gets.map((g) => g.output!),
                lanes,
              )
            })
          )[1]
        } finally {
          scratch.remove()
        }
      }
      const figures = await alternate(app, peer)
      report(
        `first download sync of ${SMALL} files in folders of ${PER_FOLDER}: ${figures}, the ` +
          `peer flushing each file as the app does; without the flushes the peer takes ` +
          `${ms(median(unflushed))} (goal at most 1.5x)`,
      )
    }),
    ONCE,
  )

  bench(
    `first sync of ${FILES} tiny files, then a pass with nothing to do`,
    onlyOnce(() =>
      withHarness(async (h) => {
        for (let i = 0; i < FILES; i++) {
          const folder = `Folder ${String(Math.floor(i / PER_FOLDER)).padStart(4, '0')}`
          h.writeLocal(`${folder}/file ${i}.txt`, `content of file ${i}\n`)
        }
        const firstLoad = load()
        const [first, firstMs] = await time(() => h.pass())
        report(
          `first sync of ${FILES} files in ${FILES / PER_FOLDER} folders: ${ms(firstMs)} ` +
            `(${perSecond(first.uploads.length, firstMs)}, ${first.uploads.length} uploads; ` +
            `goal at least 80/s; load ${firstLoad})`,
        )
        const patterns = h.engine.getIgnorePatterns()
        const listing = async () =>
          (
            await time(async () => {
              await fetchRemoteTree(h.host.remote, { startId: null, patterns, failureText: '' })
              await scanLocalTree(h.host.disk, h.root, patterns)
            })
          )[1]
        // The listing before and after the pass; the quicker of the two is the yardstick.
        const before = await listing()
        const idleLoad = load()
        const [idle, idleMs] = await time(() => h.pass())
        const listingMs = Math.min(before, await listing())
        const changed = Object.values(idle).reduce((n, list) => n + list.length, 0)
        report(
          `pass with nothing to do over ${FILES} files: ${ms(idleMs)} (${changed} operations); ` +
            `listing alone (cloud listing + local scan): ${ms(listingMs)}; ` +
            `ratio ${(idleMs / listingMs).toFixed(2)}x (goal at most 2x, and under 10 s; load ${idleLoad})`,
        )
      }),
    ),
    ONCE,
  )

  bench(
    `manifest of ${MANIFEST_ENTRIES} entries`,
    async () => {
      const folder = temporaryFolder('vantory-manifest-bench-')
      const storage = new Map<string, string>()
      try {
        const manager = new SyncManifestManager(createNodeHost({ storage }))
        await manager.setSyncRoot(folder.path)
        for (let i = 0; i < MANIFEST_ENTRIES; i++) {
          const entry: SyncManifestEntry = {
            relativePath: `Folder ${Math.floor(i / PER_FOLDER)}/file ${i}.txt`,
            remoteId: 1_000_000 + i,
            remoteParentId: 1_000 + Math.floor(i / PER_FOLDER),
            isFolder: false,
            localMtime: 1_760_000_000_000 + i,
            localSize: 20 + (i % 1000),
            remoteUpdatedAt: '2026-12-16T11:00:00.000000Z',
            status: 'synced',
            lastSyncedAt: 1_760_000_000_000 + i,
          }
          manager.setEntry(entry)
        }
        await manager.flush()
        const [, saveMs] = await time(async () => {
          manager.save()
          await manager.flush()
        })
        const stored = storage.get(SYNC_MANIFEST_KEY)?.length ?? 0
        const mirrorPath = `${folder.path}/.vantory_sync/manifest.json`
        const mirror = nodeFs.statSync(mirrorPath).size
        const [loaded, loadMs] = await time(
          () => new SyncManifestManager(createNodeHost({ storage })),
        )
        const [fromMirror, mirrorMs] = await time(() => loaded.readMirror(folder.path))
        const count = (m: { entries: object } | null | undefined) =>
          Object.keys(m?.entries ?? {}).length
        report(
          `manifest of ${MANIFEST_ENTRIES} entries: save (local storage + mirror) ${ms(saveMs)}; ` +
            `load from local storage ${ms(loadMs)} (${count(loaded.getManifest())} entries), ` +
            `from the mirror ${ms(mirrorMs)} (${count(fromMirror)} entries); ` +
            `size ${MiB(stored)} in local storage (${stored} characters), mirror file ${MiB(mirror)}`,
        )
      } finally {
        folder.remove()
      }
    },
    ONCE,
  )
})
