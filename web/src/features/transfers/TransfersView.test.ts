// The transfers page and the collision prompt over a queue set by hand.
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { FIGURES_EVERY_MS, useTransfersStore } from './transfersStore'
import type { TransferItem } from './transferItem'
import TransfersView from './TransfersView.vue'
import UploadCollisionModal from './UploadCollisionModal.vue'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

let ids = 0
const row = (fields: Partial<TransferItem>): TransferItem => ({
  id: `r${++ids}`,
  name: `file${ids}.txt`,
  size: 100,
  progress: 0,
  status: 'queued',
  direction: 'upload',
  ...fields,
})

// The queue's figures are counted again a moment after its rows change.
const counted = () => vi.advanceTimersByTimeAsync(FIGURES_EVERY_MS)

async function render(rows: Partial<TransferItem>[]) {
  const store = useTransfersStore()
  store.queue = rows.map(row)
  const wrapper = mount(TransfersView)
  await counted()
  return { store, wrapper }
}

const text = (wrapper: ReturnType<typeof mount>, id: string) =>
  wrapper.find(`[data-testid="${id}"]`).text()
const tab = (wrapper: ReturnType<typeof mount>, id: string) => wrapper.find(`[data-filter="${id}"]`)

describe('TransfersView', () => {
  beforeEach(() => vi.useFakeTimers())

  it('counts completed with partial rows apart, and the completed filter lists all three', async () => {
    const { wrapper } = await render([
      { status: 'partial', error: '7 of 10 saved · 3 unavailable' },
      { status: 'completed', progress: 100 },
      { status: 'completed', progress: 100 },
    ])
    expect(text(wrapper, 'completed-count')).toBe('2')
    expect(text(wrapper, 'completed-note')).toBe('1 with errors')
    await tab(wrapper, 'completed').trigger('click')
    expect(wrapper.findAll('[data-testid="transfer-row"]')).toHaveLength(3)
    expect(tab(wrapper, 'completed').text()).toBe('Completed (2)')
    const badge = wrapper.find('[data-status="partial"] [data-testid="row-badge"]')
    expect(badge.text()).toBe('Completed with errors')
    expect(badge.attributes('title')).toBe('7 of 10 saved · 3 unavailable')
  })

  it('shows the failed tab from the first failure until clearFailed leaves none', async () => {
    const { wrapper, store } = await render([{ status: 'completed' }])
    expect(tab(wrapper, 'failed').exists()).toBe(false)
    store.queue.push(row({ status: 'failed', error: 'Disk full' }))
    await counted()
    expect(tab(wrapper, 'failed').text()).toBe('Failed (1)')
    expect(wrapper.find('[data-testid="failed-count"]').classes()).toContain('text-rose-400')
    await wrapper.find('[data-testid="clear-failed"]').trigger('click')
    await counted()
    expect(tab(wrapper, 'failed').exists()).toBe(false)
    expect(text(wrapper, 'failed-count')).toBe('0')
  })

  it('after the failures shown are cleared, lists what the tab it marks counts', async () => {
    const { wrapper } = await render([
      { status: 'completed' },
      { status: 'failed', error: 'Disk full' },
    ])
    await tab(wrapper, 'failed').trigger('click')
    expect(wrapper.findAll('[data-testid="transfer-row"]')).toHaveLength(1)
    await wrapper.find('[data-testid="clear-failed"]').trigger('click')
    await counted()
    expect(tab(wrapper, 'all').attributes('aria-selected')).toBe('true')
    expect(tab(wrapper, 'all').text()).toBe('All (1)')
    expect(wrapper.findAll('[data-testid="transfer-row"]')).toHaveLength(1)
  })

  it('a streaming download of unknown size pulses at full width', async () => {
    const { wrapper } = await render([
      { status: 'transferring', direction: 'download', size: 0, transferredBytes: 2048 },
    ])
    expect(text(wrapper, 'row-percent')).toBe('streaming...')
    expect(text(wrapper, 'row-progress')).toBe('2 KB transferred')
    const bar = wrapper.find('[data-testid="row-bar"]')
    expect(bar.attributes('style')).toContain('width: 100%')
    expect(bar.classes()).toContain('animate-pulse')
    expect(text(wrapper, 'row-badge')).toBe('Active')
  })

  it('a moving upload shows its bytes, speed and time left', async () => {
    const { wrapper } = await render([
      {
        status: 'transferring',
        size: 4096,
        transferredBytes: 1024,
        progress: 25,
        speed: '1 KB/s',
        eta: '3s',
      },
    ])
    expect(text(wrapper, 'row-info')).toBe('Upload • 4 KB • 1 KB/s (3s left)')
    expect(text(wrapper, 'row-progress')).toBe('1 KB of 4 KB')
    expect(text(wrapper, 'row-percent')).toBe('25%')
    expect(text(wrapper, 'card-upload')).toContain('1 active stream')
  })

  it('the copied mark reverts after 2 s unless another row was copied meanwhile', async () => {
    const writeText = vi.fn(async () => {})
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } })
    const { wrapper } = await render([
      { status: 'completed', shareUrl: 'https://x/s/1' },
      { status: 'completed', shareUrl: 'https://x/s/2' },
    ])
    const copies = wrapper.findAll('[data-action="copy"]')
    await copies[0].trigger('click')
    await vi.advanceTimersByTimeAsync(1500)
    await copies[1].trigger('click')
    await vi.advanceTimersByTimeAsync(1000)
    expect(writeText.mock.calls).toEqual([['https://x/s/1'], ['https://x/s/2']])
    const marked = () =>
      wrapper.findAll('[data-testid="transfer-row"]').map((r) => r.find('[data-copied]').exists())
    expect(marked()).toEqual([false, true])
    await vi.advanceTimersByTimeAsync(1000)
    expect(marked()).toEqual([false, false])
    vi.unstubAllGlobals()
  })

  it('shows the empty state with the hint of its filter', async () => {
    const { wrapper } = await render([])
    expect(text(wrapper, 'transfers-empty')).toContain('No transfers to display')
    await tab(wrapper, 'uploading').trigger('click')
    expect(text(wrapper, 'transfers-empty')).toContain('No uploading items currently in queue.')
  })
})

describe('TransfersView over a long queue', () => {
  // happy-dom lays nothing out: the page is given a size, and its list moves up as it scrolls.
  const VIEWPORT = { width: 960, height: 600 }
  const ROW = 61
  beforeEach(() => {
    const sized = (key: 'width' | 'height') =>
      function (this: HTMLElement) {
        return this.dataset.testid === 'transfers-view' ? VIEWPORT[key] : 0
      }
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(sized('height'))
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(sized('width'))
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (
      this: Element,
    ) {
      const page = this.closest('[data-testid="transfers-view"]')
      return new DOMRect(0, page && page !== this ? -page.scrollTop : 0, 0, 0)
    })
  })

  const names = (wrapper: ReturnType<typeof mount>) =>
    wrapper.findAll('[data-testid="transfer-row"] p[title]').map((p) => p.text())

  it('draws a bounded slice of its lines that follows the scroll to the end', async () => {
    const store = useTransfersStore()
    store.queue = Array.from({ length: 1000 }, (_, i) =>
      row({ name: `n${i}.bin`, status: i < 3 ? 'transferring' : 'queued' }),
    )
    const wrapper = mount(TransfersView, { attachTo: document.body })
    await flushPromises()
    const first = names(wrapper)
    // 600 px of 61 px lines and four more below.
    expect(first).toEqual(Array.from({ length: 14 }, (_, i) => `n${i}.bin`))
    const list = wrapper.find('[data-testid="transfer-rows"]').element as HTMLElement
    expect(list.style.paddingBottom).toBe(`${986 * ROW}px`)
    expect(tab(wrapper, 'all').text()).toBe('All (1000)')

    const page = wrapper.find('[data-testid="transfers-view"]').element as HTMLElement
    page.scrollTop = 1000 * ROW - VIEWPORT.height
    page.dispatchEvent(new Event('scroll'))
    await expect.poll(() => names(wrapper).at(-1)).toBe('n999.bin')
    expect(names(wrapper).length).toBeLessThanOrEqual(14)
    expect(list.style.paddingBottom).toBe('0px')

    // A line drawn after the scroll is its own transfer's: it follows it and cancels it.
    const last = store.queue[999]
    last.status = 'failed'
    last.error = 'Disk full'
    await nextTick()
    const line = wrapper.findAll('[data-testid="transfer-row"]').at(-1)!
    expect(line.attributes('data-status')).toBe('failed')
    await line.find('[data-action="clear"]').trigger('click')
    expect(store.queue).toHaveLength(999)
    expect(store.queue.some((r) => r.name === 'n999.bin')).toBe(false)
    wrapper.unmount()
  })
})

describe('UploadCollisionModal', () => {
  it('lists ten names and counts the rest; answers with the tick box', async () => {
    const names = Array.from({ length: 12 }, (_, i) => `n${i}.txt`)
    const wrapper = mount(UploadCollisionModal, { props: { isOpen: true, conflicts: names } })
    expect(wrapper.findAll('[data-testid="collision-names"] li')).toHaveLength(10)
    expect(text(wrapper, 'collision-more')).toBe('+2 more items')
    expect(wrapper.text()).toContain('File Conflict')
    await wrapper.find('#collision-dont-ask').setValue(true)
    await wrapper.find('[data-testid="collision-skip"]').trigger('click')
    await wrapper.find('[data-testid="upload-collision-modal"]').trigger('click')
    expect(wrapper.emitted('resolve')).toEqual([['skip', true]])
  })

  it('shows nothing while closed', () => {
    const wrapper = mount(UploadCollisionModal, { props: { isOpen: false, conflicts: ['a'] } })
    expect(wrapper.find('[data-testid="upload-collision-modal"]').exists()).toBe(false)
  })
})
