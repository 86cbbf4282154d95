// The browser's dialogs whose code cannot be loaded (the network failed, a file went with an
// update): the dialog asked for shows the failure in its place, closes as the dialog would, and
// shows once a try loads it.
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeApi, resetFakeApi } from '@/testing/fakeApi'
import FullDriveManager from '../FullDriveManager.vue'
import { closeDialog, dialogRequest, openDialog } from './driveDialogs'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

// The modules that fail to load, until a test lets them.
const chunks = vi.hoisted(() => {
  const missing = new Set<string>()
  return {
    missing,
    load(name: string, load: () => Promise<unknown>) {
      if (missing.has(name)) {
        throw new TypeError(`Failed to fetch dynamically imported module ${name}`)
      }
      return load()
    },
  }
})
vi.mock('@/features/drive/dialogs/NewFolderModal.vue', (importOriginal) =>
  chunks.load('NewFolderModal', importOriginal),
)
vi.mock('@/features/settings/SettingsModal.vue', (importOriginal) =>
  chunks.load('SettingsModal', importOriginal),
)

const get = fakeApi.apiClient.get as ReturnType<typeof vi.fn>

let wrapper: ReturnType<typeof mount> | undefined

beforeEach(() => {
  localStorage.clear()
  resetFakeApi()
  setActivePinia(createPinia())
  closeDialog()
  chunks.missing.clear()
  get.mockImplementation(async (path: string) =>
    path.endsWith('/drive/tree')
      ? { data: { tree: [{ id: null, name: 'My Drive' }] } }
      : { data: { folders: [], files: [] } },
  )
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  closeDialog()
  vi.restoreAllMocks()
})

async function settled() {
  for (let i = 0; i < 3; i++) {
    await vi.dynamicImportSettled()
    await flushPromises()
  }
}
const shown = (testid: string) => {
  const found = wrapper!.find(`[data-testid="${testid}"]`)
  return found.exists() && found.isVisible()
}

describe('a dialog whose code cannot be loaded', () => {
  it('New Folder shows the failure rather than nothing, closes, and shows once a try loads it', async () => {
    chunks.missing.add('NewFolderModal')
    wrapper = mount(FullDriveManager, { attachTo: document.body })
    await settled()
    await wrapper.find('[data-testid="new-folder"]').trigger('click')
    await settled()
    expect(dialogRequest.value?.kind).toBe('new-folder')
    expect(shown('new-folder-modal')).toBe(false)
    expect(shown('load-failure')).toBe(true)
    expect(wrapper.find('[data-testid="load-failure"]').text()).toContain(
      'This part of the app could not be loaded.',
    )

    await wrapper.find('[data-testid="load-failure-close"]').trigger('click')
    await settled()
    expect(dialogRequest.value).toBeNull()
    expect(shown('load-failure')).toBe(false)

    openDialog('new-folder')
    await settled()
    expect(shown('load-failure')).toBe(true)
    chunks.missing.delete('NewFolderModal')
    await wrapper.find('[data-testid="load-failure-retry"]').trigger('click')
    await settled()
    expect(shown('load-failure')).toBe(false)
    expect(shown('new-folder-modal')).toBe(true)
  })

  it('Settings shows the failure and closes on Escape; New Folder, which loads, opens as ever', async () => {
    chunks.missing.add('SettingsModal')
    wrapper = mount(FullDriveManager, { attachTo: document.body })
    await settled()
    openDialog('settings', { tab: 'sync' })
    await settled()
    expect(shown('settings-modal')).toBe(false)
    expect(shown('load-failure')).toBe(true)
    await wrapper.find('[data-testid="load-failure-retry"]').trigger('keydown', { key: 'Escape' })
    await settled()
    expect(dialogRequest.value).toBeNull()
    expect(shown('load-failure')).toBe(false)

    openDialog('new-folder')
    await settled()
    expect(shown('new-folder-modal')).toBe(true)
    expect(shown('load-failure')).toBe(false)
  })
})
