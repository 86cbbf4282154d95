// The drive browser on the built page against the stand-in: a folder five levels deep shows a
// folded trail; sorting by size puts the largest first and holds over a reload; the root hides
// the camera-uploads and downloads folders, which the sidebar still reaches; a file goes to the
// trash and back; a favourite shows in its section; a dialog whose code cannot be fetched says so
// and opens once it can; the tour's buttons hover in the accent.
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import type { StandIn } from '../src/testing/standIn'
import { startSignedInRig, type SignedInRig } from './signedIn'

const SEED = {
  entries: [
    {
      name: 'Level 1',
      children: [
        {
          name: 'Level 2',
          children: [
            {
              name: 'Level 3',
              children: [
                {
                  name: 'Level 4',
                  children: [
                    { name: 'medium.txt', content: 'x'.repeat(500) },
                    { name: 'large.txt', content: 'x'.repeat(5000) },
                    { name: 'small.txt', content: 'x' },
                  ],
                },
              ],
            },
          ],
        },
      ],
    },
    {
      name: 'Camera Uploads',
      folder_type: 'camera_uploads',
      children: [{ name: 'IMG_1.jpg', content: 'j' }],
    },
    {
      name: 'Web Imports',
      folder_type: 'downloads',
      children: [{ name: 'clip.mp4', content: 'v' }],
    },
    { name: 'Projects', children: [] },
    { name: 'keep.txt', content: 'keep' },
    { name: 'old-notes.txt', content: 'old' },
  ],
}

let rig: SignedInRig
let service: StandIn

beforeAll(async () => {
  rig = await startSignedInRig()
  service = rig.service
}, 60_000)

afterAll(() => rig?.close())

beforeEach(async () => {
  await service.admin('PUT', 'drive', SEED)
})

const openSignedIn = () => rig.openSignedIn()

const names = (page: Page) =>
  page.locator('[data-testid="drive-entries"] [data-testid="entry-name"]').allTextContents()
const trimmed = async (page: Page) => (await names(page)).map((n) => n.trim())

async function openFolder(page: Page, name: string) {
  await page.locator('[data-testid="folder-card"]', { hasText: name }).dblclick()
  await page.locator('[data-testid="crumb"]', { hasText: name }).waitFor()
}

const shoot = (page: Page, name: string) => rig.shoot(page, name)

describe('the drive browser against the stand-in', () => {
  it('folds a deep trail, sorts by size largest first and keeps the order over a reload', async () => {
    const page = await openSignedIn()
    for (const name of ['Level 1', 'Level 2', 'Level 3', 'Level 4']) await openFolder(page, name)
    const crumbs = page.locator('[data-testid="crumb"]')
    expect((await crumbs.allTextContents()).map((t) => t.trim())).toEqual([
      'My Drive',
      'Level 3',
      'Level 4',
    ])
    await page.locator('[data-testid="crumb-more"]').click()
    expect(
      (await page.locator('[data-testid="crumb-hidden"]').allTextContents()).map((t) => t.trim()),
    ).toEqual(['Level 1', 'Level 2'])
    await page.locator('[data-testid="crumb-more"]').click()

    await page.locator('[data-testid="sort-menu-button"]').click()
    await page.locator('[data-sort-key="size"]').click()
    await expect.poll(() => trimmed(page)).toEqual(['large.txt', 'medium.txt', 'small.txt'])
    expect(
      await page.evaluate(() => [
        localStorage.getItem('vantory_drive_sort_by'),
        localStorage.getItem('vantory_drive_sort_dir'),
      ]),
    ).toEqual(['size', 'desc'])
    await shoot(page, 'drive-deep-folder.png')

    await page.reload()
    await page.locator('[data-testid="drive-drop-zone"]').waitFor()
    await page.locator('[data-testid="tree-node"][data-tree-name="Level 1"]').waitFor()
    for (const name of ['Level 1', 'Level 2', 'Level 3', 'Level 4']) await openFolder(page, name)
    await expect.poll(() => trimmed(page)).toEqual(['large.txt', 'medium.txt', 'small.txt'])
    await page.close()
  })

  it('hides the camera-uploads and downloads folders at the root; Web Imports opens the downloads folder', async () => {
    const page = await openSignedIn()
    await expect.poll(() => trimmed(page)).toContain('Projects')
    const shown = await trimmed(page)
    expect(shown).not.toContain('Camera Uploads')
    expect(shown).not.toContain('Web Imports')
    const tree = await page
      .locator('[data-testid="tree-node"]')
      .evaluateAll((nodes) => nodes.map((n) => n.getAttribute('data-tree-name')))
    expect(tree).toContain('Level 1')
    expect(tree).not.toContain('Camera Uploads')
    expect(tree).not.toContain('Web Imports')
    await shoot(page, 'drive-root.png')

    await page.locator('[data-testid="nav-web-imports"]').click()
    await expect.poll(() => trimmed(page)).toEqual(['clip.mp4'])
    await expect
      .poll(async () =>
        (await page.locator('[data-testid="crumb"]').allTextContents()).map((t) => t.trim()),
      )
      .toEqual(['My Drive', 'Web Imports'])
    // No uploads into the downloads folder from the header.
    expect(await page.locator('[data-testid="upload-files"]').count()).toBe(0)
    await page.close()
  })

  it('moves a file to the trash and restores it; a favourite shows in its section', async () => {
    const page = await openSignedIn()
    const card = (name: string) => page.locator('[data-testid="file-card"]', { hasText: name })
    await card('old-notes.txt').waitFor()
    await card('old-notes.txt').click({ button: 'right' })
    await page.locator('[data-testid="context-menu"] [data-action="delete-one"]').click()
    await page.locator('[data-testid="delete-confirm"]').click()
    await expect.poll(() => trimmed(page)).not.toContain('old-notes.txt')

    await page.locator('[data-testid="nav-trash"]').click()
    await expect.poll(() => trimmed(page)).toEqual(['old-notes.txt'])
    await shoot(page, 'drive-trash.png')
    await card('old-notes.txt').hover()
    await card('old-notes.txt').locator('[data-testid="card-restore"]').click()
    await expect.poll(() => trimmed(page)).toEqual([])
    const { entries } = (await service.admin('GET', 'drive')) as {
      entries: { name: string; deleted_at?: string | null }[]
    }
    expect(entries.find((e) => e.name === 'old-notes.txt')?.deleted_at ?? null).toBeNull()

    await page.locator('[data-testid="tree-node"][data-tree-name="My Drive"]').click()
    await card('keep.txt').hover()
    await card('keep.txt').locator('[data-testid="card-favorite"]').click()
    await expect
      .poll(() =>
        card('keep.txt').locator('[data-testid="card-favorite"]').getAttribute('data-favorite'),
      )
      .toBe('true')
    await page.locator('[data-testid="nav-favorites"]').click()
    await expect.poll(() => trimmed(page)).toEqual(['keep.txt'])
    const after = (await service.admin('GET', 'drive')) as {
      entries: { name: string; is_favorite?: boolean }[]
    }
    expect(after.entries.find((e) => e.name === 'keep.txt')?.is_favorite).toBe(true)
    await page.close()
  })

  it('a dialog whose code cannot be fetched says so in a card that closes, in both themes; a try that fetches it opens the dialog', async () => {
    const page = await openSignedIn()
    const chunk = /\/assets\/NewFolderModal-[\w-]+\.js$/
    await page.route(chunk, (route) => route.abort('internetdisconnected'))
    await page.locator('[data-testid="new-folder"]').click()
    const failure = page.locator('[data-testid="load-failure"]')
    const card = failure.locator('[data-testid="modal-card"]')
    await expect
      .poll(() => failure.textContent())
      .toContain('This part of the app could not be loaded.')
    expect(await page.locator('[data-testid="new-folder-modal"]').count()).toBe(0)
    // The card and its button take the theme's colours (polled: they change with a transition):
    // white on white in the light theme, the slate shades in the dark one.
    const colours = () =>
      card.evaluate((el) => {
        const button = el.querySelector('[data-testid="load-failure-retry"]')!
        return [getComputedStyle(el).backgroundColor, getComputedStyle(button).color]
      })
    const resolved = (...tokens: string[]) =>
      page.evaluate(
        (tokens) =>
          tokens.map((token) => {
            const probe = document.createElement('span')
            probe.style.color = `var(${token})`
            document.body.append(probe)
            const colour = getComputedStyle(probe).color
            probe.remove()
            return colour
          }),
        tokens,
      )
    const setTheme = (theme: 'dark' | 'light') =>
      page.evaluate((theme) => {
        document.documentElement.classList.toggle('dark', theme === 'dark')
        document.documentElement.classList.toggle('light', theme === 'light')
      }, theme)
    for (const theme of ['light', 'dark'] as const) {
      await setTheme(theme)
      const look =
        theme === 'light'
          ? ['rgb(255, 255, 255)', 'rgb(255, 255, 255)']
          : await resolved('--color-slate-900', '--color-slate-950')
      await expect.poll(colours).toEqual(look)
      await shoot(page, `dialog-load-failure-${theme}.png`)
    }

    await page.locator('[data-testid="load-failure-close"]').click()
    await failure.waitFor({ state: 'detached' })
    await page.locator('[data-testid="new-folder"]').click()
    await failure.waitFor()
    await page.keyboard.press('Escape')
    await failure.waitFor({ state: 'detached' })

    await page.unroute(chunk)
    await page.locator('[data-testid="new-folder"]').click()
    await page.locator('[data-testid="load-failure-retry"]').click()
    await page.locator('[data-testid="new-folder-modal"]').waitFor()
    expect(await failure.count()).toBe(0)
    await page.close()
  })

  it("hovers the tour's next button in the accent's shade, in both themes", async () => {
    const page = await openSignedIn()
    await page.locator('[data-testid="start-tour"]').click()
    const next = page.locator('.vantory-driver-popover .driver-popover-next-btn')
    await next.waitFor()
    // The background the button has now, and the colour `shade` (a sky token) resolves to.
    const colours = (shade: string) =>
      next.evaluate((button, shade) => {
        const probe = document.createElement('span')
        probe.style.backgroundColor = `var(${shade})`
        document.body.append(probe)
        const expected = getComputedStyle(probe).backgroundColor
        probe.remove()
        return { background: getComputedStyle(button).backgroundColor, expected }
      }, shade)
    const setLook = (theme: 'dark' | 'light', accent: string) =>
      page.evaluate(
        ({ theme, accent }) => {
          const root = document.documentElement
          root.classList.toggle('dark', theme === 'dark')
          root.classList.toggle('light', theme === 'light')
          root.dataset.theme = accent
        },
        { theme, accent },
      )
    const matches = async (shade: string) => {
      const { background, expected } = await colours(shade)
      return background === expected ? 'the shade' : `${background}, not ${expected}`
    }
    const seen: string[] = []
    for (const [theme, shade] of [
      ['light', '--sky-700'],
      ['dark', '--sky-400'],
    ] as const) {
      for (const accent of ['emerald', 'crimson']) {
        await setLook(theme, accent)
        // Resting, the button has the accent's own colour; hovered, the theme's shade of it.
        await page.mouse.move(0, 0)
        await expect.poll(() => matches('--sky-600')).toBe('the shade')
        await next.hover()
        await expect.poll(() => matches(shade)).toBe('the shade')
        seen.push((await colours(shade)).background)
      }
      if (theme === 'light') await shoot(page, 'tour-hover-crimson.png')
    }
    // Each accent and theme its own hover colour.
    expect(new Set(seen).size).toBe(seen.length)
    await page.close()
  })
})
