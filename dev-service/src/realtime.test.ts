import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, it } from 'node:test'
import { gzipSync } from 'node:zlib'
import { WebSocket } from 'ws'
import { DEMO_EMAIL, DEMO_PASSWORD } from './accounts.js'
import { startServer, type RunningServer } from './server.js'
import { DEV_REALTIME_KEY } from './state.js'
import { signedFetch } from './testSupport.js'

const API = '/api/client/v1'
const DEVICE = { device_name: 'Test', device_type: 'desktop', device_id: 'dev-rt' }

interface Frame {
  event: string
  channel?: string
  data: Record<string, unknown>
}

/** A socket as pusher-js opens it, with every frame it received (`data` parsed). */
async function openSocket(url: string, key = DEV_REALTIME_KEY) {
  const ws = new WebSocket(`${url.replace(/^http/, 'ws')}/app/${key}?protocol=7&client=js`)
  const frames: Frame[] = []
  const waiters = new Set<() => void>()
  const closed = new Promise<number>((resolve) => ws.once('close', (code) => resolve(code)))
  ws.on('message', (raw) => {
    const frame = JSON.parse(raw.toString())
    frames.push({
      ...frame,
      data: typeof frame.data === 'string' ? JSON.parse(frame.data) : frame.data,
    })
    for (const wake of waiters) wake()
  })
  const next = (match: (f: Frame) => boolean, from = 0) =>
    new Promise<Frame>((resolve, reject) => {
      const check = () => {
        const hit = frames.slice(from).find(match)
        if (hit) {
          waiters.delete(check)
          resolve(hit)
        }
      }
      waiters.add(check)
      void closed.then(() => {
        if (waiters.delete(check)) reject(new Error('socket closed first'))
      })
      check()
    })
  const send = (event: string, data: unknown) => ws.send(JSON.stringify({ event, data }))
  return { ws, frames, next, send, closed }
}

describe('realtime socket', { timeout: 60_000 }, () => {
  let server: RunningServer
  let token: string
  const call = (path: string, init: Parameters<typeof signedFetch>[2] = {}) =>
    signedFetch(server.url, path, { token, ...init })
  const admin = async (method: string, path: string, body?: unknown) => {
    const res = await fetch(`${server.url}/__admin/${path}`, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    return res.status === 204 ? null : res.json()
  }
  const signIn = async () => {
    const res = await signedFetch(server.url, `${API}/login`, {
      method: 'POST',
      json: { email: DEMO_EMAIL, password: DEMO_PASSWORD, ...DEVICE },
    })
    return ((await res.json()) as { token: string }).token
  }

  /** A socket on the demo user's channel, subscribed with the service's signature. */
  async function subscribed() {
    const socket = await openSocket(server.url)
    const hello = await socket.next((f) => f.event === 'pusher:connection_established')
    const channel = 'private-user.1'
    const res = await call(`${API}/broadcasting/auth`, {
      method: 'POST',
      json: { socket_id: hello.data.socket_id, channel_name: channel },
    })
    assert.equal(res.status, 200)
    const { auth } = (await res.json()) as { auth: string }
    socket.send('pusher:subscribe', { channel, auth })
    await socket.next((f) => f.event === 'pusher_internal:subscription_succeeded')
    return socket
  }

  before(async () => {
    server = await startServer({ realtime: true })
    token = await signIn()
  })
  after(() => server.close())
  beforeEach(async () => {
    await admin('PUT', 'realtime', { refuse_connections: false, refuse_auth: false, silent: false })
  })

  it('offers itself in the client settings', async () => {
    const settings = (await (await call(`${API}/settings`)).json()) as Record<string, any>
    assert.deepEqual(settings.broadcast, {
      enabled: true,
      driver: 'reverb',
      reverb: {
        app_key: DEV_REALTIME_KEY,
        host: 'localhost',
        port: Number(new URL(server.url).port),
        scheme: 'http',
      },
    })
  })

  it('greets with a socket id and the activity timeout, and answers pings', async () => {
    const socket = await openSocket(server.url)
    const hello = await socket.next((f) => f.event === 'pusher:connection_established')
    assert.match(String(hello.data.socket_id), /^\d+\.\d+$/)
    assert.equal(hello.data.activity_timeout, 30)
    socket.send('pusher:ping', {})
    assert.deepEqual((await socket.next((f) => f.event === 'pusher:pong')).data, {})
    socket.ws.close()
  })

  it('turns away an unknown app key', async () => {
    const socket = await openSocket(server.url, 'not-the-key')
    const error = await socket.next((f) => f.event === 'pusher:error')
    assert.equal(error.data.code, 4001)
    assert.equal(await socket.closed, 4001)
  })

  it("signs only the bearer's own channel, and a forged signature joins nothing", async () => {
    const socket = await openSocket(server.url)
    const hello = await socket.next((f) => f.event === 'pusher:connection_established')
    const socketId = hello.data.socket_id
    const other = await call(`${API}/broadcasting/auth`, {
      method: 'POST',
      json: { socket_id: socketId, channel_name: 'private-user.2' },
    })
    assert.equal(other.status, 403)
    const anonymous = await signedFetch(server.url, `${API}/broadcasting/auth`, {
      method: 'POST',
      json: { socket_id: socketId, channel_name: 'private-user.1' },
    })
    assert.equal(anonymous.status, 401)

    const forgeries = [
      `${DEV_REALTIME_KEY}:${'0'.repeat(64)}`,
      '',
      // A real signature, but for another socket.
      (
        (await (
          await call(`${API}/broadcasting/auth`, {
            method: 'POST',
            json: { socket_id: '1.1', channel_name: 'private-user.1' },
          })
        ).json()) as { auth: string }
      ).auth,
    ]
    for (const auth of forgeries) {
      const from = socket.frames.length
      socket.send('pusher:subscribe', { channel: 'private-user.1', auth })
      const error = await socket.next((f) => f.event.startsWith('pusher'), from)
      assert.equal(error.event, 'pusher:error', `refused: ${auth}`)
      assert.equal(error.data.code, 4009)
    }
    // The socket got no events of the channel it was refused.
    await admin('POST', 'realtime/events', { event: 'UserUpdated', data: { id: 1 } })
    socket.send('pusher:ping', {})
    await socket.next((f) => f.event === 'pusher:pong')
    assert.deepEqual(
      socket.frames.filter((f) => f.channel),
      [],
    )
    socket.ws.close()
  })

  it("announces the drive changes of any client, the admin's upload included", async () => {
    const socket = await subscribed()
    const event = (name: string, from: number) =>
      socket.next((f) => f.event === `App\\Events\\${name}`, from)

    let from = socket.frames.length
    const created = await call(`${API}/drive/folders`, {
      method: 'POST',
      json: { name: 'Live', parent_id: null },
    })
    assert.equal(created.status, 201)
    const folder = await event('DriveEntryCreated', from)
    assert.equal(folder.channel, 'private-user.1')
    const entry = folder.data.entry as { id: number; name: string }
    assert.equal(entry.name, 'Live')

    from = socket.frames.length
    const uploaded = (await admin('POST', 'drive/files', {
      parent_id: entry.id,
      name: 'from-phone.jpg',
      content: 'jpeg bytes',
    })) as { id: number; hash: string }
    const file = await event('DriveEntryCreated', from)
    assert.equal(file.data.id, uploaded.id)
    assert.equal(file.data.parent_id, entry.id)
    assert.equal(file.data.has_thumbnail, true)
    assert.equal(
      file.data.thumbnail_url,
      `/api/client/v1/drive/entries/${uploaded.hash}/preview?thumbnail=true`,
    )

    from = socket.frames.length
    await call(`${API}/drive/batch-rename`, {
      method: 'POST',
      json: { items: [{ id: uploaded.id, name: 'renamed.jpg' }] },
    })
    assert.equal(
      ((await event('DriveEntryUpdated', from)).data.entry as { name: string }).name,
      'renamed.jpg',
    )

    from = socket.frames.length
    await call(`${API}/drive/entries`, { method: 'DELETE', json: { ids: [uploaded.id] } })
    assert.equal((await event('DriveEntryDeleted', from)).data.id, uploaded.id)
    from = socket.frames.length
    await call(`${API}/drive/restore`, { method: 'POST', json: { ids: [uploaded.id] } })
    assert.equal((await event('DriveEntryRestored', from)).data.id, uploaded.id)
    from = socket.frames.length
    await call(`${API}/drive/entries`, {
      method: 'DELETE',
      json: { ids: [uploaded.id], permanent: true },
    })
    assert.equal((await event('DriveEntryForceDeleted', from)).data.id, uploaded.id)

    // A read changes nothing and announces nothing.
    const count = socket.frames.length
    await call(`${API}/drive/tree`)
    socket.send('pusher:ping', {})
    await socket.next((f) => f.event === 'pusher:pong', count)
    assert.equal(socket.frames.length, count + 1)
    socket.ws.close()
  })

  it('announces a profile change and a signed-out session', async () => {
    const socket = await subscribed()
    let from = socket.frames.length
    await call(`${API}/user`, { method: 'PUT', json: { seasonal_effects_enabled: false } })
    await socket.next((f) => f.event === 'App\\Events\\UserUpdated', from)
    const other = await signIn()
    from = socket.frames.length
    await signedFetch(server.url, `${API}/logout`, {
      method: 'POST',
      token: other,
      json: { device_id: DEVICE.device_id },
    })
    const revoked = await socket.next((f) => f.event === 'App\\Events\\DeviceRevoked', from)
    assert.deepEqual(revoked.data, {
      token_id: Number(other.split('|')[0]),
      device_id: DEVICE.device_id,
    })
    socket.ws.close()
  })

  it('drops sockets, refuses new ones, refuses authorisation and goes silent on request', async () => {
    const socket = await subscribed()
    assert.deepEqual(await admin('POST', 'realtime/drop'), { dropped: 1 })
    await socket.closed

    await admin('PUT', 'realtime', { refuse_connections: true })
    const refused = new WebSocket(`${server.url.replace('http', 'ws')}/app/${DEV_REALTIME_KEY}`)
    const status = await new Promise<number>((resolve) =>
      refused.once('unexpected-response', (_req, res) => resolve(res.statusCode ?? 0)),
    )
    assert.equal(status, 503)
    await admin('PUT', 'realtime', { refuse_connections: false, refuse_auth: true })
    const auth = await call(`${API}/broadcasting/auth`, {
      method: 'POST',
      json: { socket_id: '1.2', channel_name: 'private-user.1' },
    })
    assert.equal(auth.status, 403)

    await admin('PUT', 'realtime', { refuse_auth: false, silent: true })
    const quiet = await openSocket(server.url)
    await new Promise((resolve) => quiet.ws.once('open', resolve))
    quiet.send('pusher:ping', {})
    await admin('PUT', 'realtime', { silent: false })
    quiet.send('pusher:ping', {})
    await quiet.next((f) => f.event === 'pusher:pong')
    assert.deepEqual(
      quiet.frames.map((f) => f.event),
      ['pusher:pong'],
      'nothing while silent: no greeting, no first pong',
    )
    quiet.ws.close()
  })
})

describe('analytics sink', { timeout: 60_000 }, () => {
  let server: RunningServer
  before(async () => {
    server = await startServer({ analytics: true })
  })
  after(() => server.close())

  it('is offered in the client settings and records events however they are packed', async () => {
    const settings = (await (await signedFetch(server.url, `${API}/settings`)).json()) as Record<
      string,
      string
    >
    assert.equal(settings.posthog_host, `${server.url}/__analytics`)
    assert.match(settings.posthog_api_key!, /^phc_[A-Za-z0-9]{44}$/)
    const event = (name: string) => ({
      event: name,
      properties: { token: 'phc_k', distinct_id: 'd1', client: 'desktop' },
    })
    const host = settings.posthog_host
    await fetch(`${host}/e/?compression=gzip-js`, {
      method: 'POST',
      body: gzipSync(JSON.stringify([event('app_opened'), event('$exception')])),
    })
    await fetch(`${host}/batch/`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: `data=${encodeURIComponent(Buffer.from(JSON.stringify({ batch: [event('x')] })).toString('base64'))}`,
    })
    await fetch(`${host}/i/v0/e/`, { method: 'POST', body: JSON.stringify(event('plain')) })
    assert.equal((await fetch(`${host}/flags/?v=2`, { method: 'POST', body: '{}' })).status, 200)
    const seen = (await (await fetch(`${server.url}/__admin/analytics`)).json()) as {
      events: { event: string; token: string; distinct_id: string; properties: object }[]
    }
    assert.deepEqual(
      seen.events.map((e) => [e.event, e.token, e.distinct_id]),
      [
        ['app_opened', 'phc_k', 'd1'],
        ['$exception', 'phc_k', 'd1'],
        ['x', 'phc_k', 'd1'],
        ['plain', 'phc_k', 'd1'],
      ],
    )
    await fetch(`${server.url}/__admin/analytics`, { method: 'DELETE' })
    const cleared = (await (await fetch(`${server.url}/__admin/analytics`)).json()) as {
      events: unknown[]
    }
    assert.deepEqual(cleared.events, [])
  })
})
