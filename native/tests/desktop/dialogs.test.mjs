// The drive browser's dialogs in the real app, each opened through its own button: a new folder
// that the service then holds, batch rename, move, the delete confirmation, the vault's set-up and
// unlock keypads with the gate's biometric unlock, and the sync activity. Each is kept as a
// screenshot in .screenshots/dialogs/ for review.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { BUDGET_MS } from './harness.mjs'
import { desktopSuite, AppSession } from './webdriver.mjs'
import {
  cardOf as cardOfEntry,
  PINIA,
  present,
  absent,
  count,
  openSignedIn,
  pressHoverControl,
} from './page.mjs'

const SCREENSHOTS = join(import.meta.dirname, '.screenshots', 'dialogs')
const PIN = '1397'

const SEED = {
  entries: [
    { name: 'Projects', children: [{ name: 'Roadmap.md', content: '# Roadmap\n' }] },
    { name: 'Archive', children: [] },
    { name: 'notes.txt', content: 'notes\n' },
    { name: 'Budget 2026.xlsx', content: 'x'.repeat(4000) },
    { name: 'photo.jpg', content: 'jpeg' },
  ],
}

let display
let service
desktopSuite({ screenshots: SCREENSHOTS }, (started) => ({ display, service } = started))

// Folder cards count too: the dialogs act on folders as on files.
const cardOf = (name) => cardOfEntry(name, { folders: true })

test('each dialog of the drive browser opens from its button and does its work', async () => {
  await service.admin('PUT', 'drive', SEED)
  // Biometrics answer "approved", so the vault set-up enrols the PIN and the gate can use it.
  const app = new AppSession(display, {
    service,
    env: { VANTORY_TEST_BIOMETRIC: 'approve' },
  })
  const saved = []
  const shoot = async (name) => {
    const path = join(SCREENSHOTS, `${name}.png`)
    await app.screenshot('main', path)
    saved.push(name)
  }
  const waitFor = (expression, timeoutMs = BUDGET_MS) =>
    app.waitForPage('main', expression, { timeoutMs })
  const requestsSince = async (mark) =>
    (await service.requests()).requests.filter((r) => r.id > mark)
  const lastRequest = async () => (await service.requests()).requests.at(-1)?.id ?? 0
  try {
    await openSignedIn(app)
    await waitFor(present('[data-testid=folder-card]'))

    // New folder: the name typed is created at the root, and the listing shows it.
    await app.click('main', '[data-testid=new-folder]')
    await waitFor(present('[data-testid=new-folder-modal]'))
    await app.type('main', '[data-testid=new-folder-name]', 'Receipts')
    await shoot('new-folder')
    await app.click('main', '[data-testid=new-folder-create]')
    await waitFor(absent('[data-testid=new-folder-modal]'))
    await waitFor(`!!${cardOf('Receipts')}`)
    const { entries } = await service.admin('GET', 'drive')
    const made = entries.filter((e) => e.name === 'Receipts')
    assert.equal(made.length, 1, 'one folder made')
    assert.equal(made[0].type, 'folder')
    assert.equal(made[0].parent_id ?? null, null, 'at the root')
    const idOf = (name) => entries.find((e) => e.name === name)?.id

    // Batch rename of a selection of two.
    await app.execute(
      `${PINIA}.get('drive').selectAll(arguments[0])`,
      [[idOf('notes.txt'), idOf('photo.jpg')]],
      'main',
    )
    await waitFor(present('[data-testid=selection-bar]'))
    await app.click('main', '[data-testid=selection-batch-rename]')
    await waitFor(present('[data-testid=batch-rename-modal]'))
    await app.waitForValue('main', count('[data-testid=batch-rename-row]'), 2)
    await shoot('batch-rename')
    await app.click('main', '[data-testid=batch-rename-cancel]')
    await waitFor(absent('[data-testid=batch-rename-modal]'))
    await app.execute(`${PINIA}.get('drive').clearSelection()`, [], 'main')

    // Move from the card's move button.
    await pressHoverControl(app, cardOf('Budget 2026.xlsx'), '[data-testid=card-move]')
    await waitFor(present('[data-testid=move-modal] [data-testid=move-description]'))
    await shoot('move')
    await app.click('main', '[data-testid=move-close]')
    await waitFor(absent('[data-testid=move-modal]'))

    // The delete confirmation from the card's trash button; cancelled, nothing goes.
    let mark = await lastRequest()
    await pressHoverControl(app, cardOf('notes.txt'), '[data-testid=card-trash]')
    await waitFor(present('[data-testid=delete-confirm-modal] [data-testid=delete-confirm]'))
    await shoot('delete')
    await app.click('main', '[data-testid=delete-cancel]')
    await waitFor(absent('[data-testid=delete-confirm-modal]'))
    assert.equal((await requestsSince(mark)).filter((r) => r.method === 'DELETE').length, 0)

    // The vault: set up a PIN on the keypad (entered twice), which opens the vault.
    await app.click('main', '[data-testid=nav-vault]')
    await waitFor(present('[data-testid=vault-lock-modal] [data-testid=vault-icon-setup]'))
    const typePin = async () => {
      for (const key of PIN) await app.click('main', `[data-testid=vault-key-${key}]`)
    }
    await shoot('vault-setup')
    await typePin()
    await waitFor(
      `document.querySelectorAll('[data-testid=vault-dots] span[data-filled="true"]').length === 0`,
    )
    await typePin()
    await waitFor(absent('[data-testid=vault-lock-modal]'))
    await waitFor(present('[data-testid=lock-vault]'))
    assert.equal((await service.admin('GET', 'drive')).vault.has_pin, true)

    // Locked again, the vault asks for the PIN on its unlock keypad.
    await app.click('main', '[data-testid=lock-vault]')
    await waitFor(absent('[data-testid=lock-vault]'))
    await app.click('main', '[data-testid=nav-vault]')
    await waitFor(present('[data-testid=vault-lock-modal] [data-testid=vault-key-biometric]'))
    await shoot('vault-unlock')
    await app.click('main', '[data-testid=vault-close]')
    await waitFor(absent('[data-testid=vault-lock-modal]'))

    // The gate's biometric button opens the vault with the PIN kept at set-up.
    await waitFor(present('[data-testid=vault-gate] [data-testid=vault-gate-biometric-unlock]'))
    await shoot('vault-gate')
    mark = await lastRequest()
    await app.click('main', '[data-testid=vault-gate-biometric-unlock]')
    await waitFor(present('[data-testid=lock-vault]'))
    await waitFor(absent('[data-testid=vault-lock-modal]'))
    const unlocks = (await requestsSince(mark)).filter(
      (r) => r.method === 'POST' && r.path.endsWith('/vault/unlock'),
    )
    assert.deepEqual(
      unlocks.map((r) => JSON.parse(r.body)),
      [{ pin: PIN }],
    )

    // The sync pill in the sidebar opens the sync activity.
    await app.click('main', '[data-tour=desktop-sync] [data-testid=sync-pill-main]')
    await waitFor(present('[data-testid=sync-activity-modal]'))
    await shoot('sync-activity')
    await app.click('main', '[data-testid=sync-activity-close]')
    await waitFor(absent('[data-testid=sync-activity-modal]'))

    assert.deepEqual(saved, [
      'new-folder',
      'batch-rename',
      'move',
      'delete',
      'vault-setup',
      'vault-unlock',
      'vault-gate',
      'sync-activity',
    ])
  } finally {
    await app.close()
  }
})
