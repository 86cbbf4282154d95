// Drops on the built page against the real stand-in service: with one transfer at a time, three
// dropped files start from the last one, one after the other, end as three completed lines and
// one notification; a dropped folder sends its files with their folders, and leaves out hidden
// entries and system clutter. Drops are synthetic: entries in the shape the web view hands over.
import { randomBytes } from 'node:crypto'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import type { StandIn } from '../src/testing/standIn'
import { BASE_POLICY } from './policy'
import { startSignedInRig, type SignedInRig } from './signedIn'

const INIT = '/api/client/v1/drive/upload/init'
const FINALIZE = '/api/client/v1/drive/upload/finalize'
// As the shell serves the page for a local service: its object store's names under .localhost too.
const LOCAL_POLICY = BASE_POLICY.replace(
  'http://localhost:*',
  'http://localhost:* http://*.localhost:*',
)

interface LoggedRequest {
  id: number
  method: string
  path: string
  status: number
  body: string | null
}

/** A dropped tree: a name with text is a file, a name with an object a folder. */
interface Tree {
  [name: string]: Tree | string
}

let rig: SignedInRig
let service: StandIn

// The shell's bridge: notifications allowed, one transfer at a time.
beforeAll(async () => {
  rig = await startSignedInRig({
    policy: LOCAL_POLICY,
    settings: { maxConcurrentTransfers: 1, notifyOnComplete: true },
    answers: { 'plugin:notification|is_permission_granted': true },
  })
  service = rig.service
}, 60_000)

afterAll(() => rig?.close())

beforeEach(async () => {
  await service.admin('DELETE', 'requests')
})

const loggedRequests = async () =>
  ((await service.admin('GET', 'requests')) as { requests: LoggedRequest[] }).requests

const openSignedIn = () => rig.openSignedIn()

/** Drops the tree on the drive placeholder, as the web view hands a drop of entries over. */
async function drop(page: Page, tree: Tree) {
  await page.evaluate((dropped: Tree) => {
    const entryOf = (name: string, value: Tree | string): unknown => {
      if (typeof value === 'string') {
        const file = new File([value], name, { type: 'text/plain' })
        return { name, isFile: true, isDirectory: false, file: (ok: (f: File) => void) => ok(file) }
      }
      const children = Object.entries(value).map(([n, v]) => entryOf(n, v))
      return {
        name,
        isFile: false,
        isDirectory: true,
        createReader: () => {
          let read = false
          return {
            readEntries: (ok: (entries: unknown[]) => void) => {
              ok(read ? [] : children)
              read = true
            },
          }
        },
      }
    }
    const items = Object.entries(dropped).map(([name, value]) => ({
      kind: 'file',
      webkitGetAsEntry: () => entryOf(name, value),
      getAsFile: () => null,
    }))
    const event = new Event('drop', { bubbles: true, cancelable: true })
    Object.defineProperty(event, 'dataTransfer', {
      value: { types: ['Files'], items, files: [] },
    })
    document.querySelector('[data-testid="drive-drop-zone"]')!.dispatchEvent(event)
  }, tree)
}

const bodyOf = (request: LoggedRequest) =>
  JSON.parse(request.body ?? '{}') as { filename?: string; relative_path?: string }

describe('transfers against the stand-in service', () => {
  it('runs a drop of three files one at a time from the last, and notifies once', async () => {
    const page = await openSignedIn()
    const tag = randomBytes(4).toString('hex')
    const names = [`alpha-${tag}.txt`, `beta-${tag}.txt`, `gamma-${tag}.txt`]
    await drop(
      page,
      Object.fromEntries(names.map((n) => [n, `${n} ${randomBytes(8).toString('hex')}`])),
    )

    await page.locator('[data-testid="nav-transfers"]').click()
    const completed = page.locator('[data-testid="transfer-row"][data-status="completed"]')
    await expect.poll(() => completed.count()).toBe(3)
    await expect
      .poll(async () =>
        (await completed.locator('[data-testid="row-badge"]').allTextContents()).map((t) =>
          t.trim(),
        ),
      )
      .toEqual(['Completed', 'Completed', 'Completed'])

    // Inits in the order gamma, beta, alpha; each upload finished before the next one began.
    const log = (await loggedRequests()).filter(
      (r) => r.method === 'POST' && (r.path === INIT || r.path === FINALIZE),
    )
    const inits = log.filter((r) => r.path === INIT)
    expect(inits.map((r) => bodyOf(r).filename)).toEqual([names[2], names[1], names[0]])
    expect(log.map((r) => r.path)).toEqual([INIT, FINALIZE, INIT, FINALIZE, INIT, FINALIZE])

    await expect
      .poll(async () =>
        (await page.evaluate(() => window.__bridgeLog))
          .filter((c) => c.cmd === 'plugin:notification|notify')
          .map((c) => c.args),
      )
      .toEqual([expect.objectContaining({ title: `${names[0]} Complete`, body: '3 uploaded' })])
    await rig.shoot(page, 'transfers.png')
    await page.close()
  })

  it('sends a dropped folder as two uploads with their folders, leaving out clutter', async () => {
    const page = await openSignedIn()
    const tag = randomBytes(8).toString('hex')
    await drop(page, {
      A: {
        'b.txt': `b ${tag}`,
        C: { 'd.txt': `d ${tag}` },
        '.git': { x: 'x' },
        'Thumbs.db': 'thumbs',
      },
    })
    await page.locator('[data-testid="nav-transfers"]').click()
    const completed = page.locator('[data-testid="transfer-row"][data-status="completed"]')
    await expect.poll(() => completed.count()).toBe(2)
    const inits = (await loggedRequests())
      .filter((r) => r.method === 'POST' && r.path === INIT)
      .map(bodyOf)
    expect(inits.map((b) => [b.filename, b.relative_path]).sort()).toEqual([
      ['b.txt', 'A'],
      ['d.txt', 'A/C'],
    ])
    await page.close()
  })
})
