import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { apiClient } from './client'
import { AUTH_TOKEN_KEY, SERVER_URL_KEY } from './config'
import { safeStorage } from './safeStorage'
import {
  getApiBaseUrl,
  isExternalStorageUrl,
  isServiceUrl,
  normalizeBaseUrl,
  toPublicLinkUrl,
  withMediaToken,
} from './urls'

const BASE = 'https://vantory.app'

beforeEach(() => {
  localStorage.clear()
  apiClient.defaults.baseURL = BASE
})

describe('normalizeBaseUrl', () => {
  it.each([
    ['', ''],
    [undefined, ''],
    ['localhost:8000', 'http://localhost:8000'],
    ['192.168.1.20:8080/', 'http://192.168.1.20:8080'],
    ['10.0.2.2:8000', 'http://10.0.2.2:8000'],
    ['10.1.2.3', 'http://10.1.2.3'],
    ['0.0.0.0:80', 'http://0.0.0.0:80'],
    ['127.0.0.1', 'http://127.0.0.1'],
    ['drive.local', 'http://drive.local'],
    ['vantory.test:8443', 'http://vantory.test:8443'],
    ['vantory.app', 'https://vantory.app'],
    ['localhost:8000/path', 'https://localhost:8000/path'],
    ['https://vantory.app/api/client/v1/', BASE],
    ['  https://vantory.app/api///  ', BASE],
    ['https://vantory.app/api/client/v1/drive/entries', BASE],
    ['https://vantory.app/base/api/v1', 'https://vantory.app/base'],
    ['https://vantory.app/api/v2beta/x', BASE],
    ['https://vantory.app/api/x', 'https://vantory.app/api/x'],
    ['https://vantory.app/apiary', 'https://vantory.app/apiary'],
    ['https://api.vantory.app', 'https://api.vantory.app'],
    ['http://localhost:8000/', 'http://localhost:8000'],
  ])('%j gives %j', (input, expected) => {
    expect(normalizeBaseUrl(input)).toBe(expected)
  })
})

describe('isExternalStorageUrl', () => {
  it.each([
    ['https://bucket.s3.amazonaws.com/k', true],
    ['https://evils3.amazonaws.com/k', true],
    ['https://s3.eu-central-1.wasabisys.com/b/k', true],
    ['https://f003.backblazeb2.com/file/b/k', true],
    ['https://storage.googleapis.com/b/k', true],
    ['https://zone.storage.bunnycdn.com/k', true],
    ['https://pull.b-cdn.net/k', true],
    ['https://bucket.s3-eu-west-1.example.com/k', true],
    ['https://media.cdn.example.org/k', true],
    ['https://cdn.vantory.app/api/client/v1/k', true],
    ['https://other.example/file.png', true],
    ['http://localhost:9000/bucket/k', false],
    ['http://127.0.0.1:9000/k', false],
    ['https://other.example/api/client/v1/user', false],
    ['https://vantory.app/file.png', false],
    ['https://VANTORY.app/file.png', false],
    ['/api/client/v1/user', false],
    ['', false],
    ['ftp://other.example/k', false],
    ['https://', false],
  ])('%j: %s', (url, expected) => {
    expect(isExternalStorageUrl(url, BASE)).toBe(expected)
  })

  it('calls no ordinary host external without an http(s) API base', () => {
    expect(isExternalStorageUrl('https://other.example/k', '')).toBe(false)
    expect(isExternalStorageUrl('https://bucket.s3.amazonaws.com/k', '')).toBe(true)
  })
})

describe('isServiceUrl: who may receive the token and the signature', () => {
  it.each([
    ['/api/client/v1/user', undefined, true],
    ['api/client/v1/user', undefined, true],
    ['https://vantory.app/api/client/v1/user', undefined, true],
    ['https://vantory.app:8443/api/client/v1/user', undefined, false],
    ['http://vantory.app/api/client/v1/user', undefined, false],
    // Not external storage, yet not the service either.
    ['http://localhost:9000/api/client/v1/user', undefined, false],
    ['http://127.0.0.1:9000/x', undefined, false],
    ['https://other.example/api/client/v1/user', undefined, false],
    ['//other.example/api/client/v1/user', undefined, false],
    ['https://bucket.s3.amazonaws.com/k', undefined, false],
    ['/api/client/v1/user', 'https://other.example', false],
    ['/api/client/v1/user', 'https://vantory.app/', true],
  ])('%j (base %j): %s', (url, requestBase, expected) => {
    expect(isServiceUrl(url, requestBase)).toBe(expected)
  })

  // The HTTP client takes a scheme in any letter case as absolute: so must this test, or the
  // address would count as a path under the service and carry the token to the other host.
  it.each([
    ['HTTPS://other.example/api/client/v1/user', false],
    ['Https://other.example/api/client/v1/user', false],
    ['hTTp://other.example/x', false],
    ['HTTP://localhost:9000/api/client/v1/user', false],
    ['WSS://other.example/x', false],
    ['HTTPS://VANTORY.APP/api/client/v1/user', true],
    ['HTTP://vantory.app/api/client/v1/user', false],
  ])('the scheme spelling of %j: %s', (url, expected) => {
    expect(isServiceUrl(url)).toBe(expected)
  })
})

describe('getApiBaseUrl', () => {
  it('takes the client base, else the stored override, else the default', () => {
    apiClient.defaults.baseURL = 'http://localhost:8000/api/client/v1'
    expect(getApiBaseUrl()).toBe('http://localhost:8000')
    apiClient.defaults.baseURL = ''
    safeStorage.setItem(SERVER_URL_KEY, 'drive.test:8080/')
    expect(getApiBaseUrl()).toBe('http://drive.test:8080')
    safeStorage.removeItem(SERVER_URL_KEY)
    expect(getApiBaseUrl()).toBe(BASE)
  })
})

describe('toPublicLinkUrl', () => {
  it.each([
    ['', ''],
    [null, ''],
    ['https://elsewhere.example/s/abc', 'https://elsewhere.example/s/abc'],
    ['/request/form-1', `${BASE}/request/form-1`],
    ['Zx81abc', `${BASE}/s/Zx81abc`],
  ])('%j gives %j', (value, expected) => {
    expect(toPublicLinkUrl(value)).toBe(expected)
  })
})

describe('withMediaToken', () => {
  it.each([
    ['', ''],
    ['blob:vantory://localhost/1', 'blob:vantory://localhost/1'],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    [
      '/api/client/v1/drive/entries/5/preview',
      `${BASE}/api/client/v1/drive/entries/5/preview?token=7%7Cs%26x`,
    ],
    ['//media/a.png?size=2', `${BASE}/media/a.png?size=2&token=7%7Cs%26x`],
    [`${BASE}/media/a.png`, `${BASE}/media/a.png?token=7%7Cs%26x`],
    [`${BASE}/media/a.png?mytoken=1`, `${BASE}/media/a.png?mytoken=1`],
    ['https://bucket.s3.amazonaws.com/a.png', 'https://bucket.s3.amazonaws.com/a.png'],
    // Not storage, but not the service: no token either.
    ['http://localhost:9000/a.png', 'http://localhost:9000/a.png'],
    ['https://other.example/api/client/v1/a.png', 'https://other.example/api/client/v1/a.png'],
  ])('%j gives %j', (address, expected) => {
    safeStorage.setItem(AUTH_TOKEN_KEY, '7|s&x')
    expect(withMediaToken(address)).toBe(expected)
  })

  it('without a token still makes a path absolute', () => {
    expect(withMediaToken('media/a.png')).toBe(`${BASE}/media/a.png`)
  })
})

describe('safeStorage', () => {
  afterEach(() => vi.restoreAllMocks())

  it('never throws when storage refuses', () => {
    for (const method of ['getItem', 'setItem', 'removeItem'] as const) {
      vi.spyOn(Storage.prototype, method).mockImplementation(() => {
        throw new DOMException('refused', 'SecurityError')
      })
    }
    expect(safeStorage.getItem('k')).toBeNull()
    expect(() => safeStorage.setItem('k', 'v')).not.toThrow()
    expect(() => safeStorage.removeItem('k')).not.toThrow()
  })
})

describe('the service address of a development or test run', () => {
  afterEach(() => {
    delete (window as { __VANTORY_IPC__?: unknown }).__VANTORY_IPC__
    vi.resetModules()
  })

  it.each([
    ['http://localhost:41234', 'http://localhost:41234'],
    ['', 'https://vantory.app'],
  ])('the bridge giving %j makes the base %j', async (serviceUrl, expected) => {
    ;(window as { __VANTORY_IPC__?: unknown }).__VANTORY_IPC__ = { serviceUrl }
    vi.resetModules()
    const api = await import('./index')
    expect(api.defaultBaseUrl).toBe(expected)
    expect(api.apiClient.defaults.baseURL).toBe(expected)
    expect(api.getApiBaseUrl()).toBe(expected)
  })
})
