// Uploads and downloads in the real app: the front end's transfer services run in the main
// window's page and hand the bytes of local files to the native transfer service, which talks
// to the stand-in's object storage.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash, randomBytes } from 'node:crypto'
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { waitFor, writeRandomFile, BUDGET_MS, LONG_BUDGET_MS } from './harness.mjs'
import { desktopSuite, AppSession, signInAsDemo } from './webdriver.mjs'
import { transfersProbe } from './frontEnd.mjs'

const MiB = 1024 * 1024
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex')

let display
let service
let transfers
desktopSuite(
  { also: transfersProbe },
  (started) => ({ display, service, extra: transfers } = started),
)

async function signIn(app) {
  await signInAsDemo(app)
  await app.execute(transfers, [], 'main')
}

// Runs one transfer call in the page; resolves with its result or { error } with its message.
const inPage = (app, call, args) =>
  app.evaluate(
    'main',
    `const T = window.__vantoryTransfers
     try { return { result: await (${call})(T, ...args) } }
     catch (e) { return { error: String((e && e.message) || e) } }`,
    args,
    { timeoutMs: LONG_BUDGET_MS },
  )

const upload = (T, path, name, size) => T.uploadFile({ source: { name, size, localPath: path } })

// Starts one transfer call in the page with an abort signal; `cancelInPage` aborts it and
// `outcomeInPage` waits for how it ended.
const startInPage = (app, call, args) =>
  app.evaluate(
    'main',
    `const T = window.__vantoryTransfers
     const controller = new AbortController()
     const outcome = (${call})(T, controller.signal, ...args).then(
       (result) => ({ result }),
       (e) => ({ error: String((e && e.message) || e), cancelled: T.isCancellation(e) }))
     T.running = { controller, outcome }`,
    args,
  )
const cancelInPage = (app) =>
  app.evaluate('main', 'window.__vantoryTransfers.running.controller.abort()')
const outcomeInPage = (app) =>
  app.evaluate('main', 'return await window.__vantoryTransfers.running.outcome', [], {
    timeoutMs: LONG_BUDGET_MS,
  })

// Every test sets the upload settings it relies on, over the stand-in's defaults.
const settings = (changes = {}) =>
  service.admin('PATCH', 'uploads/settings', {
    upload_method: 'auto',
    part_size: 8 * MiB,
    direct_max_bytes: 8 * MiB,
    dedup: true,
    ...changes,
  })

const storageLog = async () => (await service.admin('GET', 'storage/requests')).requests

// Storage requests the native mover sent: a web view's cross-origin requests (and their
// preflights) carry an Origin, the mover's carry only the headers it was given. A body always
// comes with its Content-Length, never in chunked transfer encoding.
function assertSentByMover(requests) {
  assert.ok(requests.length > 0, 'storage was reached')
  for (const r of requests) {
    const what = `${r.method} ${r.path} ${JSON.stringify(r.query.partNumber ?? '')}`
    assert.equal(r.headers.origin, undefined, `${what} came from the page, not the mover`)
    assert.equal(r.headers['transfer-encoding'], undefined, `${what} is not chunked`)
    if (r.method === 'PUT') {
      assert.match(String(r.headers['content-length']), /^\d+$/, `${what} has a Content-Length`)
      if (r.status === 200) assert.equal(Number(r.headers['content-length']), r.bodySize, what)
    }
  }
}

// An entry of the drive with `size` random bytes, uploaded through the app.
async function driveFile(app, name, size) {
  const path = join(app.home.dir, name)
  const hash = writeRandomFile(path, size)
  const up = await inPage(app, upload.toString(), [path, name, size])
  assert.equal(up.result?.entry?.hash, hash, JSON.stringify(up))
  return up.result.entry
}

// The presigned download of an entry, as the page's own client asks for it.
async function downloadAddress(app, entryId) {
  const r = await inPage(
    app,
    `(T, id) => T.apiClient.post(T.apiEndpoints.DRIVE.DOWNLOAD_URLS, { ids: [id] }).then((r) => r.data.files[0])`,
    [entryId],
  )
  assert.ok(r.result?.url, JSON.stringify(r))
  return r.result
}

test('a 200 MiB file uploads in parts, resumes after a cut connection, and downloads back', async () => {
  const app = await new AppSession(display, { service }).open()
  try {
    await signIn(app)
    await settings()
    const source = randomBytes(200 * MiB)
    const path = join(app.home.dir, 'big.bin')
    writeFileSync(path, source)
    await service.admin('DELETE', 'storage/requests')
    // The web view sends a request again when a kept-alive connection closes early; the fault
    // outlasts those retries and is lifted before the second attempt.
    await service.admin('POST', 'storage/faults', {
      kind: 'cut',
      method: 'PUT',
      part_number: 5,
      times: 20,
    })

    const first = await inPage(app, upload.toString(), [path, 'big.bin', source.length])
    assert.ok(first.error, `the cut connection fails the first attempt: ${JSON.stringify(first)}`)
    await service.admin('DELETE', 'storage/faults')
    const partsOf = (log) =>
      log
        .filter((r) => r.method === 'PUT' && r.status === 200)
        .map((r) => Number(r.query.partNumber))
    const firstLog = await storageLog()
    const sentFirst = partsOf(firstLog)
    assert.ok(sentFirst.length > 0 && !sentFirst.includes(5), `first attempt stored ${sentFirst}`)
    assert.ok(
      firstLog.some((r) => r.query.partNumber === '5' && r.status === 0),
      'part 5 was cut',
    )
    assertSentByMover(firstLog)

    await service.admin('DELETE', 'storage/requests')
    await service.admin('DELETE', 'requests')
    const second = await inPage(app, upload.toString(), [path, 'big.bin', source.length])
    assert.ok(second.result?.entry, `resumed upload: ${JSON.stringify(second)}`)
    const log = await storageLog()
    assertSentByMover(log)
    // The resumed upload's own requests to the service (which parts it has, the addresses of the
    // rest, the finalize) went by the mover too: no web view's Origin.
    const opened = (await service.admin('GET', 'requests')).requests.filter((r) =>
      r.path.includes('/drive/upload/'),
    )
    assert.deepEqual([...new Set(opened.map((r) => r.path.split('/').pop()))].sort(), [
      'finalize',
      'part',
      'status',
    ])
    for (const r of opened) assert.equal(r.headers.origin, undefined, `${r.method} ${r.path}`)
    const sentSecond = partsOf(log)
    assert.deepEqual(
      sentSecond.filter((n) => sentFirst.includes(n)),
      [],
      'no part is sent twice',
    )
    const all = [...sentFirst, ...sentSecond].sort((a, b) => a - b)
    assert.deepEqual(
      all,
      Array.from({ length: 25 }, (_, i) => i + 1),
    )
    for (const r of log) {
      assert.equal(r.headers.authorization, undefined)
      assert.ok(
        !Object.keys(r.headers).some((h) => h.startsWith('x-vt-')),
        'no credentials sent to storage',
      )
    }
    const entry = second.result.entry
    assert.equal(entry.hash, sha256(source), 'the stored file has the source SHA-256')

    const folder = join(app.home.dir, 'Downloads', 'from-drive')
    mkdirSync(folder, { recursive: true })
    const target = join(folder, 'big copy.bin')
    await service.admin('DELETE', 'storage/requests')
    const down = await inPage(
      app,
      '(T, targetPath, entryId) => T.downloadToPath({ targetPath, entryId })',
      [target, entry.id],
    )
    assert.equal(down.result?.bytesWritten, source.length, JSON.stringify(down))
    assert.equal(sha256(readFileSync(target)), sha256(source), 'the download writes the same bytes')
    assert.deepEqual(readdirSync(folder), ['big copy.bin'], 'no temporary file is left behind')
    // The stand-in logs a GET once its last byte left, which may be after the mover has it.
    let gets = []
    await waitFor(async () => (gets = await storageLog()).length > 0, { what: 'the storage GET' })
    assert.deepEqual(
      gets.map((r) => [r.method, r.status]),
      [['GET', 200]],
    )
    assertSentByMover(gets)
  } finally {
    // Clean-up only: a stand-in that is gone has no faults left.
    await service.admin('DELETE', 'storage/faults').catch(() => {})
    await app.close()
  }
})

test('a 600 MiB file goes up in one direct PUT streamed from the file', async () => {
  const app = await new AppSession(display, { service }).open()
  try {
    await signIn(app)
    await settings({ upload_method: 's3-direct', dedup: false })
    const size = 600 * MiB
    const path = join(app.home.dir, 'direct.bin')
    const hash = writeRandomFile(path, size)
    await service.admin('DELETE', 'storage/requests')
    const up = await inPage(app, upload.toString(), [path, 'direct.bin', size])
    assert.equal(up.result?.entry?.hash, hash, JSON.stringify(up))
    assert.equal(up.result.entry.size, size)
    const log = await storageLog()
    assert.deepEqual(
      log.map((r) => [r.method, r.status, r.bodySize, r.query.partNumber]),
      [['PUT', 200, size, undefined]],
    )
    assertSentByMover(log)
  } finally {
    await app.close()
  }
})

test('a download cut mid-way leaves the old file, or none, under its name and no temporary', async () => {
  const app = await new AppSession(display, { service }).open()
  try {
    await signIn(app)
    await settings()
    const entry = await driveFile(app, 'cut.bin', 24 * MiB)
    const address = await downloadAddress(app, entry.id)
    for (const [name, old] of [
      ['no file there before', null],
      ['an old file there', Buffer.from('the old content\n')],
    ]) {
      const folder = join(app.home.dir, 'Downloads', name)
      mkdirSync(folder, { recursive: true })
      const target = join(folder, 'cut.bin')
      if (old) writeFileSync(target, old)
      await service.admin('DELETE', 'storage/requests')
      await service.admin('POST', 'storage/faults', { kind: 'cut', method: 'GET' })
      // The service's own download stream is the fallback after a failed direct one: it fails too.
      await service.admin('POST', 'faults', {
        kind: 'drop',
        method: 'POST',
        path: '/api/client/v1/drive/download',
      })
      try {
        const down = await inPage(
          app,
          '(T, targetPath, fileData) => T.downloadToPath({ targetPath, fileData, entryId: fileData.id })',
          [target, address],
        )
        assert.ok(down.error, `${name}: the download fails: ${JSON.stringify(down)}`)
      } finally {
        await service.admin('DELETE', 'faults')
        await service.admin('DELETE', 'storage/faults')
      }
      const log = await storageLog()
      assert.deepEqual(
        log.map((r) => [r.method, r.status]),
        [['GET', 0]],
        `${name}: one GET, cut`,
      )
      assertSentByMover(log)
      assert.deepEqual(readdirSync(folder), old ? ['cut.bin'] : [], `${name}: no temporary`)
      if (old) assert.deepEqual(readFileSync(target), old, `${name}: the old file is intact`)
    }
  } finally {
    await app.close()
  }
})

test('cancel closes the connection of an upload and of a download mid-way', async () => {
  const app = await new AppSession(display, { service }).open()
  try {
    await signIn(app)
    await settings({ upload_method: 's3-direct', dedup: false })
    const entry = await driveFile(app, 'down.bin', 64 * MiB)
    const address = await downloadAddress(app, entry.id)
    const size = 256 * MiB
    const path = join(app.home.dir, 'up.bin')
    writeRandomFile(path, size)
    const folder = join(app.home.dir, 'Downloads')
    mkdirSync(folder, { recursive: true })
    const target = join(folder, 'down.bin')

    for (const [method, call, args, bytes] of [
      [
        'PUT',
        '(T, signal, path, size) => T.uploadFile({ source: { name: "up.bin", size, localPath: path }, signal })',
        [path, size],
        size,
      ],
      [
        'GET',
        '(T, signal, targetPath, fileData) => T.downloadToPath({ targetPath, fileData, entryId: fileData.id, signal })',
        [target, address],
        address.size,
      ],
    ]) {
      await service.admin('DELETE', 'storage/requests')
      // Slow enough that the transfer is still under way when it is cancelled.
      await service.admin('POST', 'storage/faults', {
        kind: 'slow',
        method,
        bytes_per_second: 4 * MiB,
      })
      await startInPage(app, call, args)
      await waitFor(
        async () => (await service.admin('GET', 'storage/faults')).faults.length === 0,
        { what: `the ${method} to reach storage` },
      )
      await cancelInPage(app)
      await waitFor(async () => (await storageLog()).some((r) => r.method === method), {
        timeoutMs: BUDGET_MS,
        what: `the ${method}'s connection to close`,
      })
      const outcome = await outcomeInPage(app)
      assert.equal(outcome.cancelled, true, `${method}: ${JSON.stringify(outcome)}`)
      const log = await storageLog()
      assert.equal(log.length, 1, `${method}: one request: ${JSON.stringify(log)}`)
      assert.equal(log[0].status, 0, `${method}: the connection was closed`)
      if (method === 'PUT') assert.ok(log[0].bodySize < bytes, `${method}: the bytes stopped`)
      assertSentByMover(log)
    }
    assert.deepEqual(readdirSync(folder), [], 'the cancelled download left no file')
  } finally {
    await service.admin('DELETE', 'storage/faults').catch(() => {}) // a gone stand-in has none
    await app.close()
  }
})

test('the transfer service refuses other addresses, relative paths and targets outside the folder', async () => {
  // Should a refusal be missing, a request for another host goes to a closed local port.
  const app = await new AppSession(display, {
    service,
    env: { http_proxy: 'http://127.0.0.1:9', no_proxy: 'localhost,.localhost,127.0.0.1' },
  }).open()
  try {
    await signIn(app)
    const file = join(app.home.dir, 'small.bin')
    writeFileSync(file, randomBytes(4096))
    const folder = join(app.home.dir, 'Downloads')
    mkdirSync(folder, { recursive: true })
    const outside = join(app.home.dir, 'outside.bin')
    const storage = `${service.storageUrl}/vantory-dev/uploads/none`
    await service.admin('DELETE', 'storage/requests')
    for (const [operation, args, text] of [
      [
        'put',
        {
          id: 'other-host',
          url: 'http://example.com/upload',
          method: 'PUT',
          headers: {},
          path: file,
        },
        "Refused to transfer to http://example.com/upload: only https addresses (or this run's local service) are allowed",
      ],
      [
        'put',
        { id: 'relative', url: storage, method: 'PUT', headers: {}, path: 'small.bin' },
        'Refused to read small.bin: not an absolute path',
      ],
      [
        'get',
        { id: 'outside', url: storage, headers: {}, target: outside, folder },
        `Refused to write ${outside}: outside ${folder}`,
      ],
    ]) {
      const r = await app.evaluate(
        'main',
        `return await window.__VANTORY_IPC__.invoke(...args).then(
           (ok) => ({ ok }), (e) => ({ err: String((e && e.message) || e) }))`,
        [`plugin:transfer|${operation}`, args],
      )
      assert.deepEqual(r, { err: text }, args.id)
    }
    assert.deepEqual(await storageLog(), [], 'no request left the app')
    assert.equal(existsSync(outside), false)
  } finally {
    await app.close()
  }
})
