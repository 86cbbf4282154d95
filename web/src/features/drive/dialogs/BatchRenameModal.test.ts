import type { DriveEntry } from '@vantory/types'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeApi, resetFakeApi } from '@/testing/fakeApi'
import BatchRenameModal from './BatchRenameModal.vue'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

const { get, post } = fakeApi.apiClient
const items: DriveEntry[] = [
  { id: 1, name: 'a.jpg', type: 'file', size: 3 },
  { id: 2, name: 'b.png', type: 'file', size: 4 },
]

beforeEach(() => {
  resetFakeApi()
  setActivePinia(createPinia())
  get.mockResolvedValue({ data: { tree: [] } })
  post.mockResolvedValue({ data: {} })
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

const open = () => mount(BatchRenameModal, { props: { items, show: true } })
const preview = (wrapper: ReturnType<typeof open>) =>
  wrapper.findAll('[data-testid="batch-rename-new"]').map((row) => row.text())

describe('BatchRenameModal', () => {
  it('numbers the entries and sends every new name', async () => {
    const wrapper = open()
    expect(wrapper.text()).toContain('Renaming 2 items')
    expect(preview(wrapper)).toEqual(['Item_001.jpg', 'Item_002.png'])
    await wrapper.get('[data-testid="batch-rename-base"]').setValue('Trip')
    await wrapper.get('[data-testid="batch-rename-start"]').setValue('9')
    expect(preview(wrapper)).toEqual(['Trip_009.jpg', 'Trip_010.png'])
    await wrapper.get('[data-testid="batch-rename-apply"]').trigger('click')
    await flushPromises()
    expect(post).toHaveBeenCalledWith('/api/client/v1/drive/batch-rename', {
      items: [
        { id: 1, name: 'Trip_009.jpg' },
        { id: 2, name: 'Trip_010.png' },
      ],
    })
    expect(Object.keys(wrapper.emitted())).toEqual(expect.arrayContaining(['renamed', 'close']))
  })

  it('finds and replaces literally, keeping the mode and fields for the next opening', async () => {
    const wrapper = open()
    await wrapper.get('[data-testid="batch-rename-mode-replace"]').trigger('click')
    await wrapper.get('[data-testid="batch-rename-find"]').setValue('.')
    await wrapper.get('[data-testid="batch-rename-replacement"]').setValue('$&_')
    expect(preview(wrapper)).toEqual(['a$&_jpg', 'b$&_png'])
    await wrapper.setProps({ show: false })
    await wrapper.setProps({ show: true })
    expect(wrapper.get<HTMLInputElement>('[data-testid="batch-rename-find"]').element.value).toBe(
      '.',
    )
    expect(preview(wrapper)).toEqual(['a$&_jpg', 'b$&_png'])
  })

  it('holds back names the service refuses and shows why', async () => {
    const wrapper = open()
    await wrapper.get('[data-testid="batch-rename-mode-prefix_suffix"]').trigger('click')
    await wrapper.get('[data-testid="batch-rename-prefix"]').setValue('2024/')
    expect(wrapper.findAll('[data-testid="batch-rename-hint"]')).toHaveLength(2)
    expect(wrapper.get('[data-testid="batch-rename-apply"]').attributes('disabled')).toBeDefined()
    await wrapper.get('[data-testid="batch-rename-apply"]').trigger('click')
    expect(post).not.toHaveBeenCalled()
  })

  it('is not drawn without items and closes from its buttons, Escape and the backdrop', async () => {
    const wrapper = mount(BatchRenameModal, {
      props: { items: [], show: true },
      attachTo: document.body,
    })
    expect(wrapper.find('[data-testid="batch-rename-modal"]').exists()).toBe(false)
    await wrapper.setProps({ items })
    await wrapper.get('[data-testid="batch-rename-close"]').trigger('click')
    await wrapper.get('[data-testid="batch-rename-cancel"]').trigger('click')
    await wrapper.get('[data-testid="batch-rename-modal"]').trigger('click')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(wrapper.emitted('close')).toHaveLength(4)
    wrapper.unmount()
  })
})
