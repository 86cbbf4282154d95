// The service's maintenance and reachability state of this window: the countdown to the
// announced end and the re-checks on timers. Fed by the API client's signal after every answer.
import { defineStore } from 'pinia'
import { getCurrentScope, onScopeDispose, ref } from 'vue'
import { translate } from '@/locales/i18n'
import { apiClient, apiEndpoints, onMaintenanceSignal, type MaintenanceSignal } from '@/api'
import { isObject } from '@/shared/json'

export const COUNTDOWN_TICK_MS = 1000
export const DEFAULT_AUTO_CHECK_MS = 30_000
export const MIN_ANNOUNCED_CHECK_MS = 10_000
export const UNREACHABLE_CHECK_MS = 15_000
export const STATUS_CHECK_TIMEOUT_MS = 8000

interface FailedRequest {
  response?: { status?: number; headers?: unknown; data?: unknown }
}

/** The whole number (base 10) at the start of a header or body value, or null. */
function wholeSeconds(value: unknown): number | null {
  if (value === null || value === undefined) return null
  const match = /^\s*(\d+)/.exec(String(value))
  return match ? Number(match[1]) : null
}

/** A header of the answer, from the client's header object or a plain record. */
function headerOf(headers: unknown, name: string): unknown {
  if (!headers || typeof headers !== 'object') return undefined
  const withGetter = headers as { get?: (name: string) => unknown }
  if (typeof withGetter.get === 'function') return withGetter.get(name) ?? undefined
  return (headers as Record<string, unknown>)[name]
}

export const useMaintenanceStore = defineStore('maintenance', () => {
  const isUnderMaintenance = ref(false)
  const maintenanceMessage = ref<string | null>(null)
  const retryAfter = ref<number | null>(null)
  const countdownSeconds = ref<number | null>(null)
  const lastCheckedAt = ref<number | null>(null)
  const isChecking = ref(false)
  const isUnreachable = ref(false)
  const checkError = ref<string | null>(null)

  let countdownTimer: ReturnType<typeof setInterval> | null = null
  let autoCheckTimer: ReturnType<typeof setTimeout> | null = null

  const isDown = () => isUnderMaintenance.value || isUnreachable.value

  function stopCountdown() {
    if (countdownTimer !== null) clearInterval(countdownTimer)
    countdownTimer = null
  }

  function startCountdown(seconds: number) {
    stopCountdown()
    countdownSeconds.value = seconds
    countdownTimer = setInterval(() => {
      if ((countdownSeconds.value ?? 0) > 0) {
        countdownSeconds.value = (countdownSeconds.value ?? 0) - 1
        return
      }
      stopCountdown()
      if (isUnderMaintenance.value) void checkStatus()
    }, COUNTDOWN_TICK_MS)
  }

  function stopAutoCheck() {
    if (autoCheckTimer !== null) clearTimeout(autoCheckTimer)
    autoCheckTimer = null
  }

  function scheduleNextAutoCheck(delayMs = DEFAULT_AUTO_CHECK_MS) {
    stopAutoCheck()
    if (!isDown()) return
    autoCheckTimer = setTimeout(async () => {
      autoCheckTimer = null
      if (!isDown()) return
      await checkStatus()
      // Re-armed after the check, so the chain keeps its own delay over what the check armed.
      if (isDown()) scheduleNextAutoCheck(delayMs)
    }, delayMs)
  }

  /**
   * An absent message or wait leaves the current one; null replaces it. A wait above 0 restarts
   * the countdown from it.
   */
  function setUnderMaintenance(active: boolean, message?: string | null, wait?: number | null) {
    if (!active) {
      isUnderMaintenance.value = false
      maintenanceMessage.value = null
      retryAfter.value = null
      countdownSeconds.value = null
      isUnreachable.value = false
      checkError.value = null
      stopCountdown()
      stopAutoCheck()
      return
    }
    isUnderMaintenance.value = true
    if (message !== undefined) maintenanceMessage.value = message
    if (wait !== undefined) {
      retryAfter.value = wait
      if (wait !== null && wait > 0) startCountdown(wait)
    }
    checkError.value = null
    const announced = wait !== undefined && wait !== null && wait > 0
    scheduleNextAutoCheck(
      announced ? Math.max(wait * 1000, MIN_ANNOUNCED_CHECK_MS) : DEFAULT_AUTO_CHECK_MS,
    )
  }

  const clearMaintenance = () => setUnderMaintenance(false)

  function setUnreachable(flag: boolean) {
    if (!flag) {
      isUnreachable.value = false
      checkError.value = null
      stopAutoCheck()
      return
    }
    isUnreachable.value = true
    checkError.value = translate('modals.maintenance.check_failed')
    scheduleNextAutoCheck(UNREACHABLE_CHECK_MS)
  }

  /** Re-checks the service now: true when it answered and is not under maintenance. */
  async function checkStatus(): Promise<boolean> {
    isChecking.value = true
    checkError.value = null
    lastCheckedAt.value = Date.now()
    try {
      const answer = await apiClient.get(apiEndpoints.SETTINGS, {
        timeout: STATUS_CHECK_TIMEOUT_MS,
      })
      const body: unknown = answer?.data
      if (isObject(body) && body.maintenance_mode === true) {
        const message = body.maintenance_message
        setUnderMaintenance(true, typeof message === 'string' ? message : null)
        return false
      }
      clearMaintenance()
      return true
    } catch (error) {
      const response = (error as FailedRequest | null)?.response
      if (!response) {
        setUnreachable(true)
        return false
      }
      if (response.status !== 503) {
        clearMaintenance()
        return true
      }
      const body = isObject(response.data) ? response.data : {}
      const header =
        headerOf(response.headers, 'retry-after') ?? headerOf(response.headers, 'Retry-After')
      const wait = header !== undefined ? wholeSeconds(header) : wholeSeconds(body.retry_after)
      const message = body.message
      // Without a message of its own the answer keeps the current one.
      setUnderMaintenance(true, typeof message === 'string' ? message : undefined, wait)
      return false
    } finally {
      isChecking.value = false
    }
  }

  function handleSignal(signal: MaintenanceSignal) {
    if (signal.unreachable) {
      setUnreachable(true)
      return
    }
    setUnreachable(false)
    if (signal.active) setUnderMaintenance(true, signal.message, signal.retryAfter)
    else if (isUnderMaintenance.value) clearMaintenance()
  }

  // Once per window, for the page's lifetime; a disposed store (tests) lets go.
  const unsubscribe = onMaintenanceSignal(handleSignal)
  if (getCurrentScope()) {
    onScopeDispose(() => {
      unsubscribe()
      stopCountdown()
      stopAutoCheck()
    })
  }

  return {
    isUnderMaintenance,
    maintenanceMessage,
    retryAfter,
    countdownSeconds,
    lastCheckedAt,
    isChecking,
    isUnreachable,
    checkError,
    setUnderMaintenance,
    clearMaintenance,
    setUnreachable,
    checkStatus,
    startCountdown,
    stopCountdown,
    scheduleNextAutoCheck,
    stopAutoCheck,
  }
})
