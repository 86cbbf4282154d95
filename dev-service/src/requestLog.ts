import type { IncomingHttpHeaders } from 'node:http'
import { withoutSecrets } from './secrets.js'

export interface LoggedRequest {
  id: number
  /** ISO time at which the request arrived. */
  at: string
  method: string
  path: string
  /** The query string without its "?", empty when none. */
  query: string
  headers: IncomingHttpHeaders
  bodySize: number
  /**
   * The body as text for JSON, text and form bodies, password fields hidden; null for other
   * (binary) bodies.
   */
  body: string | null
  status: number
  /** The client closed the connection before the answer was sent (a cancelled transfer). */
  closed_early: boolean
}

const TEXTUAL = /^(application\/(json|x-www-form-urlencoded)|text\/)/i
const MAX_ENTRIES = 1000

/** Every request the service answered, oldest first, for tests to read. Kept in memory only. */
export class RequestLog {
  private entries: LoggedRequest[] = []
  private nextId = 1

  record(
    entry: Omit<LoggedRequest, 'id' | 'body' | 'bodySize' | 'closed_early'> & {
      closed_early?: boolean
    },
    body: Buffer,
  ): void {
    const contentType = String(entry.headers['content-type'] ?? '')
    const textual = body.length > 0 && TEXTUAL.test(contentType)
    this.entries.push({
      id: this.nextId++,
      ...entry,
      closed_early: entry.closed_early ?? false,
      bodySize: body.length,
      body:
        body.length === 0
          ? ''
          : textual
            ? withoutSecrets(body.toString('utf8'), contentType)
            : null,
    })
    if (this.entries.length > MAX_ENTRIES) this.entries.shift()
  }

  list(): readonly LoggedRequest[] {
    return this.entries
  }

  clear(): void {
    this.entries = []
  }
}
