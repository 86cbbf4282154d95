// The finder against a faked service: every action that deletes for good waits for the user's
// confirmation, per-group actions send the group's own phase while keep-only and the batches send
// the tab's, and every filter toggle reloads page 1.
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeApi, resetFakeApi } from '@/testing/fakeApi'
import DuplicatesModal from './DuplicatesModal.vue'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))
vi.mock('@/api/client', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

const get = fakeApi.apiClient.get as ReturnType<typeof vi.fn>
const post = fakeApi.apiClient.post as ReturnType<typeof vi.fn>

const D = '/api/client/v1/drive/duplicates'
const file = (id: number, name: string) => ({ id, name, type: 'txt', size: 10 })
/** A group found in the visual phase, shown under the checksum tab. */
const GROUP = {
  checksum: 'f'.repeat(64),
  phase: 'visual',
  count: 2,
  original: file(1, 'a.txt'),
  duplicates: [file(2, 'b.txt')],
  reclaimable_size: 10,
}
const META = { current_page: 1, last_page: 2, per_page: 10, total: 11, reclaimable_bytes: 110 }

let wrapper: ReturnType<typeof mount> | undefined

beforeEach(() => {
  resetFakeApi()
  setActivePinia(createPinia())
  get.mockImplementation(async (path: string, config?: { params?: { page?: number } }) => {
    if (path === D) {
      return { data: { data: [GROUP], meta: { ...META, current_page: config?.params?.page } } }
    }
    return { data: { folders: [], files: [] } }
  })
  post.mockResolvedValue({ data: {} })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
})

async function open() {
  wrapper = mount(DuplicatesModal, {
    props: { show: true },
    attachTo: document.body,
    global: { stubs: { DriveThumbnail: true } },
  })
  await flushPromises()
  return wrapper
}
const at = (testid: string) => wrapper!.find(`[data-testid="${testid}"]`)
const duplicatePosts = () => post.mock.calls.filter(([path]) => String(path).startsWith(D))
const pageLoads = () => get.mock.calls.filter(([path]) => path === D).map(([, c]) => c.params)

describe('the duplicates finder', () => {
  it('loads page 1 with different names only when shown', async () => {
    await open()
    expect(pageLoads()).toEqual([
      {
        phase: 'checksum',
        sort: 'size_desc',
        filter_diff_name: 1,
        filter_same_name: 0,
        filter_diff_folder: 0,
        page: 1,
        per_page: 10,
      },
    ])
    expect(wrapper!.findAll('[data-testid="duplicate-group"]')).toHaveLength(1)
  })

  const selectGroup = async () => {
    await at('duplicate-group-select').setValue(true)
  }
  it.each([
    [
      'keep the oldest',
      'duplicate-keep-oldest',
      null,
      `${D}/keep-oldest`,
      { checksum: GROUP.checksum, phase: 'visual' },
    ],
    [
      'delete the newest',
      'duplicate-delete-newest',
      null,
      `${D}/delete-newest`,
      { checksum: GROUP.checksum, phase: 'visual' },
    ],
    ['purge', 'duplicate-purge', null, `${D}/purge`, { checksum: GROUP.checksum, phase: 'visual' }],
    [
      'keep only this file',
      'duplicate-keep-only',
      null,
      `${D}/keep-only`,
      { entry_id: 2, phase: 'checksum' },
    ],
    [
      'deduplicate selected',
      'duplicates-batch-keep-oldest',
      selectGroup,
      `${D}/batch`,
      { action: 'keep_oldest', groups: [{ checksum: GROUP.checksum, phase: 'checksum' }] },
    ],
    [
      'delete selected',
      'duplicates-batch-delete-newest',
      selectGroup,
      `${D}/batch`,
      { action: 'delete_newest', groups: [{ checksum: GROUP.checksum, phase: 'checksum' }] },
    ],
    [
      'purge selected',
      'duplicates-batch-purge',
      selectGroup,
      `${D}/batch`,
      { action: 'purge', groups: [{ checksum: GROUP.checksum, phase: 'checksum' }] },
    ],
  ])('asks before it deletes for good: %s', async (_, button, before, path, body) => {
    await open()
    await before?.()
    await at(button).trigger('click')
    await flushPromises()
    expect(at('duplicates-confirm').exists()).toBe(true)
    expect(duplicatePosts()).toEqual([])

    await at('duplicates-confirm-cancel').trigger('click')
    await flushPromises()
    expect(at('duplicates-confirm').exists()).toBe(false)
    expect(duplicatePosts()).toEqual([])

    await before?.()
    await at(button).trigger('click')
    await at('duplicates-confirm-ok').trigger('click')
    await flushPromises()
    expect(duplicatePosts()).toEqual([[path, body]])
    // The drive and the page shown are loaded again after the action.
    expect(get.mock.calls.some(([p]) => p === '/api/client/v1/drive/entries')).toBe(true)
    expect(pageLoads().at(-1)?.page).toBe(1)
  })

  it('the two name filters exclude each other, and each toggle loads page 1', async () => {
    await open()
    await at('duplicates-next').trigger('click')
    await flushPromises()
    expect(pageLoads().at(-1)?.page).toBe(2)

    await at('duplicates-filter-sameName').trigger('click')
    await flushPromises()
    expect(pageLoads().at(-1)).toMatchObject({ page: 1, filter_diff_name: 0, filter_same_name: 1 })
    expect(at('duplicates-filter-diffName').attributes('data-on')).toBe('false')

    await at('duplicates-filter-diffName').trigger('click')
    await flushPromises()
    expect(pageLoads().at(-1)).toMatchObject({ page: 1, filter_diff_name: 1, filter_same_name: 0 })

    await at('duplicates-filter-diffFolder').trigger('click')
    await flushPromises()
    expect(pageLoads().at(-1)).toMatchObject({
      page: 1,
      filter_diff_name: 1,
      filter_same_name: 0,
      filter_diff_folder: 1,
    })
    expect(pageLoads()).toHaveLength(5)
  })

  it('shows the empty state when the page fails to load', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    get.mockRejectedValue(new Error('offline'))
    await open()
    expect(at('duplicates-empty').exists()).toBe(true)
    expect(console.error).toHaveBeenCalledWith('Failed to load duplicates:', 'offline')
  })
})
