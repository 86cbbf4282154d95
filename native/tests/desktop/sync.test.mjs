// The sync engine in the real app: the main window's engine keeps a folder of the app's HOME and
// the drive in step through edits on both sides, keeps both versions of a file edited on both
// sides, and pauses on a mass deletion instead of deleting, in either direction, until the
// safety-brake dialog is answered; each of its buttons does on both sides what it says. The cloud side is
// changed as the web client would, through the front end's own upload service bundled apart.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { waitFor, LONG_BUDGET_MS } from './harness.mjs'
import { desktopSuite, AppSession } from './webdriver.mjs'
import { transfersProbe } from './frontEnd.mjs'
import { openSignedIn } from './page.mjs'

const SCREENSHOTS = join(import.meta.dirname, '.screenshots')
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex')
const BULK = Array.from({ length: 12 }, (_, i) => `Bulk/file-${i}.txt`)

let display
let service
let transfers
desktopSuite(
  { also: transfersProbe },
  (started) => ({ display, service, extra: transfers } = started),
)

// Signed in on the drive page, past the first-run setup.
async function openDrive() {
  const app = await openSignedIn(new AppSession(display, { service }))
  await app.execute(transfers, [], 'main')
  return app
}

// What the sync leaves alone in its folder: the engine's own folder and the folder icon the
// shell writes on registering the sync root.
const UNSYNCED = new Set(['.vantory_sync', 'desktop.ini'])

// Every synced file below `dir` by relative path, with its SHA-256.
function localTree(dir, prefix = '') {
  const tree = {}
  for (const item of readdirSync(dir, { withFileTypes: true })) {
    const path = prefix + item.name
    if (UNSYNCED.has(path)) continue
    if (item.isDirectory()) Object.assign(tree, localTree(join(dir, item.name), `${path}/`))
    else tree[path] = sha256(readFileSync(join(dir, item.name)))
  }
  return tree
}

// The live entries of the drive by path: { path: { id, type, sha256 } }.
async function cloudEntries() {
  const { entries } = await service.admin('GET', 'drive')
  const byId = new Map(entries.map((e) => [e.id, e]))
  const pathOf = (e) =>
    e.parent_id == null ? e.name : `${pathOf(byId.get(e.parent_id))}/${e.name}`
  const live = (e) => !e.deleted_at && (e.parent_id == null || live(byId.get(e.parent_id)))
  const found = {}
  for (const e of entries) {
    if (!e.is_vault && live(e)) found[pathOf(e)] = { id: e.id, type: e.type, sha256: e.sha256 }
  }
  return found
}
async function cloudTree() {
  const files = Object.entries(await cloudEntries()).filter(([, e]) => e.type !== 'folder')
  return Object.fromEntries(files.map(([path, e]) => [path, e.sha256]))
}

async function assertInStep(root, what) {
  assert.deepEqual(
    await cloudTree(),
    localTree(root),
    `${what}: the drive holds the folder's files`,
  )
}

// One pass of the app's engine, after any pass still running; answers the engine's state.
const pass = (app) =>
  app.evaluate(
    'main',
    `const engine = window.__vantorySyncEngine
     while (engine.isReconciling) await new Promise((r) => setTimeout(r, 50))
     await engine.triggerReconcile()
     return {
       error: engine.lastPassError,
       paused: engine.isPaused,
       conflicts: engine.getConflicts().map((c) => c.relativePath),
       alert: engine.getMassDeletionAlert(),
     }`,
    [],
    { timeoutMs: LONG_BUDGET_MS },
  )

// Puts `content` in the drive folder `folderId` as `name`, in the place of a file of that name.
function uploadToCloud(app, scratch, folderId, name, content) {
  const path = join(scratch, `${Math.random().toString(36).slice(2)}-${name}`)
  writeFileSync(path, content)
  return app.evaluate(
    'main',
    `const [localPath, name, size, folderId] = args
     await window.__vantoryTransfers.uploadFile({
       source: { localPath, name, size },
       targetFolderId: folderId,
       collisionBehavior: 'replace',
     })`,
    [path, name, Buffer.byteLength(content), folderId],
    { timeoutMs: LONG_BUDGET_MS },
  )
}

// Answers the safety-brake dialog, once it says `says`, with one of its buttons ("keep" or
// "delete"), and waits for the answer to be carried out (the engine resumes only then) and for
// the pass it starts to end. The dialog may go before that, with any refresh of the views.
async function answerBrake(app, says, button) {
  await app.waitForText('main', '[data-testid=sync-brake-removed]', says)
  await app.click('main', `[data-testid=sync-brake-${button}]`)
  await app.waitForPage('main', "!document.querySelector('[data-testid=sync-safety-brake]')")
  await app.waitForPage(
    'main',
    '!window.__vantorySyncEngine.isPaused && !window.__vantorySyncEngine.isReconciling',
    { timeoutMs: LONG_BUDGET_MS },
  )
}

// Deletes drive entries as the web client would.
const deleteInCloud = (app, ids) =>
  app.evaluate(
    'main',
    `const { apiClient, apiEndpoints } = window.__vantoryTransfers
     await apiClient.delete(apiEndpoints.DRIVE.DELETE_ENTRIES, { data: { ids: args[0] } })`,
    [ids],
  )

const requestsSince = async (from) => (await service.requests()).requests.filter((r) => r.id > from)
const lastRequestId = async () => (await service.requests()).requests.at(-1)?.id ?? 0

test('the sync folder and the drive stay in step through edits, a conflict and a brake trip', async () => {
  await service.admin('PUT', 'drive', {
    entries: [
      { name: 'Notes', children: [{ name: 'cloud.txt', content: 'written in the cloud' }] },
    ],
  })
  const app = await openDrive()
  try {
    const home = app.home.env.HOME
    const root = join(home, 'Vantory Sync')
    const scratch = join(home, 'scratch')
    for (const dir of [join(root, 'Docs'), join(root, 'Bulk'), scratch]) {
      mkdirSync(dir, { recursive: true })
    }
    writeFileSync(join(root, 'a.txt'), 'a, first version')
    writeFileSync(join(root, 'Docs/b.txt'), 'b, first version')
    for (const path of BULK) writeFileSync(join(root, path), `bulk ${path}`)

    // Set up as the wizard would; the first pass comes from sync-now in the notification area.
    await app.evaluate(
      'main',
      `const engine = window.__vantorySyncEngine
       engine.setWizardCompleted(true)
       engine.setSyncEnabled(true)
       engine.stopPeriodicSync()
       await engine.setSyncRoot(args[0])`,
      [root],
    )
    await app.tray('menu tray_sync_now')
    await waitFor(
      async () => {
        const cloud = await cloudTree()
        return (
          cloud['a.txt'] === sha256('a, first version') &&
          cloud['Docs/b.txt'] === sha256('b, first version') &&
          BULK.every((p) => cloud[p] === sha256(`bulk ${p}`)) &&
          localTree(root)['Notes/cloud.txt'] === sha256('written in the cloud')
        )
      },
      { timeoutMs: LONG_BUDGET_MS, what: 'the first pass to bring both sides in step' },
    )
    assert.equal((await pass(app)).error, null)
    await assertInStep(root, 'after the first pass')
    const ids = await cloudEntries()

    // A file changed in the drive arrives in the folder.
    await uploadToCloud(app, scratch, ids.Notes.id, 'cloud.txt', 'changed in the cloud, longer')
    assert.equal((await pass(app)).error, null)
    assert.equal(
      readFileSync(join(root, 'Notes/cloud.txt'), 'utf8'),
      'changed in the cloud, longer',
    )
    await assertInStep(root, 'after a change in the cloud')

    // A local edit takes the place of the cloud content: one file at the path, the same id.
    writeFileSync(join(root, 'a.txt'), 'a, second version, edited here')
    assert.equal((await pass(app)).error, null)
    const edited = await cloudEntries()
    assert.equal(edited['a.txt'].id, ids['a.txt'].id)
    assert.equal(edited['a.txt'].sha256, sha256('a, second version, edited here'))
    await assertInStep(root, 'after a local edit')

    // A pass with nothing to do transfers and changes nothing.
    const quiet = await lastRequestId()
    assert.equal((await pass(app)).error, null)
    const quietPass = await requestsSince(quiet)
    const sent = quietPass.filter((r) => r.method !== 'GET')
    assert.deepEqual(
      sent.map((r) => `${r.method} ${r.path}`),
      [],
      'a pass in step sends no change',
    )
    // Its listings went by the byte mover, which sends no Origin (the web view's requests do).
    assert.ok(
      quietPass.some((r) => r.path.endsWith('/drive/entries') && r.headers.origin === undefined),
      'the pass listed the drive through the mover',
    )

    // Both sides edited between passes: both versions are kept, on both sides.
    writeFileSync(join(root, 'Docs/b.txt'), 'b, edited here')
    await uploadToCloud(app, scratch, ids.Docs.id, 'b.txt', 'b, edited in the cloud')
    const conflicted = await pass(app)
    assert.equal(conflicted.error, null)
    assert.deepEqual(conflicted.conflicts, ['Docs/b.txt'])
    const local = localTree(root)
    assert.equal(local['Docs/b.txt'], sha256('b, edited in the cloud'))
    const copies = Object.keys(local).filter((p) => /^Docs\/b \(Conflicted Copy .*\)\.txt$/.test(p))
    assert.equal(copies.length, 1, `one conflict copy in ${Object.keys(local)}`)
    assert.equal(local[copies[0]], sha256('b, edited here'))
    await assertInStep(root, 'after a conflict')

    // Deleting more files than the brake allows pauses the engine and deletes nothing.
    const beforeBrake = await cloudTree()
    const mark = await lastRequestId()
    rmSync(join(root, 'Bulk'), { recursive: true })
    const braked = await pass(app)
    assert.equal(braked.paused, true, 'the engine pauses')
    assert.ok(braked.alert, 'a mass-deletion alert is pending')
    assert.equal(braked.alert.direction, 'cloud')
    assert.ok(braked.alert.count >= BULK.length, `the alert counts ${braked.alert.count}`)
    assert.deepEqual(
      BULK.filter((p) => !braked.alert.deletedPaths.includes(p)),
      [],
      'the alert lists every removed file',
    )
    assert.deepEqual(await cloudTree(), beforeBrake, 'the drive keeps every file')
    const deletions = (await requestsSince(mark)).filter((r) => r.method === 'DELETE')
    assert.deepEqual(deletions, [], 'no deletion reaches the service')

    // Files removed here: "Keep Cloud Files (Re-download)" brings them back from the drive.
    const removedHere = /files were removed from your local folder/
    await app.waitForText('main', '[data-testid=sync-brake-removed]', removedHere)
    mkdirSync(SCREENSHOTS, { recursive: true })
    await app.screenshot('main', join(SCREENSHOTS, 'sync-brake-cloud.png'))
    await answerBrake(app, removedHere, 'keep')
    assert.deepEqual(
      BULK.filter((p) => !existsSync(join(root, p))),
      [],
      'every kept file is back in the folder',
    )
    assert.deepEqual(await cloudTree(), beforeBrake, 'the drive still holds every file')
    assert.equal((await pass(app)).error, null)
    await assertInStep(root, 'after keeping the cloud files')

    // Removed here again: "Delete on Cloud" deletes them in the drive too.
    rmSync(join(root, 'Bulk'), { recursive: true })
    assert.equal((await pass(app)).alert?.direction, 'cloud')
    await answerBrake(app, removedHere, 'delete')
    await waitFor(
      async () => {
        const cloud = await cloudTree()
        return BULK.every((p) => !(p in cloud))
      },
      {
        timeoutMs: LONG_BUDGET_MS,
        what: 'the removed files deleted in the drive',
      },
    )
    assert.equal((await pass(app)).error, null)
    await assertInStep(root, 'after deleting on the cloud')

    // Files removed in the drive: the brake asks before they go from the folder.
    mkdirSync(join(root, 'Bulk'))
    for (const path of BULK) writeFileSync(join(root, path), `bulk again ${path}`)
    assert.equal((await pass(app)).error, null)
    await assertInStep(root, 'with the files back')
    const removeBulkInCloud = async () => {
      const entries = await cloudEntries()
      await deleteInCloud(
        app,
        BULK.map((p) => entries[p].id),
      )
      const tripped = await pass(app)
      assert.equal(tripped.alert?.direction, 'local', 'the brake trips for local removals')
      assert.deepEqual(
        BULK.filter((p) => !existsSync(join(root, p))),
        [],
        'nothing is removed from the folder before the answer',
      )
    }
    const removedThere = /files were removed from the cloud/
    await removeBulkInCloud()
    await app.waitForText('main', '[data-testid=sync-brake-removed]', removedThere)
    await app.screenshot('main', join(SCREENSHOTS, 'sync-brake-local.png'))
    // "Keep Local Files (Re-upload)": the folder keeps them and the drive gets them again.
    await answerBrake(app, removedThere, 'keep')
    await waitFor(
      async () => {
        const cloud = await cloudTree()
        return BULK.every((p) => cloud[p] === sha256(`bulk again ${p}`))
      },
      { timeoutMs: LONG_BUDGET_MS, what: 'the kept files uploaded again' },
    )
    assert.equal((await pass(app)).error, null)
    await assertInStep(root, 'after keeping the local files')

    // "Delete Local Files": they go from the folder too, and the drive stays without them.
    await removeBulkInCloud()
    await answerBrake(app, removedThere, 'delete')
    assert.deepEqual(
      BULK.filter((p) => existsSync(join(root, p))),
      [],
      'the files removed in the cloud are gone from the folder',
    )
    assert.equal((await pass(app)).error, null)
    await assertInStep(root, 'after deleting the local files')
  } finally {
    await app.close()
  }
})
