import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, it } from 'node:test'
import { startServer, type RunningServer } from './server.js'
import { adminCall, signIn, signedFetch, type SignedInit } from './testSupport.js'

const API = '/api/client/v1/drive'
const PASSWORD = 'open-sesame-42'
// Answers are read loosely; the assertions check their shape.
type Body = Record<string, any>

describe('share links', () => {
  let server: RunningServer
  let token = ''
  const ids: Record<string, number> = {}

  const call = async (path: string, init: SignedInit = {}) => {
    const res = await signedFetch(server.url, API + path, { token, ...init })
    const text = await res.text()
    return { status: res.status, text, body: (text ? JSON.parse(text) : null) as Body }
  }
  const visit = async (path: string, init: RequestInit = {}) => {
    const res = await fetch(server.url + path, init)
    return { status: res.status, headers: res.headers, bytes: Buffer.from(await res.arrayBuffer()) }
  }
  const postPassword = (path: string, password: string) =>
    visit(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ password }).toString(),
    })
  const create = async (name: string, permission = 'view') => {
    const { status, body } = await call('/share', {
      method: 'POST',
      json: { drive_entry_id: ids[name], type: 'link', permission },
    })
    assert.equal(status, 201)
    return body.share as Body
  }
  const linkOf = (href: string) => href.replace(/&amp;/g, '&')
  const downloadHref = (html: string) => linkOf(/href="([^"]*\/download[^"]*)"/.exec(html)![1]!)

  before(async () => {
    server = await startServer({ port: 0 })
    token = await signIn(server.url)
  })
  after(() => server.close())

  beforeEach(async () => {
    const seeded = (await adminCall(server.url, 'PUT', 'drive', {
      entries: [
        {
          name: 'Reports',
          children: [
            { name: 'q1.txt', content: 'first quarter' },
            { name: 'Old', children: [{ name: 'q0.txt', content: 'zero' }] },
          ],
        },
        { name: 'Plan <b>.txt', content: 'the plan\n' },
        { name: 'Binned.txt', content: 'x' },
      ],
    })) as Body
    for (const node of seeded.entries) ids[node.name] = node.id
    await call('/entries', { method: 'DELETE', json: { ids: [ids['Binned.txt']] } })
    await adminCall(server.url, 'DELETE', 'requests')
  })

  it("creates a link share and finds it among the entry's shares", async () => {
    const share = await create('Plan <b>.txt')
    assert.match(share.token, /^[A-Za-z0-9_-]{16}$/)
    assert.deepEqual(
      { ...share, id: 0, token: '', created_at: '', updated_at: '' },
      {
        id: 0,
        token: '',
        type: 'link',
        drive_entry_id: ids['Plan <b>.txt'],
        permission: 'view',
        password: null,
        is_password_protected: false,
        expires_at: null,
        user_id: null,
        is_active: true,
        created_at: '',
        updated_at: '',
      },
    )
    const { status, body } = await call(`/entries/${ids['Plan <b>.txt']}/shares`)
    assert.equal(status, 200)
    assert.deepEqual(body.shares, [share])
  })

  it('refuses what is no link share of a live entry', async () => {
    const cases: [Body, number][] = [
      [{ drive_entry_id: ids['Plan <b>.txt'], type: 'user', permission: 'view' }, 422],
      [{ drive_entry_id: ids['Plan <b>.txt'], type: 'link', permission: 'owner' }, 422],
      [{ drive_entry_id: 999_999, type: 'link', permission: 'view' }, 404],
      [{ drive_entry_id: ids['Binned.txt'], type: 'link', permission: 'view' }, 404],
    ]
    for (const [json, status] of cases) {
      assert.equal(
        (await call('/share', { method: 'POST', json })).status,
        status,
        JSON.stringify(json),
      )
    }
    assert.equal(
      (await signedFetch(server.url, `${API}/share`, { method: 'POST', json: {} })).status,
      401,
    )
  })

  it('serves the public page with the name, the size and a download of the bytes', async () => {
    const share = await create('Plan <b>.txt')
    const page = await visit(`/s/${share.token}`)
    assert.equal(page.status, 200)
    assert.match(page.headers.get('content-type')!, /^text\/html/)
    const html = page.bytes.toString()
    assert.match(html, /<h1>Plan &lt;b&gt;\.txt<\/h1>/)
    assert.match(html, /9 bytes/)
    const file = await visit(downloadHref(html))
    assert.equal(file.status, 200)
    assert.equal(file.bytes.toString(), 'the plan\n')
    assert.match(file.headers.get('content-disposition')!, /^attachment; filename="Plan <b>\.txt"/)
  })

  it('serves a shared folder as a list of its files and one ZIP archive', async () => {
    const share = await create('Reports', 'edit')
    assert.equal(share.permission, 'edit')
    const html = (await visit(`/s/${share.token}`)).bytes.toString()
    assert.match(html, /<li>Old\/q0\.txt \(4 bytes\)<\/li><li>q1\.txt \(13 bytes\)<\/li>/)
    const zip = await visit(downloadHref(html))
    assert.equal(zip.headers.get('content-type'), 'application/zip')
    assert.equal(zip.bytes.subarray(0, 4).toString('hex'), '504b0304')
    assert.ok(zip.bytes.includes('Old/q0.txt'))
  })

  it('keeps a password hashed: never answered, logged or shown, only a marker', async () => {
    const share = await create('Plan <b>.txt')
    const put = await call(`/share/${share.id}`, {
      method: 'PUT',
      json: { permission: 'view', expires_at: null, password: PASSWORD },
    })
    assert.equal(put.status, 200)
    assert.equal(put.body.share.password, 'protected')
    assert.equal(put.body.share.is_password_protected, true)
    const listed = await call(`/entries/${ids['Plan <b>.txt']}/shares`)
    assert.equal(listed.body.shares[0].password, 'protected')

    // The page asks for it; a wrong one is refused, and the download stays shut without it.
    const form = await visit(`/s/${share.token}`)
    assert.equal(form.status, 200)
    assert.match(form.bytes.toString(), /<input type="password" name="password"/)
    assert.doesNotMatch(form.bytes.toString(), /download/)
    assert.equal((await postPassword(`/s/${share.token}`, 'wrong-one')).status, 403)
    assert.equal((await visit(`/s/${share.token}/download`)).status, 403)
    assert.equal((await visit(`/s/${share.token}/download?access=guess`)).status, 403)

    const opened = await postPassword(`/s/${share.token}`, PASSWORD)
    assert.equal(opened.status, 200)
    const file = await visit(downloadHref(opened.bytes.toString()))
    assert.equal(file.bytes.toString(), 'the plan\n')

    const log = (await adminCall(server.url, 'GET', 'requests')) as Body
    const everything = [
      put.text,
      listed.text,
      form.bytes.toString(),
      opened.bytes.toString(),
      JSON.stringify(log),
    ].join('\n')
    assert.ok(!everything.includes(PASSWORD), 'the password shows somewhere')
    const logged = log.requests.filter((r: Body) => r.method !== 'GET').map((r: Body) => r.body)
    assert.ok(logged.some((b: string) => b.includes('[hidden]')))

    // A new password shuts the keys handed out for the old one; removing it opens the link.
    await call(`/share/${share.id}`, { method: 'PUT', json: { password: 'another-one' } })
    assert.equal((await visit(downloadHref(opened.bytes.toString()))).status, 403)
    const removed = await call(`/share/${share.id}`, {
      method: 'PUT',
      json: { permission: 'view', expires_at: null, remove_password: true },
    })
    assert.equal(removed.body.share.password, null)
    assert.equal((await visit(`/s/${share.token}/download`)).status, 200)
  })

  it('checks the update and keeps what it does not name', async () => {
    const share = await create('Reports', 'edit')
    const expires = '2026-03-08T12:00:00.000Z'
    const cases: [Body, number][] = [
      [{ password: 'abc' }, 422],
      [{ password: 42 }, 422],
      [{ expires_at: 'soon' }, 422],
      [{ permission: 'owner' }, 422],
      [{ expires_at: expires }, 200],
    ]
    for (const [json, status] of cases) {
      const res = await call(`/share/${share.id}`, { method: 'PUT', json })
      assert.equal(res.status, status, JSON.stringify(json))
    }
    const { body } = await call(`/entries/${ids.Reports}/shares`)
    assert.equal(body.shares[0].expires_at, expires)
    assert.equal(body.shares[0].permission, 'edit')
    assert.equal(body.shares[0].password, null)
    assert.equal((await call('/share/999999', { method: 'PUT', json: {} })).status, 404)
  })

  it('answers gone for an expired link, a replaced token and a revoked link', async () => {
    const share = await create('Plan <b>.txt')
    const expire = (at: number) =>
      call(`/share/${share.id}`, {
        method: 'PUT',
        json: { expires_at: new Date(at).toISOString() },
      })
    await expire(Date.now() + 3_600_000)
    assert.equal((await visit(`/s/${share.token}`)).status, 200)
    await expire(Date.now() - 1000)
    assert.equal((await visit(`/s/${share.token}`)).status, 410)
    assert.equal((await visit(`/s/${share.token}/download`)).status, 410)
    await call(`/share/${share.id}`, { method: 'PUT', json: { expires_at: null } })

    const rerolled = await call(`/share/${share.id}/reroll`, { method: 'POST' })
    assert.equal(rerolled.status, 200)
    const fresh = rerolled.body.share.token
    assert.equal(rerolled.body.token, fresh)
    assert.notEqual(fresh, share.token)
    assert.equal((await visit(`/s/${share.token}`)).status, 410)
    assert.equal((await visit(`/s/${fresh}`)).status, 200)

    assert.equal((await call(`/share/${share.id}`, { method: 'DELETE' })).status, 200)
    assert.equal((await visit(`/s/${fresh}`)).status, 410)
    assert.equal((await visit(`/s/${fresh}/download`)).status, 410)
    assert.deepEqual((await call(`/entries/${ids['Plan <b>.txt']}/shares`)).body.shares, [])
    assert.equal((await call(`/share/${share.id}`, { method: 'DELETE' })).status, 404)
    assert.equal((await visit('/s/never-handed-out')).status, 404)
  })

  it('lists an entry with a link of the user as shared by them, until it is revoked or trashed', async () => {
    const listed = async (view: string) => {
      const { status, body } = await call(`/entries?view=${view}`)
      assert.equal(status, 200)
      return [...body.folders, ...body.files].map((e: Body) => e.name)
    }
    assert.deepEqual(await listed('shared-by-me'), [])
    const share = await create('Plan <b>.txt')
    await create('Reports')
    assert.deepEqual(await listed('shared-by-me'), ['Reports', 'Plan <b>.txt'])
    assert.deepEqual(await listed('shared'), [])
    assert.equal((await call(`/share/${share.id}`, { method: 'DELETE' })).status, 200)
    assert.deepEqual(await listed('shared-by-me'), ['Reports'])
    await call('/entries', { method: 'DELETE', json: { ids: [ids.Reports] } })
    assert.deepEqual(await listed('shared-by-me'), [])
  })

  it('answers not found once the shared entry is in the trash', async () => {
    const share = await create('Plan <b>.txt')
    await call('/entries', { method: 'DELETE', json: { ids: [ids['Plan <b>.txt']] } })
    assert.equal((await visit(`/s/${share.token}`)).status, 404)
  })
})
