// Only the rows in view are drawn: the slice arithmetic as a table, then the workspace over a
// folder of many entries in the grid and the list: a bounded number of entries drawn, the slice
// following the scroll, the keyboard's cursor scrolled into view, and what a drawn row does.
import type { DriveEntry } from '@vantory/types'
import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeApi, resetFakeApi } from '@/testing/fakeApi'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { mountWorkspace } from './mountInBrowser'
import { createSlots, gridColumns, sliceRows } from '@/shared/windowing'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

describe('the slice of rows in view', () => {
  it.each<[string, Parameters<typeof sliceRows>, ReturnType<typeof sliceRows>]>([
    ['an empty list', [0, 4, 100, 10, 0, 500, 2], { first: 0, last: 0, before: 0, after: 0 }],
    [
      'the top of a long list',
      [1000, 1, 48, 2, 0, 500, 2],
      { first: 0, last: 12, before: 0, after: 988 * 50 },
    ],
    [
      'the middle, rows of four',
      [1000, 4, 100, 10, 1100, 440, 1],
      { first: 36, last: 60, before: 9 * 110, after: 235 * 110 },
    ],
    [
      'the middle, steady',
      [1000, 4, 100, 10, 1100, 440, 1, true],
      { first: 36, last: 64, before: 9 * 110, after: 234 * 110 },
    ],
    [
      'inside a row: 2.5 rows down, one row over',
      [1000, 1, 48, 2, 2.5 * 50, 500, 1],
      { first: 1, last: 14, before: 50, after: 986 * 50 },
    ],
    [
      'inside a row: 10.5 rows down, rows of four, steady',
      [1000, 4, 100, 10, 10.5 * 110, 440, 2, true],
      { first: 32, last: 68, before: 8 * 110, after: 233 * 110 },
    ],
    [
      'a last row not full',
      [10, 4, 100, 10, 0, 1000, 2],
      { first: 0, last: 10, before: 0, after: 0 },
    ],
    [
      'scrolled past the end',
      [100, 1, 48, 2, 99999, 500, 2],
      { first: 100, last: 100, before: 5000, after: 0 },
    ],
    [
      'a viewport above the list',
      [100, 1, 48, 2, -2000, 500, 2],
      { first: 0, last: 0, before: 0, after: 5000 },
    ],
  ])('%s', (_name, args, expected) => {
    expect(sliceRows(...args)).toEqual(expected)
  })

  it('steady, keeps its length at every offset away from the ends', () => {
    const lengths = new Set<number>()
    for (let top = 5000; top < 5300; top += 7) {
      const { first, last } = sliceRows(1000, 4, 100, 10, top, 440, 2, true)
      lengths.add(last - first)
    }
    expect([...lengths]).toEqual([(4 + 1 + 4) * 4])
  })

  it('gives an entry its slot while it stays drawn, and those coming into view the freed ones', () => {
    const slotsOf = createSlots()
    expect(slotsOf(0, 4)).toEqual([0, 1, 2, 3])
    // Down by two: 2 and 3 stay, 4 and 5 take the slots of 0 and 1.
    expect(slotsOf(2, 6)).toEqual([2, 3, 0, 1])
    // A jump: every slot is taken anew, in order.
    expect(slotsOf(100, 104)).toEqual([2, 3, 0, 1])
    // Longer: new slots after the freed ones; shorter: the slots left go, and longer again: new ones.
    expect(slotsOf(100, 106)).toEqual([2, 3, 0, 1, 4, 5])
    expect(slotsOf(104, 106)).toEqual([4, 5])
    expect(slotsOf(103, 107)).toEqual([6, 4, 5, 7])
  })

  it.each([
    [1200, 180, 12, 6],
    [191, 180, 12, 1],
    [100, 180, 12, 1],
    [372, 180, 12, 2],
    [371, 180, 12, 1],
  ])('a grid %d px wide of cells at least %d px with gaps of %d has %d columns', (w, m, g, c) => {
    expect(gridColumns(w, m, g)).toBe(c)
  })
})

const files = (count: number): DriveEntry[] =>
  Array.from({ length: count }, (_, i) => ({
    id: i + 1,
    name: `file ${String(i).padStart(5, '0')}.txt`,
    type: 'file',
    size: 10,
  }))
const folders = (count: number): DriveEntry[] =>
  Array.from({ length: count }, (_, i) => ({
    id: 100000 + i,
    name: `folder ${i}`,
    type: 'folder',
  }))

// happy-dom lays nothing out: the workspace is given a size, and what lies in it moves up as it
// scrolls, the lists starting at its top.
const VIEWPORT = { width: 960, height: 600 }
let bridge: FakeBridge
beforeEach(() => {
  resetFakeApi()
  fakeApi.apiClient.get.mockResolvedValue({ data: { folders: [], files: [] } })
  bridge = installFakeBridge({
    'plugin:biometric|status': () => ({ isAvailable: false, biometryType: 0 }),
  })
  const sized = (key: 'width' | 'height') =>
    function (this: HTMLElement) {
      return this.hasAttribute('data-drive-workspace') ? VIEWPORT[key] : 0
    }
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(sized('height'))
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(sized('width'))
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const scroller = this.closest('[data-drive-workspace]')
    const top = scroller && scroller !== this ? -scroller.scrollTop : 0
    return new DOMRect(0, top, 0, 0)
  })
})
afterEach(() => {
  bridge.uninstall()
  vi.restoreAllMocks()
})

const workspace = (props: Parameters<typeof mountWorkspace>[0]) =>
  mountWorkspace(props, { attachTo: document.body })

const ids = (wrapper: ReturnType<typeof workspace>['wrapper'], selector: string) =>
  wrapper.findAll(selector).map((el) => Number(el.attributes('data-entry-id')))

async function scrollTo(wrapper: ReturnType<typeof workspace>['wrapper'], top: number) {
  const scroller = wrapper.find('[data-drive-workspace]').element as HTMLElement
  scroller.scrollTop = top
  scroller.dispatchEvent(new Event('scroll'))
}

describe('the workspace over a large folder', () => {
  it('draws a bounded slice of the list and follows the scroll to its end', async () => {
    const { wrapper } = workspace({ folders: folders(3), files: files(10000), viewMode: 'list' })
    await flushPromises()
    const first = ids(wrapper, '[data-drive-item]')
    // 600 px of 50 px rows and four rows either side.
    expect(first.length).toBeLessThanOrEqual(20)
    expect(first.slice(0, 4)).toEqual([100000, 100001, 100002, 1])
    const list = wrapper.find('[data-view-mode=list] ul').element as HTMLElement
    expect(list.style.paddingBottom).toBe(`${(10003 - first.length) * 50}px`)

    await scrollTo(wrapper, 10003 * 50 - 600)
    await expect.poll(() => ids(wrapper, '[data-testid=file-row]').at(-1)).toBe(10000)
    expect(wrapper.findAll('[data-drive-item]').length).toBeLessThanOrEqual(20)
    expect(list.style.paddingBottom).toBe('0px')
  })

  it('draws the grid a few rows at a time, in as many columns as fit', async () => {
    const { wrapper } = workspace({ files: files(10000), viewMode: 'grid' })
    await flushPromises()
    const grid = wrapper.find('[data-testid=file-card]').element.parentElement as HTMLElement
    // 960 px of cells at least 180 px wide: five columns.
    expect(grid.style.gridTemplateColumns).toBe('repeat(5, minmax(0, 1fr))')
    const drawn = ids(wrapper, '[data-testid=file-card]')
    expect(drawn.length % 5).toBe(0)
    // Rows about 256 px apart: the three the viewport meets, one more, and one either side (a
    // jump further than the viewport redraws all of them).
    expect(drawn.length).toBeLessThanOrEqual(30)
    await scrollTo(wrapper, 400000)
    await expect.poll(() => ids(wrapper, '[data-testid=file-card]')[0]).toBeGreaterThan(1000)
    expect(wrapper.findAll('[data-testid=file-card]').length).toBeLessThanOrEqual(30)
  })

  it.each<['grid' | 'list', string, number]>([
    ['grid', 'file-card', 1500],
    ['list', 'file-row', 500],
  ])(
    'reuses the %s items it drew as it scrolls, giving them the entries come into view',
    async (viewMode, testid, step) => {
      const { wrapper } = workspace({ files: files(10000), viewMode })
      await flushPromises()
      const items = () => wrapper.findAll(`[data-testid=${testid}]`).map((w) => w.element)
      await scrollTo(wrapper, 100000)
      await expect.poll(() => ids(wrapper, `[data-testid=${testid}]`)[0]).toBeGreaterThan(100)
      const drawn = new Set(items())
      const firstId = ids(wrapper, `[data-testid=${testid}]`)[0]
      await scrollTo(wrapper, 100000 + step)
      // While it scrolls, items take their new looks without transitions.
      const scroller = wrapper.find('[data-drive-workspace]').element
      expect(scroller.hasAttribute('data-scrolling')).toBe(true)
      await expect.poll(() => ids(wrapper, `[data-testid=${testid}]`)[0]).toBeGreaterThan(firstId!)
      const now = ids(wrapper, `[data-testid=${testid}]`)
      expect(now).toEqual(Array.from({ length: now.length }, (_, i) => now[0]! + i))
      expect(items().every((el) => drawn.has(el))).toBe(true)
      await expect.poll(() => scroller.hasAttribute('data-scrolling')).toBe(false)
    },
  )

  it('takes the focus off an item given another entry', async () => {
    const { wrapper } = workspace({ files: files(10000), viewMode: 'list' })
    await flushPromises()
    const row = wrapper.find('[data-testid=file-row]').element as HTMLElement
    row.focus()
    expect(document.activeElement).toBe(row)
    await scrollTo(wrapper, 200000)
    await expect.poll(() => Number(row.getAttribute('data-entry-id'))).toBeGreaterThan(100)
    expect(document.activeElement).not.toBe(row)
  })

  it.each<['grid' | 'list', string]>([
    ['grid', 'file-card'],
    ['list', 'file-row'],
  ])('scrolls the keyboard cursor into view in the %s', async (viewMode, testid) => {
    const { wrapper } = workspace({ files: files(5000), viewMode })
    await flushPromises()
    expect(ids(wrapper, `[data-testid=${testid}]`)).not.toContain(4321)
    await wrapper.setProps({ cursorId: 4321 })
    await expect.poll(() => ids(wrapper, `[data-testid=${testid}]`)).toContain(4321)
    await wrapper.setProps({ cursorId: 2 })
    await expect.poll(() => ids(wrapper, `[data-testid=${testid}]`)).toContain(2)
  })

  it('scrolls a row below the view up to its bottom edge, one above down to its top, and one in view not at all', async () => {
    // 50 px of pitch, no folders: file id n is row n - 1, its top at (n - 1) * 50, 48 px high.
    const { wrapper } = workspace({ files: files(5000), viewMode: 'list' })
    await flushPromises()
    const scroller = wrapper.find('[data-drive-workspace]').element as HTMLElement
    expect(scroller.scrollTop).toBe(0)
    await wrapper.setProps({ cursorId: 101 })
    expect(scroller.scrollTop).toBe(100 * 50 + 48 - VIEWPORT.height)
    // Whole in view, from the top edge (just below it) to the bottom one (ending on it).
    for (const id of [90, 96, 101]) {
      await wrapper.setProps({ cursorId: id })
      expect(scroller.scrollTop).toBe(100 * 50 + 48 - VIEWPORT.height)
    }
    await wrapper.setProps({ cursorId: 89 })
    expect(scroller.scrollTop).toBe(88 * 50)
    await scrollTo(wrapper, 10000)
    await wrapper.setProps({ cursorId: 21 })
    expect(scroller.scrollTop).toBe(20 * 50)
  })

  it.each<['grid' | 'list', string]>([
    ['grid', 'file-card'],
    ['list', 'file-row'],
  ])(
    'a row drawn after scrolling in the %s selects, opens and has its menu',
    async (viewMode, testid) => {
      const { wrapper, browser } = workspace({ files: files(5000), viewMode })
      await flushPromises()
      await scrollTo(wrapper, 100000)
      await expect.poll(() => ids(wrapper, `[data-testid=${testid}]`)[0]).toBeGreaterThan(100)
      const row = wrapper.find(`[data-testid=${testid}]`)
      const id = Number(row.attributes('data-entry-id'))
      await row.trigger('click', { shiftKey: true })
      await row.trigger('dblclick')
      await row.trigger('contextmenu')
      await row.trigger('dragstart')
      expect(browser.clickEntry.mock.calls[0]?.[1]?.id).toBe(id)
      expect(browser.clickEntry.mock.calls[0]?.[0]?.shiftKey).toBe(true)
      expect(browser.openEntry.mock.calls[0]?.[0]?.id).toBe(id)
      expect(browser.openContextMenu.mock.calls[0]?.slice(1, 3)).toEqual([
        'file',
        expect.objectContaining({ id }),
      ])
      expect(vi.mocked(browser.drag.onDragStart).mock.calls[0]?.[1]?.id).toBe(id)
    },
  )
})
