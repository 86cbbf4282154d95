// The upload engine against the real stand-in service (a child process) and its object store,
// uploading real files of a temporary folder, sent by a Node double of the native byte mover
// behind the fake bridge, as the shell sends them.
import axios from 'axios'
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { fakeMover, type FakeMover } from '@/testing/fakeMover'
import { startStandIn, type StandIn } from '@/testing/standIn'
import {
  nodeFileHandlers,
  patternBytes,
  sha256Hex,
  temporaryFolder,
  type TemporaryFolder,
} from '@/testing/nodeFiles'

type Host = typeof import('./uploadHost')
type Core = typeof import('@vantory/upload-core')

interface StoreRequest {
  method: string
  path: string
  query: Record<string, string>
  headers: Record<string, string>
  status: number
}
interface Session {
  upload_id: string
  method: string
  filename: string
  state: string
}

const KiB = 1024
const DEFAULTS = {
  upload_method: 'auto',
  part_size: 8 * KiB * KiB,
  chunk_size: 5 * KiB * KiB,
  direct_max_bytes: 8 * KiB * KiB,
  dedup: true,
}

let service: StandIn
let bridge: FakeBridge
let mover: FakeMover
let host: Host
let core: Core
let folder: TemporaryFolder
let token = ''
const plainAdapter = axios.defaults.adapter

beforeAll(async () => {
  service = await startStandIn()
  folder = temporaryFolder('vantory-upload-')
  mover = fakeMover({ serviceUrl: service.url, emit: (event, data) => bridge.deliver(event, data) })
  bridge = installFakeBridge({ ...nodeFileHandlers(), ...mover.handlers })
  vi.resetModules()
  const api = await import('@/api')
  api.apiClient.defaults.baseURL = service.url
  // happy-dom's fetch sends every body the web view would; its XMLHttpRequest does not. (The
  // bytes of local files go through the mover whatever the default.)
  api.apiClient.defaults.adapter = 'fetch'
  axios.defaults.adapter = 'fetch'
  const { data } = await api.apiClient.post(api.apiEndpoints.AUTH.LOGIN, {
    email: 'demo@vantory.test',
    password: 'vantory-demo',
    device_name: 'Vantory Desktop (Linux)',
    device_type: 'desktop',
    device_id: 'upload-test',
  })
  token = data.token
  host = await import('./uploadHost')
  core = await import('@vantory/upload-core')
}, 30_000)

afterAll(async () => {
  axios.defaults.adapter = plainAdapter
  bridge?.uninstall()
  folder?.remove()
  await service?.stop()
})

beforeEach(async () => {
  localStorage.setItem('vantory_auth_token', token)
  await Promise.all([
    service.admin('PATCH', 'uploads/settings', DEFAULTS),
    service.admin('DELETE', 'storage/faults'),
    service.admin('DELETE', 'storage/requests'),
    service.admin('DELETE', 'faults'),
    service.admin('PUT', 'drive', { entries: [] }),
  ])
  // The engine's warnings, and happy-dom's reports of connections the store cuts.
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  mover.calls.length = 0
})

const settings = (changes: Partial<typeof DEFAULTS>) =>
  service.admin('PATCH', 'uploads/settings', changes)
const storeLog = async () =>
  ((await service.admin('GET', 'storage/requests')) as { requests: StoreRequest[] }).requests
const sessions = async () =>
  ((await service.admin('GET', 'uploads')) as { sessions: Session[] }).sessions
/** Ids of the drive's entries by name. */
async function folderIds(): Promise<Map<string, number>> {
  const drive = (await service.admin('GET', 'drive')) as { entries: { name: string; id: number }[] }
  return new Map(drive.entries.map((entry) => [entry.name, entry.id]))
}
/** Calls of the signed API client (the vault's PIN, for one). */
const vault = {
  post: async (path: string, body: unknown) => (await import('@/api')).apiClient.post(path, body),
}
async function storedHash(name: string): Promise<string | undefined> {
  const drive = (await service.admin('GET', 'drive')) as {
    entries: { name: string; hash?: string }[]
  }
  return drive.entries.find((entry) => entry.name === name)?.hash
}

/** A local file of that name and content, as the app hands it to the engine. */
function localSource(
  name: string,
  bytes: Uint8Array,
  options: { dir?: string; mtimeMs?: number } = {},
) {
  const path = folder.write(options.dir ? `${options.dir}-${name}` : name, bytes, options.mtimeMs)
  return { name, size: bytes.length, localPath: path }
}

describe('uploads against the stand-in', () => {
  it.each([
    ['s3-direct', {}, 200 * KiB + 3],
    ['s3-multipart', { direct_max_bytes: KiB, part_size: 64 * KiB }, 300 * KiB + 5],
    ['chunked', { upload_method: 'chunked', chunk_size: 64 * KiB }, 200 * KiB + 7],
    ['form', { upload_method: 'none' }, 100 * KiB + 1],
  ])('stores the file whole by %s', async (method, changes, size) => {
    await settings(changes)
    const bytes = patternBytes(size, size)
    const name = `${method}.bin`
    const seen: number[] = []
    const result = await host.uploadFile({
      source: localSource(name, bytes),
      onProgress: (sent, total) => seen.push(sent / total),
    })
    expect(result).toMatchObject({ entry: { name } })
    expect(await storedHash(name)).toBe(sha256Hex(bytes))
    expect(seen.at(-1)).toBe(1)
    const opened = (await sessions()).filter((s) => s.filename === name)
    expect(opened.map((s) => s.method)).toEqual(method === 'form' ? [] : [method])
    for (const request of await storeLog()) {
      expect(Object.keys(request.headers).filter((h) => /^(authorization|x-vt-)/.test(h))).toEqual(
        [],
      )
      expect(request.status).toBe(200)
    }
    // The bytes went natively; the page handed storage no credentials and read no file.
    const puts = mover.calls.filter((c) => c.op === 'put')
    expect(puts.length).toBeGreaterThan(0)
    for (const { args } of puts) {
      if (!String(args.url).startsWith(service.url)) {
        const given = Object.keys(args.headers as object).map((h) => h.toLowerCase())
        expect(given.filter((h) => /^(authorization|x-vt-)/.test(h))).toEqual([])
      }
    }
    expect(bridge.calls.map((c) => c.cmd)).not.toContain('read_file_chunk')
    expect(bridge.calls.map((c) => c.cmd)).not.toContain('plugin:fs|read_file')
  })
})

/** Part numbers the object store took (status 200), in the order it took them. */
const storedParts = (log: StoreRequest[]) =>
  log.filter((r) => r.method === 'PUT' && r.status === 200).map((r) => Number(r.query.partNumber))
const allParts = (count: number) => Array.from({ length: count }, (_, i) => i + 1)
const sorted = (list: number[]) => [...list].sort((a, b) => a - b)

describe('resuming multipart uploads', () => {
  const PART = 64 * KiB
  const SIZE = 6 * PART + 11 // seven parts

  beforeEach(() => settings({ direct_max_bytes: KiB, part_size: PART }))

  /** Starts an upload that a cut connection of part 3 stops; answers its source. */
  async function interrupted(name: string, bytes: Uint8Array, options = {}) {
    await service.admin('POST', 'storage/faults', { kind: 'cut', method: 'PUT', part_number: 3 })
    const source = localSource(name, bytes, options)
    await expect(host.uploadFile({ source })).rejects.toThrow()
    return source
  }

  it('sends only the missing parts after a cut connection', async () => {
    const bytes = patternBytes(SIZE, 3)
    const source = await interrupted('resume.bin', bytes)
    const first = storedParts(await storeLog())
    expect(first).not.toContain(3)
    await service.admin('DELETE', 'storage/requests')

    await expect(host.uploadFile({ source })).resolves.toMatchObject({
      entry: { name: 'resume.bin' },
    })
    const second = storedParts(await storeLog())
    expect(sorted(second)).toEqual(allParts(7).filter((n) => !first.includes(n)))
    expect(await storedHash('resume.bin')).toBe(sha256Hex(bytes))
    expect((await sessions()).filter((s) => s.filename === 'resume.bin')).toHaveLength(1)
  })

  it('sends what the service lacks when the resume record fell behind the sent parts', async () => {
    const bytes = patternBytes(SIZE, 8)
    const source = await interrupted('behind.bin', bytes)
    const first = storedParts(await storeLog())
    const id = await core.computeUploadId(source)
    // The state of an earlier save: a later one was replaced by its successor and never written.
    const kept = core.getMultipartResume(id)!
    expect(kept.completedParts.length).toBeGreaterThan(1)
    await core.saveMultipartResume(id, { ...kept, completedParts: kept.completedParts.slice(0, 1) })
    await service.admin('DELETE', 'storage/requests')

    await expect(host.uploadFile({ source })).resolves.toMatchObject({
      entry: { name: 'behind.bin' },
    })
    const second = storedParts(await storeLog())
    expect(sorted(second)).toEqual(allParts(7).filter((n) => !first.includes(n)))
    expect(await storedHash('behind.bin')).toBe(sha256Hex(bytes))
  })

  it('never resumes into the session of another file of the same name, size and time', async () => {
    const mtimeMs = Date.UTC(2024, 4, 1)
    await interrupted('same.bin', patternBytes(SIZE, 4), { dir: 'a', mtimeMs })
    await service.admin('DELETE', 'storage/requests')
    const other = patternBytes(SIZE, 5)

    const source = localSource('same.bin', other, { dir: 'b', mtimeMs })
    await expect(host.uploadFile({ source })).resolves.toMatchObject({
      entry: { name: 'same.bin' },
    })
    expect(sorted(storedParts(await storeLog()))).toEqual(allParts(7))
    expect(await storedHash('same.bin')).toBe(sha256Hex(other))
    expect((await sessions()).filter((s) => s.filename === 'same.bin')).toHaveLength(2)
  })

  it('starts over when the service reports the resumed session expired', async () => {
    const bytes = patternBytes(SIZE, 6)
    const source = await interrupted('expired.bin', bytes)
    const [old] = (await sessions()).filter((s) => s.filename === 'expired.bin')
    await service.admin('POST', 'uploads/expire', { upload_id: old!.upload_id, status: 410 })
    await service.admin('DELETE', 'storage/requests')

    await expect(host.uploadFile({ source })).resolves.toMatchObject({
      entry: { name: 'expired.bin' },
    })
    expect(sorted(storedParts(await storeLog()))).toEqual(allParts(7))
    expect(await storedHash('expired.bin')).toBe(sha256Hex(bytes))
    const states = (await sessions()).filter((s) => s.filename === 'expired.bin')
    expect(states.map((s) => s.state)).toEqual(['expired', 'completed'])
  })

  it.each([
    ['into the vault', 'vault.bin', { isVault: true }],
    ['into another folder', 'other.bin', { folder: 'Other' }],
  ])('starts a fresh session when the same file goes elsewhere: %s', async (_, name, where) => {
    await service.admin('PUT', 'drive', {
      entries: [
        { name: 'Inbox', children: [] },
        { name: 'Other', children: [] },
      ],
      vault_pin: '1234',
    })
    await vault.post('/api/client/v1/drive/vault/unlock', { pin: '1234' })
    const ids = await folderIds()
    const bytes = patternBytes(SIZE, 12)
    const source = localSource(name, bytes)
    await service.admin('POST', 'storage/faults', { kind: 'cut', method: 'PUT', part_number: 3 })
    await expect(host.uploadFile({ source, targetFolderId: ids.get('Inbox') })).rejects.toThrow()
    await service.admin('DELETE', 'storage/requests')

    const isVault = 'isVault' in where
    const targetFolderId = 'folder' in where ? ids.get(where.folder) : null
    const result = await host.uploadFile({ source, targetFolderId, isVault })
    expect(result).toMatchObject({
      entry: { name, is_vault: isVault, parent_id: targetFolderId },
    })
    expect(sorted(storedParts(await storeLog()))).toEqual(allParts(7))
    expect((await sessions()).filter((s) => s.filename === name)).toHaveLength(2)
  })

  it('rejects a cancelled upload as cancelled and keeps the confirmed parts for later', async () => {
    const bytes = patternBytes(SIZE, 7)
    const source = localSource('cancel.bin', bytes)
    const controller = new AbortController()
    // A 2g network sends one part at a time, so more than a part sent means part 1 is confirmed.
    Object.defineProperty(navigator, 'connection', {
      value: { effectiveType: '2g' },
      configurable: true,
    })
    const upload = host.uploadFile({
      source,
      signal: controller.signal,
      onProgress: (sent) => {
        if (sent > PART) controller.abort()
      },
    })
    const error = await upload.catch((e: unknown) => e)
    delete (navigator as { connection?: unknown }).connection
    expect(error).toBeInstanceOf(core.RequestCancelledError)
    expect((error as Error).message).toBe('Transfer cancelled')
    expect(host.isCancellation(error)).toBe(true)

    const id = await core.computeUploadId(source)
    const kept = core.getMultipartResume(id)!.completedParts.map((p) => p.partNumber)
    expect(kept[0]).toBe(1)
    expect(kept.length).toBeLessThan(7)
    expect(sorted(storedParts(await storeLog()))).toEqual(expect.arrayContaining(kept))
  })
})

describe('uploads that send no bytes', () => {
  it('deduplicates by checksum without a request to object storage', async () => {
    const bytes = patternBytes(50 * KiB, 8)
    await host.uploadFile({ source: localSource('original.bin', bytes) })
    await service.admin('DELETE', 'storage/requests')
    const result = await host.uploadFile({ source: localSource('copy.bin', bytes) })
    expect(result).toMatchObject({ deduplicated: true, entry: { name: 'copy.bin' } })
    expect(await storeLog()).toEqual([])
    expect(await storedHash('copy.bin')).toBe(sha256Hex(bytes))
  })

  it('skips a name that exists, reporting the whole size once', async () => {
    await service.admin('PUT', 'drive', { entries: [{ name: 'exists.txt', content: 'old' }] })
    const seen: [number, number][] = []
    const bytes = patternBytes(10 * KiB, 9)
    const result = await host.uploadFile({
      source: localSource('exists.txt', bytes),
      collisionBehavior: 'skip',
      onProgress: (sent, total) => seen.push([sent, total]),
    })
    expect(result).toEqual({ skipped: true })
    expect(seen).toEqual([[bytes.length, bytes.length]])
    expect(await storeLog()).toEqual([])
  })

  it.each([
    [false, 'falls back to the form'],
    [true, 'never goes by form, which would land outside the vault'],
  ])('when the init fails, a file with isVault %s %s', async (isVault) => {
    await service.admin('POST', 'faults', {
      kind: 'drop',
      path: '/api/client/v1/drive/upload/init',
      method: 'POST',
      times: 1,
    })
    const bytes = patternBytes(KiB, 10)
    const upload = host.uploadFile({ source: localSource('fallback.bin', bytes), isVault })
    if (isVault) await expect(upload).rejects.toBeInstanceOf(core.HttpNetworkError)
    else await expect(upload).resolves.toMatchObject({ entry: { name: 'fallback.bin' } })
    expect(await storedHash('fallback.bin')).toBe(isVault ? undefined : sha256Hex(bytes))
  })
})
