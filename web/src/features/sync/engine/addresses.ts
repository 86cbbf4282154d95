// The download addresses of a phase's downloads, asked of the service a batch at a time as the
// queue reaches each batch rather than all at the start: the addresses expire.
import type { DriveEntry, EntryId } from '@vantory/types'
import type { SyncRemote } from './host'

/** Ids in one address request. */
export const ADDRESS_BATCH = 200

export class DownloadAddresses {
  /** Each file's place in the queue, by id. */
  private readonly places = new Map<string, number>()
  private readonly ids: EntryId[] = []
  private readonly batches = new Map<number, Promise<Map<string, string>>>()

  /**
   * `entries`: the queue's files in the order their downloads start. One whose listing gives it
   * an address keeps that one, and is not asked for.
   */
  constructor(
    private readonly remote: SyncRemote,
    entries: readonly DriveEntry[],
  ) {
    if (!remote.downloadUrls) return
    for (const e of entries) {
      if (typeof e.download_url === 'string' || e.id === undefined || e.id === null) continue
      if (this.places.has(String(e.id))) continue
      this.places.set(String(e.id), this.ids.length)
      this.ids.push(e.id)
    }
  }

  /**
   * The address of the file, asked with its batch when the first of the batch asks; undefined
   * when it has none (its download then asks for it alone). Each address is handed out once.
   */
  async take(id: EntryId | null | undefined): Promise<string | undefined> {
    const place = id === undefined || id === null ? undefined : this.places.get(String(id))
    if (place === undefined) return undefined
    const n = Math.floor(place / ADDRESS_BATCH)
    let batch = this.batches.get(n)
    if (!batch) {
      const ids = this.ids.slice(n * ADDRESS_BATCH, (n + 1) * ADDRESS_BATCH)
      batch = this.remote.downloadUrls!(ids).catch((error: unknown) => {
        // Each download of the batch asks for its own address instead.
        console.warn('[SyncEngine] Failed to fetch the download addresses of a batch:', error)
        return new Map<string, string>()
      })
      this.batches.set(n, batch)
    }
    const urls = await batch
    const url = urls.get(String(id))
    urls.delete(String(id))
    return url
  }
}
