// What a handler answers, and the answers several handlers give. Imports nothing of the service,
// so any module may build a reply.
import type { Readable } from 'node:stream'

export interface Reply {
  status: number
  headers?: Record<string, string>
  /** Sent as JSON. Ignored when `body` is set. */
  json?: unknown
  body?: string | Buffer
  /** A body streamed to the client (large files), opened only when the answer is sent. */
  stream?: () => Readable
}

export const json = (status: number, value: unknown): Reply => ({ status, json: value })

export const notFound = (): Reply => json(404, { message: 'Not found' })
