import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { emitSignal, fakeApi, httpError, resetFakeApi } from '@/testing/fakeApi'
import { useMaintenanceStore } from './maintenanceStore'

vi.mock('@/api', async () => (await import('@/testing/fakeApi')).fakeApi)

const get = fakeApi.apiClient.get

/**
 * The service as the API client sees it: every answer first reaches the store as the client's
 * signal, then the caller gets it. `answer` gives a status with body and headers, or none.
 */
function serve(
  answer: () => { status?: number; data?: unknown; headers?: Record<string, string> },
) {
  get.mockImplementation(async () => {
    const { status, data = {}, headers = {} } = answer()
    if (status === undefined) {
      emitSignal({ active: false, unreachable: true })
      throw httpError()
    }
    if (status < 400) {
      emitSignal({ active: false })
      return { status, data, headers }
    }
    if (status === 503) {
      const header = headers['retry-after']
      const retryAfter = header === undefined ? null : Number.parseInt(header, 10)
      const message = (data as { message?: string }).message ?? null
      emitSignal({
        active: true,
        message,
        retryAfter: Number.isNaN(retryAfter) ? null : retryAfter,
      })
    } else {
      emitSignal({ active: false })
    }
    throw httpError(status, data, headers)
  })
}

/** The seconds (since the start) at which the store re-checked the service. */
async function checksWithin(seconds: number): Promise<number[]> {
  const start = Date.now()
  const seen: number[] = []
  get.mockClear()
  for (let s = 0; s < seconds; s++) {
    await vi.advanceTimersByTimeAsync(1000)
    for (let i = 0; i < get.mock.calls.length; i++)
      seen.push(Math.round((Date.now() - start) / 1000))
    get.mockClear()
  }
  return seen
}

let store: ReturnType<typeof useMaintenanceStore>

beforeEach(() => {
  vi.useFakeTimers()
  resetFakeApi()
  setActivePinia(createPinia())
  store = useMaintenanceStore()
})

afterEach(() => {
  store.$dispose()
  vi.useRealTimers()
})

describe('maintenance announced by a 503 answer', () => {
  it.each([
    ['a wait of 120 s', { 'retry-after': '120' }, { message: 'Upgrading' }, 120, [120, 240]],
    ['a wait of 3 s', { 'retry-after': '3' }, {}, 3, [4, 8, 12, 16, 20, 24]],
    [
      'a wait that is not a number',
      { 'retry-after': 'Wed, 21 Oct' },
      { retry_after: 60 },
      null,
      [30, 60],
    ],
  ])('%s: countdown and re-checks', async (_case, headers, data, countdown, checks) => {
    serve(() => ({ status: 503, data, headers }))
    await store.checkStatus()
    expect(store.isUnderMaintenance).toBe(true)
    expect(store.countdownSeconds).toBe(countdown)
    expect(store.maintenanceMessage).toBe((data as { message?: string }).message ?? null)

    expect(await checksWithin(checks.at(-1)! + 1)).toEqual(checks)
    expect(store.isChecking).toBe(false)
  })

  it('counts down from N to 0 in N ticks and re-checks at the following tick', async () => {
    serve(() => ({ status: 503, data: {}, headers: { 'retry-after': '3' } }))
    store.setUnderMaintenance(true, 'Soon', 3)
    const shown = []
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(1000)
      shown.push(store.countdownSeconds)
    }
    expect(shown).toEqual([2, 1, 0])
    expect(get).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1000)
    expect(get).toHaveBeenCalledTimes(1)
    expect(get).toHaveBeenCalledWith('/api/client/v1/settings', { timeout: 8000 })
  })

  it('without an announced wait re-checks after 30 s and keeps an earlier message', async () => {
    store.setUnderMaintenance(true, 'Back at noon')
    store.setUnderMaintenance(true)
    expect(store.maintenanceMessage).toBe('Back at noon')
    expect(store.countdownSeconds).toBeNull()
    serve(() => ({ status: 200, data: { maintenance_mode: false } }))
    expect(await checksWithin(30)).toEqual([30])
    expect(store.isUnderMaintenance).toBe(false)
  })
})

describe('re-check outcomes', () => {
  it.each([
    ['a success without maintenance_mode', { status: 200, data: {} }, true, false, false],
    [
      'a success with maintenance_mode',
      { status: 200, data: { maintenance_mode: true } },
      false,
      true,
      false,
    ],
    ['another failure status', { status: 500 }, true, false, false],
    ['no answer', {}, false, true, true],
  ])('%s', async (_case, answer, result, down, unreachable) => {
    store.setUnderMaintenance(true, 'Upgrading', 20)
    serve(() => answer)
    await expect(store.checkStatus()).resolves.toBe(result)
    expect(store.isUnderMaintenance || store.isUnreachable).toBe(down)
    expect(store.isUnreachable).toBe(unreachable)
    expect(store.lastCheckedAt).toBe(Date.now())
  })

  it('sets isChecking while the request runs', async () => {
    let answer!: (value: unknown) => void
    get.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    const running = store.checkStatus()
    expect(store.isChecking).toBe(true)
    answer({ status: 200, data: {} })
    await running
    expect(store.isChecking).toBe(false)
  })
})

describe('unreachable service', () => {
  it('shows the check text, re-checks every 15 s and clears on the first answer', async () => {
    let reachable = false
    serve(() => (reachable ? { status: 200, data: {} } : {}))
    emitSignal({ active: false, unreachable: true })
    expect(store.isUnreachable).toBe(true)
    expect(store.isUnderMaintenance).toBe(false)
    expect(store.checkError).toBe('Could not reach server. Please check your network connection.')

    expect(await checksWithin(30)).toEqual([15, 30])
    reachable = true
    expect(await checksWithin(15)).toEqual([15])
    expect(store.isUnreachable).toBe(false)
    expect(store.checkError).toBeNull()
    expect(await checksWithin(60)).toEqual([])
  })

  it('a signal with an answer cancels the pending re-check, also during maintenance', async () => {
    store.setUnderMaintenance(true, null, 40)
    emitSignal({ active: false, unreachable: true })
    emitSignal({ active: false })
    expect(store.isUnderMaintenance).toBe(false)
    expect(await checksWithin(60)).toEqual([])

    store.setUnderMaintenance(true)
    store.setUnreachable(false)
    expect(store.isUnderMaintenance).toBe(true)
    expect(await checksWithin(60)).toEqual([])
  })
})
