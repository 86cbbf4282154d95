// Figures for the sync engine against the stand-in, through the Node host: a pass that finds
// nothing to do against the listing alone (cloud listing plus local scan), a first sync of many
// small files against curl uploading the same files one after another through the same protocol,
// and the manifest's load, save and size at 100,000 entries. Printed, never pass/fail.
// `SYNC_BENCH_FILES` shrinks the file count (10,000 at most) for a quick run.
import { afterAll, beforeAll, bench, describe } from 'vitest'
import { apiEndpoints, AUTH_TOKEN_KEY } from '@/api'
import { signRequest } from '@/api/signing'
import { SYNC_MANIFEST_KEY } from '@/shared/persisted'
import { nodeFs, sha256Hex, temporaryFolder } from '@/testing/nodeFiles'
import { SyncManifestManager, type SyncManifestEntry } from '../manifest'
import { fetchRemoteTree } from '../remote'
import { scanLocalTree } from '../scan'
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
    }
  }
).process

const FULL = 10_000
const FILES = Math.max(10, Math.min(FULL, Number(node.env.SYNC_BENCH_FILES) || FULL))
const PER_FOLDER = 10
const MANIFEST_ENTRIES = 100_000
// Runs once: the figures are what matters, not the bench table.
const ONCE = { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 }

const ms = (value: number) => `${value.toFixed(0)} ms`
const perSecond = (count: number, elapsed: number) => `${((count * 1000) / elapsed).toFixed(0)}/s`
const MiB = (chars: number) => `${(chars / 1024 / 1024).toFixed(1)} MiB`
const time = async <T>(run: () => Promise<T> | T): Promise<[T, number]> => {
  const started = performance.now()
  const value = await run()
  return [value, performance.now() - started]
}

function curl(args: string[]): Promise<string> {
  return new Promise((resolve, reject) =>
    node
      .getBuiltinModule('node:child_process')
      .execFile('curl', args, { maxBuffer: 1 << 20 }, (error, stdout, stderr) =>
        error ? reject(new Error(`curl: ${stderr || error.message}`)) : resolve(stdout),
      ),
  )
}

let service: Service
let h: Harness
const quiet = { log: console.log, warn: console.warn, error: console.error }

beforeAll(async () => {
  console.warn = () => {}
  console.error = () => {}
  service = await startService()
  h = await Harness.create(service)
  // The engine logs a line per file; the figures are printed past it.
  console.log = () => {}
})
// Clearing a drive and a folder of 10,000 files outlasts the tests' hook budget.
const TEARDOWN_MS = 600_000
afterAll(async () => {
  Object.assign(console, quiet)
  await h?.dispose()
  await service?.stop()
}, TEARDOWN_MS)

const report = (line: string) => quiet.log(`sync bench: ${line}`)

/** The local files of the first sync: `FILES` small files, ten to a folder. */
function writeFiles() {
  for (let i = 0; i < FILES; i++) {
    const folder = `Folder ${String(Math.floor(i / PER_FOLDER)).padStart(4, '0')}`
    h.writeLocal(`${folder}/file ${i}.txt`, `content of file ${i}\n`)
  }
}

describe('sync engine', () => {
  bench(
    `first sync of ${FILES} small files, then a pass with nothing to do`,
    async () => {
      writeFiles()
      const [first, firstMs] = await time(() => h.pass())
      report(
        `first sync of ${FILES} files in ${FILES / PER_FOLDER} folders: ${ms(firstMs)} ` +
          `(${perSecond(first.uploads.length, firstMs)}, ${first.uploads.length} uploads)`,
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
      const [idle, idleMs] = await time(() => h.pass())
      const listingMs = Math.min(before, await listing())
      const changed = Object.values(idle).reduce((n, list) => n + list.length, 0)
      report(
        `pass with nothing to do: ${ms(idleMs)} (${changed} operations); ` +
          `listing alone (cloud listing + local scan): ${ms(listingMs)}; ` +
          `ratio ${(idleMs / listingMs).toFixed(2)}x (goal at most 2x)`,
      )
    },
    ONCE,
  )

  bench(
    `curl uploading ${FILES} small files one after another`,
    async () => {
      const base = service.standIn.url
      const token = localStorage.getItem(AUTH_TOKEN_KEY) ?? ''
      const folder = await h.mkdirCloud('curl bench')
      const scratch = temporaryFolder('vantory-curl-bench-')
      const files = Array.from({ length: FILES }, (_, i) => {
        const bytes = new TextEncoder().encode(`curl content of file ${i}\n`)
        return { path: scratch.write(`file ${i}.txt`, bytes), bytes, name: `file ${i}.txt` }
      })
      /** A signed API call's curl arguments, the body sent exactly as it was signed. */
      const signed = async (endpoint: string, body: Record<string, unknown>) => {
        const url = `${base}${endpoint}`
        const text = JSON.stringify(body)
        const headers = await signRequest('POST', url, text)
        return [
          '-sS',
          '--fail',
          '-X',
          'POST',
          '-H',
          `Authorization: Bearer ${token}`,
          '-H',
          'Content-Type: application/json',
          '-H',
          'Accept: application/json',
          ...Object.entries(headers).flatMap(([name, value]) => ['-H', `${name}: ${value}`]),
          '--data-binary',
          text,
          url,
        ]
      }
      try {
        const [, curlMs] = await time(async () => {
          for (const file of files) {
            const init = JSON.parse(
              await curl(
                await signed(apiEndpoints.DRIVE.UPLOAD_INIT, {
                  filename: file.name,
                  size: file.bytes.length,
                  mime: 'text/plain',
                  parent_id: folder,
                  behavior: 'replace',
                  is_vault: false,
                  checksum: sha256Hex(file.bytes),
                }),
              ),
            ) as { upload_id: string; url: string; headers?: Record<string, string> }
            const put = Object.entries(init.headers ?? {}).flatMap(([name, value]) => [
              '-H',
              `${name}: ${value}`,
            ])
            // The object PUT and the finalize in one curl run, one after the other.
            await curl([
              '-sS',
              '--fail',
              '-o',
              '/dev/null',
              '-X',
              'PUT',
              '-T',
              file.path,
              ...put,
              init.url,
              '--next',
              '-o',
              '/dev/null',
              ...(await signed(apiEndpoints.DRIVE.UPLOAD_FINALIZE, {
                upload_id: init.upload_id,
              })),
            ])
          }
        })
        // What starting curl costs alone: two runs per file.
        const [, startMs] = await time(async () => {
          for (let i = 0; i < 20; i++) await curl(['-sS', '-o', '/dev/null', 'file:///dev/null'])
        })
        report(
          `curl, init + PUT + finalize per file, one after another: ${FILES} files in ` +
            `${ms(curlMs)} (${perSecond(FILES, curlMs)}), in two curl runs per file; ` +
            `starting curl alone takes ${ms(startMs / 20)} a run`,
        )
      } finally {
        scratch.remove()
      }
    },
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
