// The fs and path services from the real page: bytes as an ArrayBuffer, known
// folders from a private HOME and its xdg-user-dirs file.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { lstatSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { makeHome } from './harness.mjs'
import { AppSession, desktopSuite } from './webdriver.mjs'

let app, home
desktopSuite({ service: false }, async ({ display, atStop }) => {
  home = makeHome()
  atStop(() => home.remove())
  writeFileSync(
    join(home.env.XDG_CONFIG_HOME, 'user-dirs.dirs'),
    'XDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n',
  )
  app = new AppSession(display, { home })
  atStop(() => app.close())
  await app.open()
  await app.waitForPage('main', 'window.__VANTORY_IPC__')
})

const call = (cmd, args = {}, options) =>
  app.evaluate(
    'main',
    `const r = await window.__VANTORY_IPC__.invoke(...args).then((ok) => ({ ok }), (err) => ({ err }))
     if (r.ok instanceof ArrayBuffer) return { buffer: Array.from(new Uint8Array(r.ok)) }
     return r`,
    [cmd, args, options],
  )

test('known folders follow HOME, XDG and xdg-user-dirs', async () => {
  const h = home.env.HOME
  for (const [directory, path] of [
    ['home', h],
    [21, h],
    ['documents', join(h, 'Documents')],
    ['downloads', join(h, 'Téléchargements')],
    ['appData', join(home.env.XDG_DATA_HOME, 'com.lumaris.vantory.desktop')],
    ['appCache', join(home.env.XDG_CACHE_HOME, 'com.lumaris.vantory.desktop')],
    ['temp', home.env.TMPDIR],
  ]) {
    assert.deepEqual(
      await call('plugin:path|resolve_directory', { directory }),
      { ok: path },
      String(directory),
    )
  }
  assert.match(
    (await call('plugin:path|resolve_directory', { directory: 'attic' })).err,
    /^unknown directory "attic"/,
  )
  assert.deepEqual(await call('plugin:path|join', { paths: [h, 'a', '../b.txt'] }), {
    ok: join(h, 'b.txt'),
  })
  assert.deepEqual(await call('plugin:path|extname', { path: '/x/y.tar.gz' }), { ok: '.gz' })
})

test('files are written, read as bytes, listed, renamed and removed', async () => {
  const base = join(home.env.HOME, 'sync', 'deep')
  const file = join(base, 'f.bin')
  assert.deepEqual(await call('plugin:fs|mkdir', { path: base, options: { recursive: true } }), {
    ok: null,
  })
  assert.deepEqual(await call('plugin:fs|write_file', { path: file, data: 'AAEC/w==' }), {
    ok: null,
  })
  assert.deepEqual([...readFileSync(file)], [0, 1, 2, 255])
  assert.deepEqual(await call('plugin:fs|read_file', { path: file }, { binary: true }), {
    buffer: [0, 1, 2, 255],
  })
  assert.deepEqual(await call('plugin:fs|read_file', { path: file }), { ok: [0, 1, 2, 255] })

  mkdirSync(join(base, 'sub'))
  const listing = (await call('plugin:fs|read_dir', { path: base })).ok.sort((a, b) =>
    a.name.localeCompare(b.name),
  )
  // Each entry with its own facts.
  const facts = (path) => {
    const own = lstatSync(path, { bigint: true })
    return { size: Number(own.size), mtime: Number(own.mtimeNs / 1_000_000n), ino: Number(own.ino) }
  }
  assert.deepEqual(listing, [
    { name: 'f.bin', isDirectory: false, isFile: true, isSymlink: false, ...facts(file) },
    {
      name: 'sub',
      isDirectory: true,
      isFile: false,
      isSymlink: false,
      ...facts(join(base, 'sub')),
    },
  ])
  const stat = (await call('plugin:fs|stat', { path: file })).ok
  assert.equal(stat.size, 4)
  assert.ok(Math.abs(stat.mtime - Date.now()) < 60_000, 'mtime in ms since the epoch')

  const moved = join(base, 'g.bin')
  assert.deepEqual(await call('plugin:fs|rename', { oldPath: file, newPath: moved }), { ok: null })
  assert.deepEqual(await call('plugin:fs|exists', { path: file }), { ok: false })
  assert.deepEqual(await call('plugin:fs|read_file', { path: 'g.bin' }), {
    err: 'refused the relative path `g.bin`: file-system paths must be absolute',
  })
  assert.deepEqual(await call('plugin:fs|read_file', { path: base }), {
    err: `failed to read \`${base}\`: Is a directory (os error 21)`,
  })
  assert.deepEqual(
    await call('plugin:fs|remove', {
      path: join(home.env.HOME, 'sync'),
      options: { recursive: true },
    }),
    {
      ok: null,
    },
  )
  assert.deepEqual(await call('plugin:fs|exists', { path: moved }), { ok: false })
  assert.match(
    (await call('plugin:fs|open', { path: moved })).err,
    /^service fs has no operation open$/,
  )
})

test('special files fail at once and names that are not UTF-8 are left out', async () => {
  const base = join(home.env.HOME, 'special')
  mkdirSync(base)
  const fifo = join(base, 'fifo')
  execFileSync('mkfifo', [fifo])
  for (const [path, kind] of [
    [fifo, 'a FIFO'],
    ['/dev/zero', 'a character device'],
  ]) {
    assert.deepEqual(await call('plugin:fs|read_file', { path }, { binary: true }), {
      err: `failed to read \`${path}\`: Not a regular file (${kind})`,
    })
  }
  writeFileSync(Buffer.concat([Buffer.from(`${base}/x`), Buffer.from([0xff])]), 'raw bytes')
  writeFileSync(join(base, 'x\uFFFD'), 'text')
  const names = (await call('plugin:fs|read_dir', { path: base })).ok.map((e) => e.name).sort()
  assert.deepEqual(names, ['fifo', 'x\uFFFD'])
  assert.deepEqual(await call('plugin:fs|read_text_file', { path: join(base, 'x\uFFFD') }), {
    ok: 'text',
  })
})
