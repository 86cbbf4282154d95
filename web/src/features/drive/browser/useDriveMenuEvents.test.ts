// The menu events in the drive browser: each reaches its operation, unknown payloads are left
// alone, the listeners go with the browser, and a file shown from the tray shows the recent
// files it marks.
import type { DriveEntry } from '@vantory/types'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { computed, defineComponent, h, reactive, ref } from 'vue'
import { fakeApi, resetFakeApi } from '@/testing/fakeApi'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { useSyncStore } from '@/features/sync/syncStore'
import { useDriveStore } from '../driveStore'
import { closeDialog, dialogRequest, openDialog } from './driveDialogs'
import { resetSettingsTab } from './settingsTab'
import type { SortKey } from './sorting'
import { useDriveMenuEvents } from './useDriveMenuEvents'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

const get = fakeApi.apiClient.get as ReturnType<typeof vi.fn>
const file = (id: number, name = `f${id}.txt`): DriveEntry => ({ id, name, type: 'file' })

let bridge: FakeBridge
beforeEach(() => {
  localStorage.clear()
  resetFakeApi()
  setActivePinia(createPinia())
  closeDialog()
  resetSettingsTab()
  bridge = installFakeBridge()
})
afterEach(() => bridge.uninstall())

const MENU_EVENTS = [
  'menu-open-drive',
  'menu-new-folder',
  'menu-upload-files',
  'menu-upload-folder',
  'menu-open-transfers',
  'menu-open-storage-analyzer',
  'menu-open-settings',
  'menu-refresh-drive',
  'menu-view-mode',
  'menu-sort-by',
  'menu-delete-selected',
  'menu-batch-rename',
  'menu-sync-now',
  'menu-open-sync-settings',
  'menu-open-grabber',
  'menu-open-sync-wizard',
  'menu-show-file',
  'menu-select-file',
]

function harness() {
  const drive = useDriveStore()
  const displayedFolders = computed(() => drive.folders)
  const displayedFiles = computed(() => drive.files)
  const ops = {
    displayedFolders,
    displayedFiles,
    selectedItems: computed(() =>
      [...drive.folders, ...drive.files].filter((e) => drive.isSelected(e.id)),
    ),
    viewMode: ref<'grid' | 'list'>('grid'),
    sort: reactive({ key: 'size' as SortKey, direction: 'desc' as 'asc' | 'desc' }),
    refresh: vi.fn(),
    uploadFiles: vi.fn(),
    uploadFolder: vi.fn(),
    triggerDeleteSelection: vi.fn(),
    openEntry: vi.fn(),
    closeMenu: vi.fn(),
    setActiveView: vi.fn(),
  }
  const wrapper = mount(
    defineComponent({
      setup() {
        useDriveMenuEvents(ops)
        return () => h('div')
      },
    }),
  )
  const deliver = async (event: string, payload?: unknown) => {
    bridge.deliver(event, payload)
    await flushPromises()
  }
  return { drive, ops, wrapper, deliver }
}

describe('useDriveMenuEvents', () => {
  it('listens to every menu event while mounted and to none after', () => {
    const { wrapper } = harness()
    for (const event of MENU_EVENTS) expect(bridge.listenerCount(event)).toBe(1)
    wrapper.unmount()
    for (const event of MENU_EVENTS) expect(bridge.listenerCount(event)).toBe(0)
  })

  it('runs the operation of each event', async () => {
    const { drive, ops, deliver } = harness()
    const sync = useSyncStore()
    const syncNow = vi.spyOn(sync, 'triggerSyncNow').mockResolvedValue(true)
    const wizard = vi.spyOn(sync, 'openSetupWizard')
    await deliver('menu-open-transfers')
    await deliver('menu-open-drive')
    expect(ops.setActiveView.mock.calls).toEqual([['transfers'], ['drive']])
    await deliver('menu-refresh-drive')
    await deliver('menu-upload-files')
    await deliver('menu-upload-folder')
    await deliver('menu-delete-selected')
    for (const op of [ops.refresh, ops.uploadFiles, ops.uploadFolder, ops.triggerDeleteSelection]) {
      expect(op).toHaveBeenCalledTimes(1)
    }
    await deliver('menu-sync-now')
    await deliver('menu-open-sync-wizard')
    expect(syncNow).toHaveBeenCalledTimes(1)
    expect(wizard).toHaveBeenCalledTimes(1)

    await deliver('menu-new-folder')
    expect(dialogRequest.value).toMatchObject({ kind: 'new-folder', target: drive.currentFolder })
    await deliver('menu-open-storage-analyzer')
    expect(dialogRequest.value?.kind).toBe('storage-analyzer')
    await deliver('menu-open-grabber')
    expect(dialogRequest.value?.kind).toBe('web-import')
    // Batch rename wants selected entries shown.
    await deliver('menu-batch-rename')
    expect(dialogRequest.value?.kind).toBe('web-import')
    drive.files = [file(1), file(2)]
    drive.selectSingle(2)
    await deliver('menu-batch-rename')
    expect(dialogRequest.value).toMatchObject({ kind: 'batch-rename', entries: [file(2)] })
  })

  it('opens the settings on the tab last chosen, "downloads" at first', async () => {
    const { deliver } = harness()
    await deliver('menu-open-settings')
    expect(dialogRequest.value).toMatchObject({ kind: 'settings', tab: 'downloads' })
    await deliver('menu-open-sync-settings')
    expect(dialogRequest.value).toMatchObject({ kind: 'settings', tab: 'sync' })
    openDialog('settings', { tab: 'account' })
    closeDialog()
    await deliver('menu-open-settings')
    expect(dialogRequest.value).toMatchObject({ kind: 'settings', tab: 'account' })
  })

  it.each([
    ['menu-view-mode', 'list', 'list', 'size'],
    ['menu-view-mode', 'tiles', 'grid', 'size'],
    ['menu-sort-by', 'date', 'grid', 'date'],
    ['menu-sort-by', 'extension', 'grid', 'size'],
    ['menu-sort-by', null, 'grid', 'size'],
  ])(
    '%s with %j leaves the view mode %s and the sort key %s',
    async (event, payload, mode, key) => {
      const { ops, deliver } = harness()
      await deliver(event, payload)
      expect(ops.viewMode.value).toBe(mode)
      expect(ops.sort).toEqual({ key, direction: 'desc' })
      expect(localStorage.getItem('vantory_drive_sort_by')).toBeNull()
    },
  )

  it('shows a file from the tray among the recent files, alone selected, in quick look', async () => {
    const { drive, ops, deliver } = harness()
    drive.folders = [{ id: 50, name: 'Work', type: 'folder' }]
    drive.files = [file(60, 'drive.txt')]
    drive.listings.recent = { folders: [], files: [file(1), file(2)] }
    drive.selectSingle(60)
    await deliver('menu-show-file', { id: 2, file: file(2) })
    expect(ops.setActiveView).toHaveBeenCalledWith('drive')
    expect(drive.currentSection).toBe('recent')
    expect(drive.folders).toEqual([])
    expect(drive.files).toEqual([file(1), file(2)])
    expect([...drive.selectedIds]).toEqual([2])
    expect(dialogRequest.value).toMatchObject({ kind: 'quick-look', entries: [file(2), file(1)] })
    // Shown from what is held: nothing was asked.
    expect(get).not.toHaveBeenCalled()
  })

  it('finds a file by its id in the held lists, else in a quiet fetch of the recent files', async () => {
    const { drive, deliver } = harness()
    drive.listings.drive = { folders: [], files: [file(7)] }
    await deliver('menu-show-file', '7')
    expect(drive.files).toEqual([file(7)])
    expect(dialogRequest.value).toMatchObject({ kind: 'quick-look', entries: [file(7)] })

    closeDialog()
    get.mockResolvedValue({
      data: { folders: [], files: [{ id: 9, name: 'new.txt', type: 'file' }] },
    })
    await deliver('menu-select-file', { id: 9 })
    expect(get).not.toHaveBeenCalled()
    expect(dialogRequest.value).toBeNull()
    await deliver('menu-show-file', { id: 9 })
    expect(get).toHaveBeenCalledTimes(1)
    expect(drive.files.map((f) => f.id)).toEqual([9])
    expect([...drive.selectedIds]).toEqual([9])
    expect(dialogRequest.value?.kind).toBe('quick-look')
  })
})
