// What the API client reports after each answer of the service, for the maintenance store.

import { isObject } from '@/shared/json'

export interface MaintenanceSignal {
  /** The service announced maintenance (a 503 answer). */
  active: boolean
  /** Present, and true, only when no answer came at all while signed in. */
  unreachable?: boolean
  /** The service's message; only with `active` true. */
  message?: string | null
  /** The announced wait in whole seconds; only with `active` true. */
  retryAfter?: number | null
}

export type MaintenanceListener = (signal: MaintenanceSignal) => void

// Wrapped, so one function registered twice is two registrations.
const listeners = new Set<{ listener: MaintenanceListener }>()

/** Registers a listener; the function it gives removes it again. Called in registration order. */
export function onMaintenanceSignal(listener: MaintenanceListener): () => void {
  const entry = { listener }
  listeners.add(entry)
  return () => {
    listeners.delete(entry)
  }
}

const describe = (error: unknown) => (error instanceof Error ? error.message : String(error))

/** Calls every listener; one that throws is reported and the others still run. */
export function emitMaintenanceSignal(signal: MaintenanceSignal): void {
  for (const { listener } of [...listeners]) {
    try {
      listener(signal)
    } catch (error) {
      console.error('Error in maintenance listener:', describe(error))
    }
  }
}

const MAX_TEXT_MESSAGE = 500

/** The whole number at the start of a header or body value, else null. */
function leadingSeconds(value: unknown): number | null {
  if (value === undefined || value === null) return null
  const match = /^\s*(\d+)/.exec(String(value))
  return match ? Number(match[1]) : null
}

/**
 * The signal of a 503 answer: the wait from Retry-After (in either spelling), or only when that
 * header is absent from the body's `retry_after`; the body's `message`, or a short text body.
 */
export function maintenanceSignalOf503(
  header: (name: string) => unknown,
  body: unknown,
): MaintenanceSignal {
  const headerValue = header('retry-after') ?? header('Retry-After')
  const retryAfter =
    headerValue !== undefined && headerValue !== null
      ? leadingSeconds(headerValue)
      : isObject(body)
        ? leadingSeconds(body.retry_after)
        : null
  let message: string | null = null
  if (isObject(body)) {
    if (body.message !== undefined && body.message !== null && body.message !== '') {
      message = String(body.message)
    }
  } else if (typeof body === 'string' && body !== '' && body.length < MAX_TEXT_MESSAGE) {
    message = body
  }
  return { active: true, message, retryAfter }
}
