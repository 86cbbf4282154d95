// The two request wrappers of the upload engine. API requests go through the signed client;
// object-storage requests through the plain HTTP client, without token, signature or a
// Content-Type of our choosing. Every failure leaves as HttpError, HttpNetworkError or
// RequestCancelledError.
import axios, { AxiosHeaders, type AxiosProgressEvent, type AxiosResponse } from 'axios'
import { isStorageHost } from '@vantory/utils'
import { toTransferError } from './errors'
import { uploadHost, type LocalForm, type LocalRange } from './host'

export type RequestHeaders = Record<string, string | null | undefined>

export interface HttpRequestOptions {
  method?: string
  body?: unknown
  headers?: RequestHeaders
  signal?: AbortSignal
}

export interface HttpResult<T = unknown> {
  status: number
  data: T
}

export interface TransferRequestOptions {
  method: string
  url: string
  body: Blob | FormData
  headers?: RequestHeaders
  signal?: AbortSignal
  onProgress?: (sent: number, total: number) => void
  /** Through the plain client even when the address is not object storage. */
  raw?: boolean
}

export interface TransferResult<T = unknown> extends HttpResult<T> {
  /** Reply headers by lower-cased name. */
  headers: Record<string, string>
}

/** Whether an absolute http(s) address is an object-storage or CDN host. */
export function isObjectStorageUrl(url: string): boolean {
  if (!url || !/^https?:\/\//.test(url)) return false
  try {
    return isStorageHost(new URL(url).hostname.toLowerCase())
  } catch {
    return false
  }
}

async function mapped(request: () => Promise<AxiosResponse>): Promise<AxiosResponse> {
  try {
    return await request()
  } catch (error) {
    throw toTransferError(error)
  }
}

/** A JSON request to the service through the signed API client. */
export async function httpRequest<T = unknown>(
  url: string,
  { method = 'GET', body, headers, signal }: HttpRequestOptions = {},
): Promise<HttpResult<T>> {
  const host = uploadHost()
  const client = host.apiClient
  const adapter = host.apiAdapter?.()
  const config = {
    headers: headers as Record<string, string> | undefined,
    signal,
    ...(adapter ? { adapter } : {}),
  }
  const response = await mapped(() => {
    switch (method.toLowerCase()) {
      case 'post':
        return client.post(url, body, config)
      case 'put':
        return client.put(url, body, config)
      case 'get':
        return client.get(url, config)
      case 'delete':
        return client.delete(url, config)
      default:
        return client.request({ url, method, data: body, ...config })
    }
  })
  return { status: response.status || 200, data: response.data as T }
}

// `false` keeps the HTTP library from choosing a Content-Type of its own (it would send
// x-www-form-urlencoded with a PUT); the web view then types the body as the blob is typed.
function storageHeaders(headers: RequestHeaders): Record<string, string | false> {
  const kept: Record<string, string | false> = { 'Content-Type': false }
  for (const [name, value] of Object.entries(headers)) {
    if (value === null || value === undefined || name.toLowerCase() === 'content-type') continue
    kept[name] = value
  }
  return kept
}

/** What the request wrappers resolve with, from an answer of the HTTP library. */
export function transferResultOf<T = unknown>(response: AxiosResponse): TransferResult<T> {
  return {
    status: response.status || 200,
    data: response.data as T,
    headers: lowerCasedHeaders(response.headers),
  }
}

function lowerCasedHeaders(headers: AxiosResponse['headers']): Record<string, string> {
  const map: Record<string, string> = {}
  const plain = AxiosHeaders.from(headers as AxiosHeaders).toJSON()
  for (const [name, value] of Object.entries(plain)) {
    if (value === undefined || value === null) continue
    map[name.toLowerCase()] = Array.isArray(value) ? value.join(', ') : String(value)
  }
  return map
}

/** A request that sends bytes (a slice or a form) and reports its upload progress. */
export async function transferRequest<T = unknown>({
  method,
  url,
  body,
  headers = {},
  signal,
  onProgress,
  raw = false,
}: TransferRequestOptions): Promise<TransferResult<T>> {
  const onUploadProgress = (event: AxiosProgressEvent) =>
    onProgress?.(event.loaded ?? 0, event.total ?? 0)
  const verb = method.toLowerCase()
  const response = await mapped(() => {
    if (raw || isObjectStorageUrl(url)) {
      // The plain default client: no base address, token, signature or maintenance reports.
      return axios.request({
        url,
        method: verb === 'put' ? 'PUT' : 'POST',
        data: body,
        headers: storageHeaders(headers),
        signal,
        onUploadProgress,
      })
    }
    const client = uploadHost().apiClient
    const config = { headers: headers as Record<string, string>, signal, onUploadProgress }
    if (verb === 'post') return client.post(url, body, config)
    if (verb === 'put') return client.put(url, body, config)
    return client.request({ url, method, data: body, ...config })
  })
  return transferResultOf<T>(response)
}

export interface TransferRangeOptions {
  method: string
  url: string
  /** The bytes: a range of a local file, sent natively. */
  range: LocalRange
  /** Sent as a multipart form whose file part is the range. */
  form?: LocalForm
  /** The type the bytes carry, sent as their Content-Type as the web view sends a typed blob's. */
  contentType?: string
  headers?: RequestHeaders
  signal?: AbortSignal
  onProgress?: (sent: number, total: number) => void
  /** Through the plain client even when the address is not object storage. */
  raw?: boolean
}

/**
 * `transferRequest` for a range of a local file: routed, stripped of headers and failing the
 * same way, with the bytes moved natively by the host instead of through the web view.
 */
export async function transferRange<T = unknown>({
  method,
  url,
  range,
  form,
  contentType,
  headers = {},
  signal,
  onProgress,
  raw = false,
}: TransferRangeOptions): Promise<TransferResult<T>> {
  const plain = raw || isObjectStorageUrl(url)
  const given: Record<string, string> = {}
  for (const [name, value] of Object.entries(plain ? storageHeaders(headers) : headers)) {
    if (typeof value === 'string') given[name] = value
  }
  if (plain && contentType && !form) given['Content-Type'] = contentType
  const verb = method.toLowerCase() === 'put' ? 'PUT' : 'POST'
  try {
    const result = await uploadHost().putRange({
      method: verb,
      url,
      headers: given,
      range,
      ...(form ? { form } : {}),
      signal,
      onProgress,
      raw: plain,
    })
    return result as TransferResult<T>
  } catch (error) {
    throw toTransferError(error)
  }
}
