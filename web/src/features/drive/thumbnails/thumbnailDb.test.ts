// @vitest-environment node
// The thumbnail database over fake-indexeddb (Node's Blob survives its structured clone; the
// DOM test environment's does not).
import { IDBFactory } from 'fake-indexeddb'
import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  createThumbnailDbCache,
  OPEN_BUDGET_MS,
  READ_BUDGET_MS,
  THUMBNAIL_DB_NAME,
  THUMBNAIL_STORE,
  type ThumbnailCacheRecord,
} from './thumbnailDb'

afterEach(() => {
  vi.useRealTimers()
})

const blob = (text: string, type = 'image/png') => new Blob([text], { type })

function request<T>(run: () => IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    const r = run()
    r.onsuccess = () => resolve(r.result)
    r.onerror = () => reject(r.error)
  })
}

async function rawOpen(factory: IDBFactory, version?: number, upgrade?: (db: IDBDatabase) => void) {
  const r = factory.open(THUMBNAIL_DB_NAME, version)
  if (upgrade) r.onupgradeneeded = () => upgrade(r.result)
  return request(() => r)
}

async function records(factory: IDBFactory): Promise<ThumbnailCacheRecord[]> {
  const db = await rawOpen(factory)
  const all = await request(() =>
    db.transaction(THUMBNAIL_STORE).objectStore(THUMBNAIL_STORE).getAll(),
  )
  db.close()
  return all as ThumbnailCacheRecord[]
}

describe('thumbnailDbCache', () => {
  it('keeps a record per hash and version, with its type and size', async () => {
    const factory = new IDBFactory()
    const db = createThumbnailDbCache({ indexedDB: () => factory, now: () => 1234 })
    await db.set('h1', blob('one'), 3)
    await db.set('h2', blob('two', ''))
    expect(await (await db.get('h1', 3))?.text()).toBe('one')
    const misses = [
      await db.get('h1'),
      await db.get('h1', 4),
      await db.get('nope'),
      await db.get(''),
    ]
    expect(misses).toEqual([undefined, undefined, undefined, undefined])
    const stored = (await records(factory)).map(({ blob: _b, ...rest }) => rest)
    expect(stored).toEqual([
      { key: 'h1:3', hash: 'h1', version: 3, mime: 'image/png', size: 3, timestamp: 1234 },
      { key: 'h2', hash: 'h2', mime: 'image/webp', size: 3, timestamp: 1234 },
    ])
  })

  it('ignores writes without a hash or bytes', async () => {
    const factory = new IDBFactory()
    const db = createThumbnailDbCache({ indexedDB: () => factory })
    await db.set('', blob('x'))
    await db.set('h', undefined)
    await db.set('h', blob(''))
    await db.set('kept', blob('k'))
    expect((await records(factory)).map((r) => r.key)).toEqual(['kept'])
  })

  it('deletes one record, every record of a hash, or all', async () => {
    const factory = new IDBFactory()
    const db = createThumbnailDbCache({ indexedDB: () => factory })
    for (const [hash, version] of [
      ['a', 1],
      ['a', 2],
      ['a', undefined],
      ['b', 1],
      ['c', 1],
    ] as const) {
      await db.set(hash, blob(hash), version)
    }
    await db.delete('c', 1)
    await db.deleteByHash('a')
    expect((await records(factory)).map((r) => r.key)).toEqual(['b:1'])
    await db.clear()
    expect(await records(factory)).toEqual([])
  })

  it('drops the store of an older version when it opens', async () => {
    const factory = new IDBFactory()
    const old = await rawOpen(factory, 1, (d) => {
      d.createObjectStore(THUMBNAIL_STORE, { keyPath: 'key' }).put({ key: 'h', blob: 'old' })
    })
    old.close()
    const db = createThumbnailDbCache({ indexedDB: () => factory })
    expect(await db.get('h')).toBeUndefined()
    await db.set('h', blob('new'))
    const raw = await rawOpen(factory)
    const store = raw.transaction(THUMBNAIL_STORE).objectStore(THUMBNAIL_STORE)
    expect([raw.version, [...store.indexNames].sort()]).toEqual([2, ['hash', 'timestamp']])
    raw.close()
  })

  it.each([
    [1000, 0, 1000],
    [1001, 101, 900],
    [1050, 150, 900],
  ])('after a write that makes %i records, deletes the %i oldest', async (total, deleted, left) => {
    const factory = new IDBFactory()
    // The first records straight into the store, with timestamps 1, 2, …, in shuffled order.
    const raw = await rawOpen(factory, 2, (d) => {
      const store = d.createObjectStore(THUMBNAIL_STORE, { keyPath: 'key' })
      store.createIndex('timestamp', 'timestamp', { unique: false })
      store.createIndex('hash', 'hash', { unique: false })
    })
    const tx = raw.transaction(THUMBNAIL_STORE, 'readwrite')
    const stamps = Array.from({ length: total - 1 }, (_, i) => i + 1).sort(
      (a, b) => ((a * 7919) % 1009) - ((b * 7919) % 1009),
    )
    for (const t of stamps) {
      tx.objectStore(THUMBNAIL_STORE).put({ key: `k${t}`, hash: `k${t}`, blob: 'x', timestamp: t })
    }
    await new Promise((resolve) => (tx.oncomplete = resolve))
    raw.close()
    const db = createThumbnailDbCache({ indexedDB: () => factory, now: () => total })
    await db.set('newest', blob('n'))
    const kept = (await records(factory)).map((r) => r.timestamp).sort((a, b) => a - b)
    expect(kept).toHaveLength(left)
    expect(kept[0]).toBe(deleted + 1)
    expect(kept.at(-1)).toBe(total)
  })

  it('is a silent no-op without IndexedDB', async () => {
    const db = createThumbnailDbCache({ indexedDB: () => undefined })
    await db.set('h', blob('x'))
    expect(await db.get('h')).toBeUndefined()
    await expect(Promise.all([db.delete('h'), db.deleteByHash('h'), db.clear()])).resolves.toEqual([
      undefined,
      undefined,
      undefined,
    ])
  })

  it.each(['hangs', 'is blocked', 'fails', 'throws'])(
    'when the open %s, gives none and never tries again',
    async (outcome) => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
      const open = vi.fn(() => {
        if (outcome === 'throws') throw new Error('SecurityError')
        const r: FakeRequest = {}
        if (outcome === 'is blocked') queueMicrotask(() => r.onblocked?.())
        if (outcome === 'fails') queueMicrotask(() => r.onerror?.())
        return r
      })
      const db = createThumbnailDbCache({ indexedDB: () => ({ open }) as unknown as IDBFactory })
      const first = db.get('h')
      await vi.advanceTimersByTimeAsync(OPEN_BUDGET_MS)
      expect(await first).toBeUndefined()
      await db.set('h', blob('x'))
      expect(await db.get('h')).toBeUndefined()
      expect(open).toHaveBeenCalledTimes(1)
    },
  )

  it('treats a read slower than the budget as a miss', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    // A database whose reads never answer.
    const stalled = {
      transaction: () => ({ objectStore: () => ({ get: () => ({}) }) }),
      close() {},
    }
    const factory = {
      open: () => {
        const r: FakeRequest & { result?: unknown } = { result: stalled }
        queueMicrotask(() => r.onsuccess?.())
        return r
      },
    }
    const db = createThumbnailDbCache({ indexedDB: () => factory as unknown as IDBFactory })
    let answer: unknown = 'pending'
    void db.get('h').then((value) => (answer = value))
    await vi.advanceTimersByTimeAsync(READ_BUDGET_MS - 1)
    expect(answer).toBe('pending')
    await vi.advanceTimersByTimeAsync(1)
    expect(answer).toBeUndefined()
  })
})

interface FakeRequest {
  onsuccess?: () => void
  onerror?: () => void
  onblocked?: () => void
  onupgradeneeded?: () => void
}
