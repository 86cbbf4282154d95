import { AxiosError, type AxiosAdapter, type InternalAxiosRequestConfig } from 'axios'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient } from './client'
import { AUTH_TOKEN_KEY } from './config'
import { isEarlierSessionAnswer } from './earlierSession'
import { apiEndpoints } from './endpoints'
import { onMaintenanceSignal } from './maintenance'
import { signRequest } from './signing'

const TOKEN = '12|0123456789abcdef0123456789abcdef01234567'

// Answers every request at once, keeping what the interceptors made of it.
let sent: InternalAxiosRequestConfig[] = []
const capture: AxiosAdapter = async (config) => {
  sent.push(config)
  return { data: {}, status: 200, statusText: 'OK', headers: {}, config }
}

async function send(url: string, method = 'get', data?: unknown, extra: object = {}) {
  sent = []
  await apiClient.request({ url, method, data, adapter: capture, ...extra })
  const headers = sent[0]!.headers
  const names = Object.keys(headers.toJSON()).map((name) => name.toLowerCase())
  return { headers, names, config: sent[0]! }
}

beforeEach(() => {
  localStorage.clear()
  localStorage.setItem(AUTH_TOKEN_KEY, TOKEN)
  apiClient.defaults.baseURL = 'https://vantory.app'
})

describe('apiClient requests', () => {
  it('has the base address and default headers', () => {
    expect(apiClient.defaults.baseURL).toBe('https://vantory.app')
    expect(apiClient.defaults.headers).toMatchObject({
      Accept: 'application/json',
      'Content-Type': 'application/json',
      'Accept-Language': 'en',
    })
  })

  it('signs a GET over its bare path and no body, without a Content-Type', async () => {
    const { headers, names } = await send(
      apiEndpoints.DRIVE.ENTRIES + '?parent_id=3',
      'get',
      undefined,
      {
        params: { page: 2 },
      },
    )
    expect(names).not.toContain('content-type')
    expect(headers.get('Authorization')).toBe(`Bearer ${TOKEN}`)
    const moment = {
      timestamp: String(headers.get('X-VT-Timestamp')),
      nonce: String(headers.get('X-VT-Nonce')),
    }
    const expected = await signRequest('GET', '/api/client/v1/drive/entries', undefined, moment)
    expect(headers.get('X-VT-Signature')).toBe(expected['X-VT-Signature'])
    expect(headers.get('X-VT-Client')).toBe('desktop')
  })

  it.each([apiEndpoints.AUTH.LOGIN, apiEndpoints.AUTH.REGISTER, apiEndpoints.AUTH.SOCIAL_EXCHANGE])(
    'signs %s but sends no token',
    async (path) => {
      const { headers, names } = await send(path, 'post', { email: 'a@b.c' })
      expect(names).not.toContain('authorization')
      expect(headers.get('X-VT-Signature')).toMatch(/^[0-9a-f]{64}$/)
      expect(headers.get('Content-Type')).toBe('application/json')
    },
  )

  it.each([
    ['object storage', 'https://bucket.s3.amazonaws.com/k?X-Amz-Signature=1', {}],
    ['a CDN', 'https://cdn.vantory.app/thumbs/1.jpg', {}],
    ['another port of localhost', 'http://localhost:9000/api/client/v1/user', {}],
    ['another host under /api/', 'https://other.example/api/client/v1/user', {}],
    ['a scheme-relative address', '//other.example/api/client/v1/user', {}],
    ['another host with an upper-case scheme', 'HTTPS://other.example/api/client/v1/user', {}],
    ['another base address', '/api/client/v1/user', { baseURL: 'https://other.example' }],
  ])('sends no credentials to %s', async (_name, url, extra) => {
    const signals: unknown[] = []
    onMaintenanceSignal((s) => signals.push(s))
    const { names } = await send(url, 'put', { a: 1 }, extra)
    expect(names.filter((n) => n === 'authorization' || n.startsWith('x-vt-'))).toEqual([])
    expect(signals).toEqual([])
  })

  it('keeps a token the caller passes when none is stored (the sign-out request)', async () => {
    localStorage.removeItem(AUTH_TOKEN_KEY)
    const { headers } = await send(
      apiEndpoints.AUTH.LOGOUT,
      'post',
      { device_id: 'd' },
      {
        headers: { Authorization: 'Bearer 9|old' },
      },
    )
    expect(headers.get('Authorization')).toBe('Bearer 9|old')
    expect(headers.get('X-VT-Signature')).toMatch(/^[0-9a-f]{64}$/)
  })

  it('still sends a request whose signing failed, saying why without the token', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(Date, 'now').mockImplementation(() => {
      throw new Error('clock unavailable')
    })
    const { headers, names } = await send(apiEndpoints.AUTH.USER)
    vi.mocked(Date.now).mockRestore()
    expect(headers.get('Authorization')).toBe(`Bearer ${TOKEN}`)
    expect(names.filter((n) => n.startsWith('x-vt-'))).toEqual([])
    expect(errors).toHaveBeenCalledWith(
      'Failed to sign desktop client request:',
      'clock unavailable',
    )
    expect(JSON.stringify(errors.mock.calls)).not.toContain(TOKEN.split('|')[1])
  })
})

describe('answers of an earlier session', () => {
  const answering =
    (status: number, during: () => void): AxiosAdapter =>
    async (config) => {
      during()
      const response = {
        data: { message: 'Unauthenticated.' },
        status,
        statusText: '',
        headers: {},
        config,
      }
      if (status < 400) return response
      throw new AxiosError('Request failed', 'ERR_BAD_REQUEST', config, {}, response)
    }
  const signInAgain = () => localStorage.setItem(AUTH_TOKEN_KEY, '13|another-session')
  const signOut = () => localStorage.removeItem(AUTH_TOKEN_KEY)

  it.each([
    ['an answer, after signing in again', 200, signInAgain],
    ['a refusal, after signing in again', 401, signInAgain],
    ['an answer, after signing out', 200, signOut],
    ['a refusal, after signing out', 401, signOut],
  ])('%s, is dropped', async (_name, status, during) => {
    const request = apiClient.get(apiEndpoints.AUTH.USER, { adapter: answering(status, during) })
    await expect(request).rejects.toSatisfy(isEarlierSessionAnswer)
  })

  it('are those only: the same session gets its answer and its refusal', async () => {
    const same = () => {}
    await expect(
      apiClient.get(apiEndpoints.AUTH.USER, { adapter: answering(200, same) }),
    ).resolves.toMatchObject({ status: 200 })
    await expect(
      apiClient.get(apiEndpoints.AUTH.USER, { adapter: answering(401, same) }),
    ).rejects.toMatchObject({ response: { status: 401 } })
  })
})
