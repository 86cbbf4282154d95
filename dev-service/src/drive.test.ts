import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { after, before, describe, it } from 'node:test'
import { DEMO_EMAIL, DEMO_PASSWORD } from './accounts.js'
import { startServer, type RunningServer } from './server.js'
import { adminCall, signedFetch, type SignedInit } from './testSupport.js'

const API = '/api/client/v1/drive'
// Answers are read loosely; the assertions check their shape.
type Body = Record<string, any>

describe('drive', () => {
  let server: RunningServer
  let token = ''
  const call = async (path: string, init: SignedInit = {}) => {
    const res = await signedFetch(server.url, API + path, { token, ...init })
    return { status: res.status, body: (await res.json()) as Body }
  }
  const admin = (method: string, path: string, body?: unknown): Promise<Body | null> =>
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
        device_id: 'd1',
      },
    })
    token = ((await res.json()) as Body).token
  })
  after(() => server.close())

  it('seeds the demo drive and lists the root split, with the vault state', async () => {
    const { status, body } = await call('/entries')
    assert.equal(status, 200)
    assert.deepEqual(
      body.folders.map((f: Body) => f.name),
      ['Camera Uploads', 'Documents', 'Photos', 'Shared Plans'],
    )
    assert.deepEqual(
      body.files.map((f: Body) => f.name),
      ['Welcome.txt'],
    )
    assert.equal(body.current_folder, null)
    assert.deepEqual(body.vault, { is_unlocked: false, has_pin: false })
    assert.equal((await signedFetch(server.url, `${API}/entries`)).status, 401)
  })

  it('pages a folder, with current folder, ancestors and capabilities', async () => {
    await admin('PUT', 'drive', {
      page_size: 2,
      entries: [
        {
          name: 'A',
          children: [
            { name: 'B', children: ['1', '2', '3'].map((n) => ({ name: `${n}.txt`, content: n })) },
          ],
        },
      ],
    })
    const root = await call('/entries')
    const a = root.body.folders[0]
    const b = (await call(`/entries?parent_id=${a.id}`)).body.folders[0]
    const first = await call(`/entries?parent_id=${b.id}&page=1`)
    assert.deepEqual(first.body.ancestors, [{ id: a.id, name: 'A' }])
    assert.equal(first.body.current_folder.capabilities.can_upload, true)
    assert.equal(first.body.entries.last_page, 2)
    assert.match(first.body.entries.next_page_url, /page=2/)
    const last = await call(`/entries?parent_id=${b.id}&page=2`)
    assert.deepEqual(
      last.body.files.map((f: Body) => f.name),
      ['3.txt'],
    )
    assert.equal(last.body.entries.next_page_url, null)
    assert.equal((await call('/entries?parent_id=999')).status, 404)
  })

  it('deletes with a JSON body, lists and restores the trash, and purges contents', async () => {
    await admin('PUT', 'drive', {
      entries: [
        { name: 'x.txt', content: 'x' },
        { name: 'y.txt', content: 'y' },
      ],
    })
    const [x, y] = (await call('/entries')).body.files
    assert.equal(
      (
        await call('/entries', {
          method: 'DELETE',
          json: { ids: [x.id, String(y.id)], permanent: false },
        })
      ).status,
      200,
    )
    assert.deepEqual(
      (await call('/trash')).body.files.map((f: Body) => f.name),
      ['x.txt', 'y.txt'],
    )
    await call('/restore', { method: 'POST', json: { ids: [x.id] } })
    assert.equal((await call('/trash/empty', { method: 'DELETE' })).status, 200)
    const left = (await admin('GET', 'drive'))!.entries as Body[]
    assert.deepEqual(
      left.map((e) => [e.name, e.content]),
      [['x.txt', 'x']],
    )
  })

  it('answers the live entries without contents, and which contents it holds, trash too', async () => {
    await admin('PUT', 'drive', {
      entries: [
        { name: 'A', children: [{ name: 'x.txt', content: 'x' }] },
        { name: 'y.txt', content: 'y' },
      ],
    })
    const y = (await call('/entries')).body.files[0]
    await call('/entries', { method: 'DELETE', json: { ids: [y.id] } })
    const live = (await admin('GET', 'drive/live'))!.entries as Body[]
    assert.deepEqual(
      live.map((e) => [e.name, e.type, e.content]),
      [
        ['A', 'folder', undefined],
        ['x.txt', 'txt', undefined],
      ],
    )
    const digest = (text: string) => createHash('sha256').update(text).digest('hex')
    const held = await admin('POST', 'drive/contents', { sha256: [digest('y'), digest('z')] })
    assert.deepEqual(held, { held: [digest('y')] })
  })

  it('refuses the vault listing while locked and lists it after unlocking', async () => {
    await admin('PUT', 'drive', { entries: [{ name: 'secret.txt', is_vault: true }] })
    assert.equal((await call('/entries?view=vault')).status, 403)
    assert.equal(
      (await call('/vault/setup', { method: 'POST', json: { pin: '1234' } })).body.success,
      true,
    )
    await call('/vault/lock', { method: 'POST' })
    assert.equal(
      (await call('/vault/unlock', { method: 'POST', json: { pin: '9999' } })).status,
      422,
    )
    assert.equal(
      (await call('/vault/unlock', { method: 'POST', json: { pin: '1234' } })).body.unlocked,
      true,
    )
    const vault = await call('/entries?view=vault')
    assert.deepEqual(
      vault.body.files.map((f: Body) => [f.name, f.is_vault]),
      [['secret.txt', true]],
    )
  })

  it('fails or delays a folder listing through the admin endpoint', async () => {
    await admin('PUT', 'drive', { entries: [{ name: 'F', children: [] }] })
    const folder = (await call('/entries')).body.folders[0]
    await admin('POST', 'drive/listing-faults', { parent_id: folder.id, status: 500, times: 1 })
    assert.equal((await call(`/entries?parent_id=${folder.id}`)).status, 500)
    assert.equal((await call(`/entries?parent_id=${folder.id}`)).status, 200)
    assert.equal((await call('/entries')).status, 200)
  })

  it('adds entries of elsewhere to a folder listing through the admin endpoint', async () => {
    await admin('PUT', 'drive', {
      entries: [{ name: 'A', children: [{ name: 'B', children: [{ name: 'b.txt' }] }] }],
    })
    const a = (await call('/entries')).body.folders[0]
    const b = (await call(`/entries?parent_id=${a.id}`)).body.folders[0]
    const file = (await call(`/entries?parent_id=${b.id}`)).body.files[0]
    const names = (body: Body) => [body.folders, body.files].map((l) => l.map((e: Body) => e.name))
    // A holds itself once; B holds A and the file it already holds, on every listing.
    await admin('POST', 'drive/listing-faults', { parent_id: a.id, extra_ids: [a.id], times: 1 })
    await admin('POST', 'drive/listing-faults', { parent_id: b.id, extra_ids: [a.id, file.id] })
    const held = await call(`/entries?parent_id=${a.id}`)
    assert.deepEqual(names(held.body), [['B', 'A'], []])
    assert.equal(held.body.folders[1].id, a.id)
    assert.deepEqual(names((await call(`/entries?parent_id=${a.id}`)).body), [['B'], []])
    for (let i = 0; i < 2; i++) {
      assert.deepEqual(names((await call(`/entries?parent_id=${b.id}`)).body), [
        ['A'],
        ['b.txt', 'b.txt'],
      ])
    }
    assert.deepEqual(names((await call('/entries')).body), [['A'], []])
    // With a status the listing fails as before; an id of no entry is refused.
    await admin('DELETE', 'drive/listing-faults')
    await admin('POST', 'drive/listing-faults', {
      parent_id: a.id,
      extra_ids: [a.id],
      status: 500,
      times: 1,
    })
    assert.equal((await call(`/entries?parent_id=${a.id}`)).status, 500)
    for (const extra_ids of [[999_999], 'x', [String(a.id)]]) {
      const res = await fetch(`${server.url}/__admin/drive/listing-faults`, {
        method: 'POST',
        body: JSON.stringify({ parent_id: a.id, extra_ids }),
      })
      assert.equal(res.status, 400, JSON.stringify(extra_ids))
    }
  })

  it('lists each folder as moves, trash, restores and purges leave it', async () => {
    await admin('PUT', 'drive', {
      entries: [
        {
          name: 'A',
          children: [{ name: 'f.txt' }, { name: 'Sub', children: [{ name: 'g.txt' }] }],
        },
        { name: 'B', children: [] },
      ],
    })
    const byName = async () => {
      const all = (await admin('GET', 'drive'))!.entries as Body[]
      return new Map(all.map((e) => [e.name as string, e]))
    }
    const names = async (parent: Body | null) => {
      const path = parent ? `/entries?parent_id=${parent.id}&folder=${parent.id}` : '/entries'
      const { folders, files } = (await call(path)).body
      return [...folders, ...files].map((e: Body) => e.name).join(',')
    }
    let e = await byName()
    await call('/move', {
      method: 'POST',
      json: { ids: [e.get('Sub')!.id], parent_id: e.get('B')!.id },
    })
    await call('/move', { method: 'POST', json: { ids: [e.get('f.txt')!.id], parent_id: null } })
    assert.deepEqual(
      [
        await names(null),
        await names(e.get('A')!),
        await names(e.get('B')!),
        await names(e.get('Sub')!),
      ],
      ['A,B,f.txt', '', 'Sub', 'g.txt'],
    )
    // A folder restored from a trashed parent comes back at the top; a purge takes what is below.
    await call('/entries', { method: 'DELETE', json: { ids: [e.get('B')!.id] } })
    await call('/restore', { method: 'POST', json: { ids: [e.get('Sub')!.id] } })
    assert.deepEqual([await names(null), await names(e.get('Sub')!)], ['A,Sub,f.txt', 'g.txt'])
    await call('/entries', { method: 'DELETE', json: { ids: [e.get('Sub')!.id], permanent: true } })
    e = await byName()
    assert.deepEqual([await names(null), e.has('g.txt')], ['A,f.txt', false])
  })

  it('answers search, tree, favourites, recent, folders, move and batch rename', async () => {
    await admin('PUT', 'drive', {
      entries: [
        { name: 'Docs', children: [{ name: 'Inner', children: [] }] },
        { name: 'old.txt', created_at: '2026-01-01T00:00:00Z' },
        { name: 'new.txt', created_at: '2026-02-01T00:00:00Z' },
      ],
    })
    const tree = (await call('/tree')).body.tree
    assert.equal(tree[0].id, undefined)
    assert.equal(tree[0].children[0].children[0].name, 'Inner')
    const docs = tree[0].children[0]
    const made = await call('/folders', {
      method: 'POST',
      json: { name: 'Made', parent_id: docs.id },
    })
    assert.equal(made.status, 201)
    assert.equal(made.body.data.parent_id, docs.id)
    const recent = (await call('/recent?type=files')).body.entries.data
    assert.deepEqual(
      recent.map((f: Body) => f.name),
      ['new.txt', 'old.txt'],
    )
    await call('/favorite', { method: 'POST', json: { id: recent[0].id, is_favorite: true } })
    assert.deepEqual(
      (await call('/favorites')).body.files.map((f: Body) => f.name),
      ['new.txt'],
    )
    await call('/batch-rename', {
      method: 'POST',
      json: { items: [{ id: recent[1].id, name: 'older.txt' }] },
    })
    await call('/move', { method: 'POST', json: { ids: [recent[1].id], parent_id: docs.id } })
    const hits = (await call('/search?query=OLDER')).body.files
    assert.deepEqual(
      hits.map((f: Body) => [f.name, f.parent_id]),
      [['older.txt', docs.id]],
    )
    const downloads = (await call('/folders/downloads')).body.data
    assert.deepEqual([downloads.name, downloads.folder_type], ['Web Imports', 'downloads'])
  })
})
