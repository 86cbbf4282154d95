// The failures of the transfer requests, and the test for a cancellation of any origin. A
// cancellation is no failure: `RequestCancelledError` is not a `TransferError`.
import axios from 'axios'
import { errorMessageFromData } from './errorText'
import { kindOfReply, TransferError } from './failures'

/** The service or the object store answered with an error status. */
export class HttpError extends TransferError {
  readonly status: number
  /** The reply body as received: parsed JSON, text, or undefined. */
  readonly data: unknown

  constructor(status: number, data?: unknown) {
    const message = errorMessageFromData(data) ?? `Request failed with status ${status}`
    super(kindOfReply(status, message, data), message)
    this.name = 'HttpError'
    this.status = status
    this.data = data
  }
}

/** No answer at all: the connection failed or was cut. */
export class HttpNetworkError extends TransferError {
  readonly code = 'ERR_NETWORK'

  constructor(message?: string) {
    super('network', message || 'Network Error')
    this.name = 'HttpNetworkError'
  }
}

export class RequestCancelledError extends Error {
  constructor(message = 'Request cancelled') {
    super(message)
    this.name = 'RequestCancelledError'
  }
}

const CANCEL_MESSAGES = ['Request cancelled', 'Transfer cancelled']

function isPlatformException(value: unknown): value is { name: string; message?: string } {
  return (
    value instanceof Error || (typeof DOMException !== 'undefined' && value instanceof DOMException)
  )
}

/** Whether a failure is a cancellation: ours, the platform's abort, or the HTTP library's. */
export function isCancellation(error: unknown): boolean {
  if (error instanceof RequestCancelledError || axios.isCancel(error)) return true
  if (!isPlatformException(error)) return false
  return (
    error.name === 'AbortError' ||
    error.name === 'CanceledError' ||
    CANCEL_MESSAGES.includes(error.message ?? '')
  )
}

interface WithReply {
  response: { status: number; data?: unknown }
}

const carriesReply = (error: unknown): error is WithReply =>
  typeof error === 'object' &&
  error !== null &&
  typeof (error as Partial<WithReply>).response?.status === 'number'

/**
 * Any failure of a request as one of the three classes; a failure that already is a transfer
 * failure of its kind (a local file that could not be read) stays as it is.
 */
export function toTransferError(error: unknown): Error {
  if (isCancellation(error)) return new RequestCancelledError()
  if (error instanceof TransferError) return error
  if (carriesReply(error)) return new HttpError(error.response.status, error.response.data)
  const message = error instanceof Error ? error.message : ''
  return new HttpNetworkError(message)
}
