// The entry dialogs against the real stand-in service, wired as the drive browser wires them:
// create a folder, rename one entry, batch-rename, move and delete, checking the stand-in's drive
// after each.
import type { DriveEntry } from '@vantory/types'
import { flushPromises, mount } from '@vue/test-utils'
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { startStandIn, type StandIn } from '@/testing/standIn'

type Store = ReturnType<typeof import('../driveStore').useDriveStore>
interface AdminEntry {
  id: number
  name: string
  type: string
  parent_id: number | null
  deleted_at?: string | null
}

let service: StandIn
let store: Store
let token = ''
let modules: {
  useDriveStore: typeof import('../driveStore').useDriveStore
  NewFolderModal: (typeof import('./NewFolderModal.vue'))['default']
  BatchRenameModal: (typeof import('./BatchRenameModal.vue'))['default']
  MoveToFolderModal: (typeof import('./MoveToFolderModal.vue'))['default']
  DeleteConfirmModal: (typeof import('./DeleteConfirmModal.vue'))['default']
}
const settled = (check: () => void | Promise<void>) => vi.waitFor(check, { timeout: 15_000 })

const driveEntries = async () =>
  ((await service.admin('GET', 'drive')) as { entries: AdminEntry[] }).entries
const live = async () => (await driveEntries()).filter((e) => !e.deleted_at)
const named = async (name: string) => (await driveEntries()).find((e) => e.name === name)
const shown = (name: string) =>
  [...store.folders, ...store.files].find((e) => e.name === name) as DriveEntry

beforeAll(async () => {
  service = await startStandIn()
  ;(window as { __VANTORY_IPC__?: unknown }).__VANTORY_IPC__ = { serviceUrl: service.url }
  vi.resetModules()
  const api = await import('@/api')
  // happy-dom's XMLHttpRequest sends no body with DELETE; its fetch does, as the web view does.
  api.apiClient.defaults.adapter = 'fetch'
  const { data } = await api.apiClient.post(api.apiEndpoints.AUTH.LOGIN, {
    email: 'demo@vantory.test',
    password: 'vantory-demo',
    device_name: 'Vantory Desktop (Linux)',
    device_type: 'desktop',
    device_id: 'dialogs-test',
  })
  token = data.token
  modules = {
    useDriveStore: (await import('../driveStore')).useDriveStore,
    NewFolderModal: (await import('./NewFolderModal.vue')).default,
    BatchRenameModal: (await import('./BatchRenameModal.vue')).default,
    MoveToFolderModal: (await import('./MoveToFolderModal.vue')).default,
    DeleteConfirmModal: (await import('./DeleteConfirmModal.vue')).default,
  }
}, 30_000)

afterAll(async () => {
  delete (window as { __VANTORY_IPC__?: unknown }).__VANTORY_IPC__
  await service?.stop()
})

beforeEach(async () => {
  localStorage.clear()
  localStorage.setItem('vantory_auth_token', token)
  const { createPinia, setActivePinia } = await import('pinia')
  setActivePinia(createPinia())
  store = modules.useDriveStore()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  await service.admin('PUT', 'drive', {
    entries: [
      { name: 'a.jpg', content: 'a' },
      { name: 'b.png', content: 'b' },
      { name: 'Work', children: [{ name: 'notes.txt', content: 'n' }] },
    ],
  })
  await Promise.all([store.fetchFolders(null), store.fetchTree()])
})

describe('entry dialogs against the stand-in', () => {
  it('creates a folder from the new-folder dialog', async () => {
    const wrapper = mount(modules.NewFolderModal, { props: { show: true } })
    await wrapper.get('[data-testid="new-folder-name"]').setValue('  Plans ')
    await wrapper.get('[data-testid="new-folder-create"]').trigger('click')
    const [name] = wrapper.emitted('create')![0] as [string]
    expect(await store.createFolder(name)).toMatchObject({ name: 'Plans' })
    expect(await named('Plans')).toMatchObject({ type: 'folder', parent_id: null })
    await settled(() => expect(shown('Plans')).toBeDefined())
  })

  it('renames one entry, then several with numbering and a literal find and replace', async () => {
    const one = mount(modules.BatchRenameModal, { props: { items: [shown('a.jpg')], show: true } })
    await one.get('[data-testid="batch-rename-mode-replace"]').trigger('click')
    await one.get('[data-testid="batch-rename-find"]').setValue('a')
    await one.get('[data-testid="batch-rename-replacement"]').setValue('$&-x')
    await one.get('[data-testid="batch-rename-apply"]').trigger('click')
    await settled(() => expect(one.emitted('renamed')).toHaveLength(1))
    expect(await named('$&-x.jpg')).toBeDefined()

    const items = [shown('$&-x.jpg'), shown('b.png')]
    const several = mount(modules.BatchRenameModal, { props: { items, show: true } })
    await several.get('[data-testid="batch-rename-mode-pattern"]').trigger('click')
    await several.get('[data-testid="batch-rename-base"]').setValue('Trip')
    await several.get('[data-testid="batch-rename-start"]').setValue('9')
    await several.get('[data-testid="batch-rename-apply"]').trigger('click')
    await settled(() => expect(several.emitted('renamed')).toHaveLength(1))
    const names = (await live()).map((e) => e.name).sort()
    expect(names).toEqual(['Trip_009.jpg', 'Trip_010.png', 'Work', 'notes.txt'])
    expect(store.files.map((f) => f.name).sort()).toEqual(['Trip_009.jpg', 'Trip_010.png'])
  })

  it('moves an entry into a folder picked in the tree', async () => {
    const work = await named('Work')
    const file = shown('b.png')
    const wrapper = mount(modules.MoveToFolderModal, {
      props: { show: true, itemIdsToMove: [file.id!], itemsDescription: 'b.png' },
    })
    await wrapper.get(`[data-folder-id="${work!.id}"]`).trigger('click')
    await wrapper.get('[data-testid="move-confirm"]').trigger('click')
    await settled(() => expect(wrapper.emitted('move')).toEqual([[work!.id]]))
    expect((await named('b.png'))!.parent_id).toBe(work!.id)
    expect(store.files.map((f) => f.name)).toEqual(['a.jpg'])
  })

  it('moves to the trash, then deletes for good in the trash', async () => {
    const file = shown('a.jpg')
    const item = { id: file.id!, name: 'a.jpg', type: 'file' as const, isProtected: false }
    const ask = mount(modules.DeleteConfirmModal, { props: { item, isTrashMode: false } })
    await ask.get('[data-testid="delete-confirm"]').trigger('click')
    expect(ask.emitted('confirm')).toHaveLength(1)
    expect(await store.deleteEntry(file.id!)).toBe(true)
    expect((await named('a.jpg'))!.deleted_at).toBeTruthy()

    const forGood = mount(modules.DeleteConfirmModal, { props: { item, isTrashMode: true } })
    expect(forGood.get('[data-testid="delete-confirm"]').text()).toBe('Delete Permanently')
    await forGood.get('[data-testid="delete-confirm"]').trigger('click')
    expect(await store.deleteEntry(file.id!, true)).toBe(true)
    expect(await named('a.jpg')).toBeUndefined()
    await flushPromises()
  })
})
