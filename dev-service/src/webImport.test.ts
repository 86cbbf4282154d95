import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, it } from 'node:test'
import { startServer, type RunningServer } from './server.js'
import { signedFetch, signIn } from './testSupport.js'

const API = '/api/client/v1/drive/remote-downloads'
type Body = Record<string, any>

describe('web import', () => {
  let server: RunningServer
  let token = ''
  const call = async (method: string, path: string, json?: unknown) => {
    const res = await signedFetch(server.url, path, { method, json, token })
    const text = await res.text()
    return { status: res.status, body: (text ? JSON.parse(text) : null) as Body }
  }
  const admin = async (method: string, json?: unknown) => {
    const res = await fetch(`${server.url}/__admin/web-import`, {
      method,
      body: json === undefined ? undefined : JSON.stringify(json),
    })
    return res.status === 204 ? null : ((await res.json()) as Body)
  }
  const inspect = (url: unknown) => call('POST', `${API}/inspect`, { url, options: {} })

  before(async () => {
    server = await startServer({ port: 0 })
    token = await signIn(server.url)
  })
  after(() => server.close())
  beforeEach(() => admin('DELETE'))

  it('inspects links by their fixture paths', async () => {
    const cases: [string, unknown, number, Body][] = [
      ['one file', 'https://media.example/v/clip.mp4', 200, { success: true, total_items: 1 }],
      ['a gallery', 'https://pics.example/ana/gallery/x', 200, { total_items: 3 }],
      ['gone', 'https://media.example/gone/clip.mp4', 200, { can_download: false }],
      ['archived', 'https://old.example/archived/page', 404, { success: false }],
      ['not a link', 'ftp://x.example/a', 422, { message: 'Unsupported URL' }],
      [
        'instagram without a session',
        'https://www.instagram.com/ana/',
        403,
        { requires_auth_provider: 'instagram', auth_status: 'missing' },
      ],
    ]
    for (const [what, url, status, fields] of cases) {
      const answer = await inspect(url)
      assert.equal(answer.status, status, what)
      for (const [key, value] of Object.entries(fields))
        assert.deepEqual(answer.body[key], value, what)
    }
    const archived = await inspect('https://old.example/archived/page')
    assert.equal(archived.body.replacement.host, 'web.archive.org')
  })

  it('gives a size only for filler, whose bytes it knows before the import', async () => {
    const sizes = async () =>
      (await inspect('https://pics.example/ana/gallery/x')).body.items.map(
        (item: Body) => item.estimated_size,
      )
    assert.deepEqual(await sizes(), [null, null, null])
    const settings = (body: unknown) =>
      fetch(`${server.url}/__admin/remote-downloads`, {
        method: 'PATCH',
        body: JSON.stringify(body),
      })
    assert.equal((await settings({ filler: true, item_bytes: 4096 })).ok, true)
    try {
      assert.deepEqual(await sizes(), [4096, 4096, 4096])
    } finally {
      await settings({ filler: false, item_bytes: 64 * 1024 })
    }
  })

  it('saves, lists and deletes the Instagram credential without answering its cookies', async () => {
    const saved = await call('POST', `${API}/credentials/instagram`, {
      cookies: { sessionid: 'abc', ds_user_id: '42' },
      account_username: 'alice',
      account_avatar_url: null,
      provider_user_id: '42',
    })
    assert.equal(saved.status, 200)
    assert.equal(saved.body.credential.connected, true)
    assert.equal(saved.body.credential.status, 'active')
    assert.equal(saved.body.credential.cookies, undefined)
    const listed = await call('GET', `${API}/credentials`)
    assert.equal(listed.body.providers.instagram.account_username, 'alice')
    assert.ok(!JSON.stringify(listed.body).includes('abc'))
    assert.deepEqual((await admin('GET'))!.providers.instagram.cookie_names, [
      'ds_user_id',
      'sessionid',
    ])
    assert.equal((await inspect('https://www.instagram.com/ana/')).status, 200)

    await admin('PUT', { refuse_deletes: true })
    assert.deepEqual((await call('DELETE', `${API}/credentials/instagram`)).body, {
      success: false,
    })
    await admin('PUT', { refuse_deletes: false })
    assert.deepEqual((await call('DELETE', `${API}/credentials/instagram`)).body, { success: true })
    assert.deepEqual((await call('GET', `${API}/credentials`)).body, { providers: {} })
  })

  it('refuses a credential without a session cookie, and an expired one needs reconnecting', async () => {
    const refused = await call('POST', `${API}/credentials/instagram`, {
      cookies: { sessionid: ' ' },
    })
    assert.equal(refused.status, 422)
    await admin('PUT', { instagram: { status: 'expired', account_username: 'alice' } })
    const answer = await inspect('https://instagram.com/p/xyz/')
    assert.equal(answer.status, 403)
    assert.equal(answer.body.auth_status, 'expired')
  })
})
