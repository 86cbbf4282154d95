// The drive browser with its keys and menu events in place: a menu switches the view, a file
// shown from the tray replaces the workspace with the recent files, Ctrl+A twice leaves nothing
// selected, and a click picks through the keyboard's cursor.
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeApi, resetFakeApi } from '@/testing/fakeApi'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { useSettingsStore } from '@/features/settings/settingsStore'
import { useDriveStore } from './driveStore'
import FullDriveManager from './FullDriveManager.vue'
import { closeDialog, dialogRequest } from './browser/driveDialogs'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

const get = fakeApi.apiClient.get as ReturnType<typeof vi.fn>
const entry = (id: number, type: 'file' | 'folder', name = `${type}${id}`) => ({ id, name, type })

let bridge: FakeBridge
beforeEach(() => {
  localStorage.clear()
  resetFakeApi()
  setActivePinia(createPinia())
  // A user who has seen the guided tour: it would start by itself 700 ms after the mount and take
  // the keys of a test that a busy machine has made slower than that.
  useSettingsStore().markDesktopTourCompleted()
  closeDialog()
  bridge = installFakeBridge()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  get.mockImplementation(async (path: string) => {
    if (path.endsWith('/drive/entries')) {
      return {
        data: {
          folders: [entry(1, 'folder')],
          files: [entry(2, 'file', 'a.txt'), entry(3, 'file', 'b.txt')],
        },
      }
    }
    if (path.endsWith('/drive/recent')) {
      return { data: { folders: [], files: [entry(9, 'file', 'recent.txt')] } }
    }
    if (path.endsWith('/drive/tree')) return { data: { tree: [{ id: null, name: 'My Drive' }] } }
    return { data: {} }
  })
})
afterEach(() => bridge.uninstall())

const names = (wrapper: ReturnType<typeof mount>) =>
  wrapper.findAll('[data-testid="entry-name"]').map((n) => n.text())
const key = (init: KeyboardEventInit) =>
  window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }))

describe('FullDriveManager keys and menus', () => {
  it('switches to the list on the menu and shows a tray file among the recent files', async () => {
    const drive = useDriveStore()
    const wrapper = mount(FullDriveManager, { attachTo: document.body })
    await flushPromises()
    expect(names(wrapper)).toEqual(['folder1', 'a.txt', 'b.txt'])
    bridge.deliver('menu-view-mode', 'list')
    await flushPromises()
    expect(wrapper.find('[data-view-mode="list"]').exists()).toBe(true)

    bridge.deliver('menu-show-file', { id: 9, file: entry(9, 'file', 'recent.txt') })
    await flushPromises()
    expect(drive.currentSection).toBe('recent')
    expect(names(wrapper)).toEqual(['recent.txt'])
    expect([...drive.selectedIds]).toEqual([9])
    expect(dialogRequest.value?.kind).toBe('quick-look')
    wrapper.unmount()
    expect(bridge.listenerCount('menu-show-file')).toBe(0)
  })

  it('selects all on Ctrl+A and nothing on the second; a Shift click picks a range', async () => {
    const drive = useDriveStore()
    const wrapper = mount(FullDriveManager, { attachTo: document.body })
    await flushPromises()
    key({ key: 'a', ctrlKey: true })
    expect(drive.selectedCount).toBe(3)
    key({ key: 'a', ctrlKey: true })
    expect(drive.selectedCount).toBe(0)
    await wrapper.find('[data-testid="folder-card"]').trigger('click')
    await wrapper.findAll('[data-testid="file-card"]')[1].trigger('click', { shiftKey: true })
    expect([...drive.selectedIds].map(Number).sort()).toEqual([1, 2, 3])
    wrapper.unmount()
  })
})
