import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { startServer, type RunningServer } from './server.js'
import { adminCall, signedFetch, signIn } from './testSupport.js'

const API = '/api/client/v1/drive'
type Body = Record<string, any>

describe('previews, thumbnails and streams', () => {
  let server: RunningServer
  let token = ''
  const hashes: Record<string, string> = {}
  const entries: Record<string, Body> = {}

  const path = (name: string, query = '') => `${API}/entries/${hashes[name]}/preview${query}`
  /** As an image element asks: unsigned, the token in the address. */
  const direct = (name: string, query: string, headers: Record<string, string> = {}) =>
    fetch(`${server.url}${path(name, query)}`, { headers })

  before(async () => {
    server = await startServer({ port: 0 })
    token = await signIn(server.url)
    await adminCall(server.url, 'PUT', 'drive', {
      entries: [
        { name: 'photo.png', content: 'png bytes' },
        { name: 'clip.mp4', content: '0123456789' },
        { name: 'notes.txt', content: 'hello' },
        { name: 'secret.png', content: 'vault bytes', is_vault: true },
        { name: 'Old', children: [{ name: 'gone.png', content: 'trashed' }] },
      ],
    })
    const res = await signedFetch(server.url, `${API}/entries`, { token })
    const listing = (await res.json()) as Body
    for (const file of listing.files) entries[file.name] = file
    const drive = (await adminCall(server.url, 'GET', 'drive')) as Body
    for (const e of drive.entries) if (e.type !== 'folder') hashes[e.name] = e.hash
    const old = drive.entries.find((e: Body) => e.name === 'Old')
    await signedFetch(server.url, `${API}/entries`, {
      method: 'DELETE',
      json: { ids: [old.id], permanent: false },
      token,
    })
  })
  after(() => server.close())

  it('marks images and videos in listings as having a versioned thumbnail', () => {
    const marks = Object.fromEntries(
      Object.values(entries).map((e) => [e.name, [e.hash, e.has_thumbnail, e.thumbnail_version]]),
    )
    assert.deepEqual(marks, {
      'photo.png': [hashes['photo.png'], true, 1],
      'clip.mp4': [hashes['clip.mp4'], true, 1],
      'notes.txt': [hashes['notes.txt'], false, undefined],
    })
  })

  const cases: [string, string, number, string, string | null][] = [
    ['an image preview', 'photo.png', 200, 'image/png', 'png bytes'],
    ['an image thumbnail: the image', 'photo.png?thumbnail=true', 200, 'image/png', 'png bytes'],
    ['a video thumbnail: a generated image', 'clip.mp4?thumbnail=true', 200, 'image/png', null],
    ['a text preview', 'notes.txt', 200, 'text/plain', 'hello'],
    ['no thumbnail of a text file', 'notes.txt?thumbnail=true', 404, 'application/json', null],
    ['a stream of a video', 'clip.mp4?stream=1', 200, 'video/mp4', '0123456789'],
    ['a locked vault file', 'secret.png', 403, 'application/json', null],
    ['a trashed file', 'gone.png', 404, 'application/json', null],
  ]
  for (const [title, wanted, status, type, body] of cases) {
    it(`answers ${title}, with a signature and with ?token= alike`, async () => {
      const [name, query = ''] = wanted.split('?')
      const q = query ? `?${query}` : ''
      const answers = [
        await signedFetch(server.url, path(name!, q), { token }),
        await direct(name!, `${q ? `${q}&` : '?'}token=${encodeURIComponent(token)}&t=5`),
      ]
      for (const res of answers) {
        assert.equal(res.status, status)
        assert.match(res.headers.get('content-type') ?? '', new RegExp(`^${type}`))
        const bytes = Buffer.from(await res.arrayBuffer())
        if (body !== null) assert.equal(bytes.toString(), body)
        if (type === 'image/png' && body === null) {
          assert.deepEqual([...bytes.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47])
        }
      }
    })
  }

  it('serves byte ranges of a stream', async () => {
    const query = `?stream=1&token=${encodeURIComponent(token)}`
    const cases: [string, number, string | null, string][] = [
      ['bytes=2-5', 206, 'bytes 2-5/10', '2345'],
      ['bytes=7-', 206, 'bytes 7-9/10', '789'],
      ['bytes=4-100', 206, 'bytes 4-9/10', '456789'],
      ['bytes=10-', 416, 'bytes */10', ''],
    ]
    for (const [range, status, contentRange, body] of cases) {
      const res = await direct('clip.mp4', query, { Range: range })
      assert.equal(res.status, status, range)
      assert.equal(res.headers.get('content-range'), contentRange, range)
      const text = await res.text()
      if (status === 206) {
        assert.equal(text, body, range)
        assert.equal(res.headers.get('accept-ranges'), 'bytes')
      }
    }
  })

  it('refuses a request with neither a signature nor a token, or with a wrong token', async () => {
    const refused = [
      [await direct('photo.png', ''), 403],
      [await direct('photo.png', '?token=1%7Cdeadbeef'), 401],
      [await direct('photo.png', '?thumbnail=true', { Authorization: `Bearer ${token}` }), 403],
      [await signedFetch(server.url, path('photo.png')), 401],
      [await direct('photo.png', '?token=1%7Cdeadbeef', { Authorization: `Bearer ${token}` }), 401],
    ] as const
    assert.deepEqual(
      refused.map(([res]) => res.status),
      refused.map(([, status]) => status),
    )
  })

  it('checks the signature of a signed request even when it carries a token', async () => {
    const res = await fetch(`${server.url}${path('photo.png', `?token=${token}`)}`, {
      headers: { 'X-VT-Client': 'desktop', 'X-VT-Signature': '0'.repeat(64) },
    })
    assert.equal(res.status, 403)
  })

  it('takes no token on other routes', async () => {
    const res = await fetch(`${server.url}${API}/entries?token=${encodeURIComponent(token)}`)
    assert.equal(res.status, 403)
  })

  it('finds a file by its id as well, as text previews ask', async () => {
    const drive = (await adminCall(server.url, 'GET', 'drive')) as Body
    const notes = drive.entries.find((e: Body) => e.name === 'notes.txt')
    const res = await signedFetch(server.url, `${API}/entries/${notes.id}/preview`, { token })
    assert.equal(res.status, 200)
    assert.equal(await res.text(), 'hello')
    const folder = drive.entries.find((e: Body) => e.type === 'folder')
    const none = await signedFetch(server.url, `${API}/entries/${folder.id}/preview`, { token })
    assert.equal(none.status, 404)
  })

  it('seeds binary content given in base64', async () => {
    const bytes = Buffer.from([0, 1, 2, 250, 255])
    await adminCall(server.url, 'PUT', 'drive', {
      entries: [{ name: 'Sunset.heic', content_base64: bytes.toString('base64') }],
    })
    const drive = (await adminCall(server.url, 'GET', 'drive')) as Body
    const [photo] = drive.entries
    assert.equal(photo.mime, 'image/heic')
    const res = await signedFetch(server.url, `${API}/entries/${photo.hash}/preview`, { token })
    assert.deepEqual(Buffer.from(await res.arrayBuffer()), bytes)
  })

  it('answers an unknown hash with 404', async () => {
    const res = await fetch(`${server.url}${API}/entries/nope/preview?token=${token}`)
    assert.equal(res.status, 404)
  })
})
