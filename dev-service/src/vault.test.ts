import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, it } from 'node:test'
import { DEMO_EMAIL, DEMO_PASSWORD } from './accounts.js'
import { MAX_PIN_FAILURES } from './handlers/vault.js'
import { startServer, type RunningServer } from './server.js'
import { adminCall, signedFetch, type SignedInit } from './testSupport.js'

const API = '/api/client/v1/drive'
type Body = Record<string, any>

describe('vault', () => {
  let server: RunningServer
  let token = ''
  const call = async (path: string, init: SignedInit = {}) => {
    const res = await signedFetch(server.url, API + path, { token, ...init })
    return { status: res.status, headers: res.headers, body: (await res.json()) as Body }
  }
  const post = (path: string, json?: unknown) => call(path, { method: 'POST', json: json ?? {} })
  const admin = (method: string, path: string, body?: unknown) =>
    adminCall(server.url, method, path, body) as Promise<Body | null>

  before(async () => {
    server = await startServer({ port: 0 })
    const res = await signedFetch(server.url, '/api/client/v1/login', {
      method: 'POST',
      json: {
        email: DEMO_EMAIL,
        password: DEMO_PASSWORD,
        device_name: 'test',
        device_type: 'desktop',
        device_id: 'v1',
      },
    })
    token = ((await res.json()) as Body).token
  })
  after(() => server.close())
  beforeEach(() => admin('PUT', 'drive', { entries: [{ name: 'a.txt' }], vault_pin: '2580' }))

  it('takes only PINs of exactly four digits', async () => {
    await admin('PUT', 'drive', { entries: [] })
    for (const pin of ['123', '12345', '12a4', 1234, '']) {
      assert.equal((await post('/vault/setup', { pin })).status, 422, `PIN ${JSON.stringify(pin)}`)
    }
    assert.equal((await post('/vault/setup', { pin: '0042' })).body.unlocked, true)
  })

  it('pauses PIN attempts after five wrong ones in a row and counts afresh after a right one', async () => {
    for (let i = 1; i < MAX_PIN_FAILURES; i++) {
      assert.equal((await post('/vault/unlock', { pin: '0000' })).status, 422)
    }
    assert.equal((await post('/vault/unlock', { pin: '2580' })).status, 200)
    for (let i = 1; i < MAX_PIN_FAILURES; i++) await post('/vault/unlock', { pin: '0000' })
    // The fifth wrong PIN, through the PIN change, starts the pause.
    const fifth = await post('/vault/change-pin', {
      current_pin: '0000',
      new_pin: '1111',
      new_pin_confirmation: '1111',
    })
    assert.equal(fifth.status, 422)
    const paused = await post('/vault/unlock', { pin: '2580' })
    assert.equal(paused.status, 429)
    assert.match(paused.body.message, /Too many incorrect PIN attempts/)
    assert.ok(Number(paused.headers.get('retry-after')) > 0)
  })

  it('creates a folder at the vault root only while unlocked', async () => {
    const body = { name: 'Private', parent_id: null, is_vault: true }
    assert.equal((await post('/folders', body)).status, 403)
    await post('/vault/unlock', { pin: '2580' })
    const made = await post('/folders', body)
    assert.equal(made.status, 201)
    assert.equal(made.body.data.is_vault, true)
    const tree = await call('/tree?is_vault=1')
    assert.deepEqual(
      tree.body.tree[0].children.map((n: Body) => n.name),
      ['Private'],
    )
    const drive = await call('/tree')
    assert.deepEqual(drive.body.tree[0].children, [])
  })
})
