// The addresses of a file's thumbnail, preview and video stream, and loads of thumbnails and
// previews into object URLs. Three layers: small in-memory caches of object URLs, the thumbnail
// database (thumbnailDb.ts), and the service's preview endpoint. Failures are remembered for a
// while so a broken thumbnail is not asked for again and again; realtime drive events bring new
// thumbnail addresses (`setOverride`). One instance per window (`thumbnailService`).
import type { DriveEntry } from '@vantory/types'
import { shallowReactive } from 'vue'
import { apiClient, apiEndpoints, describeError, withMediaToken } from '@/api'
import { ObjectUrlCache } from './objectUrlCache'
import { thumbnailDbCache, type ThumbnailDbCache } from './thumbnailDb'

export const THUMBNAIL_CACHE_SIZE = 250
export const PREVIEW_CACHE_SIZE = 50
/** A thumbnail that failed by a request error is not asked for again for this long. */
export const FAILURE_EXPIRY_MS = 20_000
/** Thumbnail fetches on the network at once. */
export const MAX_CONCURRENT_FETCHES = 8

/** A hash, or an entry that carries one. */
export type HashOrEntry = string | DriveEntry | null | undefined

const hashOf = (value: HashOrEntry): string | undefined =>
  (typeof value === 'string' ? value : value?.hash) || undefined

const hasVersion = (entry: DriveEntry) =>
  entry.thumbnail_version !== undefined && entry.thumbnail_version !== null

export function thumbnailKey(entry: DriveEntry | null | undefined): string | undefined {
  if (!entry?.hash) return undefined
  return `thumb_${entry.hash}${hasVersion(entry) ? `:${entry.thumbnail_version}` : ''}`
}

export function previewKey(entry: DriveEntry | null | undefined): string | undefined {
  return entry?.hash ? `preview_${entry.hash}` : undefined
}

export function streamKey(entry: DriveEntry | null | undefined): string | undefined {
  return entry?.hash ? `stream_${entry.hash}` : undefined
}

export const apiPreviewAddress = (hash: string) => apiEndpoints.DRIVE.PREVIEW(hash)
export const apiThumbnailAddress = (hash: string) => `${apiPreviewAddress(hash)}?thumbnail=true`
export const apiStreamAddress = (hash: string) => `${apiPreviewAddress(hash)}?stream=1`

/** A storage or CDN link handed out by the service (not one of the service's API addresses). */
export const isDirectAddress = (url: string | null | undefined): url is string =>
  !!url && /^https?:\/\//.test(url) && !url.includes('/api/client/')

const withQuery = (url: string, query: string) => `${url}${url.includes('?') ? '&' : '?'}${query}`

/** Thumbnail answers: bytes, and an image type or one that is no page, text or JSON (or none). */
export function isAcceptedThumbnail(blob: Blob | null | undefined): blob is Blob {
  if (!blob || blob.size === 0) return false
  const type = (blob.type || '').toLowerCase()
  return type.startsWith('image/') || !/json|html|text/.test(type)
}

/** Preview answers: as thumbnails, and also video and audio. */
export function isAcceptedPreview(blob: Blob | null | undefined): blob is Blob {
  if (!blob || blob.size === 0) return false
  const type = (blob.type || '').toLowerCase()
  return type.startsWith('video/') || type.startsWith('audio/') || isAcceptedThumbnail(blob)
}

/**
 * A first-in, first-out queue of jobs with at most `limit` running at once; a job's slot is
 * freed when it settles, either way.
 */
export function createFetchThrottle(limit = MAX_CONCURRENT_FETCHES) {
  const queue: (() => void)[] = []
  let running = 0
  const next = () => {
    while (running < limit && queue.length > 0) {
      running += 1
      queue.shift()!()
    }
  }
  return function runThrottledFetch<T>(job: () => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      queue.push(() => {
        let settled: Promise<T>
        try {
          settled = job()
        } catch (error) {
          settled = Promise.reject(error)
        }
        settled.then(resolve, reject).finally(() => {
          running -= 1
          next()
        })
      })
      next()
    })
  }
}

export interface ThumbnailServiceOptions {
  db?: ThumbnailDbCache
  /** The clock of failure and override times. */
  now?: () => number
  /** Object URLs of loaded bytes (the web view's by default). */
  createObjectUrl?: (blob: Blob) => string
  revokeObjectUrl?: (url: string) => void
}

export interface ThumbnailOverride {
  hash: string
  thumbnail_url: string
}

type Fetched = { ok: true; blob: Blob } | { ok: false }

export function createThumbnailService(options: ThumbnailServiceOptions = {}) {
  const db = options.db ?? thumbnailDbCache
  const now = options.now ?? Date.now
  const createObjectUrl = options.createObjectUrl ?? ((blob: Blob) => URL.createObjectURL(blob))
  const revokeObjectUrl = options.revokeObjectUrl ?? ((url: string) => URL.revokeObjectURL(url))

  const thumbnails = new ObjectUrlCache(THUMBNAIL_CACHE_SIZE, revokeObjectUrl)
  // The bytes behind each cached preview URL: a page whose policy refuses fetches of blob:
  // addresses still needs them (quick look decodes HEIC previews from them).
  const previewBlobs = new Map<string, Blob>()
  const previews = new ObjectUrlCache(PREVIEW_CACHE_SIZE, (url) => {
    previewBlobs.delete(url)
    revokeObjectUrl(url)
  })
  // Reactive, so tiles re-render when an address, failure or override comes or goes.
  const streams = shallowReactive(new Map<string, string>())
  const failedKeys = shallowReactive(new Set<string>())
  const overrides = shallowReactive(new Map<string, ThumbnailOverride>())
  const overrideTimes = shallowReactive(new Map<string, number>())
  const failedDirectUrls = shallowReactive(new Set<string>())
  // Plain: nothing is drawn from them.
  const failureTimes = new Map<string, number>()
  const inFlight = new Map<string, Promise<string | undefined>>()
  const runThrottledFetch = createFetchThrottle(MAX_CONCURRENT_FETCHES)

  const forgetFailure = (key: string) => {
    failedKeys.delete(key)
    failureTimes.delete(key)
  }

  /** The bytes at `address`; when that request fails, those at `apiAddress` (once). */
  async function fetchBlob(address: string, apiAddress: string): Promise<Fetched> {
    try {
      const { data } = await apiClient.get<Blob>(address, { responseType: 'blob' })
      return { ok: true, blob: data }
    } catch (error) {
      if (address === apiAddress) {
        console.warn('[Thumbnails] loading', apiAddress, 'failed:', describeError(error))
        return { ok: false }
      }
    }
    try {
      const { data } = await apiClient.get<Blob>(apiAddress, { responseType: 'blob' })
      return { ok: true, blob: data }
    } catch (error) {
      console.warn('[Thumbnails] loading', apiAddress, 'failed:', describeError(error))
      return { ok: false }
    }
  }

  /** One load per key at a time: later callers share the pending one. */
  function shared(key: string, load: () => Promise<string | undefined>) {
    const pending = inFlight.get(key)
    if (pending) return pending
    const started = load().finally(() => {
      if (inFlight.get(key) === started) inFlight.delete(key)
    })
    inFlight.set(key, started)
    return started
  }

  function overrideTime(hash: string): string | undefined {
    const at = overrideTimes.get(hash)
    return at === undefined ? undefined : `t=${at}`
  }

  const service = {
    /** The network address of the entry's thumbnail, for an image element; none without one. */
    getThumbnailSrc(entry: DriveEntry | null | undefined): string | undefined {
      const hash = entry?.hash
      if (!entry || !hash) return undefined
      const override = overrides.get(hash)
      if (!entry.has_thumbnail && !entry.thumbnail_url && !override) return undefined
      const candidate = override?.thumbnail_url || entry.thumbnail_url
      const stamp = overrideTime(hash)
      const base =
        candidate && !failedDirectUrls.has(candidate) ? candidate : apiThumbnailAddress(hash)
      return withMediaToken(stamp ? withQuery(base, stamp) : base)
    },

    /** The address of the entry's full preview; none without a hash. */
    getPreviewSrc(entry: DriveEntry | null | undefined): string | undefined {
      const hash = entry?.hash
      if (!entry || !hash) return undefined
      const direct = entry.preview_url
      return withMediaToken(
        direct && !failedDirectUrls.has(direct) ? direct : apiPreviewAddress(hash),
      )
    },

    /** A direct address that failed in an image element: never used again in this window. */
    markDirectUrlFailed(url: string | null | undefined): void {
      if (url) failedDirectUrls.add(url)
    },

    /** A new thumbnail address for a hash (from a realtime event); its failures are forgotten. */
    setOverride(hash: string | null | undefined, thumbnailUrl: string | null | undefined): void {
      if (!hash) return
      overrides.set(hash, { hash, thumbnail_url: thumbnailUrl ?? '' })
      overrideTimes.set(hash, now())
      service.clearFailed(hash)
    },

    getThumbnailUrl(entry: DriveEntry | null | undefined): string | undefined {
      const key = thumbnailKey(entry)
      return (key && thumbnails.get(key)) || service.getThumbnailSrc(entry)
    },

    getPreviewUrl(entry: DriveEntry | null | undefined): string | undefined {
      const key = previewKey(entry)
      return (key && previews.get(key)) || service.getPreviewSrc(entry)
    },

    getStreamUrl(entry: DriveEntry | null | undefined): string | undefined {
      const key = streamKey(entry)
      return key ? streams.get(key) : undefined
    },

    /** Whether the entry's thumbnail failed; a request error counts for `FAILURE_EXPIRY_MS`. */
    hasFailed(entry: DriveEntry | null | undefined): boolean {
      const key = thumbnailKey(entry)
      if (!key || !failedKeys.has(key)) return false
      const at = failureTimes.get(key)
      if (at !== undefined && now() - at > FAILURE_EXPIRY_MS) {
        forgetFailure(key)
        return false
      }
      return true
    },

    /** Forgets the failures of the unversioned thumbnail key and of the preview of a hash. */
    clearFailed(value: HashOrEntry): void {
      const hash = hashOf(value)
      if (!hash) return
      forgetFailure(`thumb_${hash}`)
      forgetFailure(`preview_${hash}`)
    },

    /** Forgets every failure (the drive browser's refresh). */
    clearAllFailed(): void {
      failedKeys.clear()
      failureTimes.clear()
    },

    /** Drops every thumbnail of a hash, any version: memory, failures, loads and database. */
    async invalidateThumbnail(value: HashOrEntry): Promise<void> {
      const hash = hashOf(value)
      if (!hash) return
      const prefix = `thumb_${hash}`
      const matches = (key: string) => key === prefix || key.startsWith(`${prefix}:`)
      for (const key of thumbnails.keys().filter(matches)) thumbnails.delete(key)
      for (const key of [...failedKeys].filter(matches)) forgetFailure(key)
      for (const key of [...inFlight.keys()].filter(matches)) inFlight.delete(key)
      await db.deleteByHash(hash)
    },

    /** An object URL of the entry's thumbnail, from memory, the database or the network. */
    loadThumbnail(entry: DriveEntry | null | undefined): Promise<string | undefined> {
      const key = thumbnailKey(entry)
      const hash = entry?.hash
      if (!entry || !key || !hash) return Promise.resolve(undefined)
      const cached = thumbnails.get(key)
      if (cached) return Promise.resolve(cached)
      if (service.hasFailed(entry)) return Promise.resolve(undefined)
      return shared(key, async () => {
        const stored = await db.get(hash, entry.thumbnail_version)
        if (stored && stored.size > 0) {
          if (service.hasFailed(entry)) return undefined
          const url = createObjectUrl(stored)
          thumbnails.set(key, url)
          return url
        }
        const filled = thumbnails.get(key)
        if (filled) return filled
        const apiAddress = apiThumbnailAddress(hash)
        const address = isDirectAddress(entry.thumbnail_url) ? entry.thumbnail_url : apiAddress
        const fetched = await runThrottledFetch(() => fetchBlob(address, apiAddress))
        if (!fetched.ok) {
          failureTimes.set(key, now())
          failedKeys.add(key)
          return undefined
        }
        if (!isAcceptedThumbnail(fetched.blob)) {
          failureTimes.delete(key)
          failedKeys.add(key)
          return undefined
        }
        void db.set(hash, fetched.blob, entry.thumbnail_version)
        const url = createObjectUrl(fetched.blob)
        thumbnails.set(key, url)
        forgetFailure(key)
        return url
      })
    },

    /** An object URL of the entry's full preview; a failed preview stays failed. */
    loadPreview(entry: DriveEntry | null | undefined): Promise<string | undefined> {
      const key = previewKey(entry)
      const hash = entry?.hash
      if (!entry || !key || !hash) return Promise.resolve(undefined)
      const cached = previews.get(key)
      if (cached) return Promise.resolve(cached)
      if (failedKeys.has(key)) return Promise.resolve(undefined)
      return shared(key, async () => {
        const apiAddress = apiPreviewAddress(hash)
        const address = isDirectAddress(entry.preview_url) ? entry.preview_url : apiAddress
        const fetched = await fetchBlob(address, apiAddress)
        if (!fetched.ok || !isAcceptedPreview(fetched.blob)) {
          failedKeys.add(key)
          return undefined
        }
        const url = createObjectUrl(fetched.blob)
        previewBlobs.set(url, fetched.blob)
        previews.set(key, url)
        return url
      })
    },

    /** The bytes of a preview URL that `loadPreview` gave and the cache still holds. */
    previewBlob(url: string | null | undefined): Blob | undefined {
      return url ? previewBlobs.get(url) : undefined
    },

    /** The stream address of a video, kept for later calls; none without a hash. */
    async resolveVideoStreamUrl(entry: DriveEntry | null | undefined): Promise<string | undefined> {
      const key = streamKey(entry)
      const hash = entry?.hash
      if (!key || !hash) return undefined
      const known = streams.get(key)
      if (known) return known
      const url = withMediaToken(apiStreamAddress(hash))
      streams.set(key, url)
      return url
    },
  }
  return service
}

export type ThumbnailService = ReturnType<typeof createThumbnailService>

/** This window's thumbnail service. */
export const thumbnailService: ThumbnailService = createThumbnailService()
