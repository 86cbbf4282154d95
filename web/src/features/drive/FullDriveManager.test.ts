// The drive placeholder hands dropped files to the transfer queue with the folder it shows, and
// its header follows the queue's progress.
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { resetFakeApi } from '@/testing/fakeApi'
import { installFakeBridge } from '@/testing/fakeBridge'
import { useDriveStore } from './driveStore'
import { useUploaderStore } from '@/features/transfers/transfersStore'
import FullDriveManager from './FullDriveManager.vue'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

beforeEach(() => {
  localStorage.clear()
  resetFakeApi()
  setActivePinia(createPinia())
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

const fileEntry = (file: File) => ({
  name: file.name,
  isFile: true,
  isDirectory: false,
  file: (ok: (f: File) => void) => ok(file),
})

describe('FullDriveManager', () => {
  it('uploads dropped files into the folder it shows', async () => {
    const drive = useDriveStore()
    drive.currentFolder = { id: 42, name: 'Work' }
    const uploader = useUploaderStore()
    const addFiles = vi.spyOn(uploader, 'addFiles').mockResolvedValue(undefined)
    const wrapper = mount(FullDriveManager)
    const dropped = new File(['x'], 'x.txt')
    const dataTransfer = {
      types: ['Files'],
      items: [{ webkitGetAsEntry: () => fileEntry(dropped), getAsFile: () => dropped }],
      files: [dropped],
    }
    await wrapper.find('[data-testid="drive-drop-zone"]').trigger('drop', { dataTransfer })
    await flushPromises()
    expect(addFiles).toHaveBeenCalledWith([dropped], { id: 42, name: 'Work' })
    expect(dropped.webkitRelativePath).toBe('x.txt')
  })

  it('uploads a folder chosen in the picker through its local path', async () => {
    const bridge = installFakeBridge({ 'plugin:dialog|open': () => '/home/u/Photos' })
    const drive = useDriveStore()
    drive.currentFolder = { id: 7, name: 'Trips' }
    const addPaths = vi.spyOn(useUploaderStore(), 'addPaths').mockResolvedValue(undefined)
    const wrapper = mount(FullDriveManager)
    await wrapper.find('[data-testid="upload-folder"]').trigger('click')
    await flushPromises()
    expect(addPaths).toHaveBeenCalledWith(['/home/u/Photos'], { id: 7, name: 'Trips' })
    bridge.uninstall()
  })

  it('shows total progress in the header while something moves, and opens the transfers page', async () => {
    const uploader = useUploaderStore()
    const wrapper = mount(FullDriveManager)
    expect(wrapper.find('[data-testid="header-progress"]').exists()).toBe(false)
    uploader.queue = [
      { id: 'a', name: 'a', size: 10, progress: 40, status: 'transferring', direction: 'upload' },
      { id: 'b', name: 'b', size: 10, progress: 0, status: 'queued', direction: 'upload' },
    ]
    await nextTick()
    expect(wrapper.find('[data-testid="header-progress"]').text()).toBe('20%')
    expect(wrapper.find('[data-testid="nav-transfers"]').text()).toBe(
      'Transfers & Activity (2 active)',
    )
    await wrapper.find('[data-testid="nav-transfers"]').trigger('click')
    expect(wrapper.find('[data-testid="transfers-view"]').exists()).toBe(true)
  })
})
