// What every handler receives: the request as received and the state of the service that
// answers it.
import type { IncomingHttpHeaders } from 'node:http'
import type { Reply } from './reply.js'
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

export type Handler = (ctx: RequestContext) => Reply | Promise<Reply>
