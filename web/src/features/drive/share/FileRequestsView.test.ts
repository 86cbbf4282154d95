// The requests section and its dialog against a faked service: search before the filter, expired
// requests among the closed ones, a delete only after a yes, and what the dialog sends or says.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeApi, resetFakeApi } from '@/testing/fakeApi'
import { useDriveStore } from '@/features/drive/driveStore'
import FileRequestModal from './FileRequestModal.vue'
import FileRequestsView from './FileRequestsView.vue'

vi.mock('@/api/client', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))
const confirm = vi.fn()
vi.mock('@/platform', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  dialog: { confirm: (...args: unknown[]) => confirm(...args) },
}))

const get = fakeApi.apiClient.get as ReturnType<typeof vi.fn>
const post = fakeApi.apiClient.post as ReturnType<typeof vi.fn>
const del = fakeApi.apiClient.delete as ReturnType<typeof vi.fn>

const request = (over: object) => ({
  id: 1,
  name: 'Request',
  slug: 's1',
  status: 'active',
  expires_at: null,
  drive_entry_id: 5,
  folder_name: 'Folder',
  upload_count: 0,
  total_uploaded_bytes: 0,
  ...over,
})
const LIST = [
  request({ id: 1, name: 'Client files', folder_name: 'Invoices' }),
  request({ id: 2, name: 'Old drop', expires_at: '2000-01-01T00:00:00Z' }),
  request({ id: 3, name: 'Closed one', status: 'inactive', description: 'invoices of 2024' }),
]

let wrapper: VueWrapper | undefined
const names = () =>
  wrapper!
    .findAll('[data-testid="file-request-row"] td:first-child p:first-child')
    .map((p) => p.text())

beforeEach(() => {
  resetFakeApi()
  setActivePinia(createPinia())
  get.mockResolvedValue({ data: { data: LIST } })
  confirm.mockReset()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.restoreAllMocks()
})

describe('FileRequestsView', () => {
  it('searches before it filters, and counts an expired request as closed', async () => {
    wrapper = mount(FileRequestsView)
    await flushPromises()
    const status = wrapper.findAll('[data-testid="file-request-status"]').map((s) => s.text())
    expect(status).toEqual(['Active', 'Expired', 'Closed'])
    await wrapper.find('[data-testid="file-requests-search"]').setValue('inv')
    expect(names()).toEqual(['Client files', 'Closed one'])
    await wrapper.find('[data-testid="file-requests-filter-closed"]').trigger('click')
    expect(names()).toEqual(['Closed one'])
    await wrapper.find('[data-testid="file-requests-filter-active"]').trigger('click')
    expect(names()).toEqual(['Client files'])
  })

  it('deletes only after a yes', async () => {
    wrapper = mount(FileRequestsView)
    await flushPromises()
    confirm.mockResolvedValueOnce(false)
    await wrapper.find('[data-testid="file-request-delete"]').trigger('click')
    await flushPromises()
    expect(confirm).toHaveBeenCalledWith(
      'Are you sure you want to delete the file request "Client files"? The upload link will stop working.',
    )
    expect(del).not.toHaveBeenCalled()
    confirm.mockResolvedValueOnce(true)
    del.mockResolvedValue({ data: {} })
    await wrapper.find('[data-testid="file-request-delete"]').trigger('click')
    await flushPromises()
    expect(del).toHaveBeenCalledWith('/api/client/v1/drive/requests/1')
    expect(names()).toEqual(['Old drop', 'Closed one'])
  })

  it('loads the list again when a request received files', async () => {
    wrapper = mount(FileRequestsView)
    await flushPromises()
    const uploads = () => wrapper!.find('[data-testid="file-request-uploads"]').text()
    expect(uploads()).toBe('0 files')
    get.mockResolvedValue({
      data: { data: [request({ id: 1, name: 'Client files', upload_count: 3 })] },
    })
    useDriveStore().markFileRequestsChanged()
    await flushPromises()
    expect(uploads()).toMatch(/^3 files/)
  })
})

describe('FileRequestModal', () => {
  const folder = { id: 7, name: 'Invoices', type: 'folder' }

  it('titles a request for a preselected folder and sends it there', async () => {
    post.mockResolvedValue({ data: { data: request({ id: 9 }) } })
    wrapper = mount(FileRequestModal, { props: { show: true, preselectedFolder: folder } })
    expect(
      (wrapper.find('[data-testid="file-request-title"]').element as HTMLInputElement).value,
    ).toBe('Invoices - File Request')
    await wrapper.find('[data-testid="file-request-save"]').trigger('click')
    await flushPromises()
    expect(post).toHaveBeenCalledWith('/api/client/v1/drive/requests', {
      name: 'Invoices - File Request',
      description: null,
      require_uploader_info: false,
      subfolder_per_upload: false,
      folder_id: 7,
    })
    expect(wrapper.emitted('saved')?.[0]?.[0]).toMatchObject({ id: 9 })
    expect(wrapper.emitted('close')).toHaveLength(1)
  })

  it('lists the folders with their paths, without the hidden ones, and chooses the first', async () => {
    useDriveStore().folderTree = [
      {
        id: null,
        name: 'My Drive',
        children: [
          { id: 1, name: 'Camera Uploads', folder_type: 'camera_uploads', children: [] },
          { id: 2, name: 'Work', children: [{ id: 3, name: 'Reports', children: [] }] },
          { id: 4, name: 'Downloads', folder_type: 'downloads', children: [] },
        ],
      },
    ] as never
    wrapper = mount(FileRequestModal, { props: { show: false } })
    await wrapper.setProps({ show: true })
    const select = wrapper.find('[data-testid="file-request-folder"]')
    expect(select.findAll('option').map((o) => o.text())).toEqual([
      'Select an existing folder...',
      'Work',
      'Work / Reports',
    ])
    expect((select.element as HTMLSelectElement).selectedOptions[0]!.text).toBe('Work')
  })

  it('says what is missing and keeps the dialog open, also when the service refuses', async () => {
    wrapper = mount(FileRequestModal, { props: { show: true } })
    await wrapper.find('[data-testid="file-request-mode-new"]').trigger('click')
    await wrapper.find('[data-testid="file-request-save"]').trigger('click')
    expect(wrapper.find('[data-testid="file-request-error"]').text()).toBe(
      'Please enter a name for the new folder.',
    )
    post.mockRejectedValue({ response: { data: { message: 'The name is taken.' } } })
    await wrapper.find('[data-testid="file-request-new-folder"]').setValue('Receipts')
    await wrapper.find('[data-testid="file-request-save"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-testid="file-request-error"]').text()).toBe('The name is taken.')
    expect(wrapper.emitted('close')).toBeUndefined()
  })

  describe('its deadline', () => {
    // Local times, so that the cases hold in any time zone; "now" is 1 March 2026, noon.
    const at = (...parts: [number, number, number, number, number]) =>
      new Date(parts[0], parts[1] - 1, ...parts.slice(2)).toISOString()
    const field = () => wrapper!.find('[data-testid="file-request-deadline"]')
    const deadlineError = () => wrapper!.find('[data-testid="file-request-deadline-error"]')
    async function openWithDeadline(deadline?: string) {
      wrapper = mount(FileRequestModal, { props: { show: true, preselectedFolder: folder } })
      await wrapper.find('[data-testid="file-request-switch-deadlineOn"]').trigger('click')
      if (deadline !== undefined) await field().setValue(deadline)
      await wrapper.find('[data-testid="file-request-save"]').trigger('click')
      await flushPromises()
    }

    beforeEach(() => {
      vi.useFakeTimers({ toFake: ['Date'] })
      vi.setSystemTime(new Date(2026, 2, 1, 12, 0))
    })
    afterEach(() => vi.useRealTimers())

    it('switched on, is an empty field with a coming date as its example', async () => {
      wrapper = mount(FileRequestModal, { props: { show: true, preselectedFolder: folder } })
      expect(field().exists()).toBe(false)
      await wrapper.find('[data-testid="file-request-switch-deadlineOn"]').trigger('click')
      const input = field().element as HTMLInputElement
      expect(input.value).toBe('')
      expect(input.placeholder).toBe('e.g. 2026-03-08 17:00')
      expect(wrapper.text()).toContain('Your local time, as YYYY-MM-DD HH:MM.')
    })

    it.each([
      ['missing', undefined, 'Enter the date and time after which the link takes no more uploads.'],
      [
        'passed',
        '2026-02-28 09:00',
        'This deadline has already passed. Choose a later date and time.',
      ],
      ['unreadable', '28/02', 'Write the deadline as a date and time, such as 2026-03-08 17:00.'],
    ])('refuses one %s under the field and creates nothing', async (_, deadline, text) => {
      await openWithDeadline(deadline)
      expect(deadlineError().text()).toBe(text)
      expect(field().attributes('aria-invalid')).toBe('true')
      expect(wrapper!.find('[data-testid="file-request-error"]').exists()).toBe(false)
      expect(post).not.toHaveBeenCalled()
      expect(wrapper!.emitted('close')).toBeUndefined()
      // Typing again takes the text away.
      await field().setValue('2026-03-0')
      expect(deadlineError().exists()).toBe(false)
    })

    it("takes tomorrow and sends it as the request's expires_at", async () => {
      post.mockResolvedValue({ data: { data: request({ id: 9 }) } })
      await openWithDeadline('2026-03-02 09:00')
      expect(deadlineError().exists()).toBe(false)
      expect(post).toHaveBeenCalledWith(
        '/api/client/v1/drive/requests',
        expect.objectContaining({ expires_at: at(2026, 3, 2, 9, 0) }),
      )
      expect(wrapper!.emitted('close')).toHaveLength(1)
    })

    it('created from the section, shows in its row in local time', async () => {
      get.mockResolvedValue({ data: { data: [] } })
      post.mockImplementation(async (_path: string, body: Record<string, unknown>) => ({
        data: { data: request({ id: 9, name: body.name, expires_at: body.expires_at }) },
      }))
      useDriveStore().folderTree = [{ id: 7, name: 'Invoices', children: [] }] as never
      wrapper = mount(FileRequestsView)
      await flushPromises()
      await wrapper.find('[data-testid="file-requests-new"]').trigger('click')
      await wrapper.find('[data-testid="file-request-title"]').setValue('Receipts')
      await wrapper.find('[data-testid="file-request-switch-deadlineOn"]').trigger('click')
      await field().setValue('2027-03-07 17:00')
      await wrapper.find('[data-testid="file-request-save"]').trigger('click')
      await flushPromises()
      const expiry = wrapper.findAll('[data-testid="file-request-expiry"] p').map((p) => p.text())
      expect(expiry).toEqual(['Mar 7, 2027', '05:00 PM'])
    })
  })
})
