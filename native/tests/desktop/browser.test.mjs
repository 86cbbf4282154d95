// The drive browser in the real app: files dropped from the desktop onto a folder upload into it
// while entries are selected, and move nothing; and a picture of every section, in grid and in
// list, light and dark, kept for review in .screenshots/.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { desktopSuite, AppSession } from './webdriver.mjs'
import { PINIA, count, openSignedIn, present } from './page.mjs'

const INIT = '/api/client/v1/drive/upload/init'
const MOVE = '/api/client/v1/drive/move'
const SCREENSHOTS = join(import.meta.dirname, '.screenshots', 'browser')

const SEED = {
  entries: [
    { name: 'Inbox', children: [] },
    {
      name: 'Projects',
      children: [{ name: 'Roadmap.md', content: '# Roadmap\n' }],
    },
    {
      name: 'Camera Uploads',
      folder_type: 'camera_uploads',
      children: [{ name: 'IMG_0001.jpg', content: 'jpeg' }],
    },
    {
      name: 'Web Imports',
      folder_type: 'downloads',
      children: [{ name: 'talk.mp4', content: 'video' }],
    },
    { name: 'Shared Plans', shared: 'with_me', children: [{ name: 'Plan.txt', content: 'plan' }] },
    { name: 'Report.pdf', content: '%PDF-1.4 report\n', is_favorite: true },
    { name: 'Budget 2026.xlsx', content: 'x'.repeat(4000) },
    { name: 'notes.txt', content: 'notes\n' },
    { name: 'Old draft.txt', content: 'draft\n' },
  ],
}

let display
let service
desktopSuite({}, (started) => ({ display, service } = started))

async function openDrive() {
  await service.admin('PUT', 'drive', SEED)
  const app = await openSignedIn(new AppSession(display, { service }), {
    maxConcurrentTransfers: 1,
  })
  await app.waitForPage('main', "document.querySelector('[data-testid=folder-card]')")
  return app
}

const idOf = (entries, name) => entries.find((e) => e.name === name)?.id

test('files dropped from the desktop onto a folder upload there while entries are selected, and nothing moves', async () => {
  const app = await openDrive()
  try {
    const { entries } = await service.admin('GET', 'drive')
    const inbox = idOf(entries, 'Inbox')
    const selected = [idOf(entries, 'notes.txt'), idOf(entries, 'Budget 2026.xlsx')]
    await app.execute(`${PINIA}.get('drive').selectAll(arguments[0])`, [selected], 'main')
    await app.waitForPage('main', "document.querySelector('[data-testid=selection-bar]')")
    await service.admin('DELETE', 'requests')

    const tag = randomBytes(4).toString('hex')
    const names = [`dropped-1-${tag}.txt`, `dropped-2-${tag}.txt`]
    await app.execute(
      `const [names, folderId] = arguments
       const items = names.map((name) => {
         const file = new File([name], name, { type: 'text/plain' })
         const entry = { name, isFile: true, isDirectory: false, file: (ok) => ok(file) }
         return { kind: 'file', webkitGetAsEntry: () => entry, getAsFile: () => file }
       })
       const event = new Event('drop', { bubbles: true, cancelable: true })
       Object.defineProperty(event, 'dataTransfer', {
         value: { types: ['Files'], items, files: [], getData: () => '' },
       })
       document.querySelector('[data-testid=folder-card][data-drive-folder-id="' + folderId + '"]')
         .dispatchEvent(event)`,
      [names, inbox],
      'main',
    )
    await app.click('main', '[data-testid=nav-transfers]')
    await app.waitForValue('main', count('[data-testid=transfer-row][data-status=completed]'), 2)
    const { requests } = await service.requests()
    const inits = requests.filter((r) => r.method === 'POST' && r.path === INIT)
    assert.deepEqual(
      inits
        .map((r) => JSON.parse(r.body))
        .map((b) => [b.filename, b.parent_id])
        .sort(),
      names.map((n) => [n, inbox]),
    )
    assert.equal(requests.filter((r) => r.path === MOVE).length, 0, 'no move was asked')
    const after = (await service.admin('GET', 'drive')).entries
    for (const id of selected) {
      assert.equal(after.find((e) => e.id === id)?.parent_id ?? null, null, 'selected stay put')
    }
    for (const name of names) {
      assert.equal(after.find((e) => e.name === name)?.parent_id, inbox, `${name} is in Inbox`)
    }
  } finally {
    await app.close()
  }
})

// Each section, its sidebar button, and the dialog it opens on arrival (the locked vault asks
// for its PIN, in a dialog whose code loads on first use).
const SECTIONS = [
  ['drive', null],
  ['shared', '[data-testid=nav-shared]'],
  ['favorites', '[data-testid=nav-favorites]'],
  ['recent', '[data-testid=nav-recent]'],
  ['trash', '[data-testid=nav-trash]'],
  ['vault', '[data-testid=nav-vault]', '[data-testid=vault-close]'],
  ['web-imports', '[data-testid=nav-web-imports]'],
]

// Shown: the listing or its empty state (or the vault's gate), nothing loading, no dialog.
const SETTLED = `(() => {
  const ws = document.querySelector('[data-testid=drive-drop-zone]')
  if (!ws || ws.querySelector('[data-testid=drive-loading]')) return false
  return !!ws.querySelector('[data-testid=drive-entries], [data-testid=drive-empty], [data-testid=vault-gate]')
})()`

// Closes any dialog shown; true once `selector` is what a click at its centre meets.
const onTop = (selector) => `(() => {
  document.querySelector('[data-testid=dialog-close], [data-testid=vault-close]')?.click()
  const el = document.querySelector(${JSON.stringify(selector)})
  if (!el) return false
  const box = el.getBoundingClientRect()
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
  return !!hit && el.contains(hit)
})()`

test('every section in grid and list, light and dark', async () => {
  const app = await openDrive()
  mkdirSync(SCREENSHOTS, { recursive: true })
  const saved = []
  try {
    const { entries } = await service.admin('GET', 'drive')
    // Something in the trash, through the browser's store.
    await app.evaluate('main', `return await ${PINIA}.get('drive').deleteEntries([arguments[0]])`, [
      idOf(entries, 'Old draft.txt'),
    ])
    for (const theme of ['dark', 'light']) {
      await app.execute(`${PINIA}.get('settings').setTheme(arguments[0])`, [theme], 'main')
      for (const [section, button, opens] of SECTIONS) {
        const selector = button ?? '[data-testid=tree-node][data-tree-name="My Drive"]'
        // Scrolled into view first: the sidebar scrolls in a small window.
        await app.execute(
          'const b = document.querySelector(arguments[0]); b.scrollIntoView({ block: "nearest" }); b.click()',
          [selector],
          'main',
        )
        // Its dialog is there before it is closed: closed before it opened, it would open over
        // the view toggle a moment later.
        if (opens) await app.waitForPage('main', present(opens))
        for (const mode of ['grid', 'list']) {
          // The section's dialog closed, and its fading backdrop gone, before the toggle is
          // clicked.
          await app.waitForPage('main', onTop(`[data-testid=view-${mode}]`))
          await app.click('main', `[data-testid=view-${mode}]`)
          await app.waitForPage('main', SETTLED)
          const path = join(SCREENSHOTS, `${section}-${mode}-${theme}.png`)
          await app.screenshot('main', path)
          saved.push(path)
        }
      }
    }
    assert.equal(saved.length, SECTIONS.length * 4)
    await app.waitForValue('main', "document.documentElement.classList.contains('light')", true)
  } finally {
    await app.close()
  }
})
