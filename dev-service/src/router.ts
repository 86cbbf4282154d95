// A small router: rules (method + path pattern) are plain data, kept apart from the handlers
// they point at, so new endpoints are one line in routes.ts and one function elsewhere.
import type { IncomingHttpHeaders } from 'node:http'
import type { Readable } from 'node:stream'
import type { ServiceState } from './state.js'

export interface RequestContext {
  method: string
  path: string
  query: URLSearchParams
  headers: IncomingHttpHeaders
  /** The raw body bytes, exactly as received. */
  body: Buffer
  params: Record<string, string>
  state: ServiceState
}

export interface Reply {
  status: number
  headers?: Record<string, string>
  /** Sent as JSON. Ignored when `body` is set. */
  json?: unknown
  body?: string | Buffer
  /** A body streamed to the client (large files), opened only when the answer is sent. */
  stream?: () => Readable
}

export type Handler = (ctx: RequestContext) => Reply | Promise<Reply>

export interface Rule {
  method: 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE'
  /** Literal segments and `:name` parameters, e.g. `/api/client/v1/drive/entries/:id`. */
  path: string
  handler: Handler
}

interface CompiledRule {
  rule: Rule
  segments: string[]
}

export interface Match {
  handler: Handler
  params: Record<string, string>
}

const split = (path: string) => path.split('/').filter(Boolean)

export class Router {
  private readonly rules: CompiledRule[]

  constructor(rules: readonly Rule[]) {
    this.rules = rules.map((rule) => ({ rule, segments: split(rule.path) }))
  }

  match(method: string, path: string): Match | undefined {
    const wanted = method === 'HEAD' ? 'GET' : method
    let parts: string[]
    try {
      parts = split(path).map(decodeURIComponent)
    } catch {
      return undefined // malformed percent-encoding matches nothing
    }
    for (const { rule, segments } of this.rules) {
      if (rule.method !== wanted || segments.length !== parts.length) continue
      const params: Record<string, string> = {}
      const ok = segments.every((segment, i) => {
        const part = parts[i]!
        if (segment.startsWith(':')) {
          params[segment.slice(1)] = part
          return true
        }
        return segment === part
      })
      if (ok) return { handler: rule.handler, params }
    }
    return undefined
  }
}

export const json = (status: number, value: unknown): Reply => ({ status, json: value })

export const notFound = (): Reply => json(404, { message: 'Not found' })
