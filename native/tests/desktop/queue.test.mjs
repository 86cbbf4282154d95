// The transfer queue in the real app: files dropped on the main window upload one at a time
// from the last and end as completed lines of the transfers page; a local folder is walked
// through the shell's file system and lands in the drive with its tree and its bytes.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash, randomBytes } from 'node:crypto'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { BUDGET_MS } from './harness.mjs'
import { desktopSuite, AppSession } from './webdriver.mjs'
import { openSignedIn } from './page.mjs'

const INIT = '/api/client/v1/drive/upload/init'
const SCREENSHOTS = join(import.meta.dirname, '.screenshots')
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex')

let display
let service
desktopSuite({}, (started) => ({ display, service } = started))

// Signed in on the drive page with one transfer at a time.
async function openDrive() {
  return openSignedIn(new AppSession(display, { service }), { maxConcurrentTransfers: 1 })
}

// A drop of files on the drive page, in the shape the web view hands entries over.
const DROP = `
  const [names, contents] = arguments
  const items = names.map((name, i) => {
    const file = new File([contents[i]], name, { type: 'text/plain' })
    const entry = { name, isFile: true, isDirectory: false, file: (ok) => ok(file) }
    return { kind: 'file', webkitGetAsEntry: () => entry, getAsFile: () => file }
  })
  const event = new Event('drop', { bubbles: true, cancelable: true })
  Object.defineProperty(event, 'dataTransfer', { value: { types: ['Files'], items, files: [] } })
  document.querySelector('[data-testid=drive-drop-zone]').dispatchEvent(event)
`

const completedRows = (app, count) =>
  app.waitForPage(
    'main',
    `document.querySelectorAll('[data-testid=transfer-row][data-status=completed]').length === ${count}`,
    { timeoutMs: BUDGET_MS },
  )

const initBodies = async () =>
  (await service.requests()).requests
    .filter((r) => r.method === 'POST' && r.path === INIT)
    .map((r) => JSON.parse(r.body))

test('three dropped files upload one at a time from the last and complete', async () => {
  const app = await openDrive()
  try {
    await service.admin('DELETE', 'requests')
    const tag = randomBytes(4).toString('hex')
    const names = ['one', 'two', 'three'].map((n) => `${n}-${tag}.txt`)
    const contents = names.map((n) => `${n} ${randomBytes(8).toString('hex')}`)
    await app.execute(DROP, [names, contents], 'main')
    await app.click('main', '[data-testid=nav-transfers]')
    await completedRows(app, 3)
    assert.deepEqual(
      (await initBodies()).map((b) => b.filename),
      [names[2], names[1], names[0]],
    )
    const drive = await service.admin('GET', 'drive')
    for (const [i, name] of names.entries()) {
      const stored = drive.entries.find((e) => e.name === name)
      assert.equal(stored?.content, contents[i], `${name} is stored whole`)
    }
    mkdirSync(SCREENSHOTS, { recursive: true })
    await app.screenshot('main', join(SCREENSHOTS, 'transfers.png'))
  } finally {
    await app.close()
  }
})

test('a local folder is walked through the file system and uploaded with its tree', async () => {
  const app = await openDrive()
  try {
    await service.admin('DELETE', 'requests')
    const root = join(app.home.dir, 'A')
    const files = { 'b.txt': randomBytes(3000), 'C/d.txt': randomBytes(70000) }
    mkdirSync(join(root, 'C'), { recursive: true })
    for (const [path, bytes] of Object.entries(files)) writeFileSync(join(root, path), bytes)
    // The page's queue, reached as a picked folder reaches it.
    await app.execute(
      `document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s
         .get('transfers').addPaths([arguments[0]], { id: null })`,
      [root],
      'main',
    )
    await app.click('main', '[data-testid=nav-transfers]')
    await completedRows(app, 2)
    assert.deepEqual((await initBodies()).map((b) => [b.filename, b.relative_path]).sort(), [
      ['b.txt', 'A'],
      ['d.txt', 'A/C'],
    ])
    const { entries } = await service.admin('GET', 'drive')
    const folderA = entries.find((e) => e.name === 'A' && e.type === 'folder')
    const folderC = entries.find((e) => e.name === 'C' && e.parent_id === folderA?.id)
    const b = entries.find((e) => e.name === 'b.txt' && e.parent_id === folderA?.id)
    const d = entries.find((e) => e.name === 'd.txt' && e.parent_id === folderC?.id)
    assert.equal(b?.sha256, sha256(files['b.txt']))
    assert.equal(d?.sha256, sha256(files['C/d.txt']))
  } finally {
    await app.close()
  }
})

test('a long queue scrolls to its last line, with only the lines in view drawn', async () => {
  const app = await openDrive()
  try {
    await app.click('main', '[data-testid=nav-transfers]')
    await app.execute(
      `document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s
         .get('transfers').queue = Array.from({ length: 1000 }, (_, i) => ({
           id: 'r' + i, name: 'f' + i + '.bin', size: 4096, progress: 100,
           status: 'completed', direction: 'upload' }))`,
      [],
      'main',
    )
    const lines = `[...document.querySelectorAll('[data-testid=transfer-row] p[title]')]
      .map((p) => p.textContent.trim())`
    await app.waitForPage('main', `${lines}[0] === 'f0.bin'`)
    assert.ok((await app.execute(`return ${lines}.length`, [], 'main')) < 40)
    await app.execute(
      `const page = document.querySelector('[data-testid=transfers-view]')
       page.scrollTop = page.scrollHeight`,
      [],
      'main',
    )
    // The last line drawn, whole, inside the page's box.
    await app.waitForPage(
      'main',
      `(() => {
        const rows = document.querySelectorAll('[data-testid=transfer-row]')
        const last = rows[rows.length - 1]
        if (!last || last.querySelector('p[title]').textContent.trim() !== 'f999.bin') return false
        const page = document.querySelector('[data-testid=transfers-view]').getBoundingClientRect()
        const r = last.getBoundingClientRect()
        return r.top >= page.top && r.bottom <= page.bottom + 1
      })()`,
    )
    mkdirSync(SCREENSHOTS, { recursive: true })
    await app.screenshot('main', join(SCREENSHOTS, 'transfers-long-queue-end.png'))
  } finally {
    await app.close()
  }
})
