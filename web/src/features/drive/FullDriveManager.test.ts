// The drive browser over the drive store: drops and picks go to the transfer queue with the
// folder shown; the sidebar's transfers button follows the queue and switches the view; answers
// for a folder left behind are not shown; names are shown as text; the sort is kept; the
// context menu follows the selection; refreshes do not pile up.
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { fakeApi, httpError, resetFakeApi } from '@/testing/fakeApi'
import { installFakeBridge } from '@/testing/fakeBridge'
import { useAuthStore } from '@/features/session/authStore'
import { useSettingsStore } from '@/features/settings/settingsStore'
import { useDriveStore } from './driveStore'
import { useTransfersStore } from '@/features/transfers/transfersStore'
import FullDriveManager from './FullDriveManager.vue'
import { closeDialog, dialogRequest } from './browser/driveDialogs'
import { thumbnailService } from './thumbnails/thumbnailService'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

const get = fakeApi.apiClient.get as ReturnType<typeof vi.fn>

beforeEach(() => {
  localStorage.clear()
  resetFakeApi()
  setActivePinia(createPinia())
  // A user who has seen the guided tour: it would start by itself 700 ms after the mount and take
  // the keys of a test that a busy machine has made slower than that.
  useSettingsStore().markDesktopTourCompleted()
  closeDialog()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
// A test cut short by a failure leaves no browser behind for the next one.
enableAutoUnmount(afterEach)
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const fileEntry = (file: File) => ({
  name: file.name,
  isFile: true,
  isDirectory: false,
  file: (ok: (f: File) => void) => ok(file),
})

const listing = (folders: object[], files: object[], current?: object) => ({
  data: { folders, files, ...(current ? { current_folder: current } : {}) },
})

/** Answers the drive's listings from a table keyed by folder id ("root" for the root). */
function answerListings(table: Record<string, ReturnType<typeof listing> | Promise<unknown>>) {
  get.mockImplementation(async (path: string, config?: { params?: { parent_id?: unknown } }) => {
    if (path.endsWith('/drive/entries')) {
      const key = config?.params?.parent_id === undefined ? 'root' : String(config.params.parent_id)
      return (await table[key]) ?? listing([], [])
    }
    if (path.endsWith('/drive/tree')) return { data: { tree: [{ id: null, name: 'My Drive' }] } }
    return { data: {} }
  })
}

const shownNames = (wrapper: ReturnType<typeof mount>) =>
  wrapper.findAll('[data-testid="entry-name"]').map((n) => n.text())

describe('FullDriveManager', () => {
  it('uploads dropped files into the folder it shows', async () => {
    const drive = useDriveStore()
    drive.currentFolder = { id: 42, name: 'Work' }
    const uploader = useTransfersStore()
    const addFiles = vi.spyOn(uploader, 'addFiles').mockResolvedValue(undefined)
    const wrapper = mount(FullDriveManager)
    const dropped = new File(['x'], 'x.txt')
    const dataTransfer = {
      types: ['Files'],
      getData: () => '',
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
    const addPaths = vi.spyOn(useTransfersStore(), 'addPaths').mockResolvedValue(undefined)
    const wrapper = mount(FullDriveManager)
    await wrapper.find('[data-testid="upload-folder"]').trigger('click')
    await flushPromises()
    expect(addPaths).toHaveBeenCalledWith(['/home/u/Photos'], { id: 7, name: 'Trips' })
    bridge.uninstall()
  })

  it('shows the active transfers and their progress in the sidebar, and opens the transfers view', async () => {
    const uploader = useTransfersStore()
    const wrapper = mount(FullDriveManager)
    expect(wrapper.find('[data-testid="transfers-progress"]').exists()).toBe(false)
    uploader.queue = [
      { id: 'a', name: 'a', size: 10, progress: 40, status: 'transferring', direction: 'upload' },
      { id: 'b', name: 'b', size: 10, progress: 0, status: 'queued', direction: 'upload' },
    ]
    // The queue's figures follow its rows a moment later.
    await expect.poll(() => wrapper.find('[data-testid="transfers-progress"]').exists()).toBe(true)
    expect(wrapper.find('[data-testid="transfers-progress"]').text()).toBe('20%')
    const button = wrapper.find('[data-testid="nav-transfers"]')
    expect(button.attributes('title')).toBe('Transfers & Activity (2 active)')
    const transfers = () => wrapper.find('[data-testid="transfers-view"]').attributes('style') ?? ''
    expect(transfers()).toContain('display: none')
    await button.trigger('click')
    expect(transfers()).not.toContain('display: none')
    expect(wrapper.find('[data-testid="drive-drop-zone"]').exists()).toBe(false)
  })

  it('keeps the answer for a folder the user has left off the screen', async () => {
    let answerA: (value: unknown) => void = () => {}
    const late = new Promise((resolve) => (answerA = resolve))
    answerListings({
      root: listing([], []),
      '1': late as Promise<unknown>,
      '2': listing([], [{ id: 21, name: 'in-b.txt', type: 'file' }], { id: 2, name: 'B' }),
    })
    const drive = useDriveStore()
    const wrapper = mount(FullDriveManager)
    await flushPromises()
    drive.selectFolder({ id: 1, name: 'A', type: 'folder' })
    drive.selectFolder({ id: 2, name: 'B', type: 'folder' })
    await flushPromises()
    answerA(listing([], [{ id: 11, name: 'in-a.txt', type: 'file' }], { id: 1, name: 'A' }))
    await flushPromises()
    expect(shownNames(wrapper)).toEqual(['in-b.txt'])
    expect(drive.currentFolder.id).toBe(2)
  })

  it('shows names from the service as text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">'
    answerListings({
      root: listing(
        [{ id: 3, name: evil, type: 'folder' }],
        [{ id: 4, name: evil, type: 'file', extension: 'txt' }],
      ),
    })
    const wrapper = mount(FullDriveManager)
    await flushPromises()
    expect(shownNames(wrapper)).toEqual([evil, evil])
    expect(wrapper.find('[data-testid="drive-entries"] img[src="x"]').exists()).toBe(false)
    await wrapper.find('[data-testid="view-list"]').trigger('click')
    expect(shownNames(wrapper)).toEqual([evil, evil])
    expect(wrapper.find('img[src="x"]').exists()).toBe(false)
  })

  it('hides the camera-uploads and downloads folders at the root and sorts by size, kept in storage', async () => {
    answerListings({
      root: listing(
        [
          { id: 1, name: 'Camera Uploads', type: 'folder', folder_type: 'camera_uploads' },
          { id: 2, name: 'Web Imports', type: 'folder', folder_type: 'downloads' },
          { id: 3, name: 'Docs', type: 'folder' },
        ],
        [
          { id: 5, name: 'small.txt', type: 'file', size: 1 },
          { id: 6, name: 'large.bin', type: 'file', size: 900 },
          { id: 7, name: 'mid.pdf', type: 'file', size: 50 },
        ],
      ),
    })
    const wrapper = mount(FullDriveManager)
    await flushPromises()
    expect(shownNames(wrapper)).toEqual(['Docs', 'large.bin', 'mid.pdf', 'small.txt'])
    await wrapper.find('[data-testid="sort-menu-button"]').trigger('click')
    await wrapper.find('[data-sort-key="size"]').trigger('click')
    expect(shownNames(wrapper)).toEqual(['Docs', 'large.bin', 'mid.pdf', 'small.txt'])
    expect(localStorage.getItem('vantory_drive_sort_by')).toBe('size')
    expect(localStorage.getItem('vantory_drive_sort_dir')).toBe('desc')
    await wrapper.find('[data-testid="sort-direction"]').trigger('click')
    expect(shownNames(wrapper)).toEqual(['Docs', 'small.txt', 'mid.pdf', 'large.bin'])
    expect(localStorage.getItem('vantory_drive_sort_dir')).toBe('asc')
    wrapper.unmount()
    const again = mount(FullDriveManager)
    await flushPromises()
    expect(shownNames(again)).toEqual(['Docs', 'small.txt', 'mid.pdf', 'large.bin'])
  })

  it.each<[string, string | null, (w: ReturnType<typeof mount>) => Promise<unknown>, string]>([
    ['the header', null, (w) => w.find('[data-testid="view-list"]').trigger('click'), 'list'],
    [
      'the keyboard',
      null,
      async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: '2', ctrlKey: true })),
      'list',
    ],
    [
      'the header, back',
      'list',
      (w) => w.find('[data-testid="view-grid"]').trigger('click'),
      'grid',
    ],
    ['nothing, over an unknown value', 'columns', async () => {}, 'grid'],
  ])('keeps grid or list for the next start, chosen in %s', async (_, stored, choose, kept) => {
    answerListings({ root: listing([], [{ id: 1, name: 'a.txt', type: 'file' }]) })
    if (stored !== null) localStorage.setItem('vantory_drive_view_mode', stored)
    const wrapper = mount(FullDriveManager, { attachTo: document.body })
    await flushPromises()
    await choose(wrapper)
    await flushPromises()
    wrapper.unmount()
    const again = mount(FullDriveManager)
    await flushPromises()
    const rows = again.findAll('[data-testid="file-row"]').length
    const cards = again.findAll('[data-testid="file-card"]').length
    expect(rows > 0 ? 'list' : cards > 0 ? 'grid' : 'none').toBe(kept)
    again.unmount()
  })

  it('opens the file menu on an unselected file and the batch menu on a selected one', async () => {
    answerListings({
      root: listing(
        [],
        [1, 2, 3, 4].map((id) => ({ id, name: `f${id}.txt`, type: 'file' })),
      ),
    })
    const drive = useDriveStore()
    const wrapper = mount(FullDriveManager, { attachTo: document.body })
    await flushPromises()
    drive.selectAll([1, 2, 3])
    const cards = wrapper.findAll('[data-testid="file-card"]')
    await cards[3].trigger('contextmenu', { clientX: 5000, clientY: 5000 })
    expect([...drive.selectedIds]).toEqual([4])
    const menu = wrapper.find('[data-testid="context-menu"]')
    expect(menu.find('[data-action="quick-look"]').exists()).toBe(true)
    expect(menu.attributes('style')).toContain(`left: ${window.innerWidth - 230}px`)
    expect(menu.attributes('style')).toContain(`top: ${window.innerHeight - 290}px`)
    drive.selectAll([1, 2, 3])
    await cards[0].trigger('contextmenu', { clientX: 10, clientY: 10 })
    expect(wrapper.find('[data-action="delete-selection"]').exists()).toBe(true)
    await wrapper.find('[data-action="move"]').trigger('click')
    expect(dialogRequest.value).toMatchObject({ kind: 'move', ids: [1, 2, 3] })
    expect(wrapper.find('[data-testid="context-menu"]').exists()).toBe(false)
    wrapper.unmount()
  })

  it.each(['grid', 'list'])(
    "opens quick look from a file's eye button in the %s with the view's files",
    async (mode) => {
      const files = ['a.txt', 'b.txt', 'c.txt'].map((name, i) => ({
        id: i + 1,
        name,
        type: 'file',
      }))
      answerListings({ root: listing([], files) })
      const wrapper = mount(FullDriveManager)
      await flushPromises()
      await wrapper.find(`[data-testid="view-${mode}"]`).trigger('click')
      // An item's hover controls are built while the pointer is over it.
      for (const item of wrapper.findAll('[data-drive-item=file]')) await item.trigger('mouseenter')
      const eyes = wrapper.findAll('[data-testid="entry-quick-look"]')
      expect(eyes).toHaveLength(3)
      await eyes[1]!.trigger('click')
      const request = dialogRequest.value!
      expect(request.kind).toBe('quick-look')
      expect(request.entries?.[0]?.name).toBe('b.txt')
      expect(request.files?.map((f) => f.name)).toEqual(['a.txt', 'b.txt', 'c.txt'])
      wrapper.unmount()
    },
  )

  it('moves a file to the trash after the confirmation and restores it from the trash', async () => {
    answerListings({
      root: listing(
        [],
        [{ id: 9, name: 'old.txt', type: 'file', capabilities: { can_delete: true } }],
      ),
    })
    const del = fakeApi.apiClient.delete as ReturnType<typeof vi.fn>
    const post = fakeApi.apiClient.post as ReturnType<typeof vi.fn>
    del.mockResolvedValue({ data: {} })
    post.mockResolvedValue({ data: {} })
    const wrapper = mount(FullDriveManager)
    await flushPromises()
    await wrapper.find('[data-testid="file-card"]').trigger('mouseenter')
    await wrapper.find('[data-testid="card-trash"]').trigger('click')
    expect(dialogRequest.value).toMatchObject({ kind: 'delete', permanent: false })
    // The confirmation loads when first asked for.
    await vi.dynamicImportSettled()
    await flushPromises()
    await wrapper.find('[data-testid="delete-confirm"]').trigger('click')
    await flushPromises()
    expect(del).toHaveBeenCalledWith('/api/client/v1/drive/entries', {
      data: { ids: [9], permanent: false },
    })
    expect(shownNames(wrapper)).toEqual([])
  })

  it.each<[string, number, string]>([
    ['tells several selected entries by their count', 3, 'move 3 items to the trash?'],
    ['tells one selected entry by its name', 1, 'move "a.txt" to the trash?'],
  ])('%s in the trash confirmation', async (_, count, text) => {
    const files = ['a.txt', 'b.txt', 'c.txt'].map((name, i) => ({ id: i + 1, name, type: 'file' }))
    answerListings({ root: listing([], files) })
    const drive = useDriveStore()
    const wrapper = mount(FullDriveManager, { attachTo: document.body })
    // Selected once the listing is shown: one landing later would start a fresh selection.
    await expect.poll(() => shownNames(wrapper)).toEqual(['a.txt', 'b.txt', 'c.txt'])
    drive.selectAll([1, 2, 3].slice(0, count))
    await nextTick()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete' }))
    // The confirmation loads when first asked for.
    await expect
      .poll(() => wrapper.find('[data-testid="delete-desc"]').text())
      .toBe(`Are you sure you want to ${text}`)
    wrapper.unmount()
  })

  it('shows a wrong vault PIN once, in the keypad, with no banner over the page', async () => {
    answerListings({})
    const post = fakeApi.apiClient.post as ReturnType<typeof vi.fn>
    post.mockRejectedValue(httpError(422, { message: 'Invalid Vault PIN' }))
    const drive = useDriveStore()
    drive.vaultHasPin = true
    const wrapper = mount(FullDriveManager, { attachTo: document.body })
    await flushPromises()
    drive.setSection('vault')
    await flushPromises()
    await wrapper.get('[data-testid="vault-gate-unlock"]').trigger('click')
    await expect.poll(() => wrapper.find('[data-testid="vault-key-1"]').exists()).toBe(true)
    for (const key of '1357') await wrapper.get(`[data-testid="vault-key-${key}"]`).trigger('click')
    await expect
      .poll(() => wrapper.findAll('[data-testid="vault-error"]').map((e) => e.text()))
      .toEqual(['Invalid Vault PIN'])
    await flushPromises()
    expect(wrapper.text().split('Invalid Vault PIN')).toHaveLength(2)
    expect(wrapper.find('[data-testid="drive-error"]').exists()).toBe(false)
    // A failure of the page's own still shows over it.
    drive.error = 'Loading the folder failed'
    await nextTick()
    expect(wrapper.get('[data-testid="drive-error"]').text()).toContain('Loading the folder failed')
    wrapper.unmount()
  })

  it('starts one refresh for two clicks, forgetting failed thumbnails first, and ends the spinner 350 ms after it', async () => {
    answerListings({})
    const drive = useDriveStore()
    const refresh = vi.spyOn(drive, 'refresh')
    const cleared = vi.spyOn(thumbnailService, 'clearAllFailed')
    vi.spyOn(useAuthStore(), 'fetchUser').mockResolvedValue(undefined)
    const wrapper = mount(FullDriveManager)
    await flushPromises()
    vi.useFakeTimers()
    const button = wrapper.find('[data-testid="sidebar-refresh"]')
    await button.trigger('click')
    await button.trigger('click')
    expect(refresh).toHaveBeenCalledTimes(1)
    expect(cleared).toHaveBeenCalledTimes(1)
    expect(cleared.mock.invocationCallOrder[0]).toBeLessThan(refresh.mock.invocationCallOrder[0])
    await vi.advanceTimersByTimeAsync(0)
    expect(button.attributes('disabled')).toBeDefined()
    await vi.advanceTimersByTimeAsync(349)
    expect(button.attributes('disabled')).toBeDefined()
    await vi.advanceTimersByTimeAsync(1)
    expect(button.attributes('disabled')).toBeUndefined()
  })
  it('keeps the sidebar state in storage and toggles it with Ctrl+B outside text fields', async () => {
    localStorage.setItem('vantory_sidebar_collapsed', 'true')
    const wrapper = mount(FullDriveManager, { attachTo: document.body })
    const sidebar = () => wrapper.find('[data-testid="drive-sidebar"]').attributes('data-collapsed')
    expect(sidebar()).toBe('true')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', ctrlKey: true }))
    await nextTick()
    expect(sidebar()).toBe('false')
    expect(localStorage.getItem('vantory_sidebar_collapsed')).toBe('false')
    const field = document.createElement('input')
    document.body.appendChild(field)
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', ctrlKey: true, bubbles: true }))
    await nextTick()
    expect(sidebar()).toBe('false')
    field.remove()
    wrapper.unmount()
  })

  it('comes back from the transfers view at the scroll offset it left', async () => {
    answerListings({})
    const wrapper = mount(FullDriveManager, { attachTo: document.body })
    await flushPromises()
    const zone = () => wrapper.find('[data-testid="drive-drop-zone"]').element as HTMLElement
    zone().scrollTop = 240
    await wrapper.find('[data-testid="nav-transfers"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-testid="drive-drop-zone"]').exists()).toBe(false)
    await wrapper.find('[data-testid="nav-transfers"]').trigger('click')
    await flushPromises()
    expect(zone().scrollTop).toBe(240)
    wrapper.unmount()
  })
})

describe('the drive browser source', () => {
  const sources = import.meta.glob<string>('./**/*.vue', {
    query: '?raw',
    import: 'default',
    eager: true,
  })
  it('renders no markup from text', () => {
    expect(Object.keys(sources).length).toBeGreaterThan(10)
    for (const [file, text] of Object.entries(sources)) {
      expect(text.includes('v-html'), file).toBe(false)
    }
  })
})
