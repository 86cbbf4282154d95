import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { useAuthStore } from '@/features/session/authStore'
import { useDriveStore } from '@/features/drive/driveStore'
import StorageAnalyzerModal from './StorageAnalyzerModal.vue'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
})

const legend = (wrapper: ReturnType<typeof mount>) =>
  Object.fromEntries(
    wrapper
      .findAll('[data-testid="storage-legend"]')
      .map((l) => [
        l.attributes('data-category'),
        [l.attributes('data-bytes'), l.attributes('data-percent')],
      ]),
  )

describe('the storage analyzer', () => {
  it('follows the files of the listing and shows the capacity of the account', async () => {
    const drive = useDriveStore()
    useAuthStore().user = { id: 1, name: 'A', email: 'a@b.c', used_storage: 2048 }
    drive.files = [
      { id: 1, name: 'a.mp4', size: 300 },
      { id: 2, name: 'b.ogg', size: 100 },
    ]
    const wrapper = mount(StorageAnalyzerModal, { props: { show: true } })
    expect(legend(wrapper)).toMatchObject({ videos: ['300', '75'], audio: ['100', '25'] })
    expect(wrapper.find('[data-testid="storage-capacity"]').text()).toBe('2 KB / 1000 GB')
    expect(wrapper.find('[data-testid="storage-no-large"]').exists()).toBe(true)

    drive.files = [{ id: 3, name: 'big.zip', size: 52_428_800 }]
    await nextTick()
    expect(legend(wrapper)).toMatchObject({ videos: ['0', '0'], archives: ['52428800', '100'] })
    expect(wrapper.findAll('[data-testid="storage-large-file"]')).toHaveLength(1)

    await wrapper.find('[data-testid="storage-open-duplicates"]').trigger('click')
    expect(wrapper.emitted('openDuplicates')).toHaveLength(1)
  })

  it.each([
    ['81 B of 10 GB', 81, 10_737_418_240, 0],
    ['a quarter', 2_684_354_560, 10_737_418_240, 25],
    ['more than the limit', 20, 10, 100],
    ['no limit (1000 GB)', 536_870_912_000, undefined, 50],
  ])('the capacity bar shows the used share of the limit: %s', (_name, used, limit, percent) => {
    useAuthStore().user = {
      id: 1,
      name: 'A',
      email: 'a@b.c',
      used_storage: used,
      storage_limit: limit,
    }
    useDriveStore().files = [{ id: 1, name: 'a.txt', size: 81 }]
    const wrapper = mount(StorageAnalyzerModal, { props: { show: true } })
    const width = (wrapper.find('[data-testid="storage-capacity-used"]').element as HTMLElement)
      .style.width
    expect(parseFloat(width)).toBeCloseTo(percent, 2)
    expect(wrapper.find('[data-testid="storage-folder-total"]').text()).toBe('81 B')
  })
})
