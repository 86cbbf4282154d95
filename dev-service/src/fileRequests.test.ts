import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, it } from 'node:test'
import { startServer, type RunningServer } from './server.js'
import { adminCall, signIn, signedFetch, type SignedInit } from './testSupport.js'

const API = '/api/client/v1/drive'
const PASSWORD = 'drop-box-secret'
// Answers are read loosely; the assertions check their shape.
type Body = Record<string, any>

interface Upload {
  fields?: Record<string, string>
  files?: { name: string; content: string }[]
}

describe('file requests', () => {
  let server: RunningServer
  let token = ''
  const ids: Record<string, number> = {}

  const call = async (path: string, init: SignedInit = {}) => {
    const res = await signedFetch(server.url, API + path, { token, ...init })
    const text = await res.text()
    return { status: res.status, text, body: (text ? JSON.parse(text) : null) as Body }
  }
  const create = async (json: Body) => {
    const res = await call('/requests', { method: 'POST', json })
    assert.equal(res.status, 201, res.text)
    return res.body.data as Body
  }
  const visit = async (path: string) => {
    const res = await fetch(server.url + path)
    return { status: res.status, html: await res.text() }
  }
  /** The page's form sent as a browser sends it. */
  const upload = async (slug: string, { fields = {}, files = [] }: Upload) => {
    const form = new FormData()
    for (const [name, value] of Object.entries(fields)) form.append(name, value)
    for (const f of files) form.append('files', new Blob([f.content]), f.name)
    const res = await fetch(`${server.url}/request/${slug}`, { method: 'POST', body: form })
    return { status: res.status, html: await res.text() }
  }
  const drive = async () =>
    ((await adminCall(server.url, 'GET', 'drive')) as Body).entries as Body[]
  const childrenOf = async (id: number) =>
    (await drive())
      .filter((n) => n.parent_id === id && n.deleted_at === null)
      .map((n) => [n.name, n.content])

  before(async () => {
    server = await startServer({ port: 0 })
    token = await signIn(server.url)
  })
  after(() => server.close())

  beforeEach(async () => {
    const seeded = (await adminCall(server.url, 'PUT', 'drive', {
      entries: [
        { name: 'Invoices', children: [] },
        { name: 'Clients', children: [] },
      ],
    })) as Body
    for (const node of seeded.entries) ids[node.name] = node.id
  })

  it('creates requests into a folder or a new one and lists them newest first', async () => {
    const first = await create({
      name: 'Client Invoices',
      description: 'Send your invoices',
      require_uploader_info: false,
      subfolder_per_upload: false,
      folder_id: ids.Invoices,
    })
    const second = await create({
      name: 'Receipts',
      description: null,
      require_uploader_info: true,
      subfolder_per_upload: true,
      new_folder_name: 'Receipts',
      parent_folder_id: ids.Clients,
      password: PASSWORD,
      expires_at: '2099-01-01T10:00:00Z',
      max_uploads: 5,
      max_file_size: 1048576,
    })
    assert.deepEqual(
      { ...first, id: 0, slug: '', created_at: '', updated_at: '' },
      {
        id: 0,
        name: 'Client Invoices',
        description: 'Send your invoices',
        slug: '',
        status: 'active',
        expires_at: null,
        drive_entry_id: ids.Invoices,
        folder_name: 'Invoices',
        is_password_protected: false,
        require_uploader_info: false,
        subfolder_per_upload: false,
        max_uploads: null,
        max_file_size: null,
        upload_count: 0,
        total_uploaded_bytes: 0,
        created_at: '',
        updated_at: '',
      },
    )
    assert.equal(second.folder_name, 'Receipts')
    assert.deepEqual(await childrenOf(ids.Clients!), [['Receipts', null]])
    assert.equal(second.is_password_protected, true)
    assert.equal(second.expires_at, '2099-01-01T10:00:00.000Z')
    assert.deepEqual([second.max_uploads, second.max_file_size], [5, 1048576])
    assert.ok(!('password' in second))

    const { status, body, text } = await call('/requests')
    assert.equal(status, 200)
    assert.deepEqual(
      body.data.map((r: Body) => [r.id, r.expires_at]),
      [
        [second.id, '2099-01-01T10:00:00.000Z'],
        [first.id, null],
      ],
    )
    assert.ok(!text.includes(PASSWORD))
  })

  it('refuses a request without a name or a valid destination, or with bad limits', async () => {
    const base = { name: 'R', folder_id: ids.Invoices }
    const cases: [Body, string][] = [
      [{ folder_id: ids.Invoices }, 'name'],
      [{ ...base, name: '   ' }, 'name'],
      [{ name: 'R' }, 'folder_id'],
      [{ ...base, folder_id: 999_999 }, 'folder_id'],
      [{ name: 'R', new_folder_name: ' ' }, 'new_folder_name'],
      [{ name: 'R', new_folder_name: 'N', parent_folder_id: 999_999 }, 'parent_folder_id'],
      [{ ...base, max_uploads: 0 }, 'max_uploads'],
      [{ ...base, max_file_size: 1.5 }, 'max_file_size'],
      [{ ...base, expires_at: 'tomorrow' }, 'expires_at'],
      [{ ...base, require_uploader_info: 'yes' }, 'require_uploader_info'],
    ]
    for (const [json, field] of cases) {
      const res = await call('/requests', { method: 'POST', json })
      assert.equal(res.status, 422, JSON.stringify(json))
      assert.deepEqual(Object.keys(res.body.errors), [field], JSON.stringify(json))
    }
  })

  it('changes only what an edit names, clears on request, closes and re-opens', async () => {
    const request = await create({
      name: 'R',
      folder_id: ids.Invoices,
      password: PASSWORD,
      expires_at: '2099-01-01T10:00:00Z',
      max_uploads: 3,
      max_file_size: 10_905_190,
    })
    const put = (json: Body) => call(`/requests/${request.id}`, { method: 'PUT', json })
    // An edit without max_file_size keeps the stored size exactly.
    let res = await put({ name: 'Renamed', description: '  ', require_uploader_info: true })
    assert.equal(res.status, 200)
    assert.deepEqual(
      [res.body.data.name, res.body.data.description, res.body.data.require_uploader_info],
      ['Renamed', null, true],
    )
    assert.equal(res.body.data.max_file_size, 10_905_190)
    assert.equal(res.body.data.is_password_protected, true)
    assert.equal(res.body.data.max_uploads, 3)

    res = await put({
      clear_password: true,
      clear_expires_at: true,
      clear_max_uploads: true,
      clear_max_file_size: true,
    })
    assert.deepEqual(
      [
        res.body.data.is_password_protected,
        res.body.data.expires_at,
        res.body.data.max_uploads,
        res.body.data.max_file_size,
      ],
      [false, null, null, null],
    )
    assert.equal((await put({ status: 'closed' })).status, 422)
    assert.equal((await put({ name: '' })).status, 422)

    assert.equal((await put({ status: 'inactive' })).body.data.status, 'inactive')
    assert.equal((await visit(`/request/${request.slug}`)).status, 410)
    assert.equal((await put({ status: 'active' })).body.data.status, 'active')
    assert.equal((await visit(`/request/${request.slug}`)).status, 200)

    assert.equal((await call(`/requests/${request.id}`, { method: 'DELETE' })).status, 200)
    assert.equal((await visit(`/request/${request.slug}`)).status, 404)
    assert.equal((await call(`/requests/${request.id}`, { method: 'DELETE' })).status, 404)
    assert.equal((await call('/requests/999999', { method: 'PUT', json: {} })).status, 404)
  })

  it("takes an outsider's upload into the folder, and counts it", async () => {
    const request = await create({ name: 'Invoices please', folder_id: ids.Invoices })
    const page = await visit(`/request/${request.slug}`)
    assert.equal(page.status, 200)
    assert.match(page.html, /<h1>Invoices please<\/h1>/)
    assert.match(page.html, /enctype="multipart\/form-data"/)
    assert.doesNotMatch(page.html, /name="password"|name="uploader_name"/)

    const sent = await upload(request.slug, {
      files: [
        { name: 'march.txt', content: 'March invoice' },
        { name: 'april.txt', content: 'April' },
      ],
    })
    assert.equal(sent.status, 200, sent.html)
    assert.match(sent.html, /2 files were sent/)
    assert.deepEqual(await childrenOf(ids.Invoices!), [
      ['march.txt', 'March invoice'],
      ['april.txt', 'April'],
    ])
    // A second file of the same name is kept beside the first.
    await upload(request.slug, { files: [{ name: 'march.txt', content: 'again' }] })
    assert.ok((await childrenOf(ids.Invoices!)).some(([name]) => name === 'march (1).txt'))
    const listed = (await call('/requests')).body.data[0]
    assert.deepEqual([listed.upload_count, listed.total_uploaded_bytes], [3, 13 + 5 + 5])
  })

  it('holds an upload to the password, the uploader fields and the limits', async () => {
    const request = await create({
      name: 'Strict',
      folder_id: ids.Clients,
      password: PASSWORD,
      require_uploader_info: true,
      subfolder_per_upload: true,
      max_uploads: 2,
      max_file_size: 10,
    })
    const page = await visit(`/request/${request.slug}`)
    assert.match(page.html, /name="password"/)
    assert.match(page.html, /name="uploader_name"/)
    assert.ok(!page.html.includes(PASSWORD))

    const who = { uploader_name: 'Ada', uploader_email: 'ada@example.test' }
    const file = { name: 'a.txt', content: 'small' }
    const cases: [Upload, number][] = [
      [{ fields: { ...who, password: 'wrong' }, files: [file] }, 403],
      [{ fields: { password: PASSWORD }, files: [file] }, 422],
      [{ fields: { ...who, password: PASSWORD }, files: [] }, 422],
      [
        {
          fields: { ...who, password: PASSWORD },
          files: [{ name: 'big.txt', content: 'x'.repeat(11) }],
        },
        413,
      ],
      [{ fields: { ...who, password: PASSWORD }, files: [file, file, file] }, 422],
    ]
    for (const [form, status] of cases) {
      const res = await upload(request.slug, form)
      assert.equal(res.status, status, JSON.stringify(form.fields))
    }
    assert.deepEqual(await childrenOf(ids.Clients!), [])

    const ok = await upload(request.slug, { fields: { ...who, password: PASSWORD }, files: [file] })
    assert.equal(ok.status, 200, ok.html)
    const [folder] = (await drive()).filter((n) => n.parent_id === ids.Clients)
    assert.match(folder!.name, /^Ada \d{4}-\d\d-\d\d \d\d-\d\d$/)
    assert.deepEqual(await childrenOf(folder!.id), [['a.txt', 'small']])

    await upload(request.slug, { fields: { ...who, password: PASSWORD }, files: [file] })
    // Two of two taken: the page says so and takes nothing more.
    assert.equal((await visit(`/request/${request.slug}`)).status, 410)
    assert.equal(
      (await upload(request.slug, { fields: { ...who, password: PASSWORD }, files: [file] }))
        .status,
      410,
    )

    const log = JSON.stringify(await adminCall(server.url, 'GET', 'requests'))
    assert.ok(!log.includes(PASSWORD), 'the password is in the request log')
  })

  it('answers gone for an expired request', async () => {
    const request = await create({ name: 'Late', folder_id: ids.Invoices })
    await call(`/requests/${request.id}`, {
      method: 'PUT',
      json: { expires_at: new Date(Date.now() - 1000).toISOString() },
    })
    assert.equal((await visit(`/request/${request.slug}`)).status, 410)
    assert.equal(
      (await upload(request.slug, { files: [{ name: 'x.txt', content: 'x' }] })).status,
      410,
    )
  })
})
