import assert from 'node:assert/strict'
import { createHash, randomBytes } from 'node:crypto'
import { after, before, beforeEach, describe, it } from 'node:test'
import { startServer, type RunningServer } from './server.js'
import { adminCall, rawRequest, signedFetch, signIn } from './testSupport.js'

const API = '/api/client/v1/drive'
// Answers are read loosely; the assertions check their shape.
type Body = Record<string, any>

const sha256 = (data: Buffer) => createHash('sha256').update(data).digest('hex')
const md5 = (data: Buffer) => createHash('md5').update(data).digest('hex')

/** A multipart/form-data body with the given boundary. */
function form(boundary: string, fields: [string, string | { filename: string; data: Buffer }][]) {
  const parts = fields.map(([name, value]) =>
    typeof value === 'string'
      ? Buffer.from(
          `--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`,
        )
      : Buffer.concat([
          Buffer.from(
            `--${boundary}\r\nContent-Disposition: form-data; name="${name}"; ` +
              `filename="${value.filename}"\r\nContent-Type: text/plain\r\n\r\n`,
          ),
          value.data,
          Buffer.from('\r\n'),
        ]),
  )
  return Buffer.concat([...parts, Buffer.from(`--${boundary}--\r\n`)])
}

describe('uploads', () => {
  let server: RunningServer
  let token = ''

  const call = async (path: string, json: unknown = {}, as = token) => {
    const res = await signedFetch(server.url, API + path, { method: 'POST', json, token: as })
    return { status: res.status, body: (await res.json()) as Body }
  }
  const postForm = async (path: string, body: Buffer, boundary = 'vt-test-boundary') => {
    const res = await signedFetch(server.url, API + path, {
      method: 'POST',
      token,
      body,
      headers: { 'Content-Type': `multipart/form-data; boundary=${boundary}` },
    })
    return { status: res.status, body: (await res.json()) as Body }
  }
  const admin = (method: string, path: string, body?: unknown): Promise<Body | null> =>
    adminCall(server.url, method, path, body) as Promise<Body | null>
  const settings = (patch: Body) => admin('PATCH', 'uploads/settings', patch)
  const put = (url: string, body: Buffer, headers: Record<string, string> = {}) =>
    rawRequest(url, { method: 'PUT', body, headers })
  const downloaded = async (id: number) => {
    const res = await signedFetch(server.url, `${API}/download`, {
      method: 'POST',
      token,
      json: { ids: [id] },
    })
    return Buffer.from(await res.arrayBuffer())
  }
  const init = (fields: Body) =>
    call('/upload/init', { mime: 'text/plain', parent_id: null, ...fields })

  /** Sends every part of a multipart session and answers the list finalize takes. */
  async function sendParts(session: Body, data: Buffer) {
    const parts = []
    for (let n = 1; n <= session.total_parts; n++) {
      const { body } = await call('/upload/multipart/part', {
        upload_id: session.upload_id,
        part_number: n,
      })
      const bytes = data.subarray((n - 1) * session.partSize, n * session.partSize)
      const res = await put(body.url, bytes)
      assert.equal(res.status, 200)
      parts.push({ part_number: n, etag: res.headers.etag })
    }
    return parts
  }

  /** Uploads `data` through the session init opened and answers finalize's reply. */
  async function complete(session: Body, data: Buffer, target: Body = {}) {
    const id = session.upload_id
    if (session.method === 's3-direct') {
      const headers = { ...session.headers }
      delete headers['Content-Type']
      assert.equal((await put(session.url, data, headers)).status, 200)
      return call('/upload/finalize', { upload_id: id, ...target })
    }
    if (session.method === 's3-multipart') {
      const parts = await sendParts(session, data)
      return call('/upload/multipart/finalize', { upload_id: id, parts, ...target })
    }
    for (let i = 0; i < session.total_chunks; i++) {
      const chunk = data.subarray(i * session.chunkSize, (i + 1) * session.chunkSize)
      const body = form('vt-test-boundary', [
        ['upload_id', id],
        ['index', String(i)],
        ['chunk', { filename: 'blob', data: chunk }],
      ])
      const sent = await postForm('/upload/chunked/chunk', body)
      assert.deepEqual(sent.body, { success: true, index: i })
    }
    return call('/upload/chunked/finalize', { upload_id: id, ...target })
  }

  before(async () => {
    server = await startServer({ port: 0 })
    token = await signIn(server.url)
  })
  after(() => server.close())
  beforeEach(async () => {
    await admin('PUT', 'drive', { entries: [{ name: 'Inbox', children: [] }] })
    await settings({
      upload_method: 'auto',
      part_size: 4,
      chunk_size: 4,
      direct_max_bytes: 8,
      dedup: true,
    })
  })

  for (const method of ['s3-direct', 's3-multipart', 'chunked']) {
    it(`stores a file through ${method}, creating the folders of its relative path`, async () => {
      await settings({ upload_method: method })
      const data = randomBytes(10)
      const { body: session } = await init({
        filename: 'photo.bin',
        size: data.length,
        relative_path: 'Photos/2024',
        checksum: sha256(data),
      })
      assert.equal(session.method, method)
      if (method === 's3-multipart') {
        assert.deepEqual([session.partSize, session.total_parts], [4, 3])
        assert.equal(session.endpoints.part, `${API}/upload/multipart/part`)
      }
      if (method === 'chunked') {
        assert.deepEqual([session.chunkSize, session.total_chunks], [4, 3])
        assert.equal(session.endpoints.upload, `${API}/upload/chunked/chunk`)
      }
      if (method === 's3-direct') {
        assert.match(session.url, /^http:\/\/cdn\.localhost:\d+\//)
        assert.equal(session.headers['x-amz-server-side-encryption'], 'AES256')
      }
      const done = await complete(session, data)
      assert.equal(done.status, 200, JSON.stringify(done.body))
      const entry = done.body.data
      assert.deepEqual(
        [entry.name, entry.size, entry.mime, entry.hash, entry.is_vault],
        ['photo.bin', 10, 'text/plain', sha256(data), false],
      )
      assert.equal(sha256(await downloaded(entry.id)), sha256(data))
      const drive = (await admin('GET', 'drive'))!.entries as Body[]
      const photos = drive.find((e) => e.name === 'Photos')!
      const year = drive.find((e) => e.name === '2024')!
      assert.deepEqual(
        [photos.parent_id, year.parent_id, entry.parent_id],
        [null, photos.id, year.id],
      )
      const statusPath =
        method === 's3-direct' ? null : `/upload/${method.replace('s3-', '')}/status`
      if (statusPath) {
        assert.equal((await call(statusPath, { upload_id: session.upload_id })).status, 410)
      }
      const listed = (await admin('GET', 'uploads'))!.sessions as Body[]
      assert.equal(listed.find((s) => s.upload_id === session.upload_id)!.state, 'completed')
    })
  }

  for (const method of ['s3-direct', 's3-multipart', 'chunked']) {
    it(`stores a file into the vault's root through ${method}`, async () => {
      await admin('PUT', 'drive', { entries: [], vault_pin: '1234' })
      await call('/vault/unlock', { pin: '1234' })
      await settings({ upload_method: method })
      const data = randomBytes(10)
      const list = async (query: string) => {
        const res = await signedFetch(server.url, `${API}/entries${query}`, { token })
        return ((await res.json()) as Body).files.map((f: Body) => f.name)
      }
      const upload = async (filename: string, initVault: boolean, finalize: Body) => {
        const { body } = await init({ filename, size: 10, is_vault: initVault })
        const done = await complete(body, data, { parent_id: null, ...finalize })
        assert.equal(done.status, 200, JSON.stringify(done.body))
        return done.body.data
      }
      const kept = await upload('kept.bin', true, {})
      const moved = await upload('moved.bin', false, { is_vault: true })
      for (const entry of [kept, moved]) {
        assert.deepEqual([entry.is_vault, entry.parent_id], [true, null])
      }
      assert.deepEqual((await list('?view=vault')).sort(), ['kept.bin', 'moved.bin'])
      assert.deepEqual(await list(''), [])
      const { body: bad } = await init({ filename: 'x.bin', size: 10 })
      const refused = await complete(bad, data, { is_vault: 'yes' })
      assert.deepEqual([refused.status, Object.keys(refused.body.errors)], [422, ['is_vault']])
    })
  }

  it('reports held parts and refuses a finalize with a faulty part list or checksum', async () => {
    const data = Buffer.from('0123456789')
    const { body: session } = await init({
      filename: 'big.txt',
      size: 10,
      checksum: sha256(Buffer.from('something else')),
    })
    assert.equal(session.method, 's3-multipart')
    const urls: string[] = []
    for (const n of [1, 2, 3]) {
      const { body } = await call('/upload/multipart/part', {
        upload_id: session.upload_id,
        part_number: n,
      })
      assert.deepEqual(body.headers, {})
      urls.push(body.url)
    }
    await put(urls[0]!, data.subarray(0, 4))
    await put(urls[2]!, data.subarray(8))
    const status = await call('/upload/multipart/status', { upload_id: session.upload_id })
    assert.deepEqual(status.body, {
      completed_parts: [
        { part_number: 1, etag: `"${md5(data.subarray(0, 4))}"`, size: 4 },
        { part_number: 3, etag: `"${md5(data.subarray(8))}"`, size: 2 },
      ],
      part_size: 4,
      total_parts: 3,
    })
    const [e1, e3] = status.body.completed_parts.map((p: Body) => p.etag)
    const finalize = (parts: unknown) =>
      call('/upload/multipart/finalize', { upload_id: session.upload_id, parts })
    const p = (part_number: number, etag: string) => ({ part_number, etag })
    for (const [parts, message] of [
      [[p(1, e1), p(3, e3)], /lacks part 2/],
      [[p(1, e1), p(2, 'x'), p(3, e3)], /holds no part 2/],
      [[p(1, e1), p(1, e1), p(3, e3)], /part 1 twice/],
      [[p(1, e1), p(3, e3), p(2, 'x')], /part 2 after part 3/],
      [[p(1, e1), p(2, 'x'), p(3, e3), p(4, 'x')], /names part 4; the upload has parts 1 to 3/],
    ] as const) {
      const res = await finalize(parts)
      assert.equal(res.status, 400)
      assert.match(res.body.message, message)
    }
    const two = await put(urls[1]!, data.subarray(4, 8))
    const res = await finalize([p(1, e1), p(2, `"${'0'.repeat(32)}"`), p(3, e3)])
    assert.equal(res.status, 400)
    assert.match(res.body.message, /ETag of part 2 does not match/)
    // Unquoted ETags are taken too; the content then fails its checksum.
    const unquoted = String(two.headers.etag).replace(/"/g, '')
    const mismatch = await finalize([p(1, e1), p(2, unquoted), p(3, e3)])
    assert.deepEqual([mismatch.status, mismatch.body], [422, { message: 'Checksum mismatch' }])
    assert.equal(
      (await call('/upload/multipart/abort', { upload_id: session.upload_id })).status,
      200,
    )
    const later = await call('/upload/multipart/status', { upload_id: session.upload_id })
    assert.deepEqual([later.status, later.body], [410, { message: 'Upload session expired.' }])
    assert.equal((await put(urls[1]!, data.subarray(4, 8))).status, 404)
  })

  it('completes a multipart upload from the parts held last, whatever order and repeats they came in', async () => {
    const data = randomBytes(10)
    const other = randomBytes(10)
    const slice = (bytes: Buffer, n: number) => bytes.subarray((n - 1) * 4, n * 4)
    type Step = [part: number, bytes: Buffer] | 'cut 2' | 'slow 2'
    const cases: [string, Step[][]][] = [
      ['in order', [[[1, data]], [[2, data]], [[3, data]]]],
      [
        'at once, last first',
        [
          [
            [3, data],
            [2, data],
            [1, data],
          ],
        ],
      ],
      [
        'sent again after being hashed',
        [
          [[1, data]],
          [[2, data]],
          [[3, data]],
          [[1, other]],
          [[2, other]],
          [[1, data]],
          [[2, data]],
        ],
      ],
      [
        'first of another size, then the right one',
        [[[2, Buffer.from('abc')]], [[1, data]], [[3, data]], [[2, data]]],
      ],
      [
        'sent again and cut, then sent whole',
        [[[1, data]], [[2, data]], [[3, data]], ['cut 2'], [[2, data]]],
      ],
      ['twice at once, a later copy of its own', [[[1, data]], [[3, data]], ['slow 2', [2, data]]]],
    ]
    await settings({ dedup: false })
    for (const [name, rounds] of cases) {
      await admin('DELETE', 'storage/faults')
      const { body: session } = await init({
        filename: `${name}.bin`,
        size: data.length,
        checksum: sha256(data),
      })
      const urls: string[] = []
      for (const n of [1, 2, 3]) {
        const { body } = await call('/upload/multipart/part', {
          upload_id: session.upload_id,
          part_number: n,
        })
        urls.push(body.url)
      }
      const fault = (kind: string, extra: Body) =>
        admin('POST', 'storage/faults', {
          kind,
          method: 'PUT',
          part_number: 2,
          upload_id: session.upload_id,
          ...extra,
        })
      for (const round of rounds) {
        await Promise.all(
          round.map(async (step) => {
            if (step === 'cut 2') {
              await fault('cut', { after_bytes: 2 })
              await put(urls[1]!, slice(other, 2)).catch(() => undefined)
              const held = await call('/upload/multipart/status', { upload_id: session.upload_id })
              assert.deepEqual(
                held.body.completed_parts.map((p: Body) => p.part_number),
                [1, 3],
                name,
              )
            } else if (step === 'slow 2') {
              await fault('slow', { bytes_per_second: 4 })
              assert.equal((await put(urls[1]!, slice(data, 2))).status, 200, name)
            } else {
              const [n, bytes] = step
              assert.equal(
                (await put(urls[n - 1]!, n === 2 && bytes.length === 3 ? bytes : slice(bytes, n)))
                  .status,
                200,
                name,
              )
            }
          }),
        )
      }
      const parts = [1, 2, 3].map((n) => ({ part_number: n, etag: `"${md5(slice(data, n))}"` }))
      const done = await call('/upload/multipart/finalize', { upload_id: session.upload_id, parts })
      assert.equal(done.status, 200, `${name}: ${JSON.stringify(done.body)}`)
      assert.deepEqual([done.body.data.size, done.body.data.hash], [10, sha256(data)], name)
      assert.ok((await downloaded(done.body.data.id)).equals(data), name)
    }
  })

  it('answers 404 for unknown sessions and those of another account, 410 for expired ones', async () => {
    await settings({ upload_method: 'chunked' })
    const open = async () => (await init({ filename: 'a.txt', size: 3 })).body.upload_id as string
    const status = async (id: string, as = token) =>
      (await call('/upload/chunked/status', { upload_id: id }, as)).status
    assert.equal(await status('no-such-session'), 404)

    const email = `other-${randomBytes(4).toString('hex')}@vantory.test`
    await signedFetch(server.url, '/api/client/v1/register', {
      method: 'POST',
      json: {
        first_name: 'O',
        last_name: 'T',
        email,
        password: 'password-1',
        password_confirmation: 'password-1',
        device_name: 't',
        device_type: 'desktop',
        device_id: 'o',
      },
    })
    const other = await signIn(server.url, email, 'password-1')
    const mine = await open()
    assert.equal(await status(mine, other), 404)
    assert.deepEqual((await call('/upload/chunked/status', { upload_id: mine })).body, {
      uploaded_chunks: [],
    })

    const forgotten = await open()
    assert.equal(await admin('POST', 'uploads/expire', { upload_id: forgotten, status: 404 }), null)
    assert.equal(await status(forgotten), 404)
    const expired = await open()
    await admin('POST', 'uploads/expire', { upload_id: expired, status: 410 })
    assert.equal(await status(expired), 410)
    assert.equal((await call('/upload/chunked/finalize', { upload_id: expired })).status, 410)
    assert.equal(await status(mine, 'not-a-token'), 401)
  })

  it('deduplicates a known checksum on the same side and skips taken names', async () => {
    const data = randomBytes(6)
    const checksum = sha256(data)
    const first = await complete((await init({ filename: 'a.bin', size: 6, checksum })).body, data)
    const original = first.body.data

    const inbox = ((await admin('GET', 'drive'))!.entries as Body[]).find((e) => e.name === 'Inbox')
    const dedup = await init({ filename: 'copy.bin', size: 6, checksum, parent_id: inbox!.id })
    assert.equal(dedup.body.deduplicated, true)
    assert.deepEqual(
      [dedup.body.entry.name, dedup.body.entry.parent_id, dedup.body.entry.hash],
      ['copy.bin', inbox!.id, original.hash],
    )
    assert.deepEqual(await downloaded(dedup.body.entry.id), data)

    assert.deepEqual((await init({ filename: 'a.bin', size: 6, behavior: 'skip' })).body, {
      skipped: true,
    })
    // keep_both (the default) gives the new file a free name.
    const again = await init({ filename: 'a.bin', size: 6, checksum })
    assert.equal(again.body.entry.name, 'a (1).bin')

    // Not across sides, not from the trash, not when switched off.
    await call('/vault/setup', { pin: '1234' })
    assert.ok((await init({ filename: 'v.bin', size: 6, checksum, is_vault: true })).body.upload_id)
    await signedFetch(server.url, `${API}/entries`, {
      method: 'DELETE',
      token,
      json: { ids: [original.id, dedup.body.entry.id, again.body.entry.id] },
    })
    assert.equal((await init({ filename: 'b.bin', size: 6, checksum })).body.method, 's3-direct')
    await settings({ dedup: false })
    const stored = await complete((await init({ filename: 'c.bin', size: 6, checksum })).body, data)
    assert.equal(stored.body.data.hash, checksum)
    assert.equal((await init({ filename: 'd.bin', size: 6, checksum })).body.method, 's3-direct')

    // A name taken while the bytes travelled: skip answers skipped at finalize.
    const late = (await init({ filename: 'late.txt', size: 2, behavior: 'skip' })).body
    await complete((await init({ filename: 'late.txt', size: 2 })).body, Buffer.from('hi'))
    assert.deepEqual((await complete(late, Buffer.from('yo'))).body, { skipped: true })
  })

  it('does not deduplicate to a file whose content was replaced since', async () => {
    const before = Buffer.from('aaaaa')
    await complete((await init({ filename: 'x.txt', size: 5 })).body, before)
    const session = (await init({ filename: 'x.txt', size: 5, behavior: 'replace' })).body
    await complete(session, Buffer.from('bbbbb'))
    // The earlier content is only in the trash now.
    const again = await init({ filename: 'y.txt', size: 5, checksum: sha256(before) })
    assert.equal(again.body.method, 's3-direct')
  })

  it('replaces the content of a file of that name in place with "replace"', async () => {
    const first = Buffer.from('first')
    const original = (await complete((await init({ filename: 'r.txt', size: 5 })).body, first)).body
      .data
    const second = Buffer.from('second!')
    const session = (await init({ filename: 'r.txt', size: 7, behavior: 'replace' })).body
    const replaced = (await complete(session, second)).body.data
    assert.deepEqual([replaced.id, replaced.name, replaced.size], [original.id, 'r.txt', 7])
    assert.notEqual(replaced.updated_at, undefined)
    assert.deepEqual(await downloaded(original.id), second)
    // By dedup too; the earlier contents are kept in the trash.
    await complete((await init({ filename: 'copy.txt', size: 5 })).body, first)
    const dedup = await init({
      filename: 'r.txt',
      size: 5,
      checksum: sha256(first),
      behavior: 'replace',
    })
    assert.deepEqual([dedup.body.entry.id, dedup.body.entry.name], [original.id, 'r.txt'])
    const entries = (await admin('GET', 'drive'))!.entries as Body[]
    const named = entries.filter((e) => e.name === 'r.txt')
    const states = named.map((e) => [e.deleted_at === null ? 'live' : 'trashed', e.content])
    assert.deepEqual(states.sort(), [
      ['live', 'first'],
      ['trashed', 'first'],
      ['trashed', 'second!'],
    ])
    // Without a file of that name it is an ordinary upload.
    const fresh = await init({ filename: 'new.txt', size: 2, behavior: 'replace' })
    assert.equal((await complete(fresh.body, Buffer.from('hi'))).body.data.name, 'new.txt')
  })

  it('validates init, picks the transport by size and setting, and guards the vault', async () => {
    for (const [fields, field] of [
      [{ size: 1 }, 'filename'],
      [{ filename: 'a/b', size: 1 }, 'filename'],
      [{ filename: 'a', size: -1 }, 'size'],
      [{ filename: 'a', size: 1, behavior: 'overwrite' }, 'behavior'],
      [{ filename: 'a', size: 1, checksum: 'ABC' }, 'checksum'],
      [{ filename: 'a', size: 1, relative_path: 'x/../y' }, 'relative_path'],
      [{ filename: 'a', size: 1, parent_id: 'root' }, 'parent_id'],
    ] as const) {
      const res = await init(fields)
      assert.equal(res.status, 422, JSON.stringify(fields))
      assert.ok(res.body.errors[field], field)
    }
    assert.equal((await init({ filename: 'a', size: 8 })).body.method, 's3-direct')
    assert.equal((await init({ filename: 'a', size: 9 })).body.total_parts, 3)
    assert.equal((await init({ filename: 'a', size: 0 })).body.method, 's3-direct')
    await settings({ upload_method: 's3-multipart' })
    assert.equal((await init({ filename: 'a', size: 0 })).body.total_parts, 1)
    await settings({ upload_method: 'none' })
    assert.deepEqual(await init({ filename: 'a', size: 1 }), {
      status: 503,
      body: { message: 'Upload sessions are unavailable' },
    })
    await settings({ upload_method: 'auto' })
    assert.equal((await init({ filename: 'a', size: 1, parent_id: 99999 })).status, 404)
    await admin('PUT', 'drive', {
      entries: [{ name: 'Safe', children: [], is_vault: true }],
      vault_pin: '1234',
    })
    assert.deepEqual(await init({ filename: 'a', size: 1, is_vault: true }), {
      status: 403,
      body: { message: 'The vault is locked.' },
    })
    await call('/vault/unlock', { pin: '1234' })
    const safe = ((await admin('GET', 'drive'))!.entries as Body[])[0]!
    assert.equal((await init({ filename: 'a', size: 1, parent_id: safe.id })).status, 422)
    const session = (await init({ filename: 'a', size: 1, parent_id: safe.id, is_vault: true }))
      .body
    const done = await complete(session, Buffer.from('v'))
    assert.deepEqual([done.body.data.is_vault, done.body.data.parent_id], [true, safe.id])
  })

  it('parses chunk forms with boundary-like bytes and CR LF, and checks chunk lengths', async () => {
    const boundary = '----VtBoundary7MA4YWxk'
    // Almost a delimiter, a boundary without the CR LF before it, a CR at the end.
    const first = Buffer.from(`\r\n--${boundary.slice(0, -1)}x--${boundary}\r`)
    await settings({ upload_method: 'chunked', chunk_size: first.length })
    const data = Buffer.concat([first, Buffer.from('\r\n\r\nend')])
    const { body: session } = await init({ filename: 'tricky.bin', size: data.length })
    const chunk = (index: string, bytes: Buffer) =>
      postForm(
        '/upload/chunked/chunk',
        form(boundary, [
          ['upload_id', session.upload_id],
          ['index', index],
          ['chunk', { filename: 'blob', data: bytes }],
        ]),
        boundary,
      )
    assert.equal((await chunk('1', Buffer.from('short'))).status, 422)
    assert.equal((await chunk('2', data.subarray(first.length))).status, 422)
    assert.equal((await chunk('x', first)).status, 422)
    assert.deepEqual((await chunk('1', data.subarray(first.length))).body, {
      success: true,
      index: 1,
    })
    assert.equal(
      (await call('/upload/chunked/finalize', { upload_id: session.upload_id })).status,
      400,
    )
    assert.deepEqual((await chunk('0', first)).body, { success: true, index: 0 })
    assert.deepEqual(
      (await call('/upload/chunked/status', { upload_id: session.upload_id })).body,
      { uploaded_chunks: [0, 1] },
    )
    const done = await call('/upload/chunked/finalize', { upload_id: session.upload_id })
    assert.equal(done.body.data.hash, sha256(data))
    assert.deepEqual(await downloaded(done.body.data.id), data)
  })

  it('takes the form upload, outside the vault, with the folders of its relative path', async () => {
    const inbox = ((await admin('GET', 'drive'))!.entries as Body[])[0]!
    const data = Buffer.from('line one\r\n--vt-test-boundary\r\n')
    const body = (behavior: string) =>
      form('vt-test-boundary-2', [
        ['parent_id', String(inbox.id)],
        ['relative_path', 'Docs/Sub/notes.txt'],
        ['behavior', behavior],
        ['file', { filename: 'notes.txt', data }],
      ])
    const res = await postForm('/upload', body('keep_both'), 'vt-test-boundary-2')
    assert.equal(res.status, 200, JSON.stringify(res.body))
    const entry = res.body.data
    assert.deepEqual(
      [entry.name, entry.size, entry.mime, entry.hash, entry.is_vault],
      ['notes.txt', data.length, 'text/plain', sha256(data), false],
    )
    const drive = (await admin('GET', 'drive'))!.entries as Body[]
    const sub = drive.find((e) => e.name === 'Sub')!
    assert.equal(entry.parent_id, sub.id)
    assert.equal(drive.find((e) => e.name === 'Docs')!.parent_id, inbox.id)
    assert.deepEqual((await postForm('/upload', body('skip'), 'vt-test-boundary-2')).body, {
      skipped: true,
    })
    assert.equal(
      (await postForm('/upload', body('keep_both'), 'vt-test-boundary-2')).body.data.name,
      'notes (1).txt',
    )
    assert.equal((await postForm('/upload', Buffer.from('not a form'))).status, 400)
  })
})
