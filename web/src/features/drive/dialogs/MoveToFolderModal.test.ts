import type { FolderTreeNode } from '@vantory/types'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeApi, httpError, resetFakeApi } from '@/testing/fakeApi'
import { useDriveStore } from '../driveStore'
import { installFakeBiometrics, type FakeBiometrics } from '../vault/fakeBiometrics'
import { BUNDLE_DOMAIN } from '../vault/vaultBiometrics'
import MoveToFolderModal from './MoveToFolderModal.vue'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

const { get, post } = fakeApi.apiClient
const driveTree: FolderTreeNode[] = [
  {
    name: 'My Drive',
    children: [
      { id: 1, name: 'Work', children: [{ id: 2, name: 'Reports', children: [] }] },
      { id: 4, name: 'Photos', children: [] },
    ],
  },
]
const vaultTree: FolderTreeNode[] = [{ name: 'Vault', children: [{ id: 9, name: 'Taxes' }] }]
let fake: FakeBiometrics | undefined
let store: ReturnType<typeof useDriveStore>

beforeEach(() => {
  localStorage.clear()
  resetFakeApi()
  setActivePinia(createPinia())
  store = useDriveStore()
  store.folderTree = driveTree
  get.mockImplementation(async (path: string, config?: { params?: Record<string, unknown> }) => {
    if (path.endsWith('/tree'))
      return { data: { tree: config?.params?.is_vault ? vaultTree : driveTree } }
    return { data: { folders: [], files: [] } }
  })
  post.mockResolvedValue({ data: {} })
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  fake?.bridge.uninstall()
  fake = undefined
})

const open = (ids: (number | string)[] = [1], description?: string) =>
  mount(MoveToFolderModal, {
    props: { show: true, itemIdsToMove: ids, itemsDescription: description },
    attachTo: document.body,
  })
type Wrapper = ReturnType<typeof open>
const nodeOf = (wrapper: Wrapper, id: number) => wrapper.get(`[data-folder-id="${id}"]`)
const tabIs = (wrapper: Wrapper, tab: string) =>
  wrapper.get(`[data-testid="move-tab-${tab}"]`).classes().includes('bg-slate-800')
const movedBodies = () => post.mock.calls.filter(([path]) => path.endsWith('/move'))

describe('MoveToFolderModal', () => {
  it('moves into the chosen folder of the drive', async () => {
    const wrapper = open([2])
    expect(wrapper.text()).toContain('Moving 1 item')
    expect(tabIs(wrapper, 'drive')).toBe(true)
    await nodeOf(wrapper, 4).trigger('click')
    expect(wrapper.get('[data-testid="move-destination"]').text()).toBe(
      'Destination: My Drive › Photos',
    )
    await wrapper.get('[data-testid="move-confirm"]').trigger('click')
    await flushPromises()
    expect(movedBodies()).toEqual([
      ['/api/client/v1/drive/move', { ids: [2], parent_id: 4, is_vault: false }],
    ])
    expect(wrapper.emitted('move')).toEqual([[4]])
    expect(wrapper.emitted('close')).toHaveLength(1)
    wrapper.unmount()
  })

  it('refuses the moved folder and the folders below it, in the tree and in the search', async () => {
    const wrapper = open([1], 'Work')
    expect(wrapper.text()).toContain('Work')
    await wrapper.get('[data-testid="move-tree-toggle"]').trigger('click')
    await nodeOf(wrapper, 1).trigger('click')
    await nodeOf(wrapper, 2).trigger('click')
    expect(wrapper.findAll('[data-testid="move-cannot-move"]')).toHaveLength(2)
    expect(wrapper.get('[data-testid="move-destination"]').text()).toBe(
      'Destination: My Drive (Root)',
    )
    await wrapper.get('[data-testid="move-search"]').setValue('rep')
    const results = wrapper.findAll('[data-testid="move-result"]')
    expect(results.map((r) => r.text())).toEqual(['ReportsMy Drive / Work / ReportsCannot move'])
    await results[0]!.trigger('click')
    expect(wrapper.get('[data-testid="move-destination"]').text()).toBe(
      'Destination: My Drive (Root)',
    )
    await wrapper.get('[data-testid="move-search"]').setValue('zzz')
    expect(wrapper.get('[data-testid="move-no-match"]').text()).toBe(
      'No folders found matching "zzz"',
    )
    wrapper.unmount()
  })

  it('opens on the vault tab for entries of the vault and loads its tree', async () => {
    store.vaultUnlocked = true
    store.folders = [{ id: 5, name: 'Secret', type: 'folder', is_vault: true }]
    const wrapper = open([5])
    await flushPromises()
    expect(tabIs(wrapper, 'vault')).toBe(true)
    expect(get).toHaveBeenCalledWith('/api/client/v1/drive/tree', { params: { is_vault: 1 } })
    await nodeOf(wrapper, 9).trigger('click')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await flushPromises()
    expect(movedBodies()).toEqual([
      ['/api/client/v1/drive/move', { ids: [5], parent_id: 9, is_vault: true }],
    ])
    wrapper.unmount()
  })

  it('asks the caller for the PIN when biometric unlock gives none, then follows the unlock', async () => {
    fake = installFakeBiometrics({
      verify: 'cancel',
      items: { [`${BUNDLE_DOMAIN}/vault_pin`]: '2580' },
    })
    const wrapper = open()
    await wrapper.get('[data-testid="move-tab-vault"]').trigger('click')
    await flushPromises()
    expect(wrapper.emitted('unlock-vault')).toHaveLength(1)
    expect(tabIs(wrapper, 'drive')).toBe(true)
    expect(post).not.toHaveBeenCalled()
    // The caller's PIN dialog unlocked the vault.
    store.vaultUnlocked = true
    await flushPromises()
    expect(tabIs(wrapper, 'vault')).toBe(true)
    expect(nodeOf(wrapper, 9).text()).toContain('Taxes')
    wrapper.unmount()
  })

  it('unlocks the vault with the kept PIN when the user is verified', async () => {
    fake = installFakeBiometrics({ items: { [`${BUNDLE_DOMAIN}/vault_pin`]: '2580' } })
    post.mockImplementation(async (path: string) =>
      path.endsWith('/vault/unlock') ? { data: { unlocked: true } } : { data: {} },
    )
    const wrapper = open()
    await wrapper.get('[data-testid="move-tab-vault"]').trigger('click')
    await flushPromises()
    expect(post).toHaveBeenCalledWith('/api/client/v1/drive/vault/unlock', { pin: '2580' })
    expect(wrapper.emitted('unlock-vault')).toBeUndefined()
    expect(tabIs(wrapper, 'vault')).toBe(true)
    wrapper.unmount()
  })

  it('makes a new folder inside the destination; Escape closes the row first', async () => {
    post.mockImplementation(async (path: string) =>
      path.endsWith('/folders')
        ? { data: { data: { id: 12, name: 'Q1', parent_id: 4 } } }
        : { data: {} },
    )
    const wrapper = open([2])
    await nodeOf(wrapper, 4).trigger('click')
    await wrapper.get('[data-testid="move-new-folder"]').trigger('click')
    expect(wrapper.get('[data-testid="move-new-folder-row"]').text()).toContain(
      'New folder inside: My Drive › Photos',
    )
    const field = wrapper.get('[data-testid="move-new-folder-name"]')
    expect(document.activeElement).toBe(field.element)
    await field.setValue(' Q1 ')
    await field.trigger('keyup', { key: 'Enter' })
    await flushPromises()
    expect(post).toHaveBeenCalledWith('/api/client/v1/drive/folders', { name: 'Q1', parent_id: 4 })
    expect(wrapper.find('[data-testid="move-new-folder-row"]').exists()).toBe(false)
    await wrapper.get('[data-testid="move-new-folder"]').trigger('click')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await flushPromises()
    expect(wrapper.find('[data-testid="move-new-folder-row"]').exists()).toBe(false)
    expect(wrapper.emitted('close')).toBeUndefined()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(wrapper.emitted('close')).toHaveLength(1)
    wrapper.unmount()
  })

  it('makes a new folder at the vault root in the vault', async () => {
    store.vaultUnlocked = true
    store.currentSection = 'vault'
    post.mockImplementation(async (path: string) =>
      path.endsWith('/folders') ? { data: { data: { id: 13, name: 'Deeds' } } } : { data: {} },
    )
    const wrapper = open([5])
    await wrapper.get('[data-testid="move-new-folder"]').trigger('click')
    await wrapper.get('[data-testid="move-new-folder-name"]').setValue('Deeds')
    await wrapper.get('[data-testid="move-new-folder-create"]').trigger('click')
    await flushPromises()
    expect(post).toHaveBeenCalledWith('/api/client/v1/drive/folders', {
      name: 'Deeds',
      parent_id: null,
      is_vault: true,
    })
    wrapper.unmount()
  })

  it('stays open when the move fails and ignores a second move while one runs', async () => {
    let fail!: (e: unknown) => void
    post.mockImplementation(() => new Promise((_, reject) => (fail = reject)))
    const wrapper = open([2])
    await wrapper.get('[data-testid="move-confirm"]').trigger('click')
    await wrapper.get('[data-testid="move-confirm"]').trigger('click')
    expect(wrapper.get('[data-testid="move-confirm"]').text()).toBe('Moving...')
    fail(httpError(500, { message: 'Disk full' }))
    await flushPromises()
    expect(movedBodies()).toHaveLength(1)
    expect(wrapper.emitted('close')).toBeUndefined()
    expect(store.error).toBe('Disk full')
    wrapper.unmount()
  })
})
