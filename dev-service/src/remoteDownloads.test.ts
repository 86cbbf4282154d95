import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http'
import type { AddressInfo } from 'node:net'
import { after, before, beforeEach, describe, it } from 'node:test'
import { startServer, type RunningServer } from './server.js'
import { signedFetch, signIn, until } from './testSupport.js'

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
    await admin('PATCH', '', { filler: true, import_ms: 1000, item_bytes: 1024 })
  })

  it('answers its capabilities', async () => {
    const { status: code, body } = await call('GET', `${API}/capabilities`)
    assert.equal(code, 200)
    assert.deepEqual(body, { tarvo_available: true, tarvo_hosts: ['instagram.com', 'tiktok.com'] })
  })

  it('runs a filler import on its clock and saves the file into Web Imports', async () => {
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

  describe('of a link to a server', () => {
    // Known bytes, different from part to part, over several chunks.
    const FILE = Buffer.from(Array.from({ length: 300_000 }, (_, i) => (i * 7919) % 251))
    const seen: string[] = []
    const held: ServerResponse[] = []
    let site: Server
    let base = ''
    const ROUTES: Record<string, (res: ServerResponse) => void> = {
      '/files/report.pdf': (res) => res.end(FILE),
      '/download?id=7': (res) => {
        res.setHeader('Content-Disposition', `attachment; filename*=UTF-8''Q1%20notes.txt`)
        res.end('notes')
      },
      '/missing.pdf': (res) => {
        res.statusCode = 404
        res.end('no such file')
      },
      // Over the cap of 4096 bytes without saying so, and saying so.
      '/stream.bin': (res) => {
        res.write(Buffer.alloc(3000, 1))
        setImmediate(() => res.end(Buffer.alloc(3000, 2)))
      },
      '/large.bin': (res) => res.end(Buffer.alloc(5000, 3)),
      '/exact.bin': (res) => res.end(Buffer.alloc(4096, 4)),
      '/never': (res) => void held.push(res),
    }

    before(async () => {
      site = createServer((req: IncomingMessage, res: ServerResponse) => {
        seen.push(`${req.method} ${req.url}`)
        const route = ROUTES[req.url ?? '']
        if (route) route(res)
        else res.writeHead(500).end()
      })
      await new Promise<void>((resolve) => site.listen(0, '127.0.0.1', resolve))
      base = `http://127.0.0.1:${(site.address() as AddressInfo).port}`
    })
    after(async () => {
      for (const res of held) res.destroy()
      site.closeAllConnections()
      await new Promise((resolve) => site.close(resolve))
    })
    beforeEach(async () => {
      seen.length = 0
      await admin('DELETE', '')
      await admin('PATCH', '', { fetch_max_bytes: 4096 * 100 })
    })

    /** The import once it has ended, polled (the fetch runs after the start's answer). */
    async function ended(id: number): Promise<Body> {
      let download: Body = {}
      await until(async () => {
        download = (await status(id)).body.download
        return download.status !== 'downloading'
      }, `import ${id} to end`)
      return download
    }
    const entriesNamed = async (name: string) => {
      const { entries } = (await (await fetch(`${server.url}/__admin/drive`)).json()) as Body
      return (entries as Body[]).filter((n) => n.name === name)
    }

    it('saves exactly the bytes the server answered, into Web Imports', async () => {
      const { status: code, body } = await start({ url: `${base}/files/report.pdf` })
      assert.equal(code, 201)
      assert.equal(body.download.title, 'report.pdf')
      const done = await ended(body.download.id)
      assert.deepEqual(
        [done.status, done.error_message, done.bytes_downloaded, done.progress_percent],
        ['completed', null, FILE.length, 100],
      )
      assert.deepEqual(seen, ['GET /files/report.pdf'])
      const [saved, ...more] = await entriesNamed('report.pdf')
      assert.deepEqual(more, [])
      assert.equal(saved!.size, FILE.length)
      assert.equal(saved!.sha256, createHash('sha256').update(FILE).digest('hex'))
    })

    it('names the file as the answer does', async () => {
      const { body } = await start({ url: `${base}/download?id=7` })
      assert.equal((await ended(body.download.id)).title, 'Q1 notes.txt')
      assert.equal((await entriesNamed('Q1 notes.txt'))[0]!.content, 'notes')
    })

    it('fails with the reason on an error answer, a body over the cap, no answer in time, or no server', async () => {
      await admin('PATCH', '', { fetch_max_bytes: 4096 })
      const closed = createServer()
      await new Promise<void>((resolve) => closed.listen(0, '127.0.0.1', resolve))
      const nowhere = `http://127.0.0.1:${(closed.address() as AddressInfo).port}/x`
      await new Promise((resolve) => closed.close(resolve))
      const cases: [string, RegExp][] = [
        [`${base}/missing.pdf`, /^The link answered 404 Not Found\.$/],
        [`${base}/stream.bin`, /^The file is larger than the import limit of 4096 bytes\.$/],
        [`${base}/large.bin`, /^The file is larger than the import limit of 4096 bytes\.$/],
        [nowhere, /^The link could not be fetched \(.*ECONNREFUSED.*\)\.$/],
      ]
      const failed = async (url: string, reason: RegExp) => {
        const done = await ended((await start({ url })).body.download.id)
        assert.equal(done.status, 'failed', url)
        assert.match(done.error_message, reason, url)
      }
      for (const [url, reason] of cases) await failed(url, reason)
      // Only this one waits for its time-out: the others answer at once, whatever the load.
      await admin('PATCH', '', { fetch_timeout_ms: 300 })
      await failed(`${base}/never`, /^The link did not finish within the time-out of 0\.3 s\.$/)
      for (const name of ['missing.pdf', 'stream.bin', 'large.bin', 'never']) {
        assert.deepEqual(await entriesNamed(name), [], name)
      }
      // A body of the cap itself is saved.
      const exact = await ended((await start({ url: `${base}/exact.bin` })).body.download.id)
      assert.equal(exact.status, 'completed')
      assert.equal((await entriesNamed('exact.bin'))[0]!.size, 4096)
    })

    it('stops the fetch of a cancelled import and saves nothing', async () => {
      const { body } = await start({ url: `${base}/never` })
      const cancelled = await call('POST', `${API}/${body.download.id}/cancel`)
      assert.equal(cancelled.body.download.status, 'cancelled')
      assert.equal((await ended(body.download.id)).status, 'cancelled')
      assert.deepEqual(await entriesNamed('never'), [])
    })

    it('gives filler without a request when the switch asks for it', async () => {
      await admin('PATCH', '', { filler: true, import_ms: 0, item_bytes: 64 })
      const url = `${base}/files/filler.pdf`
      const { body } = await start({ url })
      assert.equal(body.download.status, 'completed')
      const [saved] = await entriesNamed('filler.pdf')
      assert.equal(saved!.content, `${url}#0\n`.repeat(64).slice(0, 64))
      assert.deepEqual(seen, [])
    })

    it('refuses settings out of range', async () => {
      for (const fields of [{ filler: 'yes' }, { fetch_max_bytes: 0 }, { fetch_timeout_ms: 1.5 }]) {
        const res = await fetch(`${server.url}/__admin/remote-downloads`, {
          method: 'PATCH',
          body: JSON.stringify(fields),
        })
        assert.equal(res.status, 400, JSON.stringify(fields))
      }
    })
  })
})
