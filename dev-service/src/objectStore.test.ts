import assert from 'node:assert/strict'
import { createHash, randomBytes } from 'node:crypto'
import { networkInterfaces } from 'node:os'
import { after, before, beforeEach, describe, it } from 'node:test'
import { startServer, type RunningServer } from './server.js'
import { adminCall, rawRequest, signedFetch, signIn } from './testSupport.js'

const API = '/api/client/v1/drive'
type Body = Record<string, any>

const md5 = (data: Buffer) => createHash('md5').update(data).digest('hex')
const xmlCode = (body: Buffer) => /<Code>([^<]*)<\/Code>/.exec(body.toString())?.[1]
const SSE = { 'x-amz-server-side-encryption': 'AES256' }

describe('object storage', () => {
  let server: RunningServer
  let token = ''
  let skew = 0

  const call = async (path: string, json: unknown) => {
    const res = await signedFetch(server.url, API + path, { method: 'POST', json, token })
    return (await res.json()) as Body
  }
  const admin = (method: string, path: string, body?: unknown): Promise<Body | null> =>
    adminCall(server.url, method, path, body) as Promise<Body | null>
  const direct = async (size = 4) => {
    await admin('PATCH', 'uploads/settings', { upload_method: 's3-direct' })
    return call('/upload/init', { filename: 'a.bin', size, mime: 'text/plain', parent_id: null })
  }
  const multipart = async (size = 8) => {
    await admin('PATCH', 'uploads/settings', { upload_method: 's3-multipart', part_size: 4 })
    const session = await call('/upload/init', { filename: 'm.bin', size, parent_id: null })
    const url = async (n: number) =>
      (await call('/upload/multipart/part', { upload_id: session.upload_id, part_number: n }))
        .url as string
    return { session, url }
  }
  const put = (url: string, body: Buffer | string, headers: Record<string, string> = {}) =>
    rawRequest(url, { method: 'PUT', body, headers })

  before(async () => {
    server = await startServer({ port: 0, now: () => Date.now() + skew })
    token = await signIn(server.url)
  })
  after(() => server.close())
  beforeEach(async () => {
    skew = 0
    await admin('DELETE', 'storage/faults')
    await admin('DELETE', 'storage/requests')
  })

  it('has its own origin on cdn.localhost', () => {
    assert.equal(server.storageUrl, `http://cdn.localhost:${server.storagePort}`)
    assert.notEqual(server.storagePort, server.port)
  })

  it('refuses the session credentials in any case', async () => {
    const { url } = await direct()
    for (const headers of [
      { Authorization: `Bearer ${token}` } as Record<string, string>,
      { 'X-VT-Client': 'desktop' },
      { 'x-vt-signature': 'ab' },
      { 'X-Vt-Nonce': 'n' },
    ]) {
      const res = await put(url, 'abcd', { ...SSE, ...headers })
      assert.equal(res.status, 400, JSON.stringify(headers))
      assert.equal(res.headers['content-type'], 'application/xml')
      const text = res.body.toString()
      assert.match(text, /^<\?xml version="1.0" encoding="UTF-8"\?><Error><Code>InvalidArgument/)
      assert.ok(
        text.includes(
          '<Message>Only one auth mechanism allowed; only the X-Amz-Algorithm query parameter, Signature query string parameter or the Authorization header should be specified</Message>',
        ),
      )
    }
    assert.equal((await admin('GET', 'uploads'))!.sessions.at(-1).parts.length, 0)
  })

  it('answers only the addresses it signed, with the headers they sign, until they expire', async () => {
    const { url } = await direct()
    const tamper = (change: (u: URL) => void) => {
      const u = new URL(url)
      change(u)
      return u.toString()
    }
    for (const [name, address, headers] of [
      [
        'another signature',
        tamper((u) => u.searchParams.set('X-Amz-Signature', '0'.repeat(64))),
        SSE,
      ],
      ['an added parameter', tamper((u) => u.searchParams.set('partNumber', '1')), SSE],
      ['another key', tamper((u) => (u.pathname += 'x')), SSE],
      ['a longer expiry', tamper((u) => u.searchParams.set('X-Amz-Expires', '999999')), SSE],
      ['no signature', tamper((u) => u.searchParams.delete('X-Amz-Signature')), SSE],
      ['the signed header left out', url, {}],
      ['the signed header changed', url, { 'x-amz-server-side-encryption': 'aws:kms' }],
    ] as const) {
      const res = await put(address, 'abcd', headers)
      assert.deepEqual([res.status, xmlCode(res.body)], [403, 'SignatureDoesNotMatch'], name)
    }
    const get = await rawRequest(url)
    assert.deepEqual([get.status, xmlCode(get.body)], [403, 'SignatureDoesNotMatch'])

    skew = 2 * 3600_000
    const late = await put(url, 'abcd', SSE)
    assert.deepEqual([late.status, xmlCode(late.body)], [403, 'SignatureDoesNotMatch'])
    assert.match(late.body.toString(), /expired/)
    skew = 0
    const ok = await put(url, 'abcd', { ...SSE, 'Content-Type': 'text/plain' })
    assert.equal(ok.status, 200)
    assert.equal(ok.headers.etag, `"${md5(Buffer.from('abcd'))}"`)
  })

  it('answers preflights for the app origins and exposes the ETag', async () => {
    const { url } = await multipart()
    const part = await url(1)
    const preflight = (origin: string) =>
      rawRequest(part, {
        method: 'OPTIONS',
        headers: {
          Origin: origin,
          'Access-Control-Request-Method': 'PUT',
          'Access-Control-Request-Headers': 'content-type',
        },
      })
    for (const origin of ['vantory://localhost', 'http://localhost:5173']) {
      const res = await preflight(origin)
      assert.equal(res.status, 200)
      assert.equal(res.headers['access-control-allow-origin'], origin)
      assert.match(String(res.headers['access-control-allow-methods']), /GET, PUT, HEAD/)
      assert.equal(res.headers['access-control-allow-headers'], 'content-type')
    }
    const refused = await preflight('http://evil.example')
    assert.equal(refused.status, 403)
    assert.equal(refused.headers['access-control-allow-origin'], undefined)

    const res = await put(part, '1234', { Origin: 'vantory://localhost' })
    assert.equal(res.headers['access-control-allow-origin'], 'vantory://localhost')
    assert.match(String(res.headers['access-control-expose-headers']), /\bETag\b/)
    assert.equal(res.headers.etag, `"${md5(Buffer.from('1234'))}"`)
  })

  it('cuts a part upload and fails requests on demand, logging each request', async () => {
    const { session, url } = await multipart()
    const fault = await admin('POST', 'storage/faults', {
      kind: 'cut',
      method: 'PUT',
      part_number: 2,
      upload_id: session.upload_id,
    })
    assert.equal(fault!.times, 1)
    await put(await url(1), '1111')
    await assert.rejects(put(await url(2), '2222'))
    const held = await call('/upload/multipart/status', { upload_id: session.upload_id })
    assert.deepEqual(
      held.completed_parts.map((p: Body) => p.part_number),
      [1],
    )
    assert.equal((await put(await url(2), '2222')).status, 200)

    await admin('POST', 'storage/faults', {
      kind: 'status',
      status: 503,
      code: 'SlowDown',
      message: 'Please reduce your request rate.',
    })
    const slow = await put(await url(1), '1111')
    assert.equal(slow.status, 503)
    assert.match(
      slow.body.toString(),
      /<Code>SlowDown<\/Code><Message>Please reduce your request rate.<\/Message>/,
    )

    const log = (await admin('GET', 'storage/requests'))!.requests as Body[]
    assert.deepEqual(
      log.map((r) => [r.method, r.query.partNumber, r.status, r.bodySize]),
      [
        ['PUT', '1', 200, 4],
        ['PUT', '2', 0, 4],
        ['PUT', '2', 200, 4],
        ['PUT', '1', 503, 4],
      ],
    )
    assert.equal(log[0]!.path, `/vantory-dev/uploads/${session.upload_id}`)
    assert.equal(log[0]!.query.uploadId, session.upload_id)
    assert.ok(log.every((r) => r.headers.host?.startsWith('cdn.localhost:')))
    assert.equal(await admin('DELETE', 'storage/requests'), null)
    assert.deepEqual((await admin('GET', 'storage/requests'))!.requests, [])
  })

  it('answers the MD5 of large bodies, parts arriving side by side among them', async () => {
    const object = randomBytes(20 * 1024 * 1024 + 5)
    const { url: directUrl } = await direct(object.length)
    const res = await put(directUrl, object, SSE)
    assert.deepEqual([res.status, res.headers.etag], [200, `"${md5(object)}"`])

    const partSize = 3 * 1024 * 1024
    await admin('PATCH', 'uploads/settings', { upload_method: 's3-multipart', part_size: partSize })
    const parts = [randomBytes(partSize), randomBytes(partSize), randomBytes(1024 * 1024 + 1)]
    const session = await call('/upload/init', {
      filename: 'big.bin',
      size: parts.reduce((sum, p) => sum + p.length, 0),
      parent_id: null,
    })
    const answers = await Promise.all(
      parts.map(async (bytes, i) => {
        const { url } = await call('/upload/multipart/part', {
          upload_id: session.upload_id,
          part_number: i + 1,
        })
        return (await put(url as string, bytes)).headers.etag
      }),
    )
    assert.deepEqual(
      answers,
      parts.map((p) => `"${md5(p)}"`),
    )
    // The bytes stored are the bytes sent, in order.
    const done = await call('/upload/multipart/finalize', {
      upload_id: session.upload_id,
      parts: answers.map((etag, i) => ({ part_number: i + 1, etag })),
    })
    const whole = Buffer.concat(parts)
    assert.deepEqual(
      [done.data.size, done.data.hash],
      [whole.length, createHash('sha256').update(whole).digest('hex')],
    )
  })

  it('refuses a PUT without a Content-Length, as S3 does', async () => {
    const { url } = await direct()
    const chunked = await put(url, 'abcd', { ...SSE, 'Transfer-Encoding': 'chunked' })
    assert.deepEqual([chunked.status, xmlCode(chunked.body)], [411, 'MissingContentLength'])
    assert.match(
      chunked.body.toString(),
      /<Message>You must provide the Content-Length HTTP header.<\/Message>/,
    )
    assert.equal((await put(url, 'abcd', SSE)).status, 200)
    const log = (await admin('GET', 'storage/requests'))!.requests as Body[]
    assert.deepEqual(
      log.map((r) => r.status),
      [411, 200],
    )
  })

  it('serves one byte range of a published object', async () => {
    await admin('PUT', 'drive', { entries: [{ name: 'r.txt', content: '0123456789' }] })
    const id = ((await admin('GET', 'drive'))!.entries as Body[]).find(
      (e) => e.name === 'r.txt',
    )!.id
    const { files } = await call('/download-urls', { ids: [id] })
    const get = (range?: string) =>
      rawRequest(files[0].url, { headers: range ? { Range: range } : {} })
    for (const [range, status, body, contentRange] of [
      ['bytes=3-', 206, '3456789', 'bytes 3-9/10'],
      ['bytes=2-4', 206, '234', 'bytes 2-4/10'],
      ['bytes=8-99', 206, '89', 'bytes 8-9/10'],
      [undefined, 200, '0123456789', undefined],
      ['bytes=0-1,4-5', 200, '0123456789', undefined],
    ] as const) {
      const res = await get(range)
      assert.deepEqual(
        [res.status, res.body.toString(), res.headers['content-range']],
        [status, body, contentRange],
        range,
      )
      assert.equal(res.headers['content-length'], String(body.length))
      assert.equal(res.headers['accept-ranges'], 'bytes')
    }
    const past = await get('bytes=10-')
    assert.deepEqual(
      [past.status, xmlCode(past.body), past.headers['content-range']],
      [416, 'InvalidRange', 'bytes */10'],
    )
  })

  it('reads a body slowly on demand and stores it whole', async () => {
    const { session, url } = await multipart()
    const fault = await admin('POST', 'storage/faults', {
      kind: 'slow',
      method: 'PUT',
      bytes_per_second: 20,
    })
    assert.deepEqual([fault!.kind, fault!.bytes_per_second], ['slow', 20])
    const started = Date.now()
    const res = await put(await url(1), '1111')
    assert.ok(Date.now() - started >= 150, '4 bytes at 20 bytes a second take 200 ms')
    assert.equal(res.status, 200)
    assert.equal(res.headers.etag, `"${md5(Buffer.from('1111'))}"`)
    const held = await call('/upload/multipart/status', { upload_id: session.upload_id })
    assert.deepEqual(
      held.completed_parts.map((p: Body) => [p.part_number, p.size]),
      [[1, 4]],
    )
    const refused = await adminCall(server.url, 'POST', 'storage/faults', {
      kind: 'slow',
      bytes_per_second: 0,
    })
    assert.deepEqual(refused, { message: 'bytes_per_second must be a whole number above 0' })
  })

  const hasIpv6Loopback = Object.values(networkInterfaces()).some((list) =>
    list?.some((a) => a.address === '::1'),
  )
  it('listens on the IPv6 loopback too', { skip: !hasIpv6Loopback }, async () => {
    const { url } = await direct()
    const res = await put(url.replace('cdn.localhost', '[::1]'), 'abcd', SSE)
    assert.equal(res.status, 200)
  })
})
