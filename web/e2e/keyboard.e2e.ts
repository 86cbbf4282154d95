// The drive's keys on the built page against the stand-in: Ctrl+R in the list refreshes once (one
// tree, one listing, one user record asked) and the page stays; Ctrl+A twice selects every row and
// then none.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { StandIn } from '../src/testing/standIn'
import type { PageServer } from './server'
import { startSignedInRig, type SignedInRig } from './signedIn'

const SEED = {
  entries: [
    { name: 'Projects', children: [] },
    { name: 'a.txt', content: 'a' },
    { name: 'b.txt', content: 'b' },
  ],
}

let rig: SignedInRig
let service: StandIn
let server: PageServer

beforeAll(async () => {
  rig = await startSignedInRig()
  ;({ service, server } = rig)
  await service.admin('PUT', 'drive', SEED)
}, 60_000)

afterAll(() => rig?.close())

const openSignedIn = () => rig.openSignedIn()

interface Logged {
  method: string
  path: string
}
const asked = async (suffix: string) => {
  const { requests } = (await service.admin('GET', 'requests')) as { requests: Logged[] }
  return requests.filter((r) => r.method === 'GET' && r.path.endsWith(suffix)).length
}

describe('the drive keys against the stand-in', () => {
  it('refreshes once on Ctrl+R without reloading the page; Ctrl+A twice leaves nothing selected', async () => {
    const page = await openSignedIn()
    await page.locator('[data-testid="file-row"], [data-testid="file-card"]').first().waitFor()
    await page.keyboard.press('Control+2')
    const rows = page.locator('[data-testid="folder-row"], [data-testid="file-row"]')
    await expect.poll(() => rows.count()).toBe(3)
    const refreshButton = page.locator('[data-testid="sidebar-refresh"]')
    await expect.poll(() => refreshButton.isEnabled()).toBe(true)

    // A page that stays keeps this mark; a listener after the browser's reads whether the key's
    // own action (the reload) was kept from happening.
    await page.evaluate(() => {
      const w = window as unknown as { kept: boolean; reloadPrevented?: boolean }
      w.kept = true
      window.addEventListener('keydown', (e) => {
        if (e.key === 'r') w.reloadPrevented = e.defaultPrevented
      })
    })
    const pageLoads = server.requests.length
    await service.admin('DELETE', 'requests')
    await page.keyboard.press('Control+r')
    await expect.poll(() => asked('/user')).toBe(1)
    await expect.poll(() => asked('/drive/tree')).toBe(1)
    await expect.poll(() => asked('/drive/entries')).toBe(1)
    // The refresh has ended once its mark is gone; nothing more was asked by then.
    await expect.poll(() => refreshButton.isEnabled()).toBe(true)
    expect([
      await asked('/user'),
      await asked('/drive/tree'),
      await asked('/drive/entries'),
    ]).toEqual([1, 1, 1])
    expect(
      await page.evaluate(() => {
        const w = window as unknown as { kept?: boolean; reloadPrevented?: boolean }
        return [w.kept, w.reloadPrevented]
      }),
    ).toEqual([true, true])
    expect(server.requests.length).toBe(pageLoads)

    const checked = () =>
      rows.evaluateAll((all) => all.filter((r) => r.querySelector('input:checked')).length)
    await page.keyboard.press('Control+a')
    await expect.poll(checked).toBe(3)
    await rig.shoot(page, 'drive-list-all-selected.png')
    await page.keyboard.press('Control+a')
    await expect.poll(checked).toBe(0)
    await page.close()
  })
})
