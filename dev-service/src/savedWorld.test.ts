import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, describe, it } from 'node:test'
import { SavedWorldError, worldFile } from './savedWorld.js'
import { startServer, type RunningServer } from './server.js'
import { adminCall, signIn, signedFetch, until, type SignedInit } from './testSupport.js'
import { standInDir } from '../testing/standIn.mjs'

const API = '/api/client/v1'
type Body = Record<string, any>

const folders: string[] = []
const newDir = () => {
  const dir = mkdtempSync(join(tmpdir(), 'vantory-world-'))
  folders.push(dir)
  return dir
}
after(() => folders.forEach((dir) => rmSync(dir, { recursive: true, force: true })))

const call = async (server: RunningServer, token: string, path: string, init: SignedInit = {}) => {
  const res = await signedFetch(server.url, API + path, { token, ...init })
  const text = await res.text()
  return { status: res.status, body: (text ? JSON.parse(text) : null) as Body }
}
const drive = async (server: RunningServer) =>
  ((await adminCall(server.url, 'GET', 'drive')) as Body).entries as Body[]
const live = async (server: RunningServer) =>
  (await drive(server))
    .filter((n) => n.deleted_at === null)
    .map((n) => `${n.name}:${n.content ?? ''}`)
    .sort()

describe('a kept world (--state-dir)', () => {
  it('is found whole by the next run: sessions, entries and contents, vault PIN, links', async () => {
    const dir = newDir()
    const first = await startServer({ stateDir: dir })
    const token = await signIn(first.url)
    const made = await call(first, token, '/drive/folders', {
      method: 'POST',
      json: { name: 'Kept', parent_id: null },
    })
    assert.equal(made.status, 201)
    const folderId = made.body.data.id
    await adminCall(first.url, 'POST', 'drive/files', {
      name: 'synced.txt',
      parent_id: folderId,
      content: 'synced bytes',
    })
    const welcome = (await drive(first)).find((n) => n.name === 'Welcome.txt')!
    await call(first, token, '/drive/entries', { method: 'DELETE', json: { ids: [welcome.id] } })
    assert.equal(
      (await call(first, token, '/drive/vault/setup', { method: 'POST', json: { pin: '2468' } }))
        .status,
      200,
    )
    const share = await call(first, token, '/drive/share', {
      method: 'POST',
      json: { drive_entry_id: folderId, type: 'link', permission: 'view' },
    })
    const request = await call(first, token, '/drive/requests', {
      method: 'POST',
      json: { name: 'Receipts', folder_id: folderId },
    })
    assert.equal(request.status, 201)
    const before = await live(first)
    const ids = (await drive(first)).map((n) => n.id as number)
    await first.close()

    const second = await startServer({ stateDir: dir })
    after(() => second.close())
    assert.deepEqual(await live(second), before)
    assert.ok(before.includes('synced.txt:synced bytes'))
    assert.equal((await call(second, token, '/user')).status, 200)
    const trash = await call(second, token, '/drive/trash')
    assert.ok(JSON.stringify(trash.body).includes('Welcome.txt'))
    assert.equal((await call(second, token, '/drive/entries')).body.vault.has_pin, true)
    assert.equal(
      (await call(second, token, '/drive/vault/unlock', { method: 'POST', json: { pin: '2468' } }))
        .status,
      200,
    )
    assert.equal((await fetch(`${second.url}/s/${share.body.share.token}`)).status, 200)
    assert.equal((await fetch(`${second.url}/request/${request.body.data.slug}`)).status, 200)
    const again = await call(second, token, '/drive/folders', {
      method: 'POST',
      json: { name: 'After', parent_id: null },
    })
    const newId = again.body.data.id
    assert.ok(
      ids.every((id) => id < newId),
      `${newId} after ${ids}`,
    )
  })

  it('is saved soon after a change, before the service stops', async () => {
    const dir = newDir()
    const server = await startServer({ stateDir: dir })
    after(() => server.close())
    const token = await signIn(server.url)
    await call(server, token, '/drive/folders', {
      method: 'POST',
      json: { name: 'Written early', parent_id: null },
    })
    await until(() => readFileSync(worldFile(dir), 'utf8').includes('Written early'), 'the save')
  })

  it('that cannot be read stops the start and is left as it is', async () => {
    const dir = newDir()
    writeFileSync(worldFile(dir), '{"version": 1, "accounts": ')
    await assert.rejects(startServer({ stateDir: dir }), SavedWorldError)
    assert.equal(readFileSync(worldFile(dir), 'utf8'), '{"version": 1, "accounts": ')
  })
})

describe('the program with --state-dir', () => {
  const run = (args: string[]) =>
    new Promise<{ code: number | null; stderr: string; stdout: string }>((resolve) => {
      const child = spawn(process.execPath, ['--import', 'tsx', 'src/main.ts', ...args], {
        cwd: standInDir,
        stdio: ['ignore', 'pipe', 'pipe'],
      })
      let stderr = ''
      let stdout = ''
      child.stderr.on('data', (chunk) => (stderr += chunk))
      child.stdout.on('data', (chunk) => {
        stdout += chunk
        // Started: stop it at once.
        if (stdout.includes('object storage on')) child.kill('SIGTERM')
      })
      child.once('exit', (code) => resolve({ code, stderr, stdout }))
    })

  it('says in one line that a saved world is unreadable, and starts afresh only with --reset', async () => {
    const dir = newDir()
    writeFileSync(worldFile(dir), 'not json')
    const refused = await run(['--port', '0', '--state-dir', dir])
    assert.equal(refused.code, 2)
    assert.match(
      refused.stderr,
      /^dev-service: the saved world .*world\.json is no JSON: .*--reset starts afresh\n$/,
    )
    assert.equal(readFileSync(worldFile(dir), 'utf8'), 'not json')

    const reset = await run(['--port', '0', '--state-dir', dir, '--reset'])
    assert.equal(reset.code, 0, reset.stderr)
    const saved = JSON.parse(readFileSync(worldFile(dir), 'utf8')) as Body
    assert.equal(saved.accounts.accounts[0].user.email, 'demo@vantory.test')
  })
})
