// The text to show for a failed request or native call.
import { isObject } from './json'

/**
 * Which text of the failure itself may stand in for the service's message: `any` a native call's
 * text or the `message` of any failure, `errors` only an `Error`'s message, `none` no text.
 */
export type OwnText = 'any' | 'errors' | 'none'

/** The service's `message` of a failed request, else the failure's own text, else `fallback`. */
export function failureText(error: unknown, fallback: string, own: OwnText = 'any'): string {
  if (own === 'any' && typeof error === 'string' && error) return error
  const failure = isObject(error) ? error : {}
  const body = isObject(failure.response) ? failure.response.data : undefined
  if (isObject(body) && typeof body.message === 'string' && body.message) return body.message
  const mayTell = own === 'any' || (own === 'errors' && error instanceof Error)
  if (mayTell && typeof failure.message === 'string' && failure.message) return failure.message
  return fallback
}
