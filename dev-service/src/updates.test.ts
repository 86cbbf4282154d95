import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { startServer, type RunningServer } from './server.js'
import { rawRequest } from './testSupport.js'

// A throwaway CA and a localhost certificate signed by it, made for this run only.
function makeCertificates(dir: string) {
  const script = new URL('../scripts/make-test-certificates.sh', import.meta.url).pathname
  execFileSync('sh', [script, dir], { stdio: 'pipe' })
  const read = (name: string) => readFileSync(join(dir, name))
  return { ca: read('ca.pem'), cert: read('server.pem'), key: read('server.key') }
}

describe('update feed over HTTPS', () => {
  let dir: string
  let certs: ReturnType<typeof makeCertificates>
  let server: RunningServer

  const call = (method: string, path: string, body?: unknown) =>
    rawRequest(`${server.url}${path}`, {
      method,
      ca: certs.ca,
      body: body === undefined ? undefined : JSON.stringify(body),
    })

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'dev-service-tls-'))
    certs = makeCertificates(dir)
    server = await startServer({ tls: { key: certs.key, cert: certs.cert } })
  })
  after(async () => {
    await server.close()
    rmSync(dir, { recursive: true, force: true })
  })

  it('reports an https address whose certificate the test CA vouches for', async () => {
    assert.equal(server.url, `https://localhost:${server.port}`)
    assert.equal((await call('GET', '/updates/latest.json')).status, 204)
  })

  it('serves the installed manifest, packages and redirects until cleared', async () => {
    const manifest = {
      version: '1.4.2',
      platforms: { 'linux-x86_64': { url: 'u', signature: 's' } },
    }
    const put = await call('PUT', '/__admin/update', {
      manifest,
      files: { 'pkg.AppImage': Buffer.from([0, 1, 255]).toString('base64') },
      redirects: { 'old.AppImage': 'http://localhost/pkg.AppImage' },
    })
    assert.equal(put.status, 204)

    const latest = await call('GET', '/updates/latest.json')
    assert.equal(latest.status, 200)
    assert.deepEqual(JSON.parse(latest.body.toString()), manifest)
    const pkg = await call('GET', '/updates/pkg.AppImage')
    assert.equal(pkg.status, 200)
    assert.equal(pkg.headers['content-type'], 'application/octet-stream')
    assert.equal(pkg.headers['content-length'], '3')
    assert.deepEqual([...pkg.body], [0, 1, 255])
    const moved = await call('GET', '/updates/old.AppImage')
    assert.equal(moved.status, 302)
    assert.equal(moved.headers.location, 'http://localhost/pkg.AppImage')
    assert.equal((await call('GET', '/updates/other')).status, 404)

    assert.equal((await call('DELETE', '/__admin/update')).status, 204)
    assert.equal((await call('GET', '/updates/latest.json')).status, 204)
    assert.equal((await call('GET', '/updates/pkg.AppImage')).status, 404)
  })

  it('refuses malformed feeds', async () => {
    for (const body of [
      [],
      { manifest: 'x' },
      { files: { a: 'not base64!' } },
      { redirects: { a: 1 } },
    ]) {
      assert.equal((await call('PUT', '/__admin/update', body)).status, 400, JSON.stringify(body))
    }
  })
})
