import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { once } from 'node:events'
import { request } from 'node:http'
import { createServer } from 'node:net'
import { after, before, beforeEach, describe, it } from 'node:test'
import { fileURLToPath } from 'node:url'
import { startServer, type RunningServer } from './server.js'
import { defaultClientSettings } from './state.js'
import { rawRequest, signedFetch, signedHeaders, signIn, until } from './testSupport.js'
import { startStandIn } from '../testing/standIn.mjs'

/** A port nothing listens on just now. */
function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer()
    probe.once('error', reject)
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address() as { port: number }
      probe.close(() => resolve(port))
    })
  })
}

const SETTINGS_PATH = '/api/client/v1/settings'

describe('dev-service', () => {
  let server: RunningServer

  before(async () => {
    server = await startServer({ port: 0 })
  })
  after(() => server.close())
  beforeEach(async () => {
    await fetch(`${server.url}/__admin/requests`, { method: 'DELETE' })
  })

  it('reports a localhost address on a free port', () => {
    assert.ok(server.port > 0)
    assert.equal(server.url, `http://localhost:${server.port}`)
  })

  it('answers the client settings at the top level, in field order', async () => {
    const res = await signedFetch(server.url, SETTINGS_PATH)
    assert.equal(res.status, 200)
    assert.match(res.headers.get('content-type') ?? '', /^application\/json/)
    const body = (await res.json()) as Record<string, unknown>
    assert.deepEqual(Object.keys(body), [
      'registration_enabled',
      'social_google_enabled',
      'social_apple_enabled',
      'social_facebook_enabled',
      'social_twitter_enabled',
      'social_google_client_id',
      'active_seasonal_effect',
      'maintenance_mode',
      'maintenance_message',
      'broadcast',
      'posthog_api_key',
      'posthog_host',
    ])
    assert.deepEqual(body, defaultClientSettings())
  })

  it('starts from given settings and changes them through the admin endpoint', async () => {
    const own = await startServer({ settings: { maintenance_mode: true } })
    try {
      const read = async () =>
        (await (await signedFetch(own.url, SETTINGS_PATH)).json()) as Record<string, unknown>
      const patch = (body: string) =>
        fetch(`${own.url}/__admin/settings`, { method: 'PATCH', body })

      assert.equal((await read()).maintenance_mode, true)
      const ok = await patch('{"maintenance_mode":false,"active_seasonal_effect":"snow"}')
      assert.equal(ok.status, 200)
      const settings = await read()
      assert.deepEqual(Object.keys(settings), Object.keys(defaultClientSettings()))
      assert.equal(settings.maintenance_mode, false)
      assert.equal(settings.active_seasonal_effect, 'snow')

      for (const bad of ['not json', '[]', '{"maintenance_mode":"yes"}', '{"nope":1}']) {
        const res = await patch(bad)
        assert.equal(res.status, 400, bad)
        assert.equal(typeof ((await res.json()) as { message: unknown }).message, 'string')
      }
      assert.equal((await read()).active_seasonal_effect, 'snow')
    } finally {
      await own.close()
    }
  })

  it('answers unknown paths and methods with a JSON 404', async () => {
    for (const [method, path] of [
      ['GET', '/api/client/v1/nothing'],
      ['POST', SETTINGS_PATH],
      ['GET', '/api/client/v1/%E0%A4%A'],
    ] as const) {
      const res = await fetch(server.url + path, { method })
      assert.equal(res.status, 404, `${method} ${path}`)
      assert.deepEqual(await res.json(), { message: 'Not found' })
    }
  })

  it('answers a body that is not a JSON object with 400 and its endpoint text', async () => {
    const NOT_JSON = { message: 'The body must be JSON.' }
    const NOT_OBJECT = { message: 'The body must be a JSON object.' }
    // Admin endpoints that take a whole document take no empty body either.
    const DOC_NOT_JSON = { message: 'Body must be JSON' }
    const DOC_NOT_OBJECT = { message: 'Body must be a JSON object' }
    const cases = [
      ['/api/client/v1/login', 'not json', NOT_JSON],
      ['/api/client/v1/login', '[1]', NOT_OBJECT],
      ['/api/client/v1/login', 'null', NOT_OBJECT],
      ['/__admin/faults', '{', NOT_JSON],
      ['/__admin/faults', '"text"', NOT_OBJECT],
      // An empty body is {} there: the fault's kind is missing.
      ['/__admin/faults', '', { message: 'kind must be "maintenance", "delay" or "drop"' }],
      ['/__admin/settings', '', DOC_NOT_JSON],
      ['/__admin/settings', '[]', DOC_NOT_OBJECT],
      ['/__admin/update', 'not json', DOC_NOT_JSON],
      ['/__admin/update', '1', DOC_NOT_OBJECT],
    ] as const
    const methods: Record<string, string> = {
      '/__admin/settings': 'PATCH',
      '/__admin/update': 'PUT',
    }
    for (const [path, body, answer] of cases) {
      const method = methods[path] ?? 'POST'
      const res = path.startsWith('/api/')
        ? await signedFetch(server.url, path, { method, body })
        : await fetch(server.url + path, { method, body })
      assert.equal(res.status, 400, `${path} ${body}`)
      assert.deepEqual(await res.json(), answer, `${path} ${body}`)
    }
  })

  it('keeps idle connections a minute, on the service and the object store', async () => {
    for (const url of [`${server.url}/nothing`, `${server.storageUrl}/nothing`]) {
      const res = await rawRequest(url, { headers: { Connection: 'keep-alive' } })
      assert.equal(res.headers['keep-alive'], 'timeout=60', url)
    }
  })

  describe('CORS', () => {
    const preflight = (origin: string) =>
      fetch(server.url + SETTINGS_PATH, {
        method: 'OPTIONS',
        headers: {
          Origin: origin,
          'Access-Control-Request-Method': 'POST',
          'Access-Control-Request-Headers':
            'authorization, content-type, x-vt-client, x-vt-signature, x-other',
        },
      })

    for (const [origin, allowed] of [
      ['vantory://localhost', true],
      ['http://localhost', true],
      ['http://localhost:5173', true],
      ['http://127.0.0.1:5173', false],
      ['https://localhost:5173', false],
      ['http://localhost.example.com', false],
      ['vantory://localhost.evil', false],
    ] as const) {
      it(`${allowed ? 'admits' : 'refuses'} ${origin}`, async () => {
        const res = await preflight(origin)
        assert.equal(res.status, 204)
        assert.equal(res.headers.get('access-control-allow-origin'), allowed ? origin : null)
        const get = await fetch(server.url + SETTINGS_PATH, { headers: { Origin: origin } })
        assert.equal(get.headers.get('access-control-allow-origin'), allowed ? origin : null)
        if (!allowed) return
        const headers = (res.headers.get('access-control-allow-headers') ?? '')
          .toLowerCase()
          .split(/,\s*/)
        for (const name of ['authorization', 'content-type', 'accept', 'x-requested-with']) {
          assert.ok(headers.includes(name), name)
        }
        assert.ok(headers.includes('x-vt-client') && headers.includes('x-vt-signature'))
        assert.ok(!headers.includes('x-other'))
        assert.match(res.headers.get('access-control-allow-methods') ?? '', /\bPOST\b/)
        assert.match(get.headers.get('access-control-expose-headers') ?? '', /Retry-After/)
      })
    }
  })

  it('refuses a signature for one path sent to another through dot segments', async () => {
    const token = await signIn(server.url)
    const signed = '/api/client/v1/settings'
    // Cut at the second prefix this is the signed path; normalised it is /api/client/v1/user.
    const sent = `${signed}/api/client/v1/../../../../user`
    const headers = { ...signedHeaders('GET', signed), Authorization: `Bearer ${token}` }
    const status = await new Promise<number>((resolve, reject) => {
      const req = request({ host: '127.0.0.1', port: server.port, path: sent, headers }, (res) => {
        res.resume()
        resolve(res.statusCode ?? 0)
      })
      req.on('error', reject)
      req.end()
    })
    assert.equal(status, 403)
  })

  it('records every request except admin ones until cleared', async () => {
    await signedFetch(server.url, `${SETTINGS_PATH}?x=1`)
    await fetch(`${server.url}/missing`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{"a":1}',
    })
    await fetch(`${server.url}/missing`, { method: 'PUT', body: new Uint8Array([0, 255]) })

    const read = async () =>
      ((await (await fetch(`${server.url}/__admin/requests`)).json()) as { requests: any[] })
        .requests
    const log = await read()
    assert.deepEqual(
      log.map((r) => [r.method, r.path, r.query, r.status, r.bodySize, r.body]),
      [
        ['GET', SETTINGS_PATH, 'x=1', 200, 0, ''],
        ['POST', '/missing', '', 404, 7, '{"a":1}'],
        ['PUT', '/missing', '', 404, 2, null],
      ],
    )
    assert.equal(log[0].headers['x-vt-client'], 'desktop')
    assert.ok(log[0].id < log[1].id && !Number.isNaN(Date.parse(log[0].at)))

    const cleared = await fetch(`${server.url}/__admin/requests`, { method: 'DELETE' })
    assert.equal(cleared.status, 204)
    assert.deepEqual(await read(), [])
  })

  it('logs a request whose client went away before the answer as closed early', async () => {
    await fetch(`${server.url}/__admin/faults`, {
      method: 'POST',
      body: JSON.stringify({ kind: 'delay', ms: 1000, path: SETTINGS_PATH, times: 1 }),
    })
    const gone = new AbortController()
    const asked = signedFetch(server.url, SETTINGS_PATH, { signal: gone.signal })
    // Cut once the request has reached the delay (its one use removes the fault).
    const faults = async () =>
      ((await (await fetch(`${server.url}/__admin/faults`)).json()) as { faults: unknown[] }).faults
    await until(async () => (await faults()).length === 0, 'the request to reach the delay')
    gone.abort()
    await assert.rejects(asked)
    await signedFetch(server.url, SETTINGS_PATH)
    const read = async () =>
      ((await (await fetch(`${server.url}/__admin/requests`)).json()) as { requests: any[] })
        .requests
    let log: any[] = []
    await until(async () => (log = await read()).length >= 2, 'both requests in the log')
    assert.deepEqual(log.map((r) => r.closed_early).sort(), [false, true])
    await fetch(`${server.url}/__admin/faults`, { method: 'DELETE' })
  })
})

describe('main', () => {
  it('prints its two addresses first and stops on SIGTERM', { timeout: 60_000 }, async () => {
    const standIn = await startStandIn()
    try {
      const [first, second] = standIn.lines
      assert.equal(first, `dev-service listening on ${standIn.url}`)
      assert.match(standIn.url, /^http:\/\/localhost:\d+$/)
      assert.match(second!, /^dev-service object storage on http:\/\/cdn\.localhost:\d+$/)
      assert.equal((await signedFetch(standIn.url, SETTINGS_PATH)).status, 200)
    } finally {
      assert.deepEqual(await standIn.stop(), { code: 0, signal: null })
    }
  })

  it('keeps serving after the reader of its output went away', { timeout: 60_000 }, async () => {
    const [port, storagePort] = await Promise.all([freePort(), freePort()])
    const main = fileURLToPath(new URL('./main.ts', import.meta.url))
    const args = ['--import', 'tsx', main, '--port', String(port)]
    const child = spawn(process.execPath, [...args, '--storage-port', String(storagePort)], {
      stdio: ['ignore', 'pipe', 'inherit'],
    })
    // Closed before the service writes its first line: every line meets a closed pipe.
    child.stdout.destroy()
    const exited = once(child, 'exit')
    try {
      const url = `http://localhost:${port}`
      let answered = false
      while (!answered && child.exitCode === null) {
        answered = await signedFetch(url, SETTINGS_PATH).then(
          (res) => res.ok,
          () => new Promise<boolean>((resolve) => setTimeout(() => resolve(false), 50)),
        )
      }
      assert.ok(answered, `the service ended with ${child.exitCode}`)
      assert.equal((await signedFetch(url, SETTINGS_PATH)).status, 200)
      child.kill('SIGTERM')
      assert.deepEqual(await exited, [0, null])
    } finally {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL')
    }
  })
})
