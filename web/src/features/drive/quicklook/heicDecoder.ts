// HEIC and HEIF photos decoded to JPEG inside the web view. The decoder library is large: it is
// loaded as its own chunk the first time a HEIC file is previewed.
import { getCurrentScope, onScopeDispose, ref } from 'vue'

export const HEIC_JPEG_QUALITY = 0.92

type HeicTo = (args: { blob: Blob; type: 'image/jpeg'; quality: number }) => Promise<Blob>

let decoder: Promise<HeicTo | null> | null = null

/** The library's conversion function, loaded on first use; null when it cannot be loaded. */
export function loadHeicDecoder(): Promise<HeicTo | null> {
  decoder ??= import('heic-to/csp')
    .then((mod) => mod.heicTo as HeicTo)
    .catch((error: unknown) => {
      console.error('[useHeicDecoder] Failed to load the HEIC decoder:', error)
      decoder = null
      return null
    })
  return decoder
}

export type FetchedBlob = { blob: Blob } | { error: string } | { aborted: true }

/** A plain fetch of a preview's bytes (blob: addresses included), checked for a usable image. */
export async function fetchPreviewBlob(url: string, signal?: AbortSignal): Promise<FetchedBlob> {
  try {
    const response = await fetch(url, { signal })
    if (!response.ok) return { error: `Failed to fetch file: HTTP ${response.status}` }
    const type = response.headers.get('content-type') ?? ''
    if (type.includes('application/json') || type.includes('text/html')) {
      return { error: `Invalid response format (${type})` }
    }
    const blob = await response.blob()
    if (blob.size === 0) return { error: 'Received empty file' }
    return { blob }
  } catch (error) {
    if (signal?.aborted || (error instanceof DOMException && error.name === 'AbortError')) {
      return { aborted: true }
    }
    const message = error instanceof Error ? error.message : ''
    return { error: message ? `Failed to fetch file: ${message}` : 'Network error' }
  }
}

/** One decode at a time: a new one, or `cleanup`, aborts the last and revokes its URL. */
export function useHeicDecoder() {
  const isDecoding = ref(false)
  const decodeError = ref<string | null>(null)
  const decodedUrl = ref<string | null>(null)
  let controller: AbortController | null = null

  function cleanup() {
    controller?.abort()
    controller = null
    if (decodedUrl.value) URL.revokeObjectURL(decodedUrl.value)
    decodedUrl.value = null
    decodeError.value = null
    isDecoding.value = false
  }

  async function decodeHeic(source: string | Blob): Promise<string | null> {
    cleanup()
    isDecoding.value = true
    const own = new AbortController()
    controller = own
    const current = () => controller === own && !own.signal.aborted
    try {
      let blob: Blob
      if (typeof source === 'string') {
        const fetched = await fetchPreviewBlob(source, own.signal)
        if ('aborted' in fetched || !current()) return null
        if ('error' in fetched) {
          decodeError.value = fetched.error || 'Failed to fetch image data'
          return null
        }
        blob = fetched.blob
      } else blob = source
      const convert = await loadHeicDecoder()
      if (!current()) return null
      if (!convert) {
        decodeError.value = 'Failed to load HEIC decoder'
        return null
      }
      const jpeg = await convert({ blob, type: 'image/jpeg', quality: HEIC_JPEG_QUALITY })
      if (!current()) return null
      if (!jpeg) {
        decodeError.value = 'HEIC decode produced empty result'
        return null
      }
      const url = URL.createObjectURL(jpeg)
      decodedUrl.value = url
      return url
    } catch (error) {
      if (!current()) return null
      decodeError.value = (error instanceof Error && error.message) || 'HEIC decode failed'
      console.error('[useHeicDecoder] Failed to decode HEIC image:', error)
      return null
    } finally {
      if (controller === own) isDecoding.value = false
    }
  }

  if (getCurrentScope()) onScopeDispose(cleanup)
  return { isDecoding, decodeError, decodedUrl, decodeHeic, cleanup }
}
