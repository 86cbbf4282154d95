// A failure as a short user-facing text and as a kind the transfer list can act on. Every failure
// of a transfer is a `TransferError`: the request failures (errors.ts) are its subclasses, and the
// upload engine fails with one carrying the kind and the text of what went wrong.
import { errorMessageFromData } from './errorText'

export type FailureKind =
  'network' | 'throttle' | 'auth' | 'server' | 'validation' | 'client' | 'unknown'

export class TransferError extends Error {
  readonly kind: FailureKind

  constructor(kind: FailureKind, message: string) {
    super(message)
    this.name = 'TransferError'
    this.kind = kind
  }
}

/** The text of a failure: for an error reply (HttpError) the text its body carries. */
export function describeError(error: unknown): string {
  if (error instanceof TransferError && 'data' in error) {
    return errorMessageFromData(error.data) ?? error.message
  }
  if (error instanceof Error) return error.message
  return String(error)
}

export function classifyFailure(error: unknown): FailureKind {
  if (error instanceof TransferError) return error.kind
  return error instanceof Error ? 'client' : 'unknown'
}

/** Any failure as a transfer failure of its kind, with its text. */
export const failureOf = (error: unknown): TransferError =>
  new TransferError(classifyFailure(error), describeError(error))

function kindOfStatus(status: number): FailureKind {
  if (status === 401 || status === 403) return 'auth'
  if (status === 408 || status === 425 || status === 429) return 'throttle'
  if (status >= 500) return 'server'
  if ([400, 409, 413, 422].includes(status)) return 'validation'
  return 'client'
}

/** The kind of an error reply, from its message, its body and its status. */
export function kindOfReply(status: number, message: string, data: unknown): FailureKind {
  // The message of an object-storage error already holds its Code (see extractErrorText).
  const text = message.toLowerCase()
  const body = typeof data === 'string' ? data : ''
  if (
    text.includes('requesttimeout') ||
    text.includes('socket connection') ||
    body.includes('RequestTimeout')
  ) {
    return 'network'
  }
  if (
    text.includes('slowdown') ||
    text.includes('bandwidthlimitexceeded') ||
    body.includes('SlowDown') ||
    body.includes('BandwidthLimitExceeded')
  ) {
    return 'throttle'
  }
  return kindOfStatus(status)
}
