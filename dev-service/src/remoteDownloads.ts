// Remote downloads: links the service imports into a drive by itself. An import fetches the link
// as the service would, its body (at most `fetch_max_bytes`, within `fetch_timeout_ms`) landing
// in the target folder as one file; a failed fetch ends the import failed with the reason.
//
// Tests that want no server behind their links switch on `filler`: an import started then runs on
// the service's clock (`import_ms` from start to end), worked out whenever it is read, and saves
// `item_bytes` of its address repeated. Its links choose the outcome: "unavailable" anywhere in
// the address fails it, and `?items=N&unavailable=K` makes a collection of N items of which K
// fail (a partial import when K > 0).

export type RemoteStatus = 'downloading' | 'completed' | 'partial' | 'failed' | 'cancelled'

export interface RemoteDownloadSettings {
  /** Imports started save filler on the clock instead of fetching their links. */
  filler: boolean
  /** Milliseconds from start to end of a filler import ("a slow import": a large value). */
  import_ms: number
  /** Bytes of each item of a filler import. */
  item_bytes: number
  /** The largest body a fetched link may have. */
  fetch_max_bytes: number
  /** Milliseconds a fetch may take from its start to its last byte. */
  fetch_timeout_ms: number
  tarvo_available: boolean
  tarvo_hosts: string[]
}

/** A status answer the tests ask for instead of the import, `times` times (null: until cleared). */
export interface StatusFault {
  status: number
  message: string
  times: number | null
}

export interface RemoteDownloadRecord {
  id: number
  user_id: number
  title: string
  source_url: string
  status: RemoteStatus
  total_bytes: number
  bytes_downloaded: number
  progress_percent: number
  speed_bps: number
  error_message: string | null
  total_items: number
  completed_items: number
  failed_items: number
  target_folder_id: number | null
  target_folder_name: string
  is_vault: boolean
  /** Saves filler on the clock (`filler` was on at its start) rather than fetching its link. */
  filler: boolean
  /** 1 for the first import this service started, 2 for the next, … */
  started_order: number
  started_at: number
  /** The drive entries made at its end. */
  entry_ids: number[]
}

export const DEFAULT_REMOTE_SETTINGS: Readonly<RemoteDownloadSettings> = Object.freeze({
  filler: false,
  import_ms: 1500,
  item_bytes: 64 * 1024,
  fetch_max_bytes: 512 * 1024 * 1024,
  fetch_timeout_ms: 10 * 60 * 1000,
  tarvo_available: true,
  tarvo_hosts: ['instagram.com', 'tiktok.com'],
})

/** The public fields of an import, as the client reads them. */
export function toRemoteDownload(record: RemoteDownloadRecord) {
  return {
    id: record.id,
    title: record.title,
    source_url: record.source_url,
    status: record.status,
    total_bytes: record.total_bytes,
    bytes_downloaded: record.bytes_downloaded,
    progress_percent: record.progress_percent,
    speed_bps: record.speed_bps,
    error_message: record.error_message,
    total_items: record.total_items,
    completed_items: record.completed_items,
    failed_items: record.failed_items,
    target_folder_name: record.target_folder_name,
  }
}

export function titleOf(url: string): string {
  try {
    const segment = new URL(url).pathname.split('/').filter(Boolean).pop()
    return segment ? decodeURIComponent(segment) : new URL(url).hostname
  } catch {
    return 'Web import'
  }
}

/** The number of items and failing items a link asks for. */
function itemsOf(url: string): { total: number; failing: number } {
  let params: URLSearchParams
  try {
    params = new URL(url).searchParams
  } catch {
    return { total: 1, failing: 0 }
  }
  const total = Math.max(1, Math.min(100, Number(params.get('items')) || 1))
  const failing = Math.max(0, Math.min(total, Number(params.get('unavailable')) || 0))
  return { total, failing }
}

/** A fetch that ended without the file, with the reason to show. */
class FetchFailure extends Error {}

const MIB = 1024 * 1024
const bytesText = (bytes: number) =>
  bytes >= MIB && bytes % MIB === 0 ? `${bytes / MIB} MiB` : `${bytes} bytes`

/** The file name a Content-Disposition header gives, if any. */
function attachmentName(header: string | null): string | null {
  if (!header) return null
  const encoded = /filename\*\s*=\s*utf-8''([^;]+)/i.exec(header)?.[1]
  let name: string | null = null
  if (encoded) {
    try {
      name = decodeURIComponent(encoded.trim())
    } catch {
      name = null
    }
  }
  name ??= /filename\s*=\s*"([^"]*)"/.exec(header)?.[1] ?? null
  name ??= /filename\s*=\s*([^;\s]+)/.exec(header)?.[1] ?? null
  const base = name?.split(/[\\/]/).pop()?.trim()
  return base && base !== '.' && base !== '..' ? base : null
}

/** The reason a fetch failed, as the import's error text. */
function failureText(error: unknown): string {
  if (error instanceof FetchFailure) return error.message
  const cause = (error as { cause?: { message?: unknown } }).cause
  const detail = typeof cause?.message === 'string' ? cause.message : String(error)
  return `The link could not be fetched (${detail}).`
}

export class RemoteDownloads {
  settings: RemoteDownloadSettings = { ...DEFAULT_REMOTE_SETTINGS }
  statusFault: StatusFault | null = null
  private readonly records = new Map<number, RemoteDownloadRecord>()
  /** The fetches running, by import id. */
  private readonly fetches = new Map<number, AbortController>()
  private nextId = 1
  private started = 0

  constructor(private readonly now: () => number) {}

  start(fields: {
    userId: number
    url: string
    targetFolderId: number | null
    targetFolderName: string
    isVault: boolean
  }): RemoteDownloadRecord {
    const filler = this.settings.filler
    const total = filler ? itemsOf(fields.url).total : 1
    const record: RemoteDownloadRecord = {
      id: this.nextId++,
      user_id: fields.userId,
      title: titleOf(fields.url),
      source_url: fields.url,
      status: 'downloading',
      total_bytes: filler ? total * this.settings.item_bytes : 0,
      bytes_downloaded: 0,
      progress_percent: 0,
      speed_bps: 0,
      error_message: null,
      total_items: total,
      completed_items: 0,
      failed_items: 0,
      target_folder_id: fields.targetFolderId,
      target_folder_name: fields.targetFolderName,
      is_vault: fields.isVault,
      filler,
      started_order: ++this.started,
      started_at: this.now(),
      entry_ids: [],
    }
    this.records.set(record.id, record)
    return record
  }

  get(userId: number, id: number): RemoteDownloadRecord | undefined {
    const record = this.records.get(id)
    return record && record.user_id === userId ? record : undefined
  }

  list(userId?: number): RemoteDownloadRecord[] {
    return [...this.records.values()].filter((r) => userId === undefined || r.user_id === userId)
  }

  delete(userId: number, id: number): boolean {
    if (!this.get(userId, id)) return false
    this.fetches.get(id)?.abort()
    return this.records.delete(id)
  }

  /**
   * Fetches the link of an import that is no filler: its body, once whole, is stored by `land`
   * (which answers the entry id) and the import completes; an answer other than 2xx, a body over
   * `fetch_max_bytes`, no end within `fetch_timeout_ms` or no answer at all fail it with the
   * reason. Resolves when the import has ended.
   */
  async fetch(
    record: RemoteDownloadRecord,
    land: (name: string, bytes: Buffer) => number,
  ): Promise<void> {
    if (record.filler || record.status !== 'downloading' || this.fetches.has(record.id)) return
    const { fetch_max_bytes: cap, fetch_timeout_ms: timeout } = this.settings
    const controller = new AbortController()
    this.fetches.set(record.id, controller)
    const stop = (message: string) => controller.abort(new FetchFailure(message))
    const timer = setTimeout(
      () => stop(`The link did not finish within the time-out of ${timeout / 1000} s.`),
      timeout,
    )
    const tooLarge = `The file is larger than the import limit of ${bytesText(cap)}.`
    const started = performance.now()
    try {
      const res = await fetch(record.source_url, { signal: controller.signal, redirect: 'follow' })
      if (!res.ok) {
        await res.body?.cancel().catch(() => {})
        throw new FetchFailure(
          `The link answered ${res.status}${res.statusText ? ` ${res.statusText}` : ''}.`,
        )
      }
      const declared = Number(res.headers.get('content-length') ?? NaN)
      if (declared > cap) throw new FetchFailure(tooLarge)
      if (declared > 0) record.total_bytes = declared
      const name = attachmentName(res.headers.get('content-disposition')) ?? record.title
      record.title = name
      const chunks: Buffer[] = []
      let received = 0
      for await (const chunk of res.body ?? []) {
        received += chunk.byteLength
        if (received > cap) throw new FetchFailure(tooLarge)
        chunks.push(Buffer.from(chunk))
        record.bytes_downloaded = received
        if (record.total_bytes > 0) {
          record.progress_percent = Math.min(99, Math.floor((received * 100) / record.total_bytes))
        }
        record.speed_bps = Math.round(
          received / Math.max(0.001, (performance.now() - started) / 1000),
        )
      }
      if (record.status !== 'downloading') return
      record.entry_ids.push(land(name, Buffer.concat(chunks)))
      record.total_bytes = received
      record.bytes_downloaded = received
      record.progress_percent = 100
      record.completed_items = 1
      record.status = 'completed'
    } catch (error) {
      if (record.status !== 'downloading') return
      const reason = controller.signal.reason
      record.status = 'failed'
      record.failed_items = 1
      record.error_message = failureText(reason instanceof FetchFailure ? reason : error)
    } finally {
      clearTimeout(timer)
      controller.abort()
      this.fetches.delete(record.id)
      record.speed_bps = 0
    }
  }

  /**
   * Brings a running filler import up to the clock. At its end `land` stores each imported item
   * and answers its entry id; the record then ends completed, partial or failed.
   */
  advance(record: RemoteDownloadRecord, land: (name: string, bytes: Buffer) => number): void {
    if (record.status !== 'downloading' || !record.filler) return
    const duration = Math.max(0, this.settings.import_ms)
    const elapsed = Math.max(0, this.now() - record.started_at)
    const fraction = duration === 0 ? 1 : Math.min(1, elapsed / duration)
    const { total, failing } = itemsOf(record.source_url)
    const unavailable = record.source_url.includes('unavailable') && failing === 0
    if (fraction < 1) {
      record.bytes_downloaded = Math.floor(record.total_bytes * fraction)
      record.progress_percent = Math.floor(fraction * 100)
      record.speed_bps = Math.round(record.total_bytes / Math.max(0.001, duration / 1000))
      record.completed_items = Math.floor((total - failing) * fraction)
      return
    }
    record.speed_bps = 0
    if (unavailable) {
      record.status = 'failed'
      record.error_message = 'The source is unavailable.'
      return
    }
    const saved = total - failing
    for (let item = 0; item < saved; item++) {
      const name = total === 1 ? record.title : `${record.title} ${item + 1}`
      const bytes = Buffer.alloc(this.settings.item_bytes, `${record.source_url}#${item}\n`)
      record.entry_ids.push(land(name, bytes))
    }
    record.completed_items = saved
    record.failed_items = failing
    record.bytes_downloaded = saved * this.settings.item_bytes
    record.progress_percent = 100
    if (saved === 0) {
      record.status = 'failed'
      record.error_message = 'No item could be saved.'
    } else {
      record.status = failing > 0 ? 'partial' : 'completed'
    }
  }

  cancel(record: RemoteDownloadRecord): void {
    if (record.status !== 'downloading') return
    record.status = 'cancelled'
    record.speed_bps = 0
    this.fetches.get(record.id)?.abort()
  }

  /** The status fault to answer now, if one is set; each answer uses it up once. */
  takeStatusFault(): StatusFault | null {
    const fault = this.statusFault
    if (!fault) return null
    if (fault.times !== null && --fault.times <= 0) this.statusFault = null
    return fault
  }

  reset(): void {
    for (const controller of this.fetches.values()) controller.abort()
    this.records.clear()
    this.settings = { ...DEFAULT_REMOTE_SETTINGS }
    this.statusFault = null
  }
}
