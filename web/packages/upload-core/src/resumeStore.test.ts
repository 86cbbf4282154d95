import { IDBFactory, IDBObjectStore } from 'fake-indexeddb'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { chunkedRecordOf, type ChunkedSession, type UploadJob } from './job'
import type { MultipartResumeRecord } from './resumeStore'

type Store = typeof import('./resumeStore')

const NOW = Date.UTC(2025, 0, 10, 12)
const DAY = 86_400_000
const MULTIPART_KEY = 'upload_multipart_resume_v1'
const CHUNKED_KEY = 'upload_chunked_resume_v1'

/** A new window: the store module loaded afresh. */
async function openWindow(): Promise<Store> {
  vi.resetModules()
  return import('./resumeStore')
}

const record = (uploadId: string, updatedAt: number): MultipartResumeRecord => ({
  uploadId,
  partSize: 8,
  totalParts: 2,
  partEndpoint: '/part',
  completedParts: [{ partNumber: 1, etag: 'e1', size: 8 }],
  fileName: 'a.bin',
  fileSize: 16,
  mimeType: 'application/octet-stream',
  lastModified: 1,
  sourceLastModified: 1,
  checksum: null,
  updatedAt,
})

const done = <T>(request: IDBRequest<T>) =>
  new Promise<T>((resolve, reject) => {
    request.onsuccess = () => resolve(request.result)
    request.onerror = () => reject(request.error)
  })

async function database(): Promise<IDBDatabase> {
  const request = indexedDB.open('vantory-upload-resume', 1)
  request.onupgradeneeded = () => {
    for (const name of ['multipart', 'chunked']) {
      if (!request.result.objectStoreNames.contains(name)) {
        request.result.createObjectStore(name, { keyPath: 'id' })
      }
    }
  }
  return done(request)
}

async function seedDb(store: string, records: Record<string, MultipartResumeRecord>) {
  const db = await database()
  const tx = db.transaction(store, 'readwrite')
  for (const [id, r] of Object.entries(records)) tx.objectStore(store).put({ ...r, id })
  await new Promise((resolve) => (tx.oncomplete = resolve))
  db.close()
}

async function dbRows(store: string): Promise<Record<string, string>> {
  const db = await database()
  const rows = await done(db.transaction(store).objectStore(store).getAll())
  db.close()
  return Object.fromEntries(rows.map((row) => [row.id, row.uploadId]))
}

const seedLocal = (key: string, records: Record<string, MultipartResumeRecord>) =>
  localStorage.setItem(key, JSON.stringify(records))

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(NOW)
  localStorage.clear()
  vi.stubGlobal('indexedDB', new IDBFactory())
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('resume store in the browser database', () => {
  it('merges the local records in by age, then keeps them only in the database', async () => {
    await seedDb('multipart', {
      newerHere: record('db', NOW - 1000),
      olderHere: record('db', NOW - 1000),
      sameAge: record('db', NOW - 1000),
    })
    seedLocal(MULTIPART_KEY, {
      newerHere: record('local', NOW - 500),
      olderHere: record('local', NOW - 2000),
      sameAge: record('local', NOW - 1000),
      onlyHere: record('local', NOW - 10),
    })
    seedLocal(CHUNKED_KEY, { chunk: record('local', NOW) })
    const store = await openWindow()
    await store.loadResumeState()

    expect(store.resumeStorageMode()).toBe('indexeddb')
    const merged = { newerHere: 'local', olderHere: 'db', sameAge: 'db', onlyHere: 'local' }
    for (const [id, uploadId] of Object.entries(merged)) {
      expect(store.getMultipartResume(id)?.uploadId).toBe(uploadId)
    }
    expect(store.getMultipartResume('onlyHere')).not.toHaveProperty('id')
    expect(await dbRows('multipart')).toEqual(merged)
    expect(await dbRows('chunked')).toEqual({ chunk: 'local' })
    expect([localStorage.getItem(MULTIPART_KEY), localStorage.getItem(CHUNKED_KEY)]).toEqual([
      null,
      null,
    ])
  })

  it('drops records more than 24 hours old at load, from the database too', async () => {
    await seedDb('multipart', {
      dayOld: record('db', NOW - DAY),
      tooOld: record('db', NOW - DAY - 1),
    })
    seedLocal(MULTIPART_KEY, {
      localDayOld: record('local', NOW - DAY),
      localTooOld: record('local', NOW - DAY - 1),
    })
    const store = await openWindow()
    await store.loadResumeState()
    expect(await dbRows('multipart')).toEqual({ dayOld: 'db', localDayOld: 'local' })
    expect(store.getMultipartResume('tooOld')).toBeUndefined()
  })

  it.each([
    [['save a', 'save b'], 'b'],
    [['save a', 'clear'], undefined],
    [['clear', 'save a'], 'a'],
    [['save a', 'clear', 'save b', 'save a'], 'a'],
  ])('writes made back to back land in the order they were made: %j', async (steps, expected) => {
    const store = await openWindow()
    const writes = steps.map((step) =>
      step === 'clear'
        ? store.clearMultipartResume('id')
        : store.saveMultipartResume('id', record(step.slice(5), NOW)),
    )
    await Promise.all(writes)
    expect(store.getMultipartResume('id')?.uploadId).toBe(expected)
    const next = await openWindow()
    await next.loadResumeState()
    expect(next.getMultipartResume('id')?.uploadId).toBe(expected)
  })

  it('writes a record saved again while its save waits once, with the last state', async () => {
    const store = await openWindow()
    await store.loadResumeState()
    const put = vi.spyOn(IDBObjectStore.prototype, 'put')
    const putsOf = (id: string) => put.mock.calls.filter(([row]) => row.id === id).length
    const saves = [store.saveMultipartResume('id', record('s0', NOW))]
    // The first save is under way; each of these finds one of its own waiting behind it.
    await Promise.resolve()
    for (let i = 1; i <= 6; i++) {
      saves.push(store.saveMultipartResume('id', record(`s${i}`, NOW)))
      saves.push(store.saveMultipartResume('other', record(`o${i}`, NOW)))
    }
    await Promise.all(saves)
    expect(putsOf('id')).toBeLessThanOrEqual(2)
    expect(putsOf('other')).toBeLessThanOrEqual(1)
    expect(await dbRows('multipart')).toEqual({ id: 's6', other: 'o6' })
    expect(store.getMultipartResume('id')?.uploadId).toBe('s6')
  })

  describe('paced saves', () => {
    beforeEach(() => {
      vi.useRealTimers()
      vi.useFakeTimers({ toFake: ['Date', 'performance', 'setTimeout', 'clearTimeout'] })
      vi.setSystemTime(NOW)
    })
    const paced = { paced: true }

    // The record written at its opening, then paced saves of its progress; `puts` lists the
    // upload ids written, once a save of another record made after them is written too.
    async function streaming() {
      const store = await openWindow()
      await store.loadResumeState()
      const put = vi.spyOn(IDBObjectStore.prototype, 'put')
      await store.saveMultipartResume('id', record('open', NOW))
      const saves = [1, 2, 3].map((i) =>
        store.saveMultipartResume('id', record(`p${i}`, NOW), paced),
      )
      const puts = async () => {
        await store.saveMultipartResume('other', record('o', NOW))
        return put.mock.calls.map(([row]) => row.uploadId).filter((u) => u !== 'o')
      }
      return { store, saves, puts }
    }

    it('write a record once a pace at most, and it reads as last saved at once', async () => {
      const { store, saves, puts } = await streaming()
      expect(await puts()).toEqual(['open'])
      expect(store.getMultipartResume('id')?.uploadId).toBe('p3')
      await vi.advanceTimersByTimeAsync(store.RESUME_SAVE_PACE_MS)
      await Promise.all(saves)
      expect(await puts()).toEqual(['open', 'p3'])
      expect(await dbRows('multipart')).toEqual({ id: 'p3', other: 'o' })
      // Near miss: a paced save once the pace has passed since the last write goes at once.
      await vi.advanceTimersByTimeAsync(store.RESUME_SAVE_PACE_MS)
      await store.saveMultipartResume('id', record('late', NOW), paced)
      expect(await puts()).toEqual(['open', 'p3', 'late'])
    })

    it.each([
      ['a save that does not wait: the latest record is written at once', 'save', 'now', 'now'],
      ['a removal: the waiting save is never written', 'clear', undefined, undefined],
    ])('while one waits, %s', async (_, step, written, kept) => {
      const { store, saves, puts } = await streaming()
      await (step === 'save'
        ? store.saveMultipartResume('id', record('now', NOW))
        : store.clearMultipartResume('id'))
      await Promise.all(saves)
      await vi.advanceTimersByTimeAsync(store.RESUME_SAVE_PACE_MS)
      expect(await puts()).toEqual(written ? ['open', written] : ['open'])
      expect(store.getMultipartResume('id')?.uploadId).toBe(kept)
      expect((await dbRows('multipart')).id).toBe(kept)
    })
  })

  it('falls back to local storage when the database cannot be opened', async () => {
    vi.stubGlobal('indexedDB', {
      open() {
        throw new Error('blocked')
      },
    })
    seedLocal(MULTIPART_KEY, { kept: record('local', NOW) })
    const store = await openWindow()
    await store.loadResumeState()
    expect(store.resumeStorageMode()).toBe('localstorage')
    expect(store.getMultipartResume('kept')?.uploadId).toBe('local')
  })
})

describe('resume store without a browser database', () => {
  beforeEach(() => vi.stubGlobal('indexedDB', undefined))

  it('keeps records in local storage across windows; unreadable text counts as none', async () => {
    localStorage.setItem(CHUNKED_KEY, '{not json')
    seedLocal(MULTIPART_KEY, { old: record('local', NOW - DAY - 1) })
    const store = await openWindow()
    await store.loadResumeState()
    expect(store.resumeStorageMode()).toBe('localstorage')
    // Expired records are gone from the stored text as well.
    expect(JSON.parse(localStorage.getItem(MULTIPART_KEY)!)).toEqual({})
    await store.saveMultipartResume('id', record('kept', NOW))
    const next = await openWindow()
    await next.loadResumeState()
    expect(next.getMultipartResume('id')?.uploadId).toBe('kept')
  })

  it('rejects only the write that failed', async () => {
    const store = await openWindow()
    await store.loadResumeState()
    vi.spyOn(localStorage, 'setItem').mockImplementationOnce(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    const first = store.saveMultipartResume('a', record('a', NOW))
    const second = store.saveMultipartResume('b', record('b', NOW))
    await expect(first).rejects.toThrow('full')
    await second
    expect(Object.keys(JSON.parse(localStorage.getItem(MULTIPART_KEY)!))).toEqual(['a', 'b'])
  })

  it('keeps records in memory only when local storage is unusable', async () => {
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError')
    })
    const store = await openWindow()
    await store.saveMultipartResume('id', record('mem', NOW))
    expect(store.resumeStorageMode()).toBe('memory')
    expect(store.getMultipartResume('id')?.uploadId).toBe('mem')
    const next = await openWindow()
    await next.loadResumeState()
    expect(next.getMultipartResume('id')).toBeUndefined()
  })
})

it('never writes a chunked record without a status endpoint', () => {
  const session: ChunkedSession = {
    method: 'chunked',
    uploadId: 'u',
    chunkSize: 4,
    totalChunks: 2,
    endpoints: { upload: '/chunk', finalize: '/finalize' },
    chunks: [],
  }
  const job = (status?: string) =>
    ({
      file: { name: 'a.bin', size: 8, ownType: '', lastModified: null, checksum: null },
      destination: { parentId: null, isVault: false },
      session: { ...session, endpoints: { ...session.endpoints, status } },
    }) as unknown as UploadJob
  expect(chunkedRecordOf(job())).toBeNull()
  expect(chunkedRecordOf(job('/status'))).not.toBeNull()
})
