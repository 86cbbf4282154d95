// The drive browser's layout on the built page against the stand-in: the selection bar takes no
// room from the rows it appears over; the sidebar shows all its views at the default window size;
// the list chosen over the grid is still shown after a restart; the share dialog fits the window;
// a tooltip that only repeats its label is not drawn over the next item.
import type { Locator, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startSignedInRig, type SignedInRig } from './signedIn'

let rig: SignedInRig

beforeAll(async () => {
  rig = await startSignedInRig()
}, 60_000)

afterAll(() => rig?.close())

type Box = { x: number; y: number; width: number; height: number }
const boxOf = async (locator: Locator): Promise<Box> => {
  const box = await locator.boundingBox()
  if (!box) throw new Error('not shown')
  return box
}
const boxesOf = (locators: Locator[]) => Promise.all(locators.map(boxOf))
const overlaps = (a: Box, b: Box) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height

const files = (count: number) =>
  Array.from({ length: count }, (_, i) => ({
    name: `file-${String(i + 1).padStart(2, '0')}.txt`,
    content: 'x'.repeat(i + 1),
  }))

async function openList(page: Page, count: number) {
  await page.locator('[data-testid="view-list"]').click()
  await expect.poll(() => page.locator('[data-testid="file-row"]').count()).toBe(count)
}

describe('the selection bar', () => {
  it('leaves the rows where they are when it appears and when it wraps', async () => {
    await rig.service.admin('PUT', 'drive', { entries: files(20) })
    const page = await rig.openSignedIn()
    // Tall enough to tick fifteen rows without scrolling; as wide as the default window.
    await page.setViewportSize({ width: 1080, height: 1100 })
    await openList(page, 20)
    const rows = page.locator('[data-testid="file-row"]')
    const ticks = (n: number) => rows.nth(n).locator('input[type="checkbox"]')
    const firstRows = [0, 1, 2].map((n) => rows.nth(n))
    const before = await boxesOf(firstRows)
    const bar = page.locator('[data-testid="selection-bar"]')

    for (const [count, shot] of [
      [2, 'selection-bar-two.png'],
      [15, 'selection-bar-fifteen.png'],
    ] as const) {
      for (let n = 0; n < count; n++) {
        if ((await ticks(n).isChecked()) === false) await ticks(n).click()
      }
      await expect
        .poll(() => page.locator('[data-testid="selection-count"]').textContent())
        .toBe(`${count} items selected`)
      await expect.poll(() => boxesOf(firstRows)).toEqual(before)
      // The bar is there to be used, and over none of the rows' boxes to tick.
      const barBox = await boxOf(bar)
      expect(barBox.height).toBeGreaterThan(20)
      const tickBoxes = await boxesOf(Array.from({ length: 20 }, (_, n) => ticks(n)))
      expect(tickBoxes.filter((t) => overlaps(t, barBox))).toEqual([])
      await rig.shoot(page, shot)
    }
    await page.evaluate(() => {
      document.documentElement.classList.remove('dark')
      document.documentElement.classList.add('light')
    })
    await expect.poll(() => boxesOf(firstRows)).toEqual(before)
    await rig.shoot(page, 'selection-bar-light.png')
    await page.close()
  })
})

describe('the sidebar', () => {
  it.each([
    [720, 'sidebar-720.png'],
    [900, 'sidebar-900.png'],
  ])(
    'shows every view above the trash at 1080×%i, the folder tree giving way',
    async (height, shot) => {
      await rig.service.admin('PUT', 'drive', {
        entries: ['Documents', 'Photos', 'Projects'].map((name) => ({
          name,
          children: [{ name: 'a.txt', content: 'a' }],
        })),
      })
      const page = await rig.openSignedIn()
      await page.setViewportSize({ width: 1080, height })
      const tree = page.locator('[data-testid="folder-tree"]')
      await expect.poll(() => tree.locator('[data-testid="tree-node"]').count()).toBe(4)
      const nav = page.locator('[data-testid="drive-sidebar"] nav')
      const footer = page.locator('[data-testid="nav-trash"]')
      // The last view ends inside the list and above the trash, the list not scrolled.
      const placed = async () => {
        const [list, vault, trash] = await boxesOf([
          nav,
          page.locator('[data-testid="nav-vault"]'),
          footer,
        ])
        const scrolled = await nav.evaluate((n) => n.scrollHeight > n.clientHeight)
        return {
          scrolled,
          inside: vault.y + vault.height <= Math.min(list.y + list.height, trash.y),
        }
      }
      await expect.poll(placed).toEqual({ scrolled: false, inside: true })
      // The tree keeps at least its first row in sight, and all of them where there is room.
      const [treeBox, firstRow] = await boxesOf([
        tree,
        tree.locator('[data-testid="tree-node"]').first(),
      ])
      expect(treeBox.height).toBeGreaterThanOrEqual(firstRow.height)
      const treeScrolls = await tree.evaluate((t) => t.scrollHeight > t.clientHeight)
      expect(treeScrolls).toBe(height < 900)
      await rig.shoot(page, shot)
      await page.close()
    },
  )
})

describe('the grid or list choice', () => {
  it('shows the list again after a reload, and the grid once it is chosen back', async () => {
    await rig.service.admin('PUT', 'drive', { entries: files(3) })
    const page = await rig.openSignedIn()
    const shown = async () => ({
      rows: await page.locator('[data-testid="file-row"]').count(),
      cards: await page.locator('[data-testid="file-card"]').count(),
    })
    for (const [mode, expected] of [
      ['list', { rows: 3, cards: 0 }],
      ['grid', { rows: 0, cards: 3 }],
    ] as const) {
      await page.locator(`[data-testid="view-${mode}"]`).click()
      await expect.poll(shown).toEqual(expected)
      await page.reload()
      await page.locator('[data-testid="drive-drop-zone"]').waitFor()
      await expect.poll(shown).toEqual(expected)
      if (mode === 'list') await rig.shoot(page, 'view-mode-list-after-reload.png')
    }
    await page.close()
  })
})

describe('the share dialog', () => {
  it.each([
    [720, false, true, 'share-dialog-720.png'],
    [720, true, true, 'share-dialog-720-qr.png'],
    [1200, true, false, 'share-dialog-1200-qr.png'],
  ])(
    'fits a 1080×%i window (QR code shown: %s), its body scrolling: %s',
    async (height, qr, scrolls, shot) => {
      await rig.service.admin('PUT', 'drive', { entries: files(1) })
      const page = await rig.openSignedIn()
      await page.setViewportSize({ width: 1080, height })
      const card = page.locator('[data-testid="file-card"]').first()
      await card.click({ button: 'right' })
      await page.locator('[data-testid="context-menu"] [data-action="share"]').click()
      const dialog = page.locator('[data-testid="share-modal"]')
      await dialog.locator('[data-testid="share-active"]').waitFor()
      if (qr) {
        await dialog.locator('[data-testid="share-qr-toggle"]').click()
        await dialog.locator('[data-testid="share-qr"]').waitFor()
      }
      const frame = dialog.locator('[data-testid="modal-card"]')
      const body = dialog.locator('[data-testid="share-body"]')
      const fits = async () => {
        const [box, done] = await boxesOf([frame, dialog.locator('[data-testid="share-done"]')])
        return {
          cardInside: box.y >= 0 && box.y + box.height <= height,
          doneInside:
            done.y >= box.y && done.y + done.height <= Math.min(height, box.y + box.height),
          pageScrolls: await dialog.evaluate((d) => d.scrollHeight > d.clientHeight),
          bodyScrolls: await body.evaluate((b) => b.scrollHeight > b.clientHeight),
        }
      }
      await expect
        .poll(fits)
        .toEqual({ cardInside: true, doneInside: true, pageScrolls: false, bodyScrolls: scrolls })
      await rig.shoot(page, shot)
      await page.close()
    },
  )
})

describe('tooltips', () => {
  it('draws none that repeats its label, and one for an icon without a label', async () => {
    await rig.service.admin('PUT', 'drive', { entries: files(2) })
    const page = await rig.openSignedIn()
    await page.setViewportSize({ width: 1080, height: 720 })
    // The tooltip's rest runs on a clock of the test's own.
    await page.clock.install()
    const tip = page.locator('[data-testid="app-tooltip"]')
    const rest = async (testid: string) => {
      await page.mouse.move(700, 600)
      await expect.poll(() => tip.count()).toBe(0)
      await page.locator(`[data-testid="${testid}"]`).hover()
      await page.clock.runFor(1000)
    }
    for (const [testid, shown] of [
      ['toggle-sidebar', 'Collapse sidebar'],
      ['sign-out', 'Sign Out'],
      ['nav-vault', 'Secure Vault (Locked)'],
    ]) {
      await rest(testid)
      await expect.poll(() => tip.textContent()).toContain(shown)
    }
    await rig.shoot(page, 'tooltip-icon.png')
    for (const testid of ['nav-shared', 'nav-favorites', 'nav-trash', 'nav-duplicates']) {
      await rest(testid)
      // The rest is over and its timer has run: no tooltip came.
      expect(await tip.count(), testid).toBe(0)
    }
    await rig.shoot(page, 'tooltip-repeating-label.png')
    await page.close()
  })
})
