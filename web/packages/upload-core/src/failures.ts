// A failure as a short user-facing text and as a kind the transfer list can act on.
import { errorMessageFromData } from './errorText'
import { HttpError, HttpNetworkError } from './errors'

export type FailureKind =
  'network' | 'throttle' | 'auth' | 'server' | 'validation' | 'client' | 'unknown'

export function describeError(error: unknown): string {
  if (error instanceof HttpError) return errorMessageFromData(error.data) ?? error.message
  if (error instanceof Error) return error.message
  return String(error)
}

function kindOfStatus(status: number): FailureKind {
  if (status === 401 || status === 403) return 'auth'
  if (status === 408 || status === 425 || status === 429) return 'throttle'
  if (status >= 500) return 'server'
  if ([400, 409, 413, 422].includes(status)) return 'validation'
  return 'client'
}

export function classifyFailure(error: unknown): FailureKind {
  if (error instanceof HttpNetworkError) return 'network'
  if (!(error instanceof HttpError)) return error instanceof Error ? 'client' : 'unknown'
  // The message of an object-storage error already holds its Code (see extractErrorText).
  const message = error.message.toLowerCase()
  const body = typeof error.data === 'string' ? error.data : ''
  if (
    message.includes('requesttimeout') ||
    message.includes('socket connection') ||
    body.includes('RequestTimeout')
  ) {
    return 'network'
  }
  if (
    message.includes('slowdown') ||
    message.includes('bandwidthlimitexceeded') ||
    body.includes('SlowDown') ||
    body.includes('BandwidthLimitExceeded')
  ) {
    return 'throttle'
  }
  return kindOfStatus(error.status)
}
