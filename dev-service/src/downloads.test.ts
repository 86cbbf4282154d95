import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { request } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Readable } from 'node:stream'
import { after, before, describe, it } from 'node:test'
import { startServer, type RunningServer } from './server.js'
import { adminCall, rawRequest, signedFetch, signIn, until } from './testSupport.js'
import { zipArchive } from './zip.js'

const API = '/api/client/v1/drive'
type Body = Record<string, any>

const dir = mkdtempSync(join(tmpdir(), 'vantory-zip-test-'))

let saved = 0
const save = (bytes: Buffer) => {
  const file = join(dir, `${++saved}.zip`)
  writeFileSync(file, bytes)
  return file
}

/** Names and contents of an archive, read by Python's zipfile (which checks every CRC). */
function readZip(bytes: Buffer): Record<string, string> {
  const file = save(bytes)
  const script =
    'import json, sys, zipfile\n' +
    'z = zipfile.ZipFile(sys.argv[1])\n' +
    'assert z.testzip() is None\n' +
    'print(json.dumps({n: z.read(n).decode() for n in z.namelist()}))'
  return JSON.parse(execFileSync('python3', ['-c', script, file], { encoding: 'utf8' }))
}

/** What a GET received before its connection ended, complete or not. */
function received(url: string, headers: Record<string, string> = {}) {
  return new Promise<{ status?: number; length?: string; body: string; complete: boolean }>(
    (resolve, reject) => {
      // The store's signature binds no host name: the loopback address reaches it as well.
      const req = request(url.replace('//cdn.localhost:', '//127.0.0.1:'), { headers }, (res) => {
        const chunks: Buffer[] = []
        res.on('data', (chunk: Buffer) => chunks.push(chunk))
        res.on('error', () => {}) // a cut answer ends in "aborted"; 'close' tells the rest
        res.on('close', () =>
          resolve({
            status: res.statusCode,
            length: res.headers['content-length'],
            body: Buffer.concat(chunks).toString(),
            complete: res.complete,
          }),
        )
      })
      req.on('error', reject)
      req.end()
    },
  )
}

describe('downloads', () => {
  let server: RunningServer
  let token = ''
  let ids: Record<string, number> = {}

  const post = (path: string, json: unknown) =>
    signedFetch(server.url, API + path, { method: 'POST', json, token })

  before(async () => {
    server = await startServer({ port: 0 })
    token = await signIn(server.url)
    await fetch(`${server.url}/__admin/drive`, {
      method: 'PUT',
      body: JSON.stringify({
        entries: [
          {
            name: 'Docs',
            children: [
              { name: 'a.txt', content: 'alpha' },
              { name: 'Sub', children: [{ name: 'b.txt', content: 'beta' }] },
              { name: 'gone.txt', content: 'trashed' },
            ],
          },
          { name: 'Ünïcode "1".txt', content: 'ü' },
          { name: 'plain.txt', content: 'plain', mime: 'text/plain' },
        ],
      }),
    })
    const drive = (await (await fetch(`${server.url}/__admin/drive`)).json()) as Body
    ids = Object.fromEntries(drive.entries.map((e: Body) => [e.name, e.id]))
    await signedFetch(server.url, `${API}/entries`, {
      method: 'DELETE',
      token,
      json: { ids: [ids['gone.txt']] },
    })
  })
  after(async () => {
    await server.close()
    rmSync(dir, { recursive: true, force: true })
  })

  it('hands out presigned addresses for every live file below a folder', async () => {
    const res = await post('/download-urls', { ids: [ids.Docs, ids['plain.txt']] })
    const body = (await res.json()) as Body
    assert.equal(body.fallback, false)
    assert.deepEqual(
      body.files.map((f: Body) => [f.id, f.name, f.size]),
      [
        [ids['b.txt'], 'Docs/Sub/b.txt', 4],
        [ids['a.txt'], 'Docs/a.txt', 5],
        [ids['plain.txt'], 'plain.txt', 5],
      ],
    )
    const file = body.files[0]
    assert.match(file.url, /^http:\/\/cdn\.localhost:\d+\/vantory-dev\/.*X-Amz-Signature=/)
    const got = await rawRequest(file.url, { headers: { Origin: 'vantory://localhost' } })
    assert.deepEqual([got.status, got.body.toString()], [200, 'beta'])
    assert.equal(got.headers['content-length'], '4')
    assert.equal(got.headers['access-control-allow-origin'], 'vantory://localhost')
    assert.equal(got.headers['content-disposition'], 'attachment; filename="b.txt"')

    await fetch(`${server.url}/__admin/storage/faults`, {
      method: 'POST',
      body: JSON.stringify({ kind: 'status', status: 403, method: 'GET' }),
    })
    const denied = await rawRequest(file.url)
    assert.equal(denied.status, 403)
    assert.match(denied.body.toString(), /<Code>AccessDenied<\/Code><Message>Access Denied</)
    assert.equal((await post('/download-urls', { ids: [99999] })).status, 404)
  })

  it('cuts an answer short or sends it slowly on demand', async () => {
    const admin = (method: string, path: string, body?: unknown) =>
      adminCall(server.url, method, path, body) as Promise<Body | null>
    const res = await post('/download-urls', { ids: [ids['plain.txt']] })
    const { url } = ((await res.json()) as Body).files[0]
    await admin('DELETE', 'storage/requests')

    await admin('POST', 'storage/faults', { kind: 'cut', method: 'GET', after_bytes: 2 })
    assert.deepEqual(await received(url), {
      status: 200,
      length: '5',
      body: 'pl',
      complete: false,
    })
    await admin('POST', 'storage/faults', { kind: 'cut', method: 'GET' })
    assert.equal((await received(url)).body, 'pl', 'half the object by default')
    await admin('POST', 'storage/faults', { kind: 'cut', method: 'GET' })
    assert.deepEqual(await received(url, { Range: 'bytes=1-' }), {
      status: 206,
      length: '4',
      body: 'la',
      complete: false,
    })

    const fault = await admin('POST', 'storage/faults', {
      kind: 'slow',
      method: 'GET',
      bytes_per_second: 25,
    })
    assert.equal(fault!.bytes_per_second, 25)
    const started = Date.now()
    assert.deepEqual(await received(url), {
      status: 200,
      length: '5',
      body: 'plain',
      complete: true,
    })
    assert.ok(Date.now() - started >= 150, '5 bytes at 25 bytes a second take 200 ms')
    assert.deepEqual((await admin('GET', 'storage/faults'))!.faults, [])

    // An answer is logged once it has been sent, which can be after the client has read it.
    let log: Body[] = []
    await until(async () => {
      log = (await admin('GET', 'storage/requests'))!.requests as Body[]
      return log.length >= 4
    }, 'the four answers in the storage log')
    assert.deepEqual(
      log.map((r) => [r.method, r.status]),
      [
        ['GET', 0],
        ['GET', 0],
        ['GET', 0],
        ['GET', 200],
      ],
    )
  })

  it('sends one file as it is, named in Content-Disposition', async () => {
    const res = await post('/download', { ids: [ids['Ünïcode "1".txt']] })
    assert.equal(res.status, 200)
    assert.equal(
      res.headers.get('content-disposition'),
      `attachment; filename="_n_code _1_.txt"; filename*=UTF-8''%C3%9Cn%C3%AFcode%20%221%22.txt`,
    )
    assert.equal(await res.text(), 'ü')
    const plain = await post('/download', { ids: [ids['plain.txt']] })
    assert.equal(plain.headers.get('content-type'), 'text/plain')
    assert.equal(plain.headers.get('content-disposition'), 'attachment; filename="plain.txt"')
    assert.equal((await post('/download', { ids: [ids['gone.txt']] })).status, 404)
  })

  it('sends a folder or several entries as one archive', async () => {
    const folder = await post('/download', { ids: [ids.Docs] })
    assert.equal(folder.headers.get('content-disposition'), 'attachment; filename="Docs.zip"')
    const bytes = Buffer.from(await folder.arrayBuffer())
    assert.equal(folder.headers.get('content-length'), String(bytes.length))
    assert.deepEqual(readZip(bytes), { 'Docs/Sub/b.txt': 'beta', 'Docs/a.txt': 'alpha' })

    const before = new Date().toISOString().slice(0, 10)
    const several = await post('/download', { ids: [ids['plain.txt'], ids['a.txt']] })
    const after = new Date().toISOString().slice(0, 10)
    const name = /filename="(.*)"$/.exec(several.headers.get('content-disposition') ?? '')?.[1]
    assert.ok(
      [before, after].some((day) => name === `Vantory-Download-${day}.zip`),
      name,
    )
    const listing = execFileSync('unzip', ['-l', save(Buffer.from(await several.arrayBuffer()))], {
      encoding: 'utf8',
    })
    assert.match(listing, /plain\.txt[\s\S]*a\.txt[\s\S]*2 files/)
  })

  it('writes ZIP64 records that readers accept', async () => {
    const entries = [
      { name: 'x/one.bin', data: Buffer.alloc(70_000, 7) },
      { name: 'two ✓.txt', data: Buffer.from('two') },
    ]
    const archive = zipArchive(
      entries.map(({ name, data }) => ({
        name,
        size: data.length,
        modified: new Date('2024-05-06T07:08:10Z'),
        open: () => Readable.from([data]),
      })),
      { zip64: true },
    )
    const chunks: Buffer[] = []
    for await (const chunk of archive.stream()) chunks.push(chunk as Buffer)
    const bytes = Buffer.concat(chunks)
    assert.equal(bytes.length, archive.length)
    const read = readZip(bytes)
    assert.deepEqual(Object.keys(read), ['x/one.bin', 'two ✓.txt'])
    assert.equal(read['x/one.bin'], '\x07'.repeat(70_000))
  })
})
