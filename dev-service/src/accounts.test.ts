import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, it } from 'node:test'
import { DEMO_EMAIL, DEMO_PASSWORD } from './accounts.js'
import { startServer, type RunningServer } from './server.js'
import { signedFetch, signedHeaders } from './testSupport.js'

const API = '/api/client/v1'
const DEVICE = {
  device_name: 'Vantory Desktop (Linux)',
  device_type: 'desktop',
  device_id: 'dev-1',
}

describe('account side', () => {
  let server: RunningServer
  const call = (path: string, init: Parameters<typeof signedFetch>[2] = {}) =>
    signedFetch(server.url, path, init)
  const admin = (method: string, path: string, body?: unknown) =>
    fetch(`${server.url}/__admin/${path}`, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
    })
  const signIn = async (email = DEMO_EMAIL, password = DEMO_PASSWORD) => {
    const res = await call(`${API}/login`, { method: 'POST', json: { email, password, ...DEVICE } })
    assert.equal(res.status, 200)
    return ((await res.json()) as { token: string }).token
  }

  before(async () => {
    server = await startServer()
  })
  after(() => server.close())
  beforeEach(async () => {
    await admin('DELETE', 'faults')
  })

  it('answers 403, never 401, to API requests without a valid signature', async () => {
    const token = await signIn()
    const origin = { Origin: 'vantory://localhost' }
    const unsigned = await fetch(`${server.url}${API}/user`, {
      headers: { ...origin, Authorization: `Bearer ${token}` },
    })
    const body = '{"device_id":"dev-1"}'
    const tampered = await fetch(`${server.url}${API}/logout`, {
      method: 'POST',
      headers: {
        ...origin,
        ...signedHeaders('POST', `${API}/logout`, body),
        Authorization: `Bearer ${token}`,
      },
      body: body.replace('1', '2'),
    })
    const headers = { ...signedHeaders('GET', `${API}/user`), Authorization: `Bearer ${token}` }
    const first = await fetch(`${server.url}${API}/user`, { headers })
    const replayed = await fetch(`${server.url}${API}/user`, { headers: { ...origin, ...headers } })
    const stale = await call(`${API}/user`, { token, sign: { timestamp: Date.now() - 301_000 } })

    assert.equal(first.status, 200)
    for (const [name, res, message] of [
      ['unsigned', unsigned, 'Missing request signature'],
      ['tampered body', tampered, 'Invalid request signature'],
      ['replayed nonce', replayed, 'Request nonce already used'],
      ['stale timestamp', stale, 'Request signature expired'],
    ] as const) {
      assert.equal(res.status, 403, name)
      assert.deepEqual(await res.json(), { message }, name)
    }
    // The page can read the refusal.
    assert.equal(tampered.headers.get('access-control-allow-origin'), 'vantory://localhost')
    // The tampered sign-out did nothing.
    assert.equal((await call(`${API}/user`, { token })).status, 200)
  })

  it('signs in, reads and changes the user, and signs out the token it is called with', async () => {
    const login = await call(`${API}/login`, {
      method: 'POST',
      json: { email: ' Demo@Vantory.test ', password: DEMO_PASSWORD, ...DEVICE },
    })
    assert.equal(login.status, 200)
    const { token, user } = (await login.json()) as { token: string; user: Record<string, unknown> }
    assert.match(token, /^\d+\|[0-9a-f]{40}$/)
    assert.equal(user.email, DEMO_EMAIL)
    for (const key of [
      'id',
      'name',
      'first_name',
      'last_name',
      'avatar_url',
      'abilities',
      'seasonal_effects_enabled',
      'used_storage',
      'storage_limit',
      'has_camera_uploads',
    ]) {
      assert.ok(key in user, key)
    }
    const other = await signIn()

    const put = await call(`${API}/user`, {
      method: 'PUT',
      token,
      json: { seasonal_effects_enabled: false },
    })
    assert.equal(put.status, 200)
    const read = (await (await call(`${API}/user`, { token })).json()) as {
      data: Record<string, unknown>
    }
    assert.equal(read.data.seasonal_effects_enabled, false)
    const wrongKind = await call(`${API}/user`, {
      method: 'PUT',
      token,
      json: { seasonal_effects_enabled: 'no' },
    })
    assert.equal(wrongKind.status, 422)

    const out = await call(`${API}/logout`, { method: 'POST', token, json: { device_id: 'dev-1' } })
    assert.equal(out.status, 200)
    assert.equal((await call(`${API}/user`, { token })).status, 401)
    assert.equal((await call(`${API}/logout`, { method: 'POST', token, json: {} })).status, 401)
    assert.equal(
      (await call(`${API}/user`, { token: other })).status,
      200,
      'other sessions live on',
    )
    assert.equal((await call(`${API}/user`)).status, 401)

    const { sessions } = (await (await admin('GET', 'sessions')).json()) as { sessions: any[] }
    const mine = sessions.find((s) => token.startsWith(`${s.id}|`))
    assert.equal(mine.device_id, 'dev-1')
    assert.equal(mine.device_type, 'desktop')
    assert.ok(mine.revoked_at)
    assert.ok(!JSON.stringify(sessions).includes(token.split('|')[1]!), 'no secret is shown')
  })

  it('refuses wrong credentials and incomplete sign-ins with a message', async () => {
    for (const [body, field, message] of [
      [
        { email: DEMO_EMAIL, password: 'wrong', ...DEVICE },
        'email',
        'These credentials do not match our records.',
      ],
      [
        { email: 'nobody@vantory.test', password: DEMO_PASSWORD, ...DEVICE },
        'email',
        'These credentials do not match our records.',
      ],
      [{ password: DEMO_PASSWORD, ...DEVICE }, 'email', 'The email field is required.'],
      [
        { email: DEMO_EMAIL, password: DEMO_PASSWORD, ...DEVICE, device_type: 'web' },
        'device_type',
        'The device type field must be "desktop".',
      ],
    ] as const) {
      const res = await call(`${API}/login`, { method: 'POST', json: body })
      assert.equal(res.status, 422, message)
      const answer = (await res.json()) as { message: string; errors: Record<string, string[]> }
      assert.equal(answer.message, message)
      assert.deepEqual(answer.errors[field], [message])
    }
  })

  it('registers new accounts while registration is on', async () => {
    const fields = {
      first_name: 'Ada',
      last_name: 'Lovelace',
      email: 'ada@vantory.test',
      password: 'analytical',
      password_confirmation: 'analytical',
      ...DEVICE,
    }
    const made = await call(`${API}/register`, { method: 'POST', json: fields })
    assert.equal(made.status, 201)
    const { token, user } = (await made.json()) as { token: string; user: { name: string } }
    assert.equal(user.name, 'Ada Lovelace')
    assert.equal((await call(`${API}/user`, { token })).status, 200)
    assert.ok(await signIn('ada@vantory.test', 'analytical'))

    for (const [change, message] of [
      [{}, 'The email has already been taken.'],
      [{ email: 'not-an-address' }, 'The email field must be a valid email address.'],
      [
        { email: 'b@vantory.test', password_confirmation: 'analytica' },
        'The password field confirmation does not match.',
      ],
      [
        { email: 'b@vantory.test', password: 'short', password_confirmation: 'short' },
        'The password field must be at least 8 characters.',
      ],
    ] as const) {
      const res = await call(`${API}/register`, { method: 'POST', json: { ...fields, ...change } })
      assert.equal(res.status, 422, message)
      assert.equal(((await res.json()) as { message: string }).message, message)
    }

    await admin('PATCH', 'settings', { registration_enabled: false })
    const closed = await call(`${API}/register`, {
      method: 'POST',
      json: { ...fields, email: 'c@vantory.test' },
    })
    assert.equal(closed.status, 403)
    await admin('PATCH', 'settings', { registration_enabled: true })
  })

  it('sends the browser back to the loopback listener with a one-shot code', async () => {
    const start = (provider: string, query: Record<string, string>) =>
      fetch(`${server.url}/auth/${provider}/redirect?${new URLSearchParams(query)}`, {
        redirect: 'manual',
      })
    const query = {
      client: 'desktop',
      port: '43123',
      state: 'st/ä+1',
      device_name: 'Vantory Desktop (Linux)',
      device_type: 'desktop',
      device_id: 'dev-2',
    }
    const callback = (res: Response) => {
      assert.equal(res.status, 302)
      const target = new URL(res.headers.get('location')!)
      assert.equal(`${target.origin}${target.pathname}`, 'http://127.0.0.1:43123/callback')
      assert.equal(target.searchParams.get('state'), query.state)
      return target.searchParams
    }

    assert.equal(callback(await start('google', query)).get('error'), 'provider_disabled')
    await admin('PATCH', 'settings', { social_google_enabled: true })
    const code = callback(await start('google', query)).get('code')!
    assert.match(code, /^[A-Za-z0-9_-]{32}$/)
    const exchange = () =>
      call(`${API}/social/exchange`, { method: 'POST', json: { code, ...DEVICE } })
    const first = await exchange()
    assert.equal(first.status, 200)
    const { token } = (await first.json()) as { token: string }
    assert.equal(
      ((await (await call(`${API}/user`, { token })).json()) as any).data.email,
      DEMO_EMAIL,
    )
    assert.equal((await exchange()).status, 422, 'a code is good for one exchange')

    await admin('PUT', 'social', { outcome: 'deny' })
    assert.equal(callback(await start('google', query)).get('error'), 'access_denied')
    await admin('PUT', 'social', { outcome: 'approve' })

    assert.equal((await start('myspace', query)).status, 404)
    for (const bad of [{ client: 'web' }, { port: '0' }, { port: '70000' }, { state: '' }]) {
      assert.equal((await start('google', { ...query, ...bad })).status, 400, JSON.stringify(bad))
    }
    const reset = await fetch(`${server.url}/forgot-password`)
    assert.equal(reset.status, 200)
    assert.match(await reset.text(), /<form method="post" action="\/forgot-password">/)
  })

  describe('faults', () => {
    const fault = async (body: Record<string, unknown>) => {
      const res = await admin('POST', 'faults', body)
      assert.equal(res.status, 201, JSON.stringify(body))
    }
    const settings = () => call(`${API}/settings`)

    it('answers 503 with the given Retry-After, message, retry_after or text', async () => {
      await fault({
        kind: 'maintenance',
        retry_after_header: '120',
        message: 'Back soon',
        retry_after: 60,
        times: 1,
      })
      const first = await settings()
      assert.equal(first.status, 503)
      assert.equal(first.headers.get('retry-after'), '120')
      assert.deepEqual(await first.json(), { message: 'Back soon', retry_after: 60 })
      assert.equal((await settings()).status, 200, 'times: 1 is used up')

      await fault({ kind: 'maintenance', text: 'Down for maintenance' })
      const text = await settings()
      assert.equal(text.headers.get('retry-after'), null)
      assert.equal(await text.text(), 'Down for maintenance')
      // Admin requests and preflights are never faulted.
      assert.equal((await admin('GET', 'faults')).status, 200)
      assert.equal((await fetch(`${server.url}${API}/settings`, { method: 'OPTIONS' })).status, 204)
      assert.equal((await admin('DELETE', 'faults')).status, 204)
      assert.equal((await settings()).status, 200)
    })

    it('delays answers and drops connections on the paths given', async () => {
      await fault({ kind: 'delay', ms: 300, path: `${API}/settings` })
      const started = Date.now()
      assert.equal((await settings()).status, 200)
      assert.ok(Date.now() - started >= 290)

      await fault({ kind: 'drop', path: `${API}/user`, method: 'GET' })
      await assert.rejects(call(`${API}/user`))
      assert.equal((await call(`${API}/user`, { method: 'PUT', json: {} })).status, 401)

      for (const bad of [
        { kind: 'nothing' },
        { kind: 'delay', ms: -1 },
        { kind: 'drop', path: 'api' },
        { kind: 'drop', times: 0 },
      ]) {
        assert.equal((await admin('POST', 'faults', bad)).status, 400, JSON.stringify(bad))
      }
    })
  })
})
