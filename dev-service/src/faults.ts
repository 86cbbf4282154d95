// Faults that tests inject through the admin API. Each fault is a rule (method and path prefix,
// optionally a number of uses) pointing at one step; the steps are carried out by the server
// before a request reaches its handler.
import type { Reply } from './reply.js'
import { RuleList } from './rules.js'
import { sleep } from './sleep.js'

export type FaultStep =
  /** 503, with an optional Retry-After header and a JSON body { message, retry_after } or text. */
  | {
      kind: 'maintenance'
      retry_after_header: string | null
      message: string | null
      retry_after: number | null
      text: string | null
    }
  /** Waits before the request goes on (to its handler or to the next fault). */
  | { kind: 'delay'; ms: number }
  /** Closes the connection without an answer. */
  | { kind: 'drop' }

export interface Fault {
  id: number
  /** Null matches every method. */
  method: string | null
  /** Matches paths that begin with it. */
  path: string
  /** Uses left; null for no limit. */
  times: number | null
  step: FaultStep
}

/** What the server does instead of answering: close the connection. */
export const DROP_CONNECTION: Reply = Object.freeze({ status: 0 })

export const MAX_DELAY_MS = 60_000

export class FaultList extends RuleList<Fault> {
  /**
   * Runs the matching faults in the order they were added: delays wait and go on, the first
   * maintenance or drop ends the request. Undefined when the request goes on to its handler.
   */
  async apply(method: string, path: string): Promise<Reply | undefined> {
    for (const fault of [...this.list()]) {
      if (fault.method !== null && fault.method !== method) continue
      if (!path.startsWith(fault.path)) continue
      this.use(fault)
      const { step } = fault
      if (step.kind === 'delay') {
        await sleep(step.ms)
        continue
      }
      if (step.kind === 'drop') return DROP_CONNECTION
      return maintenanceReply(step)
    }
    return undefined
  }
}

function maintenanceReply(step: Extract<FaultStep, { kind: 'maintenance' }>): Reply {
  const headers: Record<string, string> = {}
  if (step.retry_after_header !== null) headers['Retry-After'] = step.retry_after_header
  if (step.text !== null) {
    return {
      status: 503,
      headers: { ...headers, 'Content-Type': 'text/plain; charset=utf-8' },
      body: step.text,
    }
  }
  const json: Record<string, unknown> = {}
  if (step.message !== null) json.message = step.message
  if (step.retry_after !== null) json.retry_after = step.retry_after
  return { status: 503, headers, json }
}
