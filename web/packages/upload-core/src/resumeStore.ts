// Resume records of multipart and chunked upload sessions, one per upload id and kind, kept in
// the web view's browser database, else its local storage, else memory. Loaded once per window;
// every save and clear of the window runs through one promise chain, in the order they were made.
// A save of a record whose earlier save has not started yet takes that save's place: the last
// state is written once. A paced save (a part confirmed) starts no sooner than RESUME_SAVE_PACE_MS
// after the record's last write started, so a fast upload writes its record about once a second
// rather than once a part; the record read in the window is the latest saved all the same.

import { isObject } from '@vantory/utils'

export interface ResumePart {
  partNumber: number
  etag: string
  size: number
}

/** Fields both kinds share: which file the session belongs to. */
interface ResumeSource {
  fileName: string
  fileSize: number
  mimeType: string
  /** The source's last-modified time, else the time of writing. */
  lastModified: number
  /** The source's real modification time, null when unknown. */
  sourceLastModified: number | null
  /** SHA-256 of the source (64 hex digits), null when not computed. */
  checksum: string | null
  relativePath?: string
  /** Destination folder id, null for the root (absent in records of older versions). */
  parentId?: string | number | null
  /** Whether the upload goes into the vault (absent in records of older versions). */
  isVault?: boolean
  updatedAt: number
}

export interface MultipartResumeRecord extends ResumeSource {
  uploadId: string
  partSize: number
  totalParts: number
  partEndpoint: string
  finalizeEndpoint?: string
  statusEndpoint?: string
  abortEndpoint?: string
  completedParts: ResumePart[]
}

export interface ChunkedResumeRecord extends ResumeSource {
  uploadId: string
  chunkSize: number
  totalChunks: number
  uploadEndpoint: string
  finalizeEndpoint: string
  statusEndpoint: string
  abortEndpoint?: string
  uploadedChunks: number[]
}

export type UploadResumeRecord = MultipartResumeRecord | ChunkedResumeRecord
export type ResumeStorageMode = 'indexeddb' | 'localstorage' | 'memory'
type Kind = 'multipart' | 'chunked'

export const RESUME_DB_NAME = 'vantory-upload-resume'
export const RESUME_TTL_MS = 86_400_000
const LOCAL_KEYS: Record<Kind, string> = {
  multipart: 'upload_multipart_resume_v1',
  chunked: 'upload_chunked_resume_v1',
}
const KINDS: Kind[] = ['multipart', 'chunked']

type RecordMap = Map<string, UploadResumeRecord>
const maps: Record<Kind, RecordMap> = { multipart: new Map(), chunked: new Map() }
let mode: ResumeStorageMode = 'memory'
let loading: Promise<void> | null = null
let writes: Promise<unknown> = Promise.resolve()
let database: Promise<IDBDatabase> | null = null

/** A stored resume record: an object with its time of saving. */
const isResumeRecord = (value: unknown): value is UploadResumeRecord =>
  isObject(value) && typeof value.updatedAt === 'number'

function fresh(map: RecordMap, now: number): RecordMap {
  return new Map([...map].filter(([, record]) => now - record.updatedAt <= RESUME_TTL_MS))
}

function localStore(): Storage | null {
  try {
    const storage = globalThis.localStorage
    const probe = '__upload_resume_probe__'
    storage.setItem(probe, '1')
    storage.removeItem(probe)
    return storage
  } catch {
    return null
  }
}

function readLocal(kind: Kind): RecordMap {
  const map: RecordMap = new Map()
  try {
    const parsed: unknown = JSON.parse(globalThis.localStorage.getItem(LOCAL_KEYS[kind]) ?? '{}')
    if (isObject(parsed)) {
      for (const [id, record] of Object.entries(parsed))
        if (isResumeRecord(record)) map.set(id, record)
    }
  } catch {
    // Unreadable text counts as no records.
  }
  return map
}

function writeLocal(): void {
  const storage = globalThis.localStorage
  for (const kind of KINDS) {
    storage.setItem(LOCAL_KEYS[kind], JSON.stringify(Object.fromEntries(maps[kind])))
  }
}

function indexedDb(): IDBFactory | null {
  try {
    return globalThis.indexedDB ?? null
  } catch {
    return null
  }
}

/** The browser database, opened once per window. */
export function openResumeDb(): Promise<IDBDatabase> {
  database ??= new Promise<IDBDatabase>((resolve, reject) => {
    const failed = () => reject(new Error('Failed to open upload resume database.'))
    let request: IDBOpenDBRequest
    try {
      request = indexedDb()!.open(RESUME_DB_NAME, 1)
    } catch {
      failed()
      return
    }
    request.onupgradeneeded = () => {
      for (const kind of KINDS) {
        if (!request.result.objectStoreNames.contains(kind)) {
          request.result.createObjectStore(kind, { keyPath: 'id' })
        }
      }
    }
    request.onsuccess = () => resolve(request.result)
    request.onerror = failed
    request.onblocked = failed
  })
  return database
}

/** Runs one read-write (or read-only) transaction on a store; resolves when it completes. */
async function transact<T>(
  kind: Kind,
  access: IDBTransactionMode,
  failure: string,
  work: (store: IDBObjectStore) => IDBRequest<T> | void,
): Promise<T | undefined> {
  const db = await openResumeDb()
  return new Promise<T | undefined>((resolve, reject) => {
    let transaction: IDBTransaction | undefined
    try {
      transaction = db.transaction(kind, access)
      const request = work(transaction.objectStore(kind))
      transaction.oncomplete = () => resolve(request ? request.result : undefined)
      transaction.onerror = () => reject(new Error(failure))
      transaction.onabort = () => reject(new Error(failure))
    } catch {
      abortQuietly(transaction)
      reject(new Error(failure))
    }
  })
}

// A plain deep copy: what does not survive JSON is dropped.
const stored = (id: string, record: UploadResumeRecord) => ({
  ...JSON.parse(JSON.stringify(record)),
  id,
})

async function readDb(kind: Kind): Promise<RecordMap> {
  const rows = await transact<unknown[]>(
    kind,
    'readonly',
    `Failed to read ${kind} resume state.`,
    (s) => s.getAll(),
  )
  const map: RecordMap = new Map()
  for (const row of rows ?? []) {
    if (!isResumeRecord(row)) continue
    const { id, ...record } = row as UploadResumeRecord & { id: unknown }
    if (typeof id === 'string') map.set(id, record as UploadResumeRecord)
  }
  return map
}

// One transaction: clear the store, then put every record of the map.
async function rewriteDb(kind: Kind, map: RecordMap): Promise<void> {
  const db = await openResumeDb()
  await new Promise<void>((resolve, reject) => {
    let failure = `Failed to write ${kind} resume state.`
    let transaction: IDBTransaction | undefined
    try {
      transaction = db.transaction(kind, 'readwrite')
      const store = transaction.objectStore(kind)
      store.clear().onerror = () => {
        failure = `Failed to clear ${kind} resume state.`
      }
      for (const [id, record] of map) store.put(stored(id, record))
      transaction.oncomplete = () => resolve()
      transaction.onerror = transaction.onabort = () => reject(new Error(failure))
    } catch {
      abortQuietly(transaction)
      reject(new Error(failure))
    }
  })
}

function abortQuietly(transaction: IDBTransaction | undefined): void {
  try {
    transaction?.abort()
  } catch {
    // Already finished.
  }
}

// Local records take their place back where the database lacks them or holds older ones.
function merge(local: RecordMap, db: RecordMap): RecordMap {
  const merged: RecordMap = new Map([...local, ...db])
  for (const [id, record] of local) {
    const other = db.get(id)
    if (!other || record.updatedAt > other.updatedAt) merged.set(id, record)
  }
  return merged
}

async function load(): Promise<void> {
  const now = Date.now()
  const local = {
    multipart: fresh(readLocal('multipart'), now),
    chunked: fresh(readLocal('chunked'), now),
  }
  if (indexedDb()) {
    try {
      const merged = {} as Record<Kind, RecordMap>
      for (const kind of KINDS) merged[kind] = fresh(merge(local[kind], await readDb(kind)), now)
      for (const kind of KINDS) await rewriteDb(kind, merged[kind])
      for (const kind of KINDS) {
        maps[kind] = merged[kind]
        localStore()?.removeItem(LOCAL_KEYS[kind])
      }
      mode = 'indexeddb'
      return
    } catch {
      // Fall back to local storage, or memory.
    }
  }
  maps.multipart = local.multipart
  maps.chunked = local.chunked
  mode = localStore() ? 'localstorage' : 'memory'
  if (mode === 'localstorage') {
    try {
      writeLocal()
    } catch {
      // The records stay in memory; the next save tries again.
    }
  }
}

/** Loads the store once per window; later calls wait for the same load. */
export function loadResumeState(): Promise<void> {
  loading ??= load()
  return loading
}

/** Where the records are kept; meaningful once `loadResumeState` has resolved. */
export function resumeStorageMode(): ResumeStorageMode {
  return mode
}

// The latest record saved: one still waiting to be written, else the one written.
const latestOf = (kind: Kind, id: string) =>
  waitingSaves.get(saveKey(kind, id))?.record ?? maps[kind].get(id)

export const getMultipartResume = (id: string) =>
  latestOf('multipart', id) as MultipartResumeRecord | undefined
export const getChunkedResume = (id: string) =>
  latestOf('chunked', id) as ChunkedResumeRecord | undefined

// Each write waits for the one before it, whatever its outcome; a failure rejects only its own.
function enqueue<T>(write: () => Promise<T>): Promise<T> {
  const result = writes.then(write)
  writes = result.catch(() => undefined)
  return result
}

/** A paced save of a record starts at least this long after the start of its last write. */
export const RESUME_SAVE_PACE_MS = 1000

/** A save that waits its turn; a later save of the same record replaces what it writes. */
interface WaitingSave {
  record: UploadResumeRecord
  written: Promise<void>
  /** While it waits for its pace: puts it in line now. */
  release?: () => void
  /** While it waits for its pace: drops it, as a removal of the record does. */
  drop?: () => void
}
const waitingSaves = new Map<string, WaitingSave>()
/** When the last write of each record started (performance.now()). */
const lastWrites = new Map<string, number>()
const saveKey = (kind: Kind, id: string) => `${kind}\n${id}`
const now = () => globalThis.performance?.now() ?? Date.now()

export interface SaveOptions {
  /** A save of progress: it may wait out the record's pace, see RESUME_SAVE_PACE_MS. */
  paced?: boolean
}

function save(
  kind: Kind,
  id: string,
  record: UploadResumeRecord,
  { paced = false }: SaveOptions = {},
): Promise<void> {
  const key = saveKey(kind, id)
  const waiting = waitingSaves.get(key)
  if (waiting) {
    waiting.record = record
    if (!paced) waiting.release?.()
    return waiting.written
  }
  const entry = { record } as WaitingSave
  waitingSaves.set(key, entry)
  const write = async () => {
    // Started: a save made from now on writes after this one.
    if (waitingSaves.get(key) === entry) waitingSaves.delete(key)
    lastWrites.set(key, now())
    await loadResumeState()
    const latest = entry.record
    maps[kind].set(id, latest)
    if (mode === 'indexeddb') {
      await transact(kind, 'readwrite', `Failed to write entry to ${kind}.`, (store) =>
        store.put(stored(id, latest)),
      )
    } else if (mode === 'localstorage') {
      writeLocal()
    }
  }
  const last = lastWrites.get(key)
  const wait = paced && last !== undefined ? last + RESUME_SAVE_PACE_MS - now() : 0
  if (wait <= 0) {
    entry.written = enqueue(write)
    return entry.written
  }
  entry.written = new Promise<void>((resolve, reject) => {
    const settle = () => {
      clearTimeout(timer)
      entry.release = entry.drop = undefined
    }
    const timer = setTimeout(() => entry.release?.(), wait)
    entry.release = () => {
      settle()
      enqueue(write).then(resolve, reject)
    }
    entry.drop = () => {
      settle()
      resolve()
    }
  })
  return entry.written
}

function clear(kind: Kind, id: string): Promise<void> {
  // A save made after the removal must not be written before it; one waiting for its pace is
  // not written at all.
  const key = saveKey(kind, id)
  waitingSaves.get(key)?.drop?.()
  waitingSaves.delete(key)
  lastWrites.delete(key)
  const removal = enqueue(async () => {
    await loadResumeState()
    if (!maps[kind].delete(id)) return
    if (mode === 'indexeddb') {
      await transact(kind, 'readwrite', `Failed to delete ${kind} resume state.`, (store) =>
        store.delete(id),
      )
    } else if (mode === 'localstorage') {
      writeLocal()
    }
  })
  // Callers do not wait; a failed removal leaves a record that expires by itself.
  return removal.catch((error: unknown) => {
    console.warn('Failed to clear upload resume record:', error)
  })
}

export const saveMultipartResume = (
  id: string,
  record: MultipartResumeRecord,
  options?: SaveOptions,
) => save('multipart', id, record, options)
export const saveChunkedResume = (id: string, record: ChunkedResumeRecord, options?: SaveOptions) =>
  save('chunked', id, record, options)
export const clearMultipartResume = (id: string) => clear('multipart', id)
export const clearChunkedResume = (id: string) => clear('chunked', id)
