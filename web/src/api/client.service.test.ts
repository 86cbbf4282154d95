// The API client against the real stand-in service (a child process), through the web view's
// XMLHttpRequest: signatures, maintenance signals and where credentials go.
import { isAxiosError } from 'axios'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import type { MaintenanceSignal } from './maintenance'
import { startStandIn, type StandIn } from '@/testing/standIn'

type Api = typeof import('./index')

interface LoggedRequest {
  method: string
  path: string
  status: number
  headers: Record<string, string | undefined>
}

const DEVICE = {
  device_name: 'Vantory Desktop (Linux)',
  device_type: 'desktop',
  device_id: 'dev-1',
}

let service: StandIn
let elsewhere: StandIn
let api: Api
let signals: MaintenanceSignal[] = []
let unsubscribe = () => {}
let consoleCalls: unknown[][] = []
let secret = ''

beforeAll(async () => {
  ;[service, elsewhere] = await Promise.all([startStandIn(), startStandIn()])
  // The shell hands the stand-in's address to the page, as in a development run.
  ;(window as { __VANTORY_IPC__?: unknown }).__VANTORY_IPC__ = { serviceUrl: service.url }
  vi.resetModules()
  api = await import('./index')
}, 30_000)

afterAll(async () => {
  delete (window as { __VANTORY_IPC__?: unknown }).__VANTORY_IPC__
  await Promise.all([service?.stop(), elsewhere?.stop()])
})

beforeEach(async () => {
  localStorage.clear()
  await service.admin('DELETE', 'faults')
  await service.admin('DELETE', 'requests')
  signals = []
  unsubscribe = api.onMaintenanceSignal((signal) => signals.push(signal))
  // The web view reports failed requests on the console; none of it may show the session secret.
  consoleCalls = []
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args) => void consoleCalls.push(args))
  }
})

afterEach(() => {
  unsubscribe()
  if (secret) expect(consoleCalls.flat().map(loggedText).join('\n')).not.toContain(secret)
  vi.restoreAllMocks()
})

async function signIn(): Promise<string> {
  const { data } = await api.apiClient.post(api.apiEndpoints.AUTH.LOGIN, {
    email: 'demo@vantory.test',
    password: 'vantory-demo',
    ...DEVICE,
  })
  localStorage.setItem(api.AUTH_TOKEN_KEY, data.token)
  secret = data.token.split('|')[1]
  return data.token
}

/** The status of the request's answer, or of the error's answer; null for none. */
async function statusOf(request: Promise<unknown>): Promise<number | null> {
  try {
    return ((await request) as { status: number }).status
  } catch (error) {
    if (isAxiosError(error)) return error.response?.status ?? null
    throw error
  }
}

function loggedText(value: unknown): string {
  try {
    return `${String(value)} ${JSON.stringify(value)}`
  } catch {
    return String(value)
  }
}

const log = async () =>
  ((await service.admin('GET', 'requests')) as { requests: LoggedRequest[] }).requests

describe('signed requests', () => {
  it('pass the stand-in whatever their body', async () => {
    const token = await signIn()
    const c = api.apiClient
    const user = api.apiEndpoints.AUTH.USER
    const form = new FormData()
    form.append('file', new Blob(['bytes']), 'a.txt')
    const cases: [string, () => Promise<unknown>, number][] = [
      [
        'GET with a query',
        () => c.get(`${api.apiEndpoints.SETTINGS}?a=1`, { params: { b: 'x y' } }),
        200,
      ],
      ['JSON outside ASCII', () => c.put(user, { first_name: 'Zoë 文件 🗂' }), 200],
      ['an empty object', () => c.put(user, {}), 200],
      [
        'a text body, sent as it is',
        () => c.put(user, '  {"seasonal_effects_enabled":false}  '),
        200,
      ],
      ['an absolute address', () => c.get(`${service.url}${user}`), 200],
      // Signed without a body hash; the handler then refuses what is not JSON.
      ['a multipart form', () => c.put(user, form), 400],
    ]
    for (const [name, request, status] of cases)
      expect(await statusOf(request()), name).toBe(status)

    const requests = await log()
    expect(requests.filter((r) => r.status === 403)).toEqual([])
    const put = requests.find((r) => r.headers['content-type']?.startsWith('multipart/form-data'))
    expect(put?.method).toBe('PUT')
    expect(requests.at(-1)!.headers.authorization).toBe(`Bearer ${token}`)
    const { data } = await c.get(user)
    expect(data.data).toMatchObject({ first_name: 'Zoë 文件 🗂', seasonal_effects_enabled: false })
    expect(signals.every((s) => s.active === false && !s.unreachable)).toBe(true)
  })

  it('answer 403 to a body changed after signing and to a replayed nonce', async () => {
    await signIn()
    const c = api.apiClient
    // A transform runs after the signature was made: the stand-in sees other bytes.
    const tampered = c.put(
      api.apiEndpoints.AUTH.USER,
      { seasonal_effects_enabled: true },
      { transformRequest: [() => '{"seasonal_effects_enabled":false}'] },
    )
    expect(await statusOf(tampered)).toBe(403)

    vi.spyOn(crypto, 'randomUUID').mockReturnValue('00000000-0000-4000-8000-000000000001')
    vi.spyOn(Date, 'now').mockReturnValue(Date.now())
    expect(await statusOf(c.get(api.apiEndpoints.AUTH.USER))).toBe(200)
    const replay = c.get(api.apiEndpoints.AUTH.USER)
    await expect(replay).rejects.toMatchObject({
      response: { status: 403, data: { message: 'Request nonce already used' } },
    })
  })
})

describe('maintenance signals', () => {
  const LONG_TEXT = 'x'.repeat(500)
  it.each([
    [
      'Retry-After and a message',
      { retry_after_header: '120', message: 'Back at noon' },
      { active: true, message: 'Back at noon', retryAfter: 120 },
    ],
    [
      'a date in Retry-After and retry_after in the body',
      { retry_after_header: 'Wed, 21 Oct 2026 07:28:00 GMT', retry_after: 60 },
      { active: true, message: null, retryAfter: null },
    ],
    [
      'only retry_after in the body',
      { retry_after: 90 },
      { active: true, message: null, retryAfter: 90 },
    ],
    [
      'a short text',
      { text: 'Down for maintenance' },
      { active: true, message: 'Down for maintenance', retryAfter: null },
    ],
    [
      'a text of 500 characters',
      { text: LONG_TEXT },
      { active: true, message: null, retryAfter: null },
    ],
  ])('a 503 with %s', async (_name, fault, signal) => {
    await service.admin('POST', 'faults', { kind: 'maintenance', times: 1, ...fault })
    expect(await statusOf(api.apiClient.get(api.apiEndpoints.SETTINGS))).toBe(503)
    expect(await statusOf(api.apiClient.get(api.apiEndpoints.SETTINGS))).toBe(200)
    expect(signals).toEqual([signal, { active: false }])
  })

  it.each([
    [
      'a dropped connection while signed in',
      true,
      { kind: 'drop' },
      {},
      [{ active: false, unreachable: true }],
    ],
    // happy-dom's XMLHttpRequest has no time-out; the library's fetch adapter times out the same way.
    [
      'a time-out while signed in',
      true,
      { kind: 'delay', ms: 3000 },
      { timeout: 200, adapter: 'fetch' as const },
      [{ active: false, unreachable: true }],
    ],
    ['a dropped connection while signed out', false, { kind: 'drop' }, {}, []],
    [
      'a cancelled request',
      true,
      { kind: 'delay', ms: 3000 },
      { signal: AbortSignal.timeout(100) },
      [],
    ],
  ])('%s', async (_name, signedIn, fault, options, expected) => {
    if (signedIn) await signIn()
    signals = []
    await service.admin('POST', 'faults', { path: api.apiEndpoints.AUTH.USER, times: 1, ...fault })
    expect(await statusOf(api.apiClient.get(api.apiEndpoints.AUTH.USER, options))).toBeNull()
    expect(signals).toEqual(expected)
  })
})

describe('credentials', () => {
  it('never go to another host, and its answers change nothing', async () => {
    const token = await signIn()
    signals = []
    await elsewhere.admin('DELETE', 'requests')
    const target = `${elsewhere.url}${api.apiEndpoints.AUTH.USER}?token=none`
    // Not external storage by its address (localhost), yet not the service either.
    expect(api.isExternalUrl(target)).toBe(false)
    expect(await statusOf(api.apiClient.get(target))).toBe(403)
    expect(api.withMediaToken(`${elsewhere.url}/media/a.png`)).toBe(`${elsewhere.url}/media/a.png`)

    const [seen] = ((await elsewhere.admin('GET', 'requests')) as { requests: LoggedRequest[] })
      .requests
    const names = Object.keys(seen!.headers)
    expect(names.filter((n) => n === 'authorization' || n.startsWith('x-vt-'))).toEqual([])
    expect(JSON.stringify(seen)).not.toContain(token.split('|')[1])
    expect(signals).toEqual([])
  })
})
