// Admin endpoints for injected faults (see faults.ts).
import { MAX_DELAY_MS, type Fault, type FaultStep } from '../faults.js'
import type { Handler } from '../context.js'
import { jsonObject } from '../body.js'
import { badRequest, json, notFound } from '../reply.js'

const optionalText = (value: unknown) =>
  value === undefined || value === null || typeof value === 'string'
const optionalNumber = (value: unknown) =>
  value === undefined || value === null || (typeof value === 'number' && Number.isFinite(value))
const orNull = <T>(value: T | undefined) => (value === undefined ? null : value)

function readStep(fields: Record<string, unknown>): FaultStep | string {
  switch (fields.kind) {
    case 'maintenance': {
      const { retry_after_header, message, retry_after, text } = fields
      if (!optionalText(retry_after_header)) return 'retry_after_header must be a string'
      if (!optionalText(message)) return 'message must be a string'
      if (!optionalNumber(retry_after)) return 'retry_after must be a number'
      if (!optionalText(text)) return 'text must be a string'
      return {
        kind: 'maintenance',
        retry_after_header: orNull(retry_after_header as string | null | undefined),
        message: orNull(message as string | null | undefined),
        retry_after: orNull(retry_after as number | null | undefined),
        text: orNull(text as string | null | undefined),
      }
    }
    case 'delay': {
      const ms = fields.ms
      if (typeof ms !== 'number' || !Number.isInteger(ms) || ms < 0 || ms > MAX_DELAY_MS) {
        return `ms must be a whole number from 0 to ${MAX_DELAY_MS}`
      }
      return { kind: 'delay', ms }
    }
    case 'drop':
      return { kind: 'drop' }
    default:
      return 'kind must be "maintenance", "delay" or "drop"'
  }
}

/**
 * POST /__admin/faults { kind, path?, method?, times?, …step fields }: adds a fault; answers it
 * with its id (201).
 */
export const addFault: Handler = (ctx) => {
  const body = jsonObject(ctx)
  if ('reply' in body) return body.reply
  const { fields } = body
  const { path = '/api/', method = null, times = null } = fields
  if (typeof path !== 'string' || !path.startsWith('/'))
    return badRequest('path must begin with "/"')
  if (method !== null && (typeof method !== 'string' || !/^[A-Z]+$/.test(method))) {
    return badRequest('method must be an upper-case HTTP method')
  }
  if (times !== null && (typeof times !== 'number' || !Number.isInteger(times) || times < 1)) {
    return badRequest('times must be a whole number above 0')
  }
  const step = readStep(fields)
  if (typeof step === 'string') return badRequest(step)
  const fault: Omit<Fault, 'id'> = { method, path, times, step }
  return json(201, ctx.state.faults.add(fault))
}

export const listFaults: Handler = ({ state }) => json(200, { faults: state.faults.list() })

export const clearFaults: Handler = ({ state }) => {
  state.faults.clear()
  return { status: 204 }
}

export const removeFault: Handler = ({ state, params }) =>
  state.faults.remove(Number(params.id)) ? { status: 204 } : notFound()
