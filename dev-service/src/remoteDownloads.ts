// Remote downloads: links the service imports into a drive by itself. An import's progress runs
// on the service's clock (`import_ms` from start to end) and is worked out whenever the import is
// read; at its end the file lands in the target folder. Links choose their outcome, so tests need
// no set-up: "unavailable" anywhere in the address fails it, and `?items=N&unavailable=K` makes
// a collection of N items of which K fail (a partial import when K > 0).

export type RemoteStatus = 'downloading' | 'completed' | 'partial' | 'failed' | 'cancelled'

export interface RemoteDownloadSettings {
  /** Milliseconds from start to end of an import ("a slow import": a large value). */
  import_ms: number
  /** Bytes of each imported item. */
  item_bytes: number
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
  /** 1 for the first import this service started, 2 for the next, … */
  started_order: number
  started_at: number
  /** The drive entries made at its end. */
  entry_ids: number[]
}

export const DEFAULT_REMOTE_SETTINGS: Readonly<RemoteDownloadSettings> = Object.freeze({
  import_ms: 1500,
  item_bytes: 64 * 1024,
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

export class RemoteDownloads {
  settings: RemoteDownloadSettings = { ...DEFAULT_REMOTE_SETTINGS }
  statusFault: StatusFault | null = null
  private readonly records = new Map<number, RemoteDownloadRecord>()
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
    const { total } = itemsOf(fields.url)
    const record: RemoteDownloadRecord = {
      id: this.nextId++,
      user_id: fields.userId,
      title: titleOf(fields.url),
      source_url: fields.url,
      status: 'downloading',
      total_bytes: total * this.settings.item_bytes,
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
    return !!this.get(userId, id) && this.records.delete(id)
  }

  /**
   * Brings a running import up to the clock. At its end `land` stores each imported item and
   * answers its entry id; the record then ends completed, partial or failed.
   */
  advance(record: RemoteDownloadRecord, land: (name: string, bytes: Buffer) => number): void {
    if (record.status !== 'downloading') return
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
  }

  /** The status fault to answer now, if one is set; each answer uses it up once. */
  takeStatusFault(): StatusFault | null {
    const fault = this.statusFault
    if (!fault) return null
    if (fault.times !== null && --fault.times <= 0) this.statusFault = null
    return fault
  }

  reset(): void {
    this.records.clear()
    this.settings = { ...DEFAULT_REMOTE_SETTINGS }
    this.statusFault = null
  }
}
