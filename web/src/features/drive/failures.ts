// The drive store's one way to fail: an action resolves to false (or null where it gives a
// record), `error` says why, and the failure is logged once. Nothing is thrown to the caller.
import { ref } from 'vue'
import { describeError } from '@/api'
import { serviceMessageOf } from '@/api/listings'

export { statusOf } from '@/api/listings'

/** The service's `message`, else the error's own, else `fallback`. */
export function reasonOf(cause: unknown, fallback?: string): string {
  const own = cause instanceof Error && cause.message ? cause.message : undefined
  return serviceMessageOf(cause) ?? own ?? fallback ?? String(cause)
}

export function createFailures() {
  const error = ref<string | null>(null)

  /** Records a failed `action` and gives the failed result. */
  function fail(action: string, cause: unknown, fallback?: string): false {
    error.value = reasonOf(cause, fallback)
    console.error(`[Drive] ${action} failed:`, describeError(cause))
    return false
  }

  const clearError = () => void (error.value = null)

  return { error, fail, clearError }
}

export type Failures = ReturnType<typeof createFailures>
