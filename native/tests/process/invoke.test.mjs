// Process-level checks of vantory-invoke: the real dispatcher in a real process,
// against real files, a real browser-style callback (curl), the stand-in
// media daemon and the real one.
//
// VANTORY_INVOKE names the driver; by default build/native/vantory-invoke.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, spawnSync, execFileSync } from 'node:child_process'
import { once } from 'node:events'
import { createInterface } from 'node:readline'
import {
  mkdtempSync,
  mkdirSync,
  writeFileSync,
  readFileSync,
  rmSync,
  existsSync,
  statSync,
} from 'node:fs'
import { createHash, randomBytes } from 'node:crypto'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join, dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { LONG_BUDGET_MS, waitForValue } from '../desktop/harness.mjs'
import { startMediaSite } from '../desktop/mediaSite.mjs'

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../../..')
const invokePath = process.env.VANTORY_INVOKE ?? join(repo, 'build/native/vantory-invoke')
const daemonScript = join(repo, 'dev-service/tarvo-daemon/app.py')

if (!existsSync(invokePath)) {
  throw new Error(`vantory-invoke not found at ${invokePath}: build it or set VANTORY_INVOKE`)
}

function tempDir(t) {
  const dir = mkdtempSync(join(tmpdir(), 'vt-process-'))
  t.after(() => rmSync(dir, { recursive: true, force: true }))
  return dir
}

// A driver still running after a minute is killed: a hang fails its test and
// never the suite.
function invokeOnce(name, args, env = {}) {
  return spawnSync(invokePath, [name, JSON.stringify(args)], {
    encoding: 'utf8',
    env: { ...process.env, ...env },
    timeout: 60_000,
    killSignal: 'SIGKILL',
  })
}

function freePort() {
  return new Promise((ok) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => ok(port))
    })
  })
}

// The driver in line mode: send(call) writes one line; next() resolves with the
// next reply line; end() closes the input and resolves with the exit code.
function lineDriver(t, env = {}) {
  const child = spawn(invokePath, ['--lines'], {
    env: { ...process.env, ...env },
    stdio: ['pipe', 'pipe', 'inherit'],
  })
  t.after(() => child.kill())
  const replies = []
  const waiters = []
  createInterface({ input: child.stdout }).on('line', (line) => {
    const reply = JSON.parse(line)
    const w = waiters.shift()
    if (w) w(reply)
    else replies.push(reply)
  })
  const exited = new Promise((ok) => child.on('exit', (code) => ok(code)))
  return {
    send: (call) => child.stdin.write(JSON.stringify(call) + '\n'),
    raw: (text) => child.stdin.write(text),
    next: () =>
      replies.length ? Promise.resolve(replies.shift()) : new Promise((ok) => waiters.push(ok)),
    end: () => {
      child.stdin.end()
      return exited
    },
  }
}

test('compute_file_checksum prints the digest sha256sum prints', (t) => {
  const dir = tempDir(t)
  for (const [name, content] of [
    ['empty', Buffer.alloc(0)],
    ['random', randomBytes(1024 * 1024 + 3)],
  ]) {
    const file = join(dir, name)
    writeFileSync(file, content)
    const expected = execFileSync('sha256sum', [file], { encoding: 'utf8' }).split(' ')[0]
    const r = invokeOnce('compute_file_checksum', { path: file })
    assert.equal(r.status, 0, r.stderr)
    assert.equal(r.stdout, JSON.stringify(expected) + '\n')
  }
  const missing = invokeOnce('compute_file_checksum', { path: join(dir, 'missing') })
  assert.equal(missing.status, 1)
  assert.equal(
    missing.stderr,
    'Failed to open file for checksum: No such file or directory (os error 2)\n',
  )
})

test('a badge set through the driver is the extended attribute', (t) => {
  const file = join(tempDir(t), 'f.txt')
  writeFileSync(file, 'content')
  const set = invokeOnce('set_file_sync_badge', { path: file, status: 'synced' })
  assert.equal(set.stdout, 'null\n')
  const attr = execFileSync('getfattr', ['--only-values', '-n', 'user.vantory.status', file], {
    encoding: 'utf8',
  })
  assert.equal(attr, 'synced')
  assert.equal(invokeOnce('get_file_sync_badge', { path: file }).stdout, '"synced"\n')
  invokeOnce('set_file_sync_badge', { path: file, status: 'none' })
  assert.equal(invokeOnce('get_file_sync_badge', { path: file }).stdout, '"none"\n')
})

test('read_file_chunk prints the bytes as a JSON array', (t) => {
  const file = join(tempDir(t), 'f')
  writeFileSync(file, Buffer.from([0, 1, 254, 255]))
  assert.equal(
    invokeOnce('read_file_chunk', { path: file, offset: 1, size: 10 }).stdout,
    '[1,254,255]\n',
  )
  assert.equal(invokeOnce('read_file_chunk', { path: file, offset: 9, size: 10 }).stdout, '[]\n')
})

test('a FIFO or a device gives an error reply, never a hang', (t) => {
  const fifo = join(tempDir(t), 'fifo')
  execFileSync('mkfifo', [fifo])
  for (const [path, kind] of [
    [fifo, 'a FIFO'],
    ['/dev/zero', 'a character device'],
  ]) {
    for (const [name, args, prefix] of [
      ['read_file_chunk', { path, offset: 0, size: 16 }, 'Failed to open file: '],
      ['compute_file_checksum', { path }, 'Failed to open file for checksum: '],
    ]) {
      const r = invokeOnce(name, args)
      assert.equal(r.signal, null, `${name} of ${path} still ran after a minute`)
      assert.equal(r.status, 1, `${name} of ${path}: ${r.stdout}`)
      assert.equal(r.stderr, `${prefix}Not a regular file (${kind})\n`)
    }
  }
})

test('a browser-style callback completes the sign-in wait', async (t) => {
  const dir = tempDir(t)
  const file = join(dir, 'f')
  writeFileSync(file, 'abc')
  const d = lineDriver(t)
  d.send({ id: 1, cmd: 'prepare_oauth_loopback', args: { state: 'st-42' } })
  const prepared = await d.next()
  assert.equal(prepared.id, 1)
  assert.equal(typeof prepared.ok, 'number')

  d.send({ id: 2, cmd: 'wait_for_oauth_callback' })
  // Worker replies come as soon as they are known, while the wait goes on.
  d.send({ id: 3, cmd: 'compute_file_checksum', args: { path: file } })
  assert.deepEqual(await d.next(), {
    id: 3,
    ok: 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad',
  })

  const page = execFileSync(
    'curl',
    [
      '-s',
      '-i',
      '--max-time',
      '10',
      `http://127.0.0.1:${prepared.ok}/auth/callback?code=4%2F0Ab+x&state=st-42`,
    ],
    { encoding: 'utf8' },
  )
  assert.match(page, /^HTTP\/1\.1 200 OK\r\n/)
  assert.match(page, /Authentication Complete/)
  const waited = await d.next()
  assert.equal(waited.id, 2)
  assert.deepEqual(waited.ok, { code: '4/0Ab x', state: 'st-42', error: null })
  assert.equal(await d.end(), 0)
})

test('a callback with another state gets the rejection', async (t) => {
  const d = lineDriver(t)
  d.send({ id: 'a', cmd: 'prepare_oauth_loopback', args: { state: 'expected' } })
  const { ok: port } = await d.next()
  d.send({ id: 'b', cmd: 'wait_for_oauth_callback', args: {} })
  await new Promise((ok) => setTimeout(ok, 100))
  const page = execFileSync('curl', ['-s', '-i', `http://127.0.0.1:${port}/?code=c&state=forged`], {
    encoding: 'utf8',
  })
  assert.equal(
    page,
    'HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nInvalid OAuth state',
  )
  assert.deepEqual(await d.next(), {
    id: 'b',
    err: 'Invalid OAuth state: possible CSRF or expired session',
  })
  await d.end()
})

test('line mode answers every line, also the bad ones, and ends with its input', async (t) => {
  const d = lineDriver(t)
  d.send({ id: 1, cmd: 'Prepare_oauth_loopback', args: {} })
  assert.deepEqual(await d.next(), { id: 1, err: 'Command Prepare_oauth_loopback not found' })
  d.raw('not json\n\n')
  assert.deepEqual(await d.next(), {
    id: null,
    err: 'vantory-invoke: the line is not a JSON object',
  })
  d.send({ id: 2, cmd: 'show_in_folder', args: { path: '/no/such/path' } })
  assert.deepEqual(await d.next(), { id: 2, err: 'Path does not exist: /no/such/path' })
  d.send({ id: 3, cmd: 'clear_app_group_auth' })
  const last = d.next()
  assert.equal(await d.end(), 0)
  assert.deepEqual(await last, { id: 3, ok: null })
})

async function standInDaemon(t, env = {}) {
  const port = await freePort()
  const token = 'process-test-token'
  const workDir = mkdtempSync(join(tmpdir(), 'vt-daemon-'))
  t.after(() => rmSync(workDir, { recursive: true, force: true }))
  const child = spawn('python3', [daemonScript, '--host', '127.0.0.1', '--port', String(port)], {
    env: {
      ...process.env,
      VANTORY_DAEMON_TOKEN: token,
      VANTORY_DAEMON_WORK_DIR: workDir,
      ...env,
    },
    stdio: ['pipe', 'ignore', 'inherit'],
  })
  const exited = new Promise((ok) => child.on('exit', (code, signal) => ok(code ?? signal)))
  t.after(() => child.kill())
  // Python can take a while to start on a busy machine.
  const deadline = Date.now() + 60_000
  while (Date.now() < deadline) {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/api/health`)
      if (r.ok) return { port, token, workDir, child, exited }
    } catch {
      // not listening yet: ask again
    }
    await new Promise((ok) => setTimeout(ok, 50))
  }
  throw new Error('the stand-in daemon did not start')
}

test('daemon commands reach the stand-in daemon through the driver', async (t) => {
  const daemon = await standInDaemon(t, { TARVO_STANDIN_TASK_SECONDS: '0.2' })
  const d = lineDriver(t, {
    VANTORY_TARVO_PORT: String(daemon.port),
    VANTORY_TARVO_TOKEN: daemon.token,
    VANTORY_TARVO_WORK_DIR: daemon.workDir,
  })
  d.send({ id: 1, cmd: 'get_tarvo_status' })
  assert.deepEqual(await d.next(), {
    id: 1,
    ok: { is_running: false, port: daemon.port, work_dir: daemon.workDir },
  })
  d.send({
    id: 2,
    cmd: 'inspect_media_url',
    args: { url: 'https://media.example/v/1', options: null },
  })
  const inspected = await d.next()
  assert.equal(inspected.ok.success, true)
  assert.equal(inspected.ok.items.length, 1)
  // The qualities in the shape the import dialog lists them.
  assert.deepEqual(inspected.ok.available_resolutions, [
    { value: '1080p', label: 'Full HD (1080p)' },
    { value: '720p', label: 'HD (720p)' },
  ])
  d.send({
    id: 3,
    cmd: 'start_local_download',
    args: { value: 'https://media.example/v/1', limit: 0 },
  })
  const { ok: started } = await d.next()
  let status
  const deadline = Date.now() + 60_000
  while (Date.now() < deadline) {
    d.send({ id: 4, cmd: 'get_local_task_status', args: { taskId: started.task_id } })
    status = (await d.next()).ok
    if (status.status === 'completed') break
    await new Promise((ok) => setTimeout(ok, 50))
  }
  assert.equal(status.status, 'completed')
  assert.equal(dirname(status.file_path), daemon.workDir, 'written inside its work folder')
  d.send({ id: 5, cmd: 'cancel_local_download', args: { taskId: started.task_id } })
  assert.deepEqual(await d.next(), { id: 5, ok: null })
  d.send({ id: 6, cmd: 'get_local_task_status', args: { taskId: 'no-such-task' } })
  assert.deepEqual(await d.next(), { id: 6, err: 'Task status HTTP 404 Not Found' })
  d.send({ id: 7, cmd: 'inspect_media_url', args: { url: 'not a link' } })
  assert.deepEqual(await d.next(), { id: 7, err: 'Unsupported URL' })
  assert.equal(await d.end(), 0)
  rmSync(status.file_path, { force: true })
})

test('the stand-in daemon checks the bearer token and ends with its parent', async (t) => {
  const daemon = await standInDaemon(t)
  const base = `http://127.0.0.1:${daemon.port}`
  assert.equal((await fetch(`${base}/api/tasks/x`)).status, 401)
  assert.equal(
    (await fetch(`${base}/api/tasks/x`, { headers: { Authorization: 'Bearer wrong' } })).status,
    401,
  )
  const ok = await fetch(`${base}/api/tasks/x`, {
    headers: { Authorization: `Bearer ${daemon.token}` },
  })
  assert.equal(ok.status, 404)
  daemon.child.stdin.end()
  assert.equal(await daemon.exited, 0)

  const other = await standInDaemon(t)
  other.child.kill('SIGTERM')
  assert.equal(await other.exited, 0)
})

test('the stand-in daemon can start unhealthy', async (t) => {
  const port = await freePort()
  const child = spawn('python3', [daemonScript, '--port', String(port)], {
    env: { ...process.env, VANTORY_DAEMON_TOKEN: 'x', TARVO_STANDIN_UNHEALTHY_ANSWERS: '2' },
    stdio: ['pipe', 'ignore', 'inherit'],
  })
  t.after(() => child.kill())
  const statuses = []
  const start = Date.now()
  while (Date.now() - start < 60_000) {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/api/health`)
      statuses.push(r.status)
      if (r.ok) break
    } catch {
      // not listening yet: ask again
    }
    await new Promise((ok) => setTimeout(ok, 100))
  }
  assert.deepEqual(statuses, [503, 503, 200])
})

// The media daemon launched as the app launches it: its listening socket on 127.0.0.1 as
// descriptor 3, the token and the work folder in the environment.
const LAUNCH = `import os, socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
port = str(s.getsockname()[1])
os.dup2(s.fileno(), 3)
os.set_inheritable(3, True)
print(port, flush=True)
os.execvp("python3", ["python3", sys.argv[1], "--host", "127.0.0.1", "--port", port])`

async function mediaDaemon(t) {
  const work = join(tempDir(t), 'work')
  mkdirSync(work, { mode: 0o700 })
  const token = randomBytes(16).toString('hex')
  const child = spawn('python3', ['-c', LAUNCH, join(repo, 'tarvo-daemon/app.py')], {
    env: {
      ...process.env,
      DAEMON_MODE: 'true',
      VANTORY_DAEMON_TOKEN: token,
      VANTORY_DAEMON_WORK_DIR: work,
      LISTEN_FDS: '1',
    },
    stdio: ['pipe', 'pipe', 'inherit'],
  })
  t.after(() => child.stdin.end()) // the daemon ends with its input
  const [line] = await once(createInterface({ input: child.stdout }), 'line')
  return { port: Number(line), token, work }
}

test('daemon commands reach the media daemon, which downloads real media', async (t) => {
  const media = await startMediaSite()
  t.after(() => media.stop())
  const daemon = await mediaDaemon(t)
  const d = lineDriver(t, {
    VANTORY_TARVO_PORT: String(daemon.port),
    VANTORY_TARVO_TOKEN: daemon.token,
  })
  const call = async (cmd, args) => {
    d.send({ id: cmd, cmd, args })
    return d.next()
  }
  const page = `${media.base}/page.html`
  const { ok: inspected } = await call('inspect_media_url', { url: page })
  assert.equal(inspected.success, true)
  assert.match(inspected.title, /^A tone/)
  for (const [url, err] of [
    [`${media.base}/gone.wav`, 'The link answered HTTP 404 (Not Found).'],
    [`${media.base}/empty.html`, 'No media was found at this link.'],
    ['file:///etc/passwd', 'Only http and https links can be imported.'],
  ]) {
    assert.deepEqual(await call('inspect_media_url', { url }), { id: 'inspect_media_url', err })
  }
  assert.deepEqual(await call('start_local_download', { value: 'file:///etc/passwd' }), {
    id: 'start_local_download',
    err: 'Only http and https links can be imported.',
  })

  const { ok: started } = await call('start_local_download', { value: page, limit: 0 })
  const statusOf = async () => (await call('get_local_task_status', { taskId: started.task_id })).ok
  await waitForValue(async () => (await statusOf()).status, 'completed', {
    timeoutMs: LONG_BUDGET_MS,
    what: 'the download',
  })
  const status = await statusOf()
  assert.ok(status.file_path.startsWith(daemon.work + '/'), status.file_path)
  const digest = createHash('sha256').update(readFileSync(status.file_path)).digest('hex')
  assert.equal(digest, await media.sha256('/tone.wav'))
  assert.equal(status.bytes_written, statSync(status.file_path).size)
  // Releasing the task removes its file.
  assert.deepEqual(await call('cancel_local_download', { taskId: started.task_id }), {
    id: 'cancel_local_download',
    ok: null,
  })
  assert.equal(existsSync(status.file_path), false)
  assert.deepEqual(await call('get_local_task_status', { taskId: started.task_id }), {
    id: 'get_local_task_status',
    err: 'Task status HTTP 404 Not Found',
  })
  assert.equal(await d.end(), 0)
})
