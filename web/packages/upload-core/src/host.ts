// What the upload engine needs of the app, handed over once by the app's wiring: typed functions,
// no command names. The package itself reaches neither the bridge nor the app's modules.
import type { AxiosAdapter, AxiosInstance } from 'axios'
import type { TransferResult } from './requests'

/** Bytes [offset, offset + length) of a local file. */
export interface LocalRange {
  /** Absolute path. */
  path: string
  offset: number
  length: number
}

/** A multipart form sent natively: the text fields in order, then the range as the file part. */
export interface LocalForm {
  fields: [name: string, value: string][]
  file: { field: string; filename: string; contentType: string }
}

/** A request whose body is a range of a local file, which never passes through the web view. */
export interface RangeRequest {
  method: 'PUT' | 'POST'
  /** Absolute, or relative to the service. */
  url: string
  headers: Record<string, string>
  range: LocalRange
  form?: LocalForm
  signal?: AbortSignal
  /** Bytes sent so far and the total. */
  onProgress?: (sent: number, total: number) => void
  /**
   * Through the plain client (object storage: no base address, token or signature), else
   * through the signed API client.
   */
  raw: boolean
}

export interface UploadHost {
  /** The signed API client of the service (its baseURL is the service). */
  apiClient: AxiosInstance
  /**
   * The adapter the engine's JSON requests to the service go through (init, part addresses,
   * finalize), asked per request; none: the client's own.
   */
  apiAdapter?: () => AxiosAdapter | undefined
  /**
   * Sends a range of a local file (or a form around it) natively, through the client the
   * routing names, and resolves with the answer of a 2xx status. Rejects as that client raises
   * its failures (the upload engine maps them, see `transferRange`); a local file that cannot be
   * read rejects with a `TransferError` of kind "client".
   */
  putRange(request: RangeRequest): Promise<TransferResult>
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
