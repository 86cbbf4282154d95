// The thumbnails kept across runs, in the web view's IndexedDB (shared by the windows of the
// app). Every operation is best effort: it never throws, and when the database cannot be opened
// (none, blocked, failing or slower than the open budget) it stays unavailable for the life of
// the window and every operation does nothing, so thumbnails come from the network instead.

export const THUMBNAIL_DB_NAME = 'vantory_thumbnail_cache'
export const THUMBNAIL_DB_VERSION = 2
export const THUMBNAIL_STORE = 'thumbnails'
/** An open that has not succeeded by then counts as failed. */
export const OPEN_BUDGET_MS = 2000
/** A read that takes longer is a miss. */
export const READ_BUDGET_MS = 1500
/** Records kept after a write; past it the oldest go, down to `MAX_RECORDS - PRUNE_MARGIN`. */
export const MAX_RECORDS = 1000
export const PRUNE_MARGIN = 100
const DEFAULT_MIME = 'image/webp'

export interface ThumbnailCacheRecord {
  /** `hash`, or `hash:version` */
  key: string
  hash: string
  version?: number
  blob: Blob
  mime: string
  size: number
  /** When it was written (ms since the epoch): the eviction order. */
  timestamp: number
}

export type ThumbnailVersion = number | null | undefined

export function thumbnailDbKey(hash: string, version?: ThumbnailVersion): string {
  return version === undefined || version === null ? hash : `${hash}:${version}`
}

const settled = (request: IDBRequest) =>
  new Promise<unknown>((resolve, reject) => {
    request.onsuccess = () => resolve(request.result)
    request.onerror = () => reject(request.error)
  })

/** Resolves when the transaction is committed, rejects when it fails or is aborted. */
const committed = (tx: IDBTransaction) =>
  new Promise<void>((resolve, reject) => {
    tx.oncomplete = () => resolve()
    tx.onerror = () => reject(tx.error)
    tx.onabort = () => reject(tx.error)
  })

/** Resolves with `fallback` when `work` has not settled within `ms`. */
function within<T>(work: Promise<T>, ms: number, fallback: T): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => resolve(fallback), ms)
    work.then(
      (value) => {
        clearTimeout(timer)
        resolve(value)
      },
      (error: unknown) => {
        clearTimeout(timer)
        reject(error)
      },
    )
  })
}

/**
 * Opens the database (creating the store and its indexes; an older version's store is dropped):
 * none without IndexedDB, when the open is blocked or fails, or when it has not succeeded within
 * `OPEN_BUDGET_MS`. A database that opens after the budget is closed again.
 */
export function openThumbnailDb(factory: IDBFactory | undefined): Promise<IDBDatabase | undefined> {
  if (!factory) return Promise.resolve(undefined)
  return new Promise((resolve) => {
    let done = false
    const finish = (db?: IDBDatabase) => {
      if (done) {
        db?.close()
        return
      }
      done = true
      clearTimeout(timer)
      resolve(db)
    }
    const timer = setTimeout(() => finish(undefined), OPEN_BUDGET_MS)
    try {
      const request = factory.open(THUMBNAIL_DB_NAME, THUMBNAIL_DB_VERSION)
      request.onupgradeneeded = () => {
        const db = request.result
        if (db.objectStoreNames.contains(THUMBNAIL_STORE)) db.deleteObjectStore(THUMBNAIL_STORE)
        const store = db.createObjectStore(THUMBNAIL_STORE, { keyPath: 'key' })
        store.createIndex('timestamp', 'timestamp', { unique: false })
        store.createIndex('hash', 'hash', { unique: false })
      }
      request.onsuccess = () => finish(request.result)
      request.onerror = () => finish(undefined)
      request.onblocked = () => finish(undefined)
    } catch {
      // No database in this web view (or it refuses this page): the network serves instead.
      finish(undefined)
    }
  })
}

/**
 * Deletes the oldest records (by `timestamp`) when there are more than `MAX_RECORDS`, leaving
 * `MAX_RECORDS - PRUNE_MARGIN`. Answers how many it deleted; failures delete nothing more.
 */
export async function pruneThumbnailDb(db: IDBDatabase): Promise<number> {
  try {
    const tx = db.transaction(THUMBNAIL_STORE, 'readwrite')
    const done = committed(tx)
    const store = tx.objectStore(THUMBNAIL_STORE)
    const count = (await settled(store.count())) as number
    let excess = count > MAX_RECORDS ? Math.min(count - MAX_RECORDS + PRUNE_MARGIN, count) : 0
    const deleted = excess
    if (excess > 0) {
      const cursors = store.index('timestamp').openCursor()
      await new Promise<void>((resolve, reject) => {
        cursors.onsuccess = () => {
          const cursor = cursors.result
          if (!cursor || excess === 0) return resolve()
          cursor.delete()
          excess -= 1
          cursor.continue()
        }
        cursors.onerror = () => reject(cursors.error)
      })
    }
    await done
    return deleted
  } catch (error) {
    console.warn('[Thumbnails] pruning the thumbnail database failed:', error)
    return 0
  }
}

export interface ThumbnailDbCache {
  get(hash: string | undefined, version?: ThumbnailVersion): Promise<Blob | undefined>
  set(hash: string | undefined, blob: Blob | undefined, version?: ThumbnailVersion): Promise<void>
  delete(hash: string | undefined, version?: ThumbnailVersion): Promise<void>
  deleteByHash(hash: string | undefined): Promise<void>
  clear(): Promise<void>
}

export interface ThumbnailDbOptions {
  /** The IndexedDB factory, read at the first operation (the web view's by default). */
  indexedDB?: () => IDBFactory | undefined
  /** The clock of record timestamps. */
  now?: () => number
}

const windowIndexedDb = () => {
  try {
    return globalThis.indexedDB
  } catch {
    return undefined // storage access refused
  }
}

/** A cache over its own database connection, opened once (the outcome is kept, failed or not). */
export function createThumbnailDbCache(options: ThumbnailDbOptions = {}): ThumbnailDbCache {
  const factory = options.indexedDB ?? windowIndexedDb
  const now = options.now ?? Date.now
  let opening: Promise<IDBDatabase | undefined> | undefined
  const open = () => (opening ??= openThumbnailDb(factory()))

  /** Runs `work` in a write transaction: the database once committed, none when it failed. */
  async function write(
    work: (store: IDBObjectStore) => void,
    what: string,
  ): Promise<IDBDatabase | undefined> {
    const db = await open()
    if (!db) return undefined
    try {
      const tx = db.transaction(THUMBNAIL_STORE, 'readwrite')
      const done = committed(tx)
      work(tx.objectStore(THUMBNAIL_STORE))
      await done
      return db
    } catch (error) {
      console.warn(`[Thumbnails] ${what} in the thumbnail database failed:`, error)
      return undefined
    }
  }

  async function read(hash: string, version: ThumbnailVersion): Promise<Blob | undefined> {
    const db = await open()
    if (!db) return undefined
    const tx = db.transaction(THUMBNAIL_STORE, 'readonly')
    const record = (await settled(
      tx.objectStore(THUMBNAIL_STORE).get(thumbnailDbKey(hash, version)),
    )) as ThumbnailCacheRecord | undefined
    const blob = record?.blob
    return blob && blob.size > 0 ? blob : undefined
  }

  return {
    async get(hash, version) {
      if (!hash) return undefined
      try {
        return await within(read(hash, version), READ_BUDGET_MS, undefined)
      } catch (error) {
        console.warn('[Thumbnails] reading the thumbnail database failed:', error)
        return undefined
      }
    },

    async set(hash, blob, version) {
      if (!hash || !blob || blob.size === 0) return
      const record: ThumbnailCacheRecord = {
        key: thumbnailDbKey(hash, version),
        hash,
        ...(version === undefined || version === null ? {} : { version }),
        blob,
        mime: blob.type || DEFAULT_MIME,
        size: blob.size,
        timestamp: now(),
      }
      const db = await write((store) => store.put(record), 'writing')
      if (db) await pruneThumbnailDb(db)
    },

    async delete(hash, version) {
      if (!hash) return
      await write((store) => store.delete(thumbnailDbKey(hash, version)), 'deleting')
    },

    async deleteByHash(hash) {
      if (!hash) return
      await write((store) => {
        const cursors = store.index('hash').openKeyCursor(hash)
        cursors.onsuccess = () => {
          const cursor = cursors.result
          if (!cursor) return
          store.delete(cursor.primaryKey)
          cursor.continue()
        }
      }, 'deleting by hash')
    },

    async clear() {
      await write((store) => store.clear(), 'clearing')
    },
  }
}

/** This window's thumbnail database. */
export const thumbnailDbCache: ThumbnailDbCache = createThumbnailDbCache()
