import { createHash, createHmac } from 'node:crypto'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { requestSigningKey } from './config'
import { hmacSha256, sha256 } from './sha256'
import { bytesToHex, hmacSha256Hex, makeNonce, sha256Hex, signRequest } from './signing'
import { readStandInFile } from '@/testing/standIn'

// Written by dev-service/scripts/signing-vectors.sh with openssl; the stand-in's tests read it too.
interface Vector {
  name: string
  method: string
  path: string
  query: string
  body: string
  kind: 'none' | 'json' | 'text' | 'form'
  timestamp: string
  nonce: string
  signature: string
}
const fixture = JSON.parse(readStandInFile('fixtures/signing-vectors.json')) as {
  key: string
  vectors: Vector[]
}

/** The body as a caller passes it to the client. */
function callerBody(v: Vector): unknown {
  if (v.kind === 'json') return JSON.parse(v.body)
  if (v.kind === 'text') return v.body
  if (v.kind === 'form') {
    const form = new FormData()
    form.append('file', new Blob(['…']), 'a.txt')
    return form
  }
  return undefined
}

const digestPaths = [
  ['Web Crypto', () => {}],
  ['no Web Crypto', () => vi.stubGlobal('crypto', {})],
  [
    'failing Web Crypto',
    () => {
      for (const method of ['digest', 'importKey', 'sign'] as const) {
        vi.spyOn(crypto.subtle, method).mockRejectedValue(new Error('not supported'))
      }
    },
  ],
] as const

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('signRequest', () => {
  it('signs with the development key of the stand-in', () => {
    expect(requestSigningKey).toBe(fixture.key)
  })

  describe.each(digestPaths)('with %s', (_name, arrange) => {
    it.each(fixture.vectors.map((v) => [v.name, v] as const))(
      'matches the vector "%s"',
      async (_n, v) => {
        arrange()
        const url = v.query ? `${v.path}?${v.query}` : v.path
        const headers = await signRequest(v.method.toLowerCase(), url, callerBody(v), {
          timestamp: Number(v.timestamp),
          nonce: v.nonce,
        })
        expect(headers).toEqual({
          'X-VT-Client': 'desktop',
          'X-VT-Timestamp': v.timestamp,
          'X-VT-Nonce': v.nonce,
          'X-VT-Signature': v.signature,
        })
      },
    )
  })

  it.each(digestPaths)(
    'signs a body longer than a short text alike with %s',
    async (_n, arrange) => {
      arrange()
      const body = 'x'.repeat(10000)
      const path = '/api/client/v1/drive/upload/init'
      const moment = { timestamp: 1767225600000, nonce: 'n' }
      const bodyHash = createHash('sha256').update(body).digest('hex')
      const canonical = ['POST', path, '1767225600000', 'n', bodyHash].join('\n')
      const signature = createHmac('sha256', requestSigningKey).update(canonical).digest('hex')
      expect((await signRequest('post', path, body, moment))['X-VT-Signature']).toBe(signature)
    },
  )

  describe('hashes through Web Crypto where the page has it, to the same bytes as without', () => {
    const path = '/api/client/v1/drive/upload/init'
    const moment = { timestamp: 1767225600000, nonce: 'n0' }
    const expected = (body: string) => {
      const bodyHash = createHash('sha256').update(body).digest('hex')
      const canonical = ['POST', path, '1767225600000', 'n0', bodyHash].join('\n')
      return createHmac('sha256', requestSigningKey).update(canonical).digest('hex')
    }
    it.each([
      ['no body', '', 0],
      ['a short JSON text', '{"filename":"a.txt","size":3}', 1],
      ['non-ASCII text', '{"filename":"Zoë 文件 🗂.txt"}', 1],
      ['a block boundary', 'x'.repeat(55), 1],
      ['a large text', 'ä'.repeat(300_000), 1],
    ])('%s', async (_n, body, digests) => {
      const digest = vi.spyOn(crypto.subtle, 'digest')
      const sign = vi.spyOn(crypto.subtle, 'sign')
      const webCrypto = (await signRequest('post', path, body, moment))['X-VT-Signature']
      expect([digest.mock.calls.length, sign.mock.calls.length]).toEqual([digests, 1])
      vi.stubGlobal('crypto', {})
      const fallback = (await signRequest('post', path, body, moment))['X-VT-Signature']
      expect([webCrypto, fallback]).toEqual([expected(body), expected(body)])
    })
  })

  it('takes the current time and a fresh nonce', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1767225600000)
    const a = await signRequest(undefined, '/api/client/v1/user', undefined)
    const b = await signRequest('GET', '/api/client/v1/user', undefined)
    expect(a['X-VT-Timestamp']).toBe('1767225600000')
    expect(a['X-VT-Nonce']).not.toBe(b['X-VT-Nonce'])
    expect(a['X-VT-Signature']).toMatch(/^[0-9a-f]{64}$/)
  })
})

describe('the self-contained digests', () => {
  it.each([
    ['', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
    ['abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    [
      'abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq',
      '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1',
    ],
  ])('SHA-256 of %j', (text, digest) => {
    expect(bytesToHex(sha256(new TextEncoder().encode(text)))).toBe(digest)
  })

  it('HMAC hashes a key longer than a block first', () => {
    // RFC 4231, test case 6.
    const key = new Uint8Array(131).fill(0xaa)
    const data = new TextEncoder().encode('Test Using Larger Than Block-Size Key - Hash Key First')
    expect(bytesToHex(hmacSha256(key, data))).toBe(
      '60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54',
    )
  })

  it('agree with Web Crypto at every padding length', async () => {
    const bytes = crypto.getRandomValues(new Uint8Array(200))
    for (let length = 0; length <= 200; length += 1) {
      const data = bytes.subarray(0, length)
      const expected = bytesToHex(await crypto.subtle.digest('SHA-256', data))
      expect(bytesToHex(sha256(data)), `length ${length}`).toBe(expected)
    }
    const text = 'Zoë 文件 🗂'
    const webCrypto = await hmacSha256Hex(text.repeat(9), text)
    vi.stubGlobal('crypto', {})
    expect(await hmacSha256Hex(text.repeat(9), text)).toBe(webCrypto)
    expect(await sha256Hex(text)).toBe(bytesToHex(sha256(new TextEncoder().encode(text))))
  })
})

describe('makeNonce', () => {
  it('is a UUID without dashes and the time in hex, else base-36 text', () => {
    vi.spyOn(Date, 'now').mockReturnValue(0x19b7a1f2c3d)
    const nonces = new Set(Array.from({ length: 100 }, makeNonce))
    expect(nonces.size).toBe(100)
    for (const nonce of nonces) expect(nonce).toMatch(/^[0-9a-f]{32}19b7a1f2c3d$/)

    vi.stubGlobal('crypto', {})
    const fallback = makeNonce()
    expect(fallback).toMatch(/^[0-9a-z]+$/)
    expect(fallback).toContain((0x19b7a1f2c3d).toString(36))
    expect(fallback).not.toBe(makeNonce())
  })
})
