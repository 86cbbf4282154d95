// What the upload engine needs of the app, handed over once by the app's wiring. The package
// itself reaches neither the bridge nor the app's modules.
import type { AxiosInstance } from 'axios'

export interface UploadHost {
  /** The signed API client of the service (its baseURL is the service). */
  apiClient: AxiosInstance
  /**
   * Native commands: read_file_chunk {path, offset, size} (asked with {binary: true}: answers an
   * ArrayBuffer, or an array of numbers from older shells) and compute_file_checksum {path} (64
   * hex digits). Rejects with the native error text (a string).
   */
  invoke(
    cmd: string,
    args: Record<string, unknown>,
    options?: { binary?: boolean },
  ): Promise<unknown>
  /** The whole file through the shell's file-system service (fallback of read_file_chunk). */
  readFile(path: string): Promise<Uint8Array>
  /** size and modification time (ms, or null) of a local file; rejects when it cannot be read. */
  stat(path: string): Promise<{ size: number; mtime: number | null }>
  /** API paths: init, finalize (default finalize of direct uploads) and the form upload. */
  endpoints: { init: string; finalize: string; form: string }
  /** Size limits other than the defaults (tests use small ones). */
  limits?: Partial<UploadLimits>
}

export interface UploadLimits {
  /** Sources up to this size fall back to the form upload when the init fails. */
  formFallbackMaxBytes: number
  /** The largest browser file that is hashed in the web view. */
  browserChecksumMaxBytes: number
}

/** 50 MiB for both. */
export const DEFAULT_UPLOAD_LIMITS: Readonly<UploadLimits> = {
  formFallbackMaxBytes: 52_428_800,
  browserChecksumMaxBytes: 52_428_800,
}

let current: UploadHost | null = null

export function configureUploadHost(host: UploadHost): void {
  current = host
}

/** The limits in force: the defaults, or those the host gives. */
export function uploadLimits(): UploadLimits {
  return { ...DEFAULT_UPLOAD_LIMITS, ...current?.limits }
}

/** The configured host; uploading before the app configured one is a programming error. */
export function uploadHost(): UploadHost {
  if (!current) throw new Error('The upload host is not configured')
  return current
}
