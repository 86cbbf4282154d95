// What the upload engine needs of the app, handed over once by the app's wiring: typed functions,
// no command names. The package itself reaches neither the bridge nor the app's modules.
import type { AxiosInstance } from 'axios'

export interface UploadHost {
  /** The signed API client of the service (its baseURL is the service). */
  apiClient: AxiosInstance
  /**
   * Bytes [offset, offset + size) of a local file, fewer at its end. Rejects with the shell's
   * error text (a string), also when the shell answers no bytes.
   */
  readRange(path: string, offset: number, size: number): Promise<Uint8Array<ArrayBuffer>>
  /** The whole file (fallback of `readRange`); rejects with the shell's error text. */
  readFile(path: string): Promise<Uint8Array>
  /** SHA-256 of a whole local file as the shell answers it; rejects with its error text. */
  checksum(path: string): Promise<string>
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
