import assert from 'node:assert/strict'
import { after, before, beforeEach, describe, it } from 'node:test'
import { startServer, type RunningServer } from './server.js'
import { signedFetch, signIn } from './testSupport.js'

const API = '/api/client/v1/drive/remote-downloads'
type Body = Record<string, any>

describe('remote downloads', () => {
  let server: RunningServer
  let token = ''
  // The service's clock stands still but for what the tests add (well inside the signature window).
  const base = Date.now()
  let ahead = 0

  const call = async (method: string, path: string, json?: unknown) => {
    const res = await signedFetch(server.url, path, { method, json, token })
    const text = await res.text()
    return { status: res.status, body: (text ? JSON.parse(text) : null) as Body }
  }
  const admin = async (method: string, path: string, json?: unknown) => {
    const res = await fetch(`${server.url}/__admin/remote-downloads${path}`, {
      method,
      body: json === undefined ? undefined : JSON.stringify(json),
    })
    return res.status === 204 ? null : ((await res.json()) as Body)
  }
  const start = (fields: Body) =>
    call('POST', API, {
      parent_id: null,
      is_vault: false,
      options: { quality: 'best', limit: 0, destination_type: 'downloads' },
      ...fields,
    })
  const status = (id: number) => call('GET', `${API}/${id}/status`)

  before(async () => {
    server = await startServer({ port: 0, now: () => base + ahead })
    token = await signIn(server.url)
  })
  after(() => server.close())
  beforeEach(async () => {
    ahead = 0
    await admin('DELETE', '')
    await admin('PATCH', '', { import_ms: 1000, item_bytes: 1024 })
  })

  it('answers its capabilities', async () => {
    const { status: code, body } = await call('GET', `${API}/capabilities`)
    assert.equal(code, 200)
    assert.deepEqual(body, { tarvo_available: true, tarvo_hosts: ['instagram.com', 'tiktok.com'] })
  })

  it('runs an import on its clock and saves the file into Web Imports', async () => {
    const started = await start({ url: 'https://media.example/v/clip.mp4?x=1' })
    assert.equal(started.status, 201)
    const { download } = started.body
    assert.equal(download.status, 'downloading')
    assert.equal(download.title, 'clip.mp4')
    assert.equal(download.target_folder_name, 'Web Imports')

    ahead = 500
    const half = (await status(download.id)).body.download
    assert.deepEqual(
      [half.status, half.progress_percent, half.bytes_downloaded],
      ['downloading', 50, 512],
    )
    assert.ok(half.speed_bps > 0)

    ahead = 1000
    const done = (await status(download.id)).body.download
    assert.deepEqual(
      [done.status, done.progress_percent, done.bytes_downloaded],
      ['completed', 100, 1024],
    )
    const { entries } = (await (await fetch(`${server.url}/__admin/drive`)).json()) as Body
    const imports = (entries as Body[]).find((n) => n.folder_type === 'downloads')!
    const saved = (entries as Body[]).filter((n) => n.name === 'clip.mp4')
    assert.equal(imports.name, 'Web Imports')
    assert.deepEqual(
      saved.map((n) => [n.parent_id, n.size]),
      [[imports.id, 1024]],
    )
    // Read again, the import stays as it ended: nothing is saved twice.
    await status(download.id)
    const again = (await (await fetch(`${server.url}/__admin/drive`)).json()) as Body
    assert.equal((again.entries as Body[]).filter((n) => n.name === 'clip.mp4').length, 1)
  })

  it('reports collections with unavailable items as partial, dead links as failed', async () => {
    await admin('PATCH', '', { import_ms: 0 })
    const { body } = await start({
      urls: [
        'https://media.example/list/album?items=10&unavailable=3',
        'https://media.example/unavailable/video',
      ],
    })
    assert.equal(body.success, true)
    const [album, dead] = body.downloads
    assert.deepEqual(
      [
        album.status,
        album.total_items,
        album.completed_items,
        album.failed_items,
        album.error_message,
      ],
      ['partial', 10, 7, 3, null],
    )
    assert.deepEqual([dead.status, dead.error_message], ['failed', 'The source is unavailable.'])
  })

  it('retries what did not complete under a new id, cancels and forgets', async () => {
    await admin('PATCH', '', { import_ms: 0 })
    const dead = (await start({ url: 'https://media.example/unavailable' })).body.download
    const retried = await call('POST', `${API}/${dead.id}/retry`)
    assert.equal(retried.status, 200)
    assert.notEqual(retried.body.download.id, dead.id)
    const fine = (await start({ url: 'https://media.example/fine' })).body.download
    assert.deepEqual((await call('POST', `${API}/${fine.id}/retry`)).body, {
      message: 'Nothing to retry.',
    })

    await admin('PATCH', '', { import_ms: 60_000 })
    const slow = (await start({ url: 'https://media.example/slow' })).body.download
    const cancelled = await call('POST', `${API}/${slow.id}/cancel`)
    assert.equal(cancelled.body.download.status, 'cancelled')
    assert.equal((await call('DELETE', `${API}/${slow.id}`)).status, 200)
    assert.equal((await status(slow.id)).status, 404)
    assert.equal((await call('DELETE', `${API}/${slow.id}`)).status, 404)
  })

  it('keeps a slow import running and answers a failing status as asked', async () => {
    await admin('PATCH', '', { import_ms: 3_600_000 })
    const slow = (await start({ url: 'https://media.example/slow.mp4' })).body.download
    ahead = 60_000
    assert.equal((await status(slow.id)).body.download.status, 'downloading')
    await admin('PUT', '/status-fault', { status: 500, message: 'Upstream hiccup', times: 2 })
    const failing = [await status(slow.id), await status(slow.id)]
    assert.deepEqual(
      failing.map((r) => [r.status, r.body.message]),
      [
        [500, 'Upstream hiccup'],
        [500, 'Upstream hiccup'],
      ],
    )
    assert.equal((await status(slow.id)).status, 200)
  })

  it('records the order in which imports started, in its records and its request log', async () => {
    await fetch(`${server.url}/__admin/requests`, { method: 'DELETE' })
    for (const name of ['one', 'two', 'three']) await start({ url: `https://m.example/${name}` })
    const records = (await admin('GET', ''))!.downloads as Body[]
    const byOrder = [...records].sort((a, b) => a.started_order - b.started_order)
    assert.deepEqual(
      byOrder.map((r) => r.title),
      ['one', 'two', 'three'],
    )
    const log = (await (await fetch(`${server.url}/__admin/requests`)).json()) as Body
    const starts = (log.requests as Body[]).filter((r) => r.method === 'POST' && r.path === API)
    assert.deepEqual(
      starts.map((r) => JSON.parse(r.body).url),
      ['https://m.example/one', 'https://m.example/two', 'https://m.example/three'],
    )
  })

  it('refuses links that are no web address', async () => {
    const { status: code, body } = await start({ url: 'file:///etc/passwd' })
    assert.equal(code, 422)
    assert.match(body.message, /http or https/)
  })
})
