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

export const badRequest = (message: string): Reply => json(400, { message })

/** Laravel-style validation failure: the first message, and every message by field. */
export function invalid(errors: Record<string, string[]>): Reply {
  const first = Object.values(errors)[0]?.[0] ?? 'The given data was invalid.'
  return json(422, { message: first, errors })
}

/** Tells a reply from the value a lookup answers instead of one (which has no `status`). */
export const isReply = <T extends object>(value: T | Reply): value is Reply => 'status' in value
