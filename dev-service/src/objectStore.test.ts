import assert from 'node:assert/strict'
import { createHash, randomBytes } from 'node:crypto'
import { request } from 'node:http'
import { networkInterfaces } from 'node:os'
import { after, before, beforeEach, describe, it } from 'node:test'
import { startServer, type RunningServer } from './server.js'
import { sleep } from './sleep.js'
import {
  adminCall,
  rawRequest,
  signedFetch,
  signIn,
  until,
  type RawResponse,
} from './testSupport.js'

const API = '/api/client/v1/drive'
type Body = Record<string, any>

const md5 = (data: Buffer) => createHash('md5').update(data).digest('hex')
const xmlCode = (body: Buffer) => /<Code>([^<]*)<\/Code>/.exec(body.toString())?.[1]
const SSE = { 'x-amz-server-side-encryption': 'AES256' }
const sha256 = (data: Buffer) => createHash('sha256').update(data).digest('hex')
const MiB = 1024 * 1024

// Bytes that tell where they came from: 32-bit words, a counter scrambled and keyed by a seed
// (little-endian), so every offset of every copy of every part holds its own word and a copy read
// from another place, or another copy, shows.
const SCRAMBLE = 0x2545f491
const KEY = 0x9e3779b1
/** The seed of a copy named by its part number and a letter ("2b"). */
const seedOf = (copy: string) => Number(copy[0]) * 100 + copy.charCodeAt(1) - 96
const keyOf = (seed: number) => Math.imul(seed, KEY)
// SCRAMBLE's inverse modulo 2^32, by Newton's iteration.
const UNSCRAMBLE = [1, 2, 3, 4, 5].reduce((x) => Math.imul(x, 2 - Math.imul(SCRAMBLE, x)), SCRAMBLE)

function patterned(size: number, seed: number): Buffer {
  const bytes = Buffer.alloc(Math.ceil(size / 4) * 4)
  const key = keyOf(seed)
  for (let i = 0; i < bytes.length / 4; i++) {
    bytes.writeUInt32LE((Math.imul(i + 1, SCRAMBLE) ^ key) >>> 0, i * 4)
  }
  return bytes.subarray(0, size)
}

/**
 * Where the first byte that differs from `expected` came from, among the copies `sent`: "byte N
 * (part 2 of the object, at M): 2b at M is expected, it holds 2a at K" (copy 2a of part 2, its
 * byte K). Null when they are equal.
 */
function mixUp(
  actual: Buffer,
  expected: Buffer,
  sent: { copy: string; seed: number; size: number }[],
  partSize: number,
): string | null {
  if (actual.equals(expected)) return null
  if (actual.length !== expected.length) {
    return `${actual.length} bytes where ${expected.length} were expected`
  }
  let at = 0
  while (actual[at] === expected[at]) at++
  const part = Math.floor(at / partSize) + 1
  const inPart = at - (part - 1) * partSize
  const whence = (bytes: Buffer) => {
    // The word around `at`, first as the part's words lie (they start at its first byte), then
    // as a copy moved by a few bytes would have them.
    for (const into of new Set([inPart % 4, 0, 1, 2, 3])) {
      const word = at - into
      if (word < 0 || word + 4 > bytes.length) continue
      const value = bytes.readUInt32LE(word)
      for (const { copy, seed, size } of sent) {
        const i = Math.imul((value ^ keyOf(seed)) >>> 0, UNSCRAMBLE) - 1
        if (i >= 0 && i * 4 < size) return `${copy} at ${i * 4 + into}`
      }
    }
    return bytes.readUInt32LE(at - (inPart % 4)) === 0 ? 'zeros' : 'bytes of no copy sent'
  }
  return (
    `byte ${at} (part ${part} of the object, at ${inPart}): ` +
    `${whence(expected)} is expected, it holds ${whence(actual)}`
  )
}

/** A PUT whose body is sent up to `first` bytes, the rest once `end` is called. */
function heldPut(url: string, body: Buffer, first: number) {
  const req = request(new URL(url), {
    method: 'PUT',
    headers: { 'Content-Length': String(body.length) },
    lookup: (_host, options, callback) =>
      options.all
        ? callback(null, [{ address: '127.0.0.1', family: 4 }])
        : callback(null, '127.0.0.1', 4),
  })
  const answer = new Promise<RawResponse>((resolve, reject) => {
    req.on('response', (res) => {
      const chunks: Buffer[] = []
      res.on('data', (chunk: Buffer) => chunks.push(chunk))
      res.on('end', () =>
        resolve({ status: res.statusCode ?? 0, headers: res.headers, body: Buffer.concat(chunks) }),
      )
      res.on('error', reject)
    })
    req.on('error', reject)
  })
  // Not yet waited for: a cut one must not fail the test unseen.
  answer.catch(() => undefined)
  req.write(body.subarray(0, first))
  return {
    end: () => {
      req.end(body.subarray(first))
      return answer
    },
    cut: () => {
      req.destroy()
      return answer.then(
        (res) => res.status,
        () => 'cut' as const,
      )
    },
  }
}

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

  // Parts large enough for several ~1 MiB writes and the threaded MD5 each, at offsets that are
  // no multiple of a write; the last part is shorter, above the threaded MD5's threshold too.
  const partSize = 3 * MiB + 4099
  const sizes = [partSize, partSize, MiB + 3]
  const whole = sizes.reduce((sum, size) => sum + size, 0)
  /** A copy of a part: its number and a letter, each copy of other bytes ("2b": part 2's second). */
  type Copy = `${1 | 2 | 3}${'a' | 'b' | 'c'}`
  type Step =
    /** A PUT, answered before the next step. */
    | Copy
    /** PUTs of different parts sent together. */
    | { atOnce: Copy[] }
    /**
     * Copies of one part sent side by side: each is started, taken by the store and held open
     * halfway before the next starts; then they are ended one by one in `end` order, or cut
     * ("cut 2a"), each answered before the next. The last one answered is the one held.
     */
    | { sideBySide: Copy[]; end: (Copy | `cut ${Copy}`)[] }
    /** A copy one byte longer than its part still arriving while the upload completes; cut then. */
    | { arriving: Copy }

  const mixCases: [name: string, steps: Step[]][] = [
    ['in order', ['1a', '2a', '3a']],
    ['out of order, one at a time', ['3a', '1a', '2a']],
    ['out of order, at once', [{ atOnce: ['3a', '1a', '2a'] }]],
    [
      'each part sent again with other bytes, one at a time',
      ['1a', '2a', '3a', '2b', '1b', '3b', '2c'],
    ],
    [
      'sent again out of order before the others arrive',
      ['3a', '2a', '3b', '1a', '2b', '1b', '3c'],
    ],
    [
      'every part sent again at once',
      [{ atOnce: ['1a', '2a', '3a'] }, { atOnce: ['3b', '2b', '1b'] }],
    ],
    [
      'twice at once, the first to start ends last',
      ['1a', '3a', { sideBySide: ['2a', '2b'], end: ['2b', '2a'] }],
    ],
    [
      'twice at once, the second to start ends last',
      ['1a', '3a', { sideBySide: ['2a', '2b'], end: ['2a', '2b'] }],
    ],
    [
      'twice at once over a copy held, the first to start ends last',
      ['1a', '2a', '3a', { sideBySide: ['2b', '2c'], end: ['2c', '2b'] }],
    ],
    [
      'twice at once over a copy held, the second to start ends last',
      ['1a', '2a', '3a', { sideBySide: ['2b', '2c'], end: ['2b', '2c'] }],
    ],
    [
      'twice at once, the first to start cut once the second ended',
      ['1a', '3a', { sideBySide: ['2a', '2b'], end: ['2b', 'cut 2a'] }],
    ],
    [
      'twice at once over a copy held, the first to start cut once the second ended',
      ['1a', '2a', '3a', { sideBySide: ['2b', '2c'], end: ['2c', 'cut 2b'] }],
    ],
    [
      'twice at once, the second to start cut',
      ['1a', '3a', { sideBySide: ['2a', '2b'], end: ['cut 2b', '2a'] }],
    ],
    [
      'three times at once, the second to start ends last',
      [{ sideBySide: ['1a', '1b', '1c'], end: ['1c', '1a', '1b'] }, '2a', '3a'],
    ],
    [
      'the short last part twice at once, the first to start ends last',
      ['1a', '2a', { sideBySide: ['3a', '3b'], end: ['3b', '3a'] }],
    ],
    [
      'completed while a copy of another size still arrives',
      ['1a', '3a', { sideBySide: ['2a', '2b'], end: ['2a', '2b'] }, '1b', { arriving: '3b' }],
    ],
  ]

  const partOf = (copy: string) => Number(copy[0])
  const copies = new Map<string, Buffer>()
  const bytesOf = (copy: Copy) => {
    if (!copies.has(copy)) copies.set(copy, patterned(sizes[partOf(copy) - 1]!, seedOf(copy)))
    return copies.get(copy)!
  }
  const etagOf = (copy: Copy) => `"${md5(bytesOf(copy))}"`
  /**
   * Starts a PUT of `copy` (`body`) to its part's address, held open halfway, once the store has
   * taken it: it uses up a "slow" fault at 1 TiB/s, which holds each chunk a timer's tick at most.
   */
  const heldOpen = async (
    uploadId: string,
    url: string,
    copy: Copy,
    body: Buffer,
    name: string,
  ) => {
    const signal = await admin('POST', 'storage/faults', {
      kind: 'slow',
      method: 'PUT',
      part_number: partOf(copy),
      upload_id: uploadId,
      bytes_per_second: 2 ** 40,
    })
    const open = heldPut(url, body, Math.floor(body.length / 2))
    // The fault is used up once the store has taken the held copy's first bytes.
    await until(
      async () =>
        !(await admin('GET', 'storage/faults'))!.faults.some((f: Body) => f.id === signal!.id),
      `${name}: the store to take ${copy}`,
    )
    return open
  }
  /** The content of a drive entry, as its presigned address serves it. */
  const served = async (entryId: number) => {
    const { files } = await call('/download-urls', { ids: [entryId] })
    const got = await rawRequest(files[0].url)
    assert.equal(got.status, 200)
    return got.body
  }
  /** A multipart session of the three parts, with their addresses by part number. */
  const multipartSession = async (name: string) => {
    await admin('PATCH', 'uploads/settings', {
      upload_method: 's3-multipart',
      part_size: partSize,
      dedup: false,
    })
    const session = await call('/upload/init', {
      filename: `${name}.bin`,
      size: whole,
      parent_id: null,
    })
    assert.equal(session.total_parts, 3, name)
    const id = session.upload_id as string
    const urls = new Map<number, string>()
    for (const n of [1, 2, 3]) {
      const { url } = await call('/upload/multipart/part', { upload_id: id, part_number: n })
      urls.set(n, url)
    }
    return { id, urls }
  }

  for (const [name, steps] of mixCases) {
    it(`assembles each part from its last copy, at its place: ${name}`, async () => {
      const { id, urls } = await multipartSession(name)
      /** The copy held by part number: the last one answered 200. */
      const held = new Map<number, Copy>()
      /** Every copy sent, whole or in part (but one still arriving at the completion). */
      const sent = new Set<Copy>()
      const answered = (copy: Copy, res: RawResponse) => {
        assert.deepEqual([res.status, res.headers.etag], [200, etagOf(copy)], `${name}: ${copy}`)
        held.set(partOf(copy), copy)
      }
      const send = async (copy: Copy) => {
        sent.add(copy)
        answered(copy, await put(urls.get(partOf(copy))!, bytesOf(copy)))
      }
      const start = (copy: Copy, body: Buffer) =>
        heldOpen(id, urls.get(partOf(copy))!, copy, body, name)
      const arriving = new Map<Copy, { open: ReturnType<typeof heldPut>; body: Buffer }>()

      for (const step of steps) {
        if (typeof step === 'string') await send(step)
        else if ('atOnce' in step) {
          assert.equal(new Set(step.atOnce.map(partOf)).size, step.atOnce.length, name)
          await Promise.all(step.atOnce.map(send))
        } else if ('arriving' in step) {
          const copy = step.arriving
          assert.ok(!sent.has(copy), `${name}: ${copy} arriving is a copy of its own`)
          const body = patterned(sizes[partOf(copy) - 1]! + 1, seedOf(copy))
          arriving.set(copy, { open: await start(copy, body), body })
        } else {
          const open = new Map<string, ReturnType<typeof heldPut>>()
          for (const copy of step.sideBySide) {
            sent.add(copy)
            open.set(copy, await start(copy, bytesOf(copy)))
          }
          for (const end of step.end) {
            if (!end.startsWith('cut ')) answered(end as Copy, await open.get(end)!.end())
            else assert.equal(await open.get(end.slice(4))!.cut(), 'cut', `${name}: ${end}`)
          }
        }
      }

      // What the store says it holds: the copy answered last of each part.
      const heldCopy = (n: number) => held.get(n) ?? assert.fail(`${name}: part ${n} never sent`)
      const status = await call('/upload/multipart/status', { upload_id: id })
      assert.deepEqual(
        status.completed_parts,
        [1, 2, 3].map((n) => ({ part_number: n, etag: etagOf(heldCopy(n)), size: sizes[n - 1] })),
        name,
      )
      // A completion naming any other copy is refused, and changes nothing.
      const listing = (copy: Copy) =>
        [1, 2, 3].map((n) => ({
          part_number: n,
          etag: etagOf(n === partOf(copy) ? copy : heldCopy(n)),
        }))
      for (const copy of sent) {
        if (held.get(partOf(copy)) === copy) continue
        const refused = await call('/upload/multipart/finalize', {
          upload_id: id,
          parts: listing(copy),
        })
        assert.deepEqual(
          refused,
          { message: `The ETag of part ${partOf(copy)} does not match.` },
          `${name}: ${copy}`,
        )
      }

      const done = await call('/upload/multipart/finalize', {
        upload_id: id,
        parts: listing(heldCopy(1)),
      })
      assert.ok(done.data, `${name}: ${JSON.stringify(done)}`)
      for (const [copy, { open }] of arriving) {
        assert.equal(await open.cut(), 'cut', `${name}: ${copy} still arriving`)
      }

      // The object is the copies held, whole and in part-number order, and its hash says so.
      const expected = Buffer.concat([1, 2, 3].map((n) => bytesOf(heldCopy(n))))
      const got = await served(done.data.id)
      const everySent = [
        ...[...sent].map((copy) => ({ copy, seed: seedOf(copy), size: bytesOf(copy).length })),
        ...[...arriving].map(([copy, { body }]) => ({
          copy,
          seed: seedOf(copy),
          size: body.length,
        })),
      ]
      assert.equal(mixUp(got, expected, everySent, partSize), null, name)
      assert.deepEqual([done.data.size, done.data.hash], [whole, sha256(expected)], name)
    })
  }

  // A part sent again while the upload completes: the completion makes the object of the copies
  // its list names, or, when one of them is replaced meanwhile, answers as a completion sent
  // then would; the object never holds the copy its list does not name.
  /** A step, or another upload's one part of that many MiB: its hashing holds up the hasher. */
  type Before = Step | { busyHasherMiB: number }
  const duringCompletion: [name: string, before: Before[], delayMs: number][] = []
  for (const delayMs of [0, 2, 8]) {
    duringCompletion.push(
      [
        'read from the parts, a copy of another size arriving',
        ['1a', '3a', '2a', { arriving: '3b' }],
        delayMs,
      ],
      ['the last part still hashed', ['1a', '2a', '3a'], delayMs],
      ['the hasher busy with another upload', ['1a', '2a', '3a', { busyHasherMiB: 64 }], delayMs],
    )
  }
  for (const [what, before, delayMs] of duringCompletion) {
    const name = `${what}, 2b sent ${delayMs} ms after the completion`
    it(`never completes with a copy sent meanwhile that its list does not name: ${name}`, async () => {
      const { id, urls } = await multipartSession(name)
      const arriving: ReturnType<typeof heldPut>[] = []
      const others: string[] = []
      for (const step of before) {
        if (typeof step === 'string') {
          const res = await put(urls.get(partOf(step))!, bytesOf(step))
          assert.deepEqual([res.status, res.headers.etag], [200, etagOf(step)], `${name}: ${step}`)
        } else if ('arriving' in step) {
          const copy = step.arriving
          const body = patterned(sizes[partOf(copy) - 1]! + 1, seedOf(copy))
          arriving.push(await heldOpen(id, urls.get(partOf(copy))!, copy, body, name))
        } else if ('busyHasherMiB' in step) {
          const size = step.busyHasherMiB * MiB
          await admin('PATCH', 'uploads/settings', { part_size: size })
          const other = await call('/upload/init', {
            filename: `${name} (other).bin`,
            size,
            parent_id: null,
          })
          await admin('PATCH', 'uploads/settings', { part_size: partSize })
          const { url } = await call('/upload/multipart/part', {
            upload_id: other.upload_id,
            part_number: 1,
          })
          assert.equal((await put(url, Buffer.alloc(size, 7))).status, 200, name)
          others.push(other.upload_id)
        }
      }
      const listing = (copies: Copy[]) =>
        copies.map((copy) => ({ part_number: partOf(copy), etag: etagOf(copy) }))
      const completion = call('/upload/multipart/finalize', {
        upload_id: id,
        parts: listing(['1a', '2a', '3a']),
      })
      // Not a wait: the delay only varies how the copy interleaves with the completion, and
      // either outcome is checked below.
      await sleep(delayMs)
      const late = put(urls.get(2)!, bytesOf('2b')).catch(() => 'cut' as const)
      const done = await completion
      const lateAnswer = await late
      for (const open of arriving) await open.cut()

      let named: Copy[] = ['1a', '2a', '3a']
      let entry = done.data
      if (!entry) {
        // Refused, 2b having replaced 2a meanwhile: 2b is held, and completes.
        assert.ok(
          ['The store holds no part 2.', 'The ETag of part 2 does not match.'].includes(
            done.message,
          ),
          `${name}: ${JSON.stringify(done)}`,
        )
        assert.ok(lateAnswer !== 'cut', `${name}: 2b was cut`)
        assert.deepEqual([lateAnswer.status, lateAnswer.headers.etag], [200, etagOf('2b')], name)
        named = ['1a', '2b', '3a']
        const again = await call('/upload/multipart/finalize', {
          upload_id: id,
          parts: listing(named),
        })
        assert.ok(again.data, `${name}: ${JSON.stringify(again)}`)
        entry = again.data
      }
      const expected = Buffer.concat(named.map(bytesOf))
      const everySent = (['1a', '2a', '2b', '3a'] as const).map((copy) => ({
        copy,
        seed: seedOf(copy),
        size: bytesOf(copy).length,
      }))
      assert.equal(
        mixUp(await served(entry.id), expected, everySent, partSize),
        null,
        `${name}: completed naming ${named}`,
      )
      assert.deepEqual([entry.size, entry.hash], [whole, sha256(expected)], name)
      for (const other of others) await call('/upload/multipart/abort', { upload_id: other })
    })
  }

  const hasIpv6Loopback = Object.values(networkInterfaces()).some((list) =>
    list?.some((a) => a.address === '::1'),
  )
  it('listens on the IPv6 loopback too', { skip: !hasIpv6Loopback }, async () => {
    const { url } = await direct()
    const res = await put(url.replace('cdn.localhost', '[::1]'), 'abcd', SSE)
    assert.equal(res.status, 200)
  })
})
