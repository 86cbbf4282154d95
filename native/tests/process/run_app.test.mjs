// scripts/run-app keeps one world for the stand-in and the app: run with a stand-in app that
// records what it sees (its HOME and XDG folders, the drive at the stand-in) and changes the
// drive, in a world folder and with a HOME of the test's own.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import {
  chmodSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from 'node:fs'
import { tmpdir } from 'node:os'
import { join, dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../../..')

// Records what it sees, adds a file to the drive when asked, keeps a file in its profile.
const FAKE_APP = `#!/usr/bin/env node
import { existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs'
const env = process.env
const url = env.VANTORY_SERVICE_URL
const profile = env.XDG_DATA_HOME + '/fake-app/profile'
const seen = {
  home: env.HOME,
  config: env.XDG_CONFIG_HOME,
  data: env.XDG_DATA_HOME,
  cache: env.XDG_CACHE_HOME,
  state: env.XDG_STATE_HOME,
  runtime: env.XDG_RUNTIME_DIR,
  runtimeMode: statSync(env.XDG_RUNTIME_DIR).mode & 0o777,
  profileKept: existsSync(profile),
  names: (await (await fetch(url + '/__admin/drive')).json()).entries.map((n) => n.name),
}
if (env.FAKE_APP_ADD) {
  const body = JSON.stringify({ name: env.FAKE_APP_ADD, content: 'kept' })
  const res = await fetch(url + '/__admin/drive/files', { method: 'POST', body })
  if (res.status !== 201) throw new Error('adding failed: ' + res.status)
}
mkdirSync(env.XDG_DATA_HOME + '/fake-app', { recursive: true })
writeFileSync(profile, 'signed in')
writeFileSync(env.FAKE_APP_OUT, JSON.stringify(seen))
`

function runApp(dir, env) {
  const child = spawn(join(repo, 'scripts/run-app'), [join(dir, 'fake-app.mjs')], {
    cwd: repo,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: {
      ...process.env,
      DISPLAY: '',
      WAYLAND_DISPLAY: '',
      HOME: join(dir, 'home'),
      XDG_CONFIG_HOME: '',
      XDG_DATA_HOME: '',
      XDG_CACHE_HOME: '',
      XDG_STATE_HOME: '',
      XDG_RUNTIME_DIR: '',
      VANTORY_RUN_WORLD: join(dir, 'world'),
      FAKE_APP_OUT: join(dir, 'seen.json'),
      ...env,
    },
  })
  let output = ''
  child.stdout.on('data', (chunk) => (output += chunk))
  child.stderr.on('data', (chunk) => (output += chunk))
  return new Promise((done) =>
    child.once('exit', (code) => {
      assert.equal(code, 0, output)
      done(JSON.parse(readFileSync(join(dir, 'seen.json'), 'utf8')))
    }),
  )
}

test('two runs see the same drive and profile, RESET=1 starts both afresh, the real HOME stays empty', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'vt-run-app-'))
  t.after(() => rmSync(dir, { recursive: true, force: true }))
  mkdirSync(join(dir, 'home'))
  writeFileSync(join(dir, 'fake-app.mjs'), FAKE_APP)
  chmodSync(join(dir, 'fake-app.mjs'), 0o755)
  const world = join(dir, 'world')

  const first = await runApp(dir, { FAKE_APP_ADD: 'kept.txt' })
  assert.deepEqual(
    { ...first, names: undefined },
    {
      home: join(world, 'home'),
      config: join(world, 'home/.config'),
      data: join(world, 'home/.local/share'),
      cache: join(world, 'home/.cache'),
      state: join(world, 'home/.local/state'),
      runtime: join(world, 'run'),
      runtimeMode: 0o700,
      profileKept: false,
      names: undefined,
    },
  )
  assert.ok(first.names.includes('Welcome.txt') && !first.names.includes('kept.txt'))

  const second = await runApp(dir, {})
  assert.ok(second.names.includes('kept.txt'), second.names.join(', '))
  assert.equal(second.profileKept, true)

  const reset = await runApp(dir, { RESET: '1' })
  assert.ok(!reset.names.includes('kept.txt'), reset.names.join(', '))
  assert.equal(reset.profileKept, false)

  assert.deepEqual(readdirSync(join(dir, 'home')), [])
  assert.deepEqual(readdirSync(dir).sort(), ['fake-app.mjs', 'home', 'seen.json', 'world'])
})
