// A stand-in for '@/api' in unit tests:
//   vi.mock('@/api', async () => (await import('@/testing/fakeApi')).fakeApi)
// The client's methods are mocks; `emitSignal` plays the client's maintenance report.
import { vi } from 'vitest'
import { apiEndpoints } from '@/api/endpoints'
import { EarlierSessionAnswer, isEarlierSessionAnswer } from '@/api/earlierSession'

export interface FakeMaintenanceSignal {
  active: boolean
  unreachable?: boolean
  message?: string | null
  retryAfter?: number | null
}

type Listener = (signal: FakeMaintenanceSignal) => void

export const FAKE_BASE_URL = 'https://drive.example.test'

const listeners = new Set<Listener>()

const storage = () => {
  try {
    return window.localStorage
  } catch {
    return null
  }
}

export const fakeApi = {
  apiClient: {
    get: vi.fn(),
    post: vi.fn(),
    put: vi.fn(),
    delete: vi.fn(),
  },
  // The real table: its paths are fixed texts.
  apiEndpoints,
  defaultBaseUrl: FAKE_BASE_URL,
  EarlierSessionAnswer,
  isEarlierSessionAnswer,
  describeError: (error: unknown) => (error instanceof Error ? error.message : String(error)),
  getApiBaseUrl: vi.fn(() => FAKE_BASE_URL),
  normalizeBaseUrl: (value: string) => (value ?? '').trim().replace(/\/+$/, ''),
  safeStorage: {
    getItem: (key: string) => {
      try {
        return storage()?.getItem(key) ?? null
      } catch {
        return null
      }
    },
    setItem: (key: string, value: string) => {
      try {
        storage()?.setItem(key, value)
      } catch {
        // never throws
      }
    },
    removeItem: (key: string) => {
      try {
        storage()?.removeItem(key)
      } catch {
        // never throws
      }
    },
  },
  onMaintenanceSignal(listener: Listener) {
    listeners.add(listener)
    return () => void listeners.delete(listener)
  },
}

export function emitSignal(signal: FakeMaintenanceSignal) {
  for (const listener of [...listeners]) listener(signal)
}

/** An axios-like failure: with `status` an answer came, without one it did not. */
export function httpError(
  status?: number,
  data: unknown = {},
  headers: Record<string, string> = {},
): Error & { response?: { status: number; data: unknown; headers: Record<string, string> } } {
  const error = new Error(status ? `Request failed with status code ${status}` : 'Network Error')
  return status === undefined
    ? error
    : Object.assign(error, { response: { status, data, headers } })
}

/** Resets the client's mocks to answers that never settle the test by accident. */
export function resetFakeApi() {
  listeners.clear()
  for (const method of Object.values(fakeApi.apiClient)) {
    method.mockReset()
    method.mockRejectedValue(httpError())
  }
  fakeApi.getApiBaseUrl.mockReset()
  fakeApi.getApiBaseUrl.mockReturnValue(FAKE_BASE_URL)
}
