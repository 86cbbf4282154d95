import axios, {
  AxiosError,
  AxiosHeaders,
  CanceledError,
  type InternalAxiosRequestConfig,
} from 'axios'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import {
  configureUploadHost,
  HttpError,
  HttpNetworkError,
  httpRequest,
  RequestCancelledError,
  TransferError,
  transferRange,
  transferRequest,
  type RangeRequest,
  type TransferResult,
} from './index'

interface Sent {
  client: 'plain' | 'api'
  method?: string
  url?: string
  headers: Record<string, unknown>
}

let sent: Sent[]
let ranges: RangeRequest[]
let rangeAnswer: () => Promise<TransferResult>
let answer: (config: InternalAxiosRequestConfig) => Promise<unknown>
const plainAdapter = axios.defaults.adapter

const recorder = (client: Sent['client']) => async (config: InternalAxiosRequestConfig) => {
  const headers = Object.fromEntries(
    Object.entries(AxiosHeaders.from(config.headers).toJSON()).map(([k, v]) => [
      k.toLowerCase(),
      v,
    ]),
  )
  sent.push({ client, method: config.method, url: config.url, headers })
  await answer(config)
  return {
    data: { ok: true },
    status: 200,
    statusText: 'OK',
    headers: new AxiosHeaders({ ETag: '"abc"', 'X-Amz-Request-Id': 'r1' }),
    config,
  }
}

beforeEach(() => {
  sent = []
  ranges = []
  rangeAnswer = async () => ({ status: 200, data: {}, headers: { etag: '"r"' } })
  answer = async () => undefined
  axios.defaults.adapter = recorder('plain')
  const apiClient = axios.create({ adapter: recorder('api'), baseURL: 'http://localhost:1' })
  // As the app's client does: the service's requests carry the token and the signature.
  apiClient.interceptors.request.use((config) => {
    config.headers.set('Authorization', 'Bearer secret')
    config.headers.set('X-VT-Signature', 'sig')
    return config
  })
  configureUploadHost({
    apiClient,
    async putRange(request) {
      ranges.push(request)
      return rangeAnswer()
    },
    checksum: async () => '',
    stat: async () => ({ size: 0, mtime: null }),
    endpoints: { init: '/init', finalize: '/finalize', form: '/upload' },
  })
})

afterEach(() => {
  axios.defaults.adapter = plainAdapter
})

describe('transfer requests', () => {
  it('sends object-storage requests bare: no token, signature, Content-Type or empty header', async () => {
    const reply = await transferRequest({
      method: 'put',
      url: 'https://bucket.s3.amazonaws.com/key?X-Amz-Signature=1',
      body: new Blob(['abc'], { type: 'text/plain' }),
      headers: {
        'content-TYPE': 'application/json',
        'x-amz-server-side-encryption': 'AES256',
        'x-empty': null,
      },
    })
    expect(sent).toHaveLength(1)
    expect(sent[0]).toMatchObject({ client: 'plain', method: 'put' })
    expect(sent[0]!.headers['x-amz-server-side-encryption']).toBe('AES256')
    const names = Object.keys(sent[0]!.headers)
    expect(names.filter((n) => /^(authorization|x-vt-|content-type$|x-empty$)/.test(n))).toEqual([])
    expect(reply).toMatchObject({
      status: 200,
      headers: { etag: '"abc"', 'x-amz-request-id': 'r1' },
    })
  })

  it('routes by address and mode', async () => {
    const body = new Blob(['x'])
    await transferRequest({
      method: 'post',
      url: '/api/client/v1/drive/upload/chunked/chunk',
      body,
    })
    await transferRequest({ method: 'patch', url: 'http://localhost:1/other', body, raw: true })
    expect(sent.map((s) => [s.client, s.method])).toEqual([
      ['api', 'post'],
      ['plain', 'post'],
    ])
    expect(sent[0]!.headers.authorization).toBe('Bearer secret')
  })

  it.each([
    [
      'an HTTP reply',
      () =>
        new AxiosError('x', 'ERR_BAD_REQUEST', undefined, null, {
          status: 409,
          data: { message: 'Name taken' },
        } as never),
      HttpError,
      'Name taken',
    ],
    [
      'no reply',
      () => new AxiosError('socket hang up', 'ECONNRESET'),
      HttpNetworkError,
      'socket hang up',
    ],
    ['no reply and no message', () => new TypeError(''), HttpNetworkError, 'Network Error'],
  ])('maps a failure with %s', async (_, failure, type, message) => {
    answer = async () => {
      throw failure()
    }
    const error = await httpRequest('/x', { method: 'POST', body: {} }).catch((e: unknown) => e)
    expect(error).toBeInstanceOf(type)
    expect((error as Error).message).toBe(message)
  })

  it('rejects an aborted request as cancelled, never as a network failure', async () => {
    const controller = new AbortController()
    controller.abort()
    const signal = controller.signal
    const body = new Blob(['x'])
    const requests = [
      httpRequest('/x', { method: 'POST', signal }),
      transferRequest({ method: 'put', url: 'https://cdn.example.org/k', body, signal }),
      transferRequest({ method: 'post', url: '/chunk', body, signal }),
    ]
    for (const request of requests) {
      const error = await request.catch((e: unknown) => e)
      expect(error).toBeInstanceOf(RequestCancelledError)
      expect((error as Error).message).toBe('Request cancelled')
    }
  })

  it('routes and strips a range of a local file as it does a body, and maps its failures', async () => {
    const range = { path: '/data/a.bin', offset: 5, length: 10 }
    const reply = await transferRange({
      method: 'put',
      url: 'https://bucket.s3.amazonaws.com/key',
      range,
      contentType: 'video/mp4',
      headers: { 'content-type': 'application/json', 'x-amz-acl': 'private', 'x-empty': null },
    })
    await transferRange({ method: 'post', url: '/chunk', range, headers: { 'X-A': '1' } })
    expect(reply.headers.etag).toBe('"r"')
    expect(ranges.map(({ method, url, headers, raw }) => [method, url, headers, raw])).toEqual([
      [
        'PUT',
        'https://bucket.s3.amazonaws.com/key',
        { 'x-amz-acl': 'private', 'Content-Type': 'video/mp4' },
        true,
      ],
      ['POST', '/chunk', { 'X-A': '1' }, false],
    ])

    const refused = new TransferError('client', 'Could not read /data/a.bin: Permission denied')
    for (const [failure, type, message] of [
      [
        new AxiosError('x', 'ERR_BAD_REQUEST', undefined, null, {
          status: 404,
          data: { message: 'Gone' },
        } as never),
        HttpError,
        'Gone',
      ],
      [
        new AxiosError('Failure when receiving data from the peer', 'ERR_NETWORK'),
        HttpNetworkError,
        'Failure when receiving data from the peer',
      ],
      [new CanceledError(), RequestCancelledError, 'Request cancelled'],
      [refused, TransferError, refused.message],
    ] as const) {
      rangeAnswer = async () => {
        throw failure
      }
      const error = await transferRange({ method: 'put', url: '/x', range }).catch(
        (e: unknown) => e,
      )
      // Exactly that class: a local file's failure stays a "client" one, never a network one.
      expect(Object.getPrototypeOf(error)).toBe(type.prototype)
      expect(error).toMatchObject({ message })
    }
  })
})
