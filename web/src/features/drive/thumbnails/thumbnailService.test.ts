import type { DriveEntry } from '@vantory/types'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { defaultBaseUrl } from '@/api'
import { fakeApi, httpError, resetFakeApi } from '@/testing/fakeApi'
import { createThumbnailDbCache, type ThumbnailDbCache } from './thumbnailDb'
import {
  createThumbnailService,
  FAILURE_EXPIRY_MS,
  PREVIEW_CACHE_SIZE,
  isAcceptedPreview,
  isAcceptedThumbnail,
  MAX_CONCURRENT_FETCHES,
  thumbnailKey,
} from './thumbnailService'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

const get = fakeApi.apiClient.get
const TOKEN = '7|secret'
const BASE = defaultBaseUrl.replace(/\/+$/, '')
const API = `${BASE}/api/client/v1/drive/entries`
const CDN = 'https://bucket.s3.eu-central-1.amazonaws.com/t/h1.webp'
const png = (text = 'png') => new Blob([text], { type: 'image/png' })
const answer = (blob: Blob) => ({ data: blob })
const image = (fields: Partial<DriveEntry> = {}): DriveEntry => ({
  name: 'a.png',
  type: 'png',
  hash: 'h1',
  ...fields,
})

/** A deferred answer for one request. */
function deferred() {
  let resolve!: (value: unknown) => void
  let reject!: (error: unknown) => void
  const promise = new Promise((ok, no) => {
    resolve = ok
    reject = no
  })
  return { promise, resolve, reject }
}

function memoryDb(): ThumbnailDbCache & { stored: Map<string, Blob> } {
  const stored = new Map<string, Blob>()
  const key = (hash: string, version?: number | null) =>
    version == null ? hash : `${hash}:${version}`
  return {
    stored,
    get: vi.fn(async (hash, version) => (hash ? stored.get(key(hash, version)) : undefined)),
    set: vi.fn(async (hash, blob, version) => {
      if (hash && blob) stored.set(key(hash, version), blob)
    }),
    delete: vi.fn(async () => {}),
    deleteByHash: vi.fn(async (hash) => {
      for (const k of [...stored.keys()])
        if (k === hash || k.startsWith(`${hash}:`)) stored.delete(k)
    }),
    clear: vi.fn(async () => stored.clear()),
  }
}

let clock = 1_000_000
let db: ReturnType<typeof memoryDb>
let revoked: string[]
let service: ReturnType<typeof createThumbnailService>

function makeService(database: ThumbnailDbCache = db) {
  let n = 0
  return createThumbnailService({
    db: database,
    now: () => clock,
    createObjectUrl: () => `blob:test/${++n}`,
    revokeObjectUrl: (url) => void revoked.push(url),
  })
}

beforeEach(() => {
  resetFakeApi()
  localStorage.clear()
  localStorage.setItem('vantory_auth_token', TOKEN)
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  clock = 1_000_000
  revoked = []
  db = memoryDb()
  service = makeService()
})

describe('addresses', () => {
  const token = `token=${encodeURIComponent(TOKEN)}`
  it.each<[string, DriveEntry | undefined, (() => void) | null, string | undefined]>([
    ['no entry', undefined, null, undefined],
    ['no hash', { name: 'a.png', has_thumbnail: true }, null, undefined],
    ['no thumbnail and no override', image(), null, undefined],
    [
      'a thumbnail on the service',
      image({ has_thumbnail: true }),
      null,
      `${API}/h1/preview?thumbnail=true&${token}`,
    ],
    ['a storage address', image({ thumbnail_url: CDN }), null, CDN],
    [
      'a storage address that failed',
      image({ thumbnail_url: CDN }),
      () => service.markDirectUrlFailed(CDN),
      `${API}/h1/preview?thumbnail=true&${token}`,
    ],
    [
      'an override',
      image(),
      () => service.setOverride('h1', 'https://cdn.example.test/new.webp'),
      'https://cdn.example.test/new.webp?t=1000000',
    ],
    [
      'an override whose address failed',
      image({ has_thumbnail: true }),
      () => {
        service.setOverride('h1', CDN)
        service.markDirectUrlFailed(CDN)
      },
      `${API}/h1/preview?thumbnail=true&t=1000000&${token}`,
    ],
  ])('thumbnail address with %s', (_, entry, arrange, wanted) => {
    arrange?.()
    expect(service.getThumbnailSrc(entry)).toBe(wanted)
    expect(service.getThumbnailUrl(entry)).toBe(wanted)
  })

  it.each<[string, DriveEntry, boolean, string | undefined]>([
    ['no hash', { name: 'a.pdf' }, false, undefined],
    ['no preview address', image(), false, `${API}/h1/preview?${token}`],
    ['a storage address', image({ preview_url: CDN }), false, CDN],
    [
      'a storage address that failed',
      image({ preview_url: CDN }),
      true,
      `${API}/h1/preview?${token}`,
    ],
  ])('preview address with %s', (_, entry, failed, wanted) => {
    if (failed) service.markDirectUrlFailed(CDN)
    expect(service.getPreviewSrc(entry)).toBe(wanted)
  })

  it('resolves a stream address once and keeps it', async () => {
    expect(service.getStreamUrl(image())).toBeUndefined()
    const url = await service.resolveVideoStreamUrl(image())
    expect(url).toBe(`${API}/h1/preview?stream=1&${token}`)
    localStorage.setItem('vantory_auth_token', 'other')
    expect(await service.resolveVideoStreamUrl(image())).toBe(url)
    expect(service.getStreamUrl(image())).toBe(url)
    expect(await service.resolveVideoStreamUrl({ name: 'x.mp4' })).toBeUndefined()
  })

  it('keys a versioned thumbnail apart', () => {
    expect([thumbnailKey(image()), thumbnailKey(image({ thumbnail_version: 3 }))]).toEqual([
      'thumb_h1',
      'thumb_h1:3',
    ])
  })
})

describe('accept rules', () => {
  it.each([
    ['image/png', 'x', true, true],
    ['image/svg+xml', 'x', true, true],
    ['application/octet-stream', 'x', true, true],
    ['', 'x', true, true],
    ['text/html', 'x', false, false],
    ['application/json', 'x', false, false],
    ['text/plain', 'x', false, false],
    ['video/mp4', 'x', true, true],
    ['audio/mpeg', 'x', true, true],
    ['image/png', '', false, false],
  ])(
    'an answer of type "%s" with body "%s": thumbnail %s, preview %s',
    (type, body, thumb, preview) => {
      const blob = new Blob([body], { type })
      expect([isAcceptedThumbnail(blob), isAcceptedPreview(blob)]).toEqual([thumb, preview])
    },
  )
})

describe('loadThumbnail', () => {
  it('fetches from the API address as a blob, keeps the object URL and writes the database', async () => {
    const blob = png()
    get.mockResolvedValue(answer(blob))
    const entry = image({ thumbnail_version: 2 })
    const url = await service.loadThumbnail(entry)
    expect(url).toBe('blob:test/1')
    expect(get.mock.calls).toEqual([
      ['/api/client/v1/drive/entries/h1/preview?thumbnail=true', { responseType: 'blob' }],
    ])
    expect(db.set).toHaveBeenCalledWith('h1', blob, 2)
    expect(await service.loadThumbnail(entry)).toBe(url)
    expect(service.getThumbnailUrl(entry)).toBe(url)
    expect(get).toHaveBeenCalledTimes(1)
    // A new version misses the cache and the old version's record.
    get.mockResolvedValue(answer(png('v3')))
    expect(await service.loadThumbnail(image({ thumbnail_version: 3 }))).toBe('blob:test/2')
    expect(db.get).toHaveBeenLastCalledWith('h1', 3)
  })

  it('serves a stored thumbnail without the network', async () => {
    db.stored.set('h1:4', png())
    expect(await service.loadThumbnail(image({ thumbnail_version: 4 }))).toBe('blob:test/1')
    expect(get).not.toHaveBeenCalled()
  })

  it('drops a stored thumbnail when the entry failed while it was read', async () => {
    const read = deferred()
    vi.mocked(db.get).mockReturnValueOnce(read.promise as Promise<Blob>)
    get.mockRejectedValue(httpError(500))
    const pending = service.loadThumbnail(image())
    // Meanwhile the load is dropped and a new one fails on the network.
    await service.invalidateThumbnail('h1')
    expect(await service.loadThumbnail(image())).toBeUndefined()
    read.resolve(png())
    expect(await pending).toBeUndefined()
    expect(service.getThumbnailUrl(image())).toBeUndefined()
  })

  it('fetches a storage address first and the API address once when it fails', async () => {
    get.mockRejectedValueOnce(httpError()).mockResolvedValueOnce(answer(png()))
    expect(await service.loadThumbnail(image({ thumbnail_url: CDN }))).toBe('blob:test/1')
    expect(get.mock.calls.map(([url]) => url)).toEqual([
      CDN,
      '/api/client/v1/drive/entries/h1/preview?thumbnail=true',
    ])
  })

  it.each([
    ['a storage address', CDN, 2],
    ['the API address', undefined, 1],
  ])('gives up after the API address fails, starting from %s', async (_, url, requests) => {
    get.mockRejectedValue(httpError(502))
    expect(await service.loadThumbnail(image({ thumbnail_url: url }))).toBeUndefined()
    expect(get).toHaveBeenCalledTimes(requests)
  })

  it('takes an address on the service as the API address (not as a direct one)', async () => {
    get.mockResolvedValue(answer(png()))
    await service.loadThumbnail(image({ thumbnail_url: `${BASE}/api/client/v1/thumbs/h1` }))
    expect(get.mock.calls[0]![0]).toBe('/api/client/v1/drive/entries/h1/preview?thumbnail=true')
  })

  it('forgets a request error after 20 seconds', async () => {
    const entry = image()
    get.mockRejectedValue(httpError(500))
    expect(await service.loadThumbnail(entry)).toBeUndefined()
    clock += FAILURE_EXPIRY_MS
    expect(service.hasFailed(entry)).toBe(true)
    expect(await service.loadThumbnail(entry)).toBeUndefined()
    expect(get).toHaveBeenCalledTimes(1)
    clock += 1
    expect(service.hasFailed(entry)).toBe(false)
    get.mockResolvedValue(answer(png()))
    expect(await service.loadThumbnail(entry)).toBe('blob:test/1')
    expect(service.hasFailed(entry)).toBe(false)
  })

  it('keeps a non-image answer failed until its failures are cleared', async () => {
    const plain = image()
    const versioned = image({ hash: 'h2', thumbnail_version: 1 })
    get.mockResolvedValue(answer(new Blob(['{}'], { type: 'application/json' })))
    await service.loadThumbnail(plain)
    await service.loadThumbnail(versioned)
    clock += 10 * FAILURE_EXPIRY_MS
    expect([service.hasFailed(plain), service.hasFailed(versioned)]).toEqual([true, true])
    service.clearFailed('h1')
    service.clearFailed(versioned)
    expect([service.hasFailed(plain), service.hasFailed(versioned)]).toEqual([false, true])
    service.clearAllFailed()
    expect(service.hasFailed(versioned)).toBe(false)
  })

  it('shares one load between concurrent callers', async () => {
    const pending = deferred()
    get.mockReturnValue(pending.promise)
    const both = [service.loadThumbnail(image()), service.loadThumbnail(image())]
    await vi.waitFor(() => expect(get).toHaveBeenCalledTimes(1))
    pending.resolve(answer(png()))
    expect(await Promise.all(both)).toEqual(['blob:test/1', 'blob:test/1'])
    expect(get).toHaveBeenCalledTimes(1)
  })

  it('has at most 8 fetches on the network, started first in, first out', async () => {
    const answers = new Map<string, ReturnType<typeof deferred>>()
    get.mockImplementation((url: string) => {
      const d = deferred()
      answers.set(url, d)
      return d.promise
    })
    const hashes = Array.from({ length: 12 }, (_, i) => `h${i}`)
    const loads = hashes.map((hash) => service.loadThumbnail(image({ hash })))
    await vi.waitFor(() => expect(get).toHaveBeenCalledTimes(MAX_CONCURRENT_FETCHES))
    const started = () => get.mock.calls.map(([url]) => /entries\/(\w+)\//.exec(url)![1])
    expect(started()).toEqual(hashes.slice(0, 8))
    // A failure frees its slot as a success does.
    answers.get(get.mock.calls[3]![0])!.reject(httpError(500))
    answers.get(get.mock.calls[0]![0])!.resolve(answer(png()))
    await vi.waitFor(() => expect(get).toHaveBeenCalledTimes(10))
    expect(started()).toEqual(hashes.slice(0, 10))
    for (const d of answers.values()) d.resolve(answer(png()))
    await vi.waitFor(() => expect(get).toHaveBeenCalledTimes(12))
    for (const d of answers.values()) d.resolve(answer(png()))
    const urls = await Promise.all(loads)
    expect(urls.filter(Boolean)).toHaveLength(11)
  })

  it('loads from the network when the database cannot be opened', async () => {
    const unavailable = makeService(createThumbnailDbCache({ indexedDB: () => undefined }))
    get.mockResolvedValue(answer(png()))
    expect(await unavailable.loadThumbnail(image())).toBe('blob:test/1')
  })

  it('gives none without a hash, and asks nothing', async () => {
    expect(await service.loadThumbnail({ name: 'a.png', has_thumbnail: true })).toBeUndefined()
    expect([get.mock.calls.length, vi.mocked(db.get).mock.calls.length]).toEqual([0, 0])
  })
})

describe('loadPreview', () => {
  it('fetches every preview at once (no throttle, no database) and keeps failures', async () => {
    const pending = deferred()
    get.mockReturnValue(pending.promise)
    const loads = Array.from({ length: 10 }, (_, i) =>
      service.loadPreview(image({ hash: `p${i}` })),
    )
    await vi.waitFor(() => expect(get).toHaveBeenCalledTimes(10))
    expect(get.mock.calls[0]).toEqual([
      '/api/client/v1/drive/entries/p0/preview',
      { responseType: 'blob' },
    ])
    pending.resolve(answer(new Blob(['v'], { type: 'video/mp4' })))
    expect((await Promise.all(loads)).every((url) => url?.startsWith('blob:'))).toBe(true)
    expect(db.get).not.toHaveBeenCalled()
    expect(db.set).not.toHaveBeenCalled()

    get.mockReset()
    get.mockRejectedValue(httpError(500))
    expect(await service.loadPreview(image({ hash: 'bad' }))).toBeUndefined()
    clock += 100 * FAILURE_EXPIRY_MS
    expect(await service.loadPreview(image({ hash: 'bad' }))).toBeUndefined()
    expect(get).toHaveBeenCalledTimes(1)
    service.clearFailed('bad')
    get.mockResolvedValue(answer(png()))
    expect(await service.loadPreview(image({ hash: 'bad' }))).toMatch(/^blob:/)
  })

  it('keeps the bytes of a cached preview until the cache lets it go', async () => {
    const bytes = new Blob(['heic'], { type: 'image/heic' })
    get.mockResolvedValue(answer(bytes))
    const url = await service.loadPreview(image({ hash: 'kept' }))
    expect(service.previewBlob(url)).toBe(bytes)
    for (let i = 0; i < PREVIEW_CACHE_SIZE; i++) await service.loadPreview(image({ hash: `n${i}` }))
    expect(service.previewBlob(url)).toBeUndefined()
    expect(service.previewBlob(undefined)).toBeUndefined()
  })

  it('falls back from a storage preview address to the API address once', async () => {
    get.mockRejectedValueOnce(httpError()).mockResolvedValueOnce(answer(png()))
    expect(await service.loadPreview(image({ preview_url: CDN }))).toMatch(/^blob:/)
    expect(get.mock.calls.map(([url]) => url)).toEqual([
      CDN,
      '/api/client/v1/drive/entries/h1/preview',
    ])
  })
})

describe('overrides and invalidation', () => {
  it('an override clears the failures of its hash and stamps later addresses', async () => {
    const entry = image({ has_thumbnail: true })
    get.mockRejectedValue(httpError(500))
    await service.loadThumbnail(image())
    expect(service.hasFailed(image())).toBe(true)
    clock = 5000
    service.setOverride('h1', 'https://cdn.example.test/t2.webp')
    expect(service.hasFailed(image())).toBe(false)
    expect(service.getThumbnailUrl(entry)).toBe('https://cdn.example.test/t2.webp?t=5000')
  })

  it('drops every version of a hash from memory (revoking it), failures, loads and the database', async () => {
    get.mockResolvedValue(answer(png()))
    const v1 = image({ thumbnail_version: 1 })
    const v2 = image({ thumbnail_version: 2 })
    const other = image({ hash: 'h10' })
    for (const entry of [v1, v2, other]) await service.loadThumbnail(entry)
    get.mockRejectedValue(httpError(500))
    await service.loadThumbnail(image())
    await service.invalidateThumbnail('h1')
    expect(revoked).toEqual(['blob:test/1', 'blob:test/2'])
    expect(service.hasFailed(image())).toBe(false)
    expect(db.deleteByHash).toHaveBeenCalledWith('h1')
    expect([...db.stored.keys()]).toEqual(['h10'])
    expect(service.getThumbnailUrl(other)).toBe('blob:test/3')
  })
})
