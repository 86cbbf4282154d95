// Sharing in the real app against the stand-in: a file's link is created, protected by a
// password and opened from the test as a browser would, then revoked, and its page answers gone;
// a file request is created in a new folder and an outsider uploads to it through its page.
// The dialogs are kept as screenshots in .screenshots/share/, light and dark.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { waitFor as waitUntil, BUDGET_MS } from './harness.mjs'
import { desktopSuite, AppSession } from './webdriver.mjs'
import { PINIA, cardOf, present, absent, openSignedIn } from './page.mjs'

const SCREENSHOTS = join(import.meta.dirname, '.screenshots', 'share')
const PASSWORD = 'open-sesame'

const SEED = {
  entries: [
    { name: 'Invoices', children: [{ name: 'March.txt', content: 'march\n' }] },
    { name: 'Report.pdf', content: '%PDF-1.4 quarterly\n' },
  ],
}

let display
let service
desktopSuite({ screenshots: SCREENSHOTS }, (started) => ({ display, service } = started))

const API = '/api/client/v1/drive'

test('a share link is created, protected, opened and revoked; a file request takes an upload', async () => {
  await service.admin('PUT', 'drive', SEED)
  const app = new AppSession(display, { service })
  app.recordOpenedAddresses()
  const waitFor = (expression, timeoutMs = BUDGET_MS) =>
    app.waitForPage('main', expression, { timeoutMs })
  const click = (selector) =>
    app.execute(`document.querySelector(arguments[0]).click()`, [selector], 'main')
  const requestsSince = async (mark) =>
    (await service.requests()).requests.filter((r) => r.id > mark)
  const lastRequest = async () => (await service.requests()).requests.at(-1)?.id ?? 0
  const opened = () => {
    try {
      return readFileSync(app.openedLog, 'utf8').trim().split('\n').filter(Boolean)
    } catch {
      return []
    }
  }
  const shoot = (name) => app.screenshot('main', join(SCREENSHOTS, `${name}.png`))
  const setTheme = (theme) =>
    app.execute(`${PINIA}.get('settings').setTheme(arguments[0])`, [theme], 'main')
  try {
    await openSignedIn(app)
    await waitFor(present('[data-testid=file-card]'))

    // Share from quick look: the file has no link, so one is created as "view".
    let mark = await lastRequest()
    await app.execute(
      `${cardOf('Report.pdf')}.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`,
      [],
      'main',
    )
    await waitFor(present('[data-testid=quick-look-share]'))
    await click('[data-testid=quick-look-share]')
    const link = await app.waitForValue(
      'main',
      `document.querySelector('[data-testid=share-link]')?.value ?? ''`,
      /\/s\/[^/]+$/,
    )
    assert.ok(link.startsWith(`${service.url}/s/`), link)
    const creates = (await requestsSince(mark)).filter(
      (r) => r.method === 'POST' && r.path === `${API}/share`,
    )
    assert.equal(creates.length, 1)
    assert.deepEqual(JSON.parse(creates[0].body), {
      drive_entry_id: (await service.admin('GET', 'drive')).entries.find(
        (e) => e.name === 'Report.pdf',
      ).id,
      type: 'link',
      permission: 'view',
    })
    const open = await fetch(link)
    assert.equal(open.status, 200)
    assert.match(await open.text(), /Report\.pdf/)

    // A password: saved once typed, and the page then asks for it.
    mark = await lastRequest()
    await click('[data-testid=share-password-switch]')
    await waitFor(present('[data-testid=share-password]'))
    await app.type('main', '[data-testid=share-password]', PASSWORD)
    await waitUntil(
      async () => (await requestsSince(mark)).some((r) => r.method === 'PUT' && r.status === 200),
      { what: 'the password saved' },
    )
    const put = (await requestsSince(mark)).find((r) => r.method === 'PUT')
    assert.equal(JSON.parse(put.body).password, '[hidden]', 'the log keeps no password')
    await waitFor(absent('[data-testid=share-saving]'))
    await click('[data-testid=share-qr-toggle]')
    await waitFor(
      `(() => { const q = document.querySelector('[data-testid=share-qr]'); return !!q && q.complete && q.naturalWidth > 0 })()`,
    )
    await setTheme('dark')
    await shoot('share-protected-dark')
    await setTheme('light')
    await shoot('share-protected-light')
    await setTheme('dark')

    const locked = await fetch(link)
    const lockedPage = await locked.text()
    assert.match(lockedPage, /type="password"/)
    assert.doesNotMatch(lockedPage, new RegExp(PASSWORD))
    const wrong = await fetch(link, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: 'password=nope',
    })
    assert.equal(wrong.status, 403)
    const right = await fetch(link, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: `password=${encodeURIComponent(PASSWORD)}`,
    })
    assert.equal(right.status, 200)
    const download = /href="([^"]*\/download\?access=[^"]+)"/.exec(await right.text())
    assert.ok(download, 'the unlocked page links the download')
    const bytes = await fetch(new URL(download[1].replaceAll('&amp;', '&'), link))
    assert.equal(await bytes.text(), '%PDF-1.4 quarterly\n')

    // "Test Link" hands the link to the system browser.
    await click('[data-testid=share-test-link]')
    await waitUntil(() => opened().includes(link), {
      what: 'the link opened',
      timeoutMs: BUDGET_MS,
    })

    // Revoke: the first click only arms, the second revokes; the page is then gone.
    await click('[data-testid=share-revoke]')
    await waitFor(
      `document.querySelector('[data-testid=share-revoke]').textContent.includes('Confirm')`,
    )
    assert.equal((await fetch(link)).status, 200, 'one click revokes nothing')
    await click('[data-testid=share-revoke]')
    await waitFor(present('[data-testid=share-revoked]'))
    assert.equal((await fetch(link)).status, 410)
    await shoot('share-revoked-dark')
    await click('[data-testid=share-done]')
    await waitFor(absent('[data-testid=share-modal]'))
    await click('[data-testid=quick-look-close]')
    await waitFor(absent('[data-testid=quick-look]'))

    // A file request into a new folder, from the requests section.
    await click('[data-testid=nav-requests]')
    await waitFor(present('[data-testid=file-requests-empty]'))
    await click('[data-testid=file-requests-create]')
    await waitFor(present('[data-testid=file-request-modal]'))
    await click('[data-testid=file-request-mode-new]')
    await app.type('main', '[data-testid=file-request-new-folder]', 'Receipts')
    await app.type('main', '[data-testid=file-request-instructions]', 'PDF receipts, please')
    await shoot('file-request-dark')
    await setTheme('light')
    await shoot('file-request-light')
    await setTheme('dark')
    mark = await lastRequest()
    await click('[data-testid=file-request-save]')
    await waitFor(absent('[data-testid=file-request-modal]'))
    const made = (await requestsSince(mark)).filter(
      (r) => r.method === 'POST' && r.path === `${API}/requests`,
    )
    assert.equal(made.length, 1)
    assert.deepEqual(JSON.parse(made[0].body), {
      name: 'Receipts',
      description: 'PDF receipts, please',
      require_uploader_info: false,
      subfolder_per_upload: false,
      new_folder_name: 'Receipts',
    })
    await waitFor(present('[data-testid=file-request-row]'))

    // "Open in Browser" hands the request's page to the browser, where an outsider uploads.
    await click('[data-testid=file-request-open]')
    await waitUntil(() => opened().some((u) => u.includes('/request/')), {
      what: 'the request page opened',
    })
    const page = opened().find((u) => u.includes('/request/'))
    assert.ok(page.startsWith(`${service.url}/request/`), page)
    const form = await fetch(page)
    assert.equal(form.status, 200)
    assert.match(await form.text(), /type="file"/)
    const upload = new FormData()
    upload.append('files', new Blob(['receipt one\n']), 'receipt-1.txt')
    const sent = await fetch(page, { method: 'POST', body: upload })
    assert.equal(sent.status, 200, await sent.clone().text())
    const { entries } = await service.admin('GET', 'drive')
    const folder = entries.find((e) => e.name === 'Receipts' && e.type === 'folder')
    const received = entries.find((e) => e.name === 'receipt-1.txt')
    assert.equal(received?.parent_id, folder?.id, 'the upload lands in the request folder')
    assert.equal(received.content, 'receipt one\n')

    await click('[data-testid=file-requests-refresh]')
    await waitFor(
      `document.querySelector('[data-testid=file-request-uploads]')?.textContent.includes('1 files')`,
    )
    await app.waitForText('main', '[data-testid=file-request-status]', 'Active')
    await shoot('file-requests-dark')
    await setTheme('light')
    await shoot('file-requests-light')
  } finally {
    await app.close()
  }
})
