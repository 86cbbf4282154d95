// The service's answers about remote downloads (imports that the service runs).
import { isObject } from '@/shared/json'

export interface RemoteDownloadRecord {
  id: string | number
  [field: string]: unknown
}

/** The import of a status answer: its `download`, or the answer itself; null without an id. */
export function readRemoteDownload(body: unknown): RemoteDownloadRecord | null {
  const record = isObject(body) && isObject(body.download) ? body.download : body
  if (!isObject(record)) return null
  const id = record.id
  return typeof id === 'string' || typeof id === 'number' ? (record as RemoteDownloadRecord) : null
}
