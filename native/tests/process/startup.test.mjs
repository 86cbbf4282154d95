// Start-up of the real `vantory` and `vantory-invoke` without a display: the
// answers that need none, the missing display as an ordinary failure, and
// where a crash report goes. Each run gets a private HOME, XDG folders and
// TMPDIR.
//
// VANTORY_BIN and VANTORY_INVOKE name the programs; by default those in build/native.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import {
  mkdtempSync,
  mkdirSync,
  rmSync,
  existsSync,
  readFileSync,
  readdirSync,
  statSync,
} from 'node:fs'
import { tmpdir } from 'node:os'
import { join, dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../../..')
const vantoryPath = process.env.VANTORY_BIN ?? join(repo, 'build/native/vantory')
const invokePath = process.env.VANTORY_INVOKE ?? join(repo, 'build/native/vantory-invoke')
const version = readFileSync(join(repo, 'VERSION'), 'utf8').trim()
const reportName = 'vantory_desktop_panic.json'

for (const program of [vantoryPath, invokePath]) {
  if (!existsSync(program)) throw new Error(`${program} not found: build it first`)
}

// A private HOME, XDG folders and TMPDIR; no display of any kind.
function privateEnv(t, { runtimeDir = true } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'vt-startup-'))
  t.after(() => rmSync(dir, { recursive: true, force: true }))
  const env = { ...process.env }
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'VANTORY_PANIC_DIR', 'XDG_RUNTIME_DIR']) {
    delete env[name]
  }
  const places = {
    HOME: 'home',
    TMPDIR: 'tmp',
    XDG_CONFIG_HOME: 'home/.config',
    XDG_DATA_HOME: 'home/.local/share',
    XDG_CACHE_HOME: 'home/.cache',
    XDG_STATE_HOME: 'home/.local/state',
  }
  if (runtimeDir) places.XDG_RUNTIME_DIR = 'run'
  for (const [name, sub] of Object.entries(places)) {
    env[name] = join(dir, sub)
    mkdirSync(env[name], { recursive: true, mode: 0o700 })
  }
  return { dir, env }
}

// Every file below `dir`, as paths relative to it.
function filesBelow(dir) {
  return readdirSync(dir, { recursive: true }).filter((p) => statSync(join(dir, p)).isFile())
}

function run(program, args, env) {
  return spawnSync(program, args, { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] })
}

test('--help and --version answer without a display and touch nothing', (t) => {
  const { dir, env } = privateEnv(t)
  const help = run(vantoryPath, ['--help'], env)
  assert.equal(help.status, 0, help.stderr)
  assert.match(help.stdout, /^Usage: vantory \[-m \| --hidden \| --minimized\]\n/)
  assert.match(help.stdout, /talks to the Vantory service at https?:\/\/\S+\.\nVANTORY_SERVICE_URL /)
  assert.equal(help.stderr, '')

  const ver = run(vantoryPath, ['--minimized', '--version'], env)
  assert.equal(ver.status, 0, ver.stderr)
  assert.equal(ver.stdout, `Vantory ${version}\n`)
  assert.equal(ver.stderr, '')
  assert.deepEqual(filesBelow(dir), [], 'no lock, socket, report or data')
})

test('without a display: one line, exit 1, no crash report', (t) => {
  for (const args of [[], ['--minimized']]) {
    const { dir, env } = privateEnv(t)
    const r = run(vantoryPath, args, env)
    assert.equal(r.status, 1, `${args}: ${r.stderr}`)
    assert.equal(r.stdout, '')
    const lines = r.stderr.split('\n').filter((l) => l !== '')
    assert.equal(lines.length, 1, r.stderr)
    assert.match(lines[0], /cannot open the display/)
    assert.doesNotMatch(lines[0], /Crash/)
    assert.ok(!filesBelow(dir).some((p) => p.endsWith(reportName)), filesBelow(dir).join(', '))
  }
})

test('a crash report goes to a private folder of the user and is handed over once', (t) => {
  for (const runtimeDir of [true, false]) {
    const { dir, env } = privateEnv(t, { runtimeDir })
    const crash = run(vantoryPath, [], { ...env, VANTORY_TEST_FAULT: 'context' })
    assert.equal(crash.status, 101, crash.stderr)
    assert.match(crash.stderr, /\[Native Crash\] at .*test fault/)

    // Without a runtime folder, the user's own state folder: never the shared temporary folder.
    const folder = runtimeDir ? env.XDG_RUNTIME_DIR : join(env.XDG_STATE_HOME, 'vantory')
    const report = join(folder, reportName)
    assert.deepEqual(
      filesBelow(dir).filter((p) => p.endsWith(reportName)),
      [report.slice(dir.length + 1)],
    )
    assert.equal(statSync(folder).mode & 0o777, 0o700)
    assert.equal(JSON.parse(readFileSync(report, 'utf8')).type, 'native_crash')

    const taken = run(invokePath, ['check_and_clear_panic_report', '{}'], env)
    assert.equal(taken.status, 0, taken.stderr)
    assert.match(JSON.parse(taken.stdout), /test fault/)
    assert.ok(!existsSync(report))
    assert.equal(run(invokePath, ['check_and_clear_panic_report', '{}'], env).stdout, 'null\n')
  }
})

test('vantory-invoke without arguments prints its usage and exits 2', (t) => {
  const { env } = privateEnv(t)
  for (const args of [[], ['--no-such-flag'], ['a', '{}', 'b']]) {
    const r = run(invokePath, args, env)
    assert.equal(r.status, 2, `${args}`)
    assert.equal(r.stdout, '')
    assert.match(r.stderr, /^usage: vantory-invoke NAME \[JSON\]/)
  }
  const help = run(invokePath, ['--help'], env)
  assert.equal(help.status, 0)
  assert.match(help.stdout, /--lines/)
})
