import axios, { AxiosError, CanceledError } from 'axios'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { TransferError } from '@vantory/upload-core'
import { installFakeBridge, type FakeBridge, type FakeHandler } from '@/testing/fakeBridge'
import { nativeAdapter } from './nativeTransport'

let bridge: FakeBridge | undefined

afterEach(() => {
  bridge?.uninstall()
  bridge = undefined
})

const client = axios.create({ adapter: nativeAdapter, baseURL: 'https://vantory.example' })
const source = { path: '/data/a.bin', offset: 4, length: 6 }
const answer = (status: number, body: string) => ({
  status,
  headers: { etag: '"e1"', 'content-type': 'application/json' },
  body,
  bodyTruncated: false,
  bytes: 6,
})

describe('the native transport', () => {
  it.each([
    ['a 200 answer', answer(200, '{"ok":true}'), { status: 200, data: { ok: true } }],
    [
      'a 404 answer',
      answer(404, '{"message":"No such upload"}'),
      AxiosError.from(new Error('Request failed with status code 404'), 'ERR_BAD_REQUEST'),
    ],
    [
      'a 500 answer',
      answer(500, '<Error><Code>InternalError</Code></Error>'),
      AxiosError.from(new Error('Request failed with status code 500'), 'ERR_BAD_RESPONSE'),
    ],
    [
      'no answer',
      { failure: 'network', message: 'Failure when receiving data from the peer' },
      AxiosError.from(new Error('Failure when receiving data from the peer'), 'ERR_NETWORK'),
    ],
    [
      'a transfer cancelled natively',
      { failure: 'cancelled', message: 'Transfer cancelled' },
      new CanceledError(),
    ],
    [
      'a failed read of the file',
      { failure: 'file', message: 'Could not read /data/a.bin: Permission denied' },
      new TransferError('client', 'Could not read /data/a.bin: Permission denied'),
    ],
  ])('maps %s as axios would', async (_, reply, expected) => {
    bridge = installFakeBridge({ 'plugin:transfer|put': () => reply })
    const outcome = await client
      .put('/api/x', undefined, { headers: { 'X-Given': 'yes' }, localSource: source })
      .catch((error: unknown) => error)
    const [call] = bridge.calls
    expect(call).toMatchObject({
      cmd: 'plugin:transfer|put',
      args: {
        url: 'https://vantory.example/api/x',
        method: 'PUT',
        path: '/data/a.bin',
        offset: 4,
        length: 6,
      },
    })
    expect((call!.args!.headers as Record<string, string>)['X-Given']).toBe('yes')
    if (expected instanceof Error) {
      expect(outcome).toBeInstanceOf(expected.constructor)
      expect(outcome).toMatchObject({ message: expected.message })
      if (expected instanceof AxiosError) {
        expect((outcome as AxiosError).code).toBe(expected.code)
        const status = 'status' in reply ? reply.status : undefined
        expect((outcome as AxiosError).response?.status).toBe(status)
        // A JSON body is parsed, any other stays text.
        if (status === 404) {
          expect((outcome as AxiosError).response?.data).toEqual({ message: 'No such upload' })
        }
        if (status === 500) expect((outcome as AxiosError).response?.data).toMatch(/^<Error>/)
      }
    } else {
      expect(outcome).toMatchObject({ ...expected, headers: { etag: '"e1"' } })
    }
  })

  it('cancels the transfer of an aborted request and rejects as axios cancels', async () => {
    const controller = new AbortController()
    let finish: (reply: unknown) => void = () => {}
    const handlers: Record<string, FakeHandler> = {
      'plugin:transfer|put': (args) => {
        // The mover's first progress report; the page aborts on it.
        queueMicrotask(() =>
          bridge!.deliver('transfer://progress', { id: args!.id, bytes: 2, total: 6 }),
        )
        return new Promise((resolve) => (finish = resolve))
      },
      'plugin:transfer|cancel': () => {
        finish({ failure: 'cancelled', message: 'Transfer cancelled' })
        return true
      },
    }
    bridge = installFakeBridge(handlers)
    const seen: [number, number | undefined][] = []
    const outcome = await client
      .put('/api/x', undefined, {
        localSource: source,
        signal: controller.signal,
        onUploadProgress: ({ loaded, total }) => {
          seen.push([loaded, total])
          controller.abort()
        },
      })
      .catch((error: unknown) => error)
    expect(outcome).toBeInstanceOf(CanceledError)
    expect(axios.isCancel(outcome)).toBe(true)
    expect(seen).toEqual([[2, 6]])
    const [put, cancel] = bridge.calls
    expect(cancel).toMatchObject({ cmd: 'plugin:transfer|cancel', args: { id: put!.args!.id } })
    expect(bridge.listenerCount('transfer://progress')).toBe(0)
  })

  /** The mover's answer to a `get` that wrote its target. */
  const written = (args: Record<string, unknown> | undefined, more: object = {}) => ({
    status: 200,
    headers: {},
    bytes: 9,
    path: args!.target,
    ...more,
  })

  it('streams a download into its target and sends a form with its fields', async () => {
    bridge = installFakeBridge({
      'plugin:transfer|get': (args) => written(args),
      'plugin:transfer|put': () => answer(201, '{"id":3}'),
    })
    const target = { target: '/home/u/Downloads/a.txt', folder: '/home/u/Downloads' }
    const saved = await client.post('/dl', { ids: [1] }, { localTarget: target })
    expect(saved.data).toEqual({ path: '/home/u/Downloads/a.txt', bytes: 9 })
    const form = {
      fields: [['index', '0']] as [string, string][],
      file: { field: 'chunk', filename: 'a', contentType: 'text/plain' },
    }
    await client.post('/chunk', undefined, {
      headers: { 'Content-Type': 'application/json' },
      localSource: { ...source, form },
    })
    const [get, put] = bridge.calls
    expect(get!.args).toMatchObject({ method: 'POST', body: '{"ids":[1]}', ...target })
    expect(get!.args).not.toHaveProperty('sha256')
    expect(put!.args).toMatchObject({ method: 'POST', form })
    // The mover types the form with its boundary.
    expect(Object.keys(put!.args!.headers as object).map((h) => h.toLowerCase())).not.toContain(
      'content-type',
    )
  })

  it("asks the file's SHA-256 only when the target wants it, and hands on what the mover knows", async () => {
    const digest = 'ab'.repeat(32)
    const facts = { mtime: 1_700_000_000_123, ino: 42 }
    bridge = installFakeBridge({
      'plugin:transfer|get': (args) =>
        written(args, { ...facts, ...(args!.sha256 === true ? { sha256: digest } : {}) }),
    })
    const target = { target: '/home/u/s/a.txt', folder: '/home/u/s' }
    const asked = await client.get('/f', { localTarget: { ...target, sha256: true } })
    expect(asked.data).toEqual({ path: target.target, bytes: 9, sha256: digest, ...facts })
    const plain = await client.get('/f', { localTarget: target })
    expect(plain.data).toEqual({ path: target.target, bytes: 9, ...facts })
    expect(bridge.calls.map((call) => call.args!.sha256)).toEqual([true, undefined])
  })

  // The shell puts a last report that had not gone out as an event into the reply.
  it.each([
    ['an answer', 'put', { ...answer(200, '{}'), progress: { bytes: 6, total: 6 } }, [[6, 6]]],
    [
      'no answer',
      'put',
      { failure: 'network', message: 'Connection reset', progress: { bytes: 2, total: 6 } },
      [[2, 6]],
    ],
    [
      'a download',
      'get',
      { status: 200, headers: {}, bytes: 9, path: '/d/a', progress: { bytes: 9, total: 9 } },
      [[9, 9]],
    ],
    ['an answer without one', 'put', answer(200, '{}'), []],
  ])('reports the last progress that came with %s', async (_, operation, reply, expected) => {
    bridge = installFakeBridge({ [`plugin:transfer|${operation}`]: () => reply })
    const seen: [number, number | undefined][] = []
    const onProgress = ({ loaded, total }: { loaded: number; total?: number }) =>
      void seen.push([loaded, total])
    const request =
      operation === 'put'
        ? client.put('/up', undefined, { localSource: source, onUploadProgress: onProgress })
        : client.get('/dl', {
            localTarget: { target: '/d/a', folder: '/d' },
            onDownloadProgress: onProgress,
          })
    await request.catch(() => {
      // A failed transfer reports its progress all the same.
      expect(seen).toEqual(expected)
    })
    expect(seen).toEqual(expected)
  })

  it('rejects a refused transfer with the refusal', async () => {
    bridge = installFakeBridge({
      'plugin:transfer|put': () => {
        throw 'Refused to read data/a.bin: not an absolute path'
      },
    })
    const outcome = await client
      .put('/x', undefined, { localSource: { ...source, path: 'data/a.bin' } })
      .catch((error: unknown) => error)
    expect(outcome).toBeInstanceOf(TransferError)
    expect(outcome).toMatchObject({
      kind: 'client',
      message: 'Refused to read data/a.bin: not an absolute path',
    })
  })

  describe('a request of text, with no local file', () => {
    const sent = (reply: unknown) => {
      bridge = installFakeBridge({ 'plugin:transfer|send': () => reply })
      return bridge
    }

    it("goes as its text with the client's headers and is answered as axios answers", async () => {
      const calls = sent({
        status: 201,
        headers: { 'content-type': 'application/json' },
        body: '{"upload_id":"u1"}',
        bodyTruncated: false,
      }).calls
      const created = await client.post(
        '/api/init',
        { filename: 'a.txt', size: 3 },
        { headers: { Authorization: 'Bearer t' }, params: { vault: 0 } },
      )
      expect(created).toMatchObject({ status: 201, data: { upload_id: 'u1' } })
      const got = await client.get('/api/entries')
      expect(got.data).toEqual({ upload_id: 'u1' })
      const [post, get] = calls
      expect(post).toMatchObject({
        cmd: 'plugin:transfer|send',
        args: {
          url: 'https://vantory.example/api/init?vault=0',
          method: 'POST',
          body: '{"filename":"a.txt","size":3}',
          headers: { Authorization: 'Bearer t' },
        },
      })
      expect(get!.args).toMatchObject({ url: 'https://vantory.example/api/entries', method: 'GET' })
      expect(get!.args).not.toHaveProperty('body')
    })

    it.each([
      [
        'an error status',
        { status: 422, headers: {}, body: '{"message":"Name taken"}', bodyTruncated: false },
        'ERR_BAD_REQUEST',
        { message: 'Name taken' },
      ],
      // A cut error text still tells what failed; a cut 2xx answer is none to read.
      [
        'a cut error text',
        { status: 500, headers: {}, body: 'xxxx', bodyTruncated: true },
        'ERR_BAD_RESPONSE',
        'xxxx',
      ],
      [
        'a cut answer',
        { status: 200, headers: {}, body: '{"files":[', bodyTruncated: true },
        'ERR_BAD_RESPONSE',
        '{"files":[',
      ],
      [
        'no answer',
        { failure: 'network', message: 'Could not connect to server' },
        'ERR_NETWORK',
        undefined,
      ],
    ])('fails on %s as axios fails', async (_, reply, code, data) => {
      sent(reply)
      const outcome = await client.post('/api/x', {}).catch((error: unknown) => error)
      expect(outcome).toBeInstanceOf(AxiosError)
      expect((outcome as AxiosError).code).toBe(code)
      expect((outcome as AxiosError).response?.data).toEqual(data)
    })

    it('rejects as cancelled when the request was aborted, even if its answer came', async () => {
      const controller = new AbortController()
      let answer: (reply: unknown) => void = () => {}
      bridge = installFakeBridge({
        'plugin:transfer|send': () => new Promise((resolve) => (answer = resolve)),
        // The cancel found nothing running yet: the answer comes all the same.
        'plugin:transfer|cancel': () => {
          answer({ status: 200, headers: {}, body: '{}', bodyTruncated: false })
          return false
        },
      })
      const request = client.post('/api/x', {}, { signal: controller.signal })
      await vi.waitFor(() => expect(bridge!.calls).toHaveLength(1))
      controller.abort()
      const outcome = await request.catch((error: unknown) => error)
      expect(axios.isCancel(outcome)).toBe(true)
      expect(bridge.calls.map((c) => c.cmd)).toEqual([
        'plugin:transfer|send',
        'plugin:transfer|cancel',
      ])
    })
  })
})
