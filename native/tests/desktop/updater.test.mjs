// The updater service from the real page against the stand-in's update feed
// over HTTPS: a throwaway CA and localhost certificate, and a throwaway
// minisign key, all made for this run.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { request } from 'node:https'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { launchApp } from './harness.mjs'
import { AppSession, desktopSuite } from './webdriver.mjs'
import { startStandIn } from '../../../dev-service/testing/standIn.mjs'

const root = resolve(import.meta.dirname, '../../..')

function makeCertificates(dir) {
  execFileSync('sh', [join(root, 'dev-service/scripts/make-test-certificates.sh'), dir], {
    stdio: 'pipe',
  })
  return {
    caFile: join(dir, 'ca.pem'),
    certFile: join(dir, 'server.pem'),
    keyFile: join(dir, 'server.key'),
  }
}

// A minisign key pair of our own: the public key file as the configuration
// holds it (base64 of the file), and signature files as manifests carry them.
function makeSigner() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519')
  const keyId = randomBytes(8)
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url')
  const keyLine = Buffer.concat([Buffer.from('Ed'), keyId, raw]).toString('base64')
  return {
    pubkey: Buffer.from(`untrusted comment: minisign public key\n${keyLine}\n`).toString('base64'),
    sign(data) {
      const digest = createHash('blake2b512').update(data).digest()
      const signature = sign(null, digest, privateKey)
      const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:vantory.AppImage`
      const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey)
      const file =
        'untrusted comment: signature from a test key\n' +
        Buffer.concat([Buffer.from('ED'), keyId, signature]).toString('base64') +
        `\ntrusted comment: ${trusted}\n${global.toString('base64')}\n`
      return Buffer.from(file).toString('base64')
    },
  }
}

async function startFeed(certs) {
  const standIn = await startStandIn({
    args: ['--tls-cert', certs.certFile, '--tls-key', certs.keyFile],
  })
  const ca = readFileSync(certs.caFile)
  const { url } = standIn
  return {
    url,
    put(feed) {
      return new Promise((res, rej) => {
        const req = request(`${url}/__admin/update`, { method: 'PUT', ca }, (r) => {
          r.resume()
          r.statusCode === 204 ? res() : rej(new Error(`feed not installed: ${r.statusCode}`))
        })
        req.on('error', rej)
        req.end(JSON.stringify(feed))
      })
    },
    stop: () => standIn.stop(),
  }
}

let display, dir, certs, feed, signer
desktopSuite({ service: false }, async (started) => {
  ;({ display } = started)
  dir = mkdtempSync(join(tmpdir(), 'vantory-updater-'))
  started.atStop(() => rmSync(dir, { recursive: true, force: true }))
  certs = makeCertificates(dir)
  signer = makeSigner()
  feed = await startFeed(certs)
  started.atStop(() => feed.stop())
})

const testEnv = () => ({
  VANTORY_TEST_UPDATER: '1',
  VANTORY_UPDATER_ENDPOINT: `${feed.url}/updates/latest.json`,
  VANTORY_UPDATER_PUBKEY: signer.pubkey,
  VANTORY_UPDATER_CA_FILE: certs.caFile,
})

const manifest = (version, file, signature) => ({
  version,
  notes: `Release ${version}`,
  pub_date: '2025-06-01T12:00:00Z',
  platforms: { 'linux-x86_64': { signature, url: `${feed.url}/updates/${file}` } },
})

// Checks, then downloads what the check found, collecting the events.
const checkAndDownload = `
  const ipc = window.__VANTORY_IPC__
  const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }))
  const check = await settle(ipc.invoke('plugin:updater|check'))
  if (!check.ok) return { check }
  const events = []
  const stop = ipc.listen('update-download', (e) => events.push(e.payload))
  const download = await settle(ipc.invoke('plugin:updater|download', { rid: check.ok.rid, onEvent: 'update-download' }))
  stop()
  const install = await settle(ipc.invoke('plugin:updater|install', { rid: check.ok.rid }))
  return { check, download, events, install }`

test('a newer signed release is found, downloads with progress and verifies; bad ones are refused', async () => {
  const app = await new AppSession(display, { env: testEnv() }).open()
  try {
    await app.waitForPage('main', 'window.__VANTORY_IPC__')
    const pkg = randomBytes(1536 * 1024)
    const offered = manifest('1.4.2', 'vantory_1.4.2.AppImage', signer.sign(pkg))
    await feed.put({
      manifest: offered,
      files: { 'vantory_1.4.2.AppImage': pkg.toString('base64') },
    })
    const good = await app.evaluate('main', checkAndDownload)
    const { rid, ...found } = good.check.ok
    assert.equal(typeof rid, 'number')
    assert.deepEqual(found, {
      version: '1.4.2',
      currentVersion: '1.4.1',
      date: '2025-06-01T12:00:00Z',
      body: 'Release 1.4.2',
      rawJson: offered,
    })
    assert.deepEqual(good.download, { ok: null })
    assert.deepEqual(good.events[0], { event: 'Started', data: { contentLength: pkg.length } })
    assert.deepEqual(good.events.at(-1), { event: 'Finished' })
    const progress = good.events.slice(1, -1)
    assert.ok(progress.length >= 1 && progress.every((e) => e.event === 'Progress'))
    assert.equal(
      progress.reduce((n, e) => n + e.data.chunkLength, 0),
      pkg.length,
    )
    assert.deepEqual(good.install, {
      err: 'Installing updates is not supported on Linux; download the package from the website',
    })

    // Signed for other bytes: refused after the transfer, never kept.
    await feed.put({
      manifest: manifest('1.4.3', 'tampered.AppImage', signer.sign(pkg)),
      files: { 'tampered.AppImage': Buffer.concat([pkg, Buffer.from('!')]).toString('base64') },
    })
    const tampered = await app.evaluate('main', checkAndDownload)
    assert.equal(tampered.check.ok.version, '1.4.3')
    assert.deepEqual(tampered.download, {
      err: "The update package's signature is not valid: Signature verification failed: the data does not match its signature",
    })

    // A redirect that leaves https is not followed.
    await feed.put({
      manifest: manifest('1.4.4', 'moved.AppImage', signer.sign(pkg)),
      redirects: {
        'moved.AppImage': `${feed.url.replace('https:', 'http:')}/updates/vantory_1.4.2.AppImage`,
      },
    })
    const moved = await app.evaluate('main', checkAndDownload)
    assert.match(
      moved.download.err,
      /^Could not fetch the update package from `https:.*`: it redirects away from https$/,
    )

    // Equal, older or no release at all: no update.
    for (const feedState of [
      { manifest: manifest('1.4.1', 'x', 'sig') },
      { manifest: manifest('1.3.0', 'x', 'sig') },
      { manifest: null },
    ]) {
      await feed.put(feedState)
      const none = await app.evaluate('main', checkAndDownload)
      assert.deepEqual(none, { check: { ok: null } }, JSON.stringify(feedState))
    }
  } finally {
    await app.close()
  }
})

test('an http endpoint and an untrusted certificate are refused', async () => {
  const script = `
    if (window.__VANTORY_IPC__.windowLabel !== 'main') return null
    return await window.__VANTORY_IPC__.invoke('plugin:updater|check').then((ok) => ({ ok }), (err) => ({ err }))`
  const http = `${feed.url.replace('https:', 'http:')}/updates/latest.json`
  const cases = [
    [
      { ...testEnv(), VANTORY_UPDATER_ENDPOINT: http },
      `Refused the update manifest address \`${http}\`: updates travel over https only`,
    ],
    [
      { ...testEnv(), VANTORY_UPDATER_CA_FILE: '' },
      /^Could not fetch the update manifest from `https:.*`: SSL certificate problem/,
    ],
  ]
  for (const [env, expected] of cases) {
    const app = launchApp({ ...display, env, evalScript: script })
    try {
      const { err } = await app.pageResult('main')
      if (typeof expected === 'string') assert.equal(err, expected)
      else assert.match(err, expected)
    } finally {
      await app.cleanup()
    }
  }
})

test('the main window announces a newer release with the update card', async () => {
  const pkg = randomBytes(4096)
  await feed.put({
    manifest: manifest('1.4.2', 'vantory_1.4.2.AppImage', signer.sign(pkg)),
    files: { 'vantory_1.4.2.AppImage': pkg.toString('base64') },
  })
  const app = await new AppSession(display, { env: testEnv() }).open()
  try {
    // The silent check at start finds the release; the card offers the packages page on Linux.
    await app.waitForValue(
      'main',
      `['Update Available', 'v1.4.2', 'Release 1.4.2', 'View Linux Packages'].filter(
         (t) => !document.body.innerText.includes(t))`,
      [],
      { what: 'the texts of the update card not shown yet' },
    )
    assert.equal(
      await app.execute("return document.body.innerText.includes('Update Available')", [], 'tray'),
      false,
    )
  } finally {
    await app.close()
  }
})
