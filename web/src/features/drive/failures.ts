// The drive store's one way to fail: an action resolves to false (or null where it gives a
// record), `error` says why, and the failure is logged once. Nothing is thrown to the caller.
import { isAxiosError } from 'axios'
import { ref } from 'vue'
import { translate } from '@/locales/i18n'
import { describeError, isEarlierSessionAnswer } from '@/api'
import { serviceMessageOf } from '@/api/listings'

export { statusOf } from '@/api/listings'

/**
 * The text shown for a failure: a refused session or no answer at all in the catalog's words;
 * else the service's `message`, else the error's own, else `fallback`.
 */
export function reasonOf(cause: unknown, fallback?: string): string {
  if (isAxiosError(cause)) {
    if (cause.response?.status === 401) return translate('drive.errors.session_ended')
    if (!cause.response) return translate('drive.errors.unreachable')
  }
  const own = cause instanceof Error && cause.message ? cause.message : undefined
  return serviceMessageOf(cause) ?? own ?? fallback ?? String(cause)
}

export function createFailures() {
  const error = ref<string | null>(null)

  /** Records a failed `action` and gives the failed result. */
  function fail(action: string, cause: unknown, fallback?: string): false {
    // An answer for an earlier session is no failure of this one.
    if (isEarlierSessionAnswer(cause)) return false
    error.value = reasonOf(cause, fallback)
    console.error(`[Drive] ${action} failed:`, describeError(cause))
    return false
  }

  const clearError = () => void (error.value = null)

  return { error, fail, clearError }
}

export type Failures = ReturnType<typeof createFailures>
