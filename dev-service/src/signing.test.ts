import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { describe, it } from 'node:test'
import { canonicalPath, DEV_SIGNING_KEY, SignatureChecker } from './signing.js'
import { signedHeaders } from './testSupport.js'

// Written by scripts/signing-vectors.sh with openssl; the front end's tests read the same file.
interface Vector {
  name: string
  method: string
  path: string
  query: string
  body: string
  kind: 'none' | 'json' | 'text' | 'form'
  timestamp: string
  nonce: string
  signed_path: string
  signature: string
}
const fixture = JSON.parse(
  readFileSync(new URL('../fixtures/signing-vectors.json', import.meta.url), 'utf8'),
) as { key: string; vectors: Vector[] }

const rawPath = (path: string) => (/^https?:\/\//.test(path) ? new URL(path).pathname : path)

function vectorRequest(v: Vector) {
  const form = v.kind === 'form'
  return {
    method: v.method,
    path: rawPath(v.path),
    // A multipart body is never hashed, whatever its bytes.
    body: form
      ? Buffer.from('--x\r\nContent-Disposition: form-data; name="f"\r\n\r\n1\r\n--x--')
      : Buffer.from(v.body, 'utf8'),
    headers: {
      'x-vt-client': 'desktop',
      'x-vt-timestamp': v.timestamp,
      'x-vt-nonce': v.nonce,
      'x-vt-signature': v.signature,
      'content-type': form ? 'multipart/form-data; boundary=x' : 'application/json',
    },
  }
}

describe('request signatures', () => {
  it('use the development key that the vectors were made with', () => {
    assert.equal(fixture.key, DEV_SIGNING_KEY)
  })

  for (const v of fixture.vectors) {
    it(`accept the vector "${v.name}" once`, () => {
      assert.equal(canonicalPath(rawPath(v.path)), v.signed_path)
      const checker = new SignatureChecker(fixture.key, () => Number(v.timestamp))
      const r = vectorRequest(v)
      assert.deepEqual(checker.check(r.method, r.path, r.headers, r.body), { ok: true })
      assert.deepEqual(checker.check(r.method, r.path, r.headers, r.body), {
        ok: false,
        message: 'Request nonce already used',
      })
    })
  }

  it('hash a JSON body as sent: one vector differs from its re-serialised form', () => {
    const spaced = fixture.vectors.filter(
      (v) => /^[{[]/.test(v.body) && JSON.stringify(JSON.parse(v.body)) !== v.body,
    )
    assert.ok(spaced.length > 0)
  })

  it('refuse anything changed, a foreign key and a clock more than 300 s away', () => {
    const v = fixture.vectors.find((x) => x.name === 'sign-in')!
    const at = Number(v.timestamp)
    const base = vectorRequest(v)
    const cases: [string, Partial<typeof base>, number, string | null][] = [
      ['as made', {}, at, null],
      ['300 s later', {}, at + 300_000, null],
      ['300 s earlier', {}, at - 300_000, null],
      ['301 s later', {}, at + 301_000, 'Request signature expired'],
      ['301 s earlier', {}, at - 301_000, 'Request signature expired'],
      [
        'another body',
        { body: Buffer.from(v.body.replace('demo@', 'demo2@')) },
        at,
        'Invalid request signature',
      ],
      ['another method', { method: 'PUT' }, at, 'Invalid request signature'],
      ['another path', { path: '/api/client/v1/register' }, at, 'Invalid request signature'],
      [
        'another nonce',
        { headers: { ...base.headers, 'x-vt-nonce': 'ffff' + v.nonce } },
        at,
        'Invalid request signature',
      ],
      [
        'upper-case digits',
        { headers: { ...base.headers, 'x-vt-signature': v.signature.toUpperCase() } },
        at,
        'Missing request signature',
      ],
      [
        'no client header',
        { headers: { ...base.headers, 'x-vt-client': '' } },
        at,
        'Missing request signature',
      ],
    ]
    for (const [name, change, now, refusal] of cases) {
      const r = { ...base, ...change }
      const verdict = new SignatureChecker(fixture.key, () => now).check(
        r.method,
        r.path,
        r.headers,
        r.body,
      )
      assert.deepEqual(verdict, refusal ? { ok: false, message: refusal } : { ok: true }, name)
    }
    const foreign = new SignatureChecker('another_key_of_thirty_chars_00', () => at)
    assert.equal(foreign.check(base.method, base.path, base.headers, base.body).ok, false)
  })

  it('refuse a replay for as long as its timestamp is accepted', () => {
    let now = 1_767_225_600_000
    const checker = new SignatureChecker(DEV_SIGNING_KEY, () => now)
    const headers = signedHeaders('GET', '/api/client/v1/user', '', {
      timestamp: now,
      nonce: 'n0nce0001',
    })
    const lower = Object.fromEntries(
      Object.entries(headers).map(([k, val]) => [k.toLowerCase(), val]),
    )
    assert.equal(checker.check('GET', '/api/client/v1/user', lower, Buffer.alloc(0)).ok, true)
    now += 299_000
    assert.equal(checker.check('GET', '/api/client/v1/user', lower, Buffer.alloc(0)).ok, false)
    now += 2_000
    const late = checker.check('GET', '/api/client/v1/user', lower, Buffer.alloc(0))
    assert.deepEqual(late, { ok: false, message: 'Request signature expired' })
  })

  it('refuse a path that is not routed as signed', () => {
    const at = 1_767_225_600_000
    const verdict = (path: string) => {
      const headers = signedHeaders('GET', path, '', { timestamp: at })
      const lower = Object.fromEntries(
        Object.entries(headers).map(([k, v]) => [k.toLowerCase(), v]),
      )
      return new SignatureChecker(DEV_SIGNING_KEY, () => at).check(
        'GET',
        path,
        lower,
        Buffer.alloc(0),
      )
    }
    for (const path of [
      // Signed as /settings (cut at the second prefix), routed to /user.
      '/api/client/v1/settings/api/client/v1/../../../../user',
      '/api/client/v1/settings/../user',
      '/api/client/v1/./user',
      '/api/client/v1/x/%2e%2E/user',
      '/api/client/v1/x/.%2e/user',
      '/api/client/v1/x/%2e/user',
      '/api/client/v1/x\\..\\user',
      '//api/client/v1/user',
      '/api/client/v1/a b',
    ]) {
      assert.deepEqual(verdict(path), { ok: false, message: 'Invalid request path' }, path)
    }
    for (const path of [
      '/api/client/v1/user',
      '/base/api/client/v1/drive/entries',
      '/api/client/v1/files/a%20b/...x/.hidden/x..',
    ]) {
      assert.deepEqual(verdict(path), { ok: true }, path)
    }
  })

  it('forget nonces in the order they came once they cannot be replayed', () => {
    let now = 1_767_225_600_000
    const checker = new SignatureChecker(DEV_SIGNING_KEY, () => now)
    const send = (nonce: string, timestamp = now) => {
      const headers = signedHeaders('GET', '/api/client/v1/user', '', { timestamp, nonce })
      const lower = Object.fromEntries(
        Object.entries(headers).map(([k, v]) => [k.toLowerCase(), v]),
      )
      return checker.check('GET', '/api/client/v1/user', lower, Buffer.alloc(0))
    }
    // The first carries a timestamp 300 s ahead: it stays replayable longest.
    const ahead = now + 300_000
    assert.equal(send('nonce-ahead', ahead).ok, true)
    now += 1_000
    assert.equal(send('nonce-late1').ok, true)
    now += 1_000
    assert.equal(send('nonce-late2').ok, true)
    now += 598_000
    assert.deepEqual(send('nonce-ahead', ahead), {
      ok: false,
      message: 'Request nonce already used',
    })
    assert.equal(checker.heldNonces, 3)
    now += 1_001
    assert.equal(send('nonce-fresh').ok, true)
    assert.equal(checker.heldNonces, 2)
    assert.deepEqual(send('nonce-ahead', ahead), {
      ok: false,
      message: 'Request signature expired',
    })
    assert.equal(send('nonce-late1').ok, true)
  })
})
