// A stand-in for the product-analytics service's ingestion host, under /__analytics/: it takes
// what posthog-js sends (events, batches, session recordings; gzip, base64 form or plain JSON),
// answers its configuration requests with "nothing enabled", and records every event for tests.
import { gunzipSync } from 'node:zlib'

export const ANALYTICS_PREFIX = '/__analytics/'
const MAX_EVENTS = 2000

export interface RecordedEvent {
  at: string
  /** The ingestion path it came to (`e/`, `i/v0/e/`, `batch/`, `s/`, …). */
  path: string
  event: string
  /** The project key it was sent with. */
  token: string | null
  distinct_id: string | null
  properties: Record<string, unknown>
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

/** The JSON a posthog-js request carries, whatever its packing; null when it carries none. */
export function decodePayload(body: Buffer, query: URLSearchParams, type: string): unknown {
  if (body.length === 0) return null
  let bytes = body
  const compression = query.get('compression')
  if (
    compression === 'gzip-js' ||
    compression === 'gzip' ||
    (body[0] === 0x1f && body[1] === 0x8b)
  ) {
    try {
      bytes = gunzipSync(body)
    } catch {
      return null
    }
  }
  let text = bytes.toString('utf8')
  if (/^application\/x-www-form-urlencoded/i.test(type) || /^data=/.test(text)) {
    const data = new URLSearchParams(text).get('data')
    if (data === null) return null
    text =
      compression === 'base64' || !/^[[{]/.test(data)
        ? Buffer.from(data, 'base64').toString('utf8')
        : data
  }
  try {
    return JSON.parse(text)
  } catch {
    return null
  }
}

export class AnalyticsSink {
  readonly events: RecordedEvent[] = []
  requests = 0

  /** Answers one request to the sink. */
  take(method: string, path: string, query: URLSearchParams, type: string, body: Buffer) {
    const sub = path.slice(ANALYTICS_PREFIX.length)
    if (method === 'GET') {
      // Remote configuration and flags: nothing is switched on from here.
      return { featureFlags: {}, featureFlagPayloads: {}, sessionRecording: false }
    }
    this.requests++
    const payload = decodePayload(body, query, type)
    if (sub.startsWith('flags') || sub.startsWith('decide')) {
      return { featureFlags: {}, featureFlagPayloads: {}, errorsWhileComputingFlags: false }
    }
    const list = Array.isArray(payload)
      ? payload
      : isObject(payload) && Array.isArray(payload.batch)
        ? payload.batch
        : isObject(payload)
          ? [payload]
          : []
    const token = isObject(payload) && typeof payload.api_key === 'string' ? payload.api_key : null
    for (const item of list) {
      if (!isObject(item) || typeof item.event !== 'string') continue
      const properties = isObject(item.properties) ? item.properties : {}
      this.events.push({
        at: new Date().toISOString(),
        path: sub,
        event: item.event,
        token:
          typeof properties.token === 'string'
            ? properties.token
            : typeof item.api_key === 'string'
              ? item.api_key
              : token,
        distinct_id:
          typeof properties.distinct_id === 'string'
            ? properties.distinct_id
            : typeof item.distinct_id === 'string'
              ? item.distinct_id
              : null,
        properties,
      })
    }
    if (this.events.length > MAX_EVENTS) this.events.splice(0, this.events.length - MAX_EVENTS)
    return { status: 1 }
  }

  clear(): void {
    this.events.length = 0
    this.requests = 0
  }
}
