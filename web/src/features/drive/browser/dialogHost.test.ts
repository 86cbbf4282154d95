// The browser's dialogs behind the one request: each kind opens its own dialog, their answers
// reach the stores, the PIN dialog opens over the move dialog and hands it back, the sync pill
// opens the sync dialogs, and the vault gate unlocks with the kept PIN.
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { fakeApi, resetFakeApi } from '@/testing/fakeApi'
import { useDriveStore } from '@/features/drive/driveStore'
import { installFakeBiometrics, type FakeBiometrics } from '@/features/drive/vault/fakeBiometrics'
import { BUNDLE_DOMAIN } from '@/features/drive/vault/vaultBiometrics'
import FullDriveManager from '../FullDriveManager.vue'
import { closeDialog, dialogRequest, openDialog, type DriveDialogKind } from './driveDialogs'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

const get = fakeApi.apiClient.get as ReturnType<typeof vi.fn>
const post = fakeApi.apiClient.post as ReturnType<typeof vi.fn>
const del = fakeApi.apiClient.delete as ReturnType<typeof vi.fn>

const camera = { id: 5, name: 'Camera Uploads', type: 'folder', folder_type: 'camera_uploads' }
const can = { can_delete: true, can_edit: true }
const notes = { id: 8, name: 'notes.txt', type: 'file', capabilities: can }
const plan = { id: 9, name: 'plan.txt', type: 'file', capabilities: can }
const screenshots = { id: 6, name: 'Screenshots', type: 'folder', folder_type: 'screenshots' }

let fake: FakeBiometrics | undefined
let wrapper: ReturnType<typeof mount> | undefined

beforeEach(() => {
  localStorage.clear()
  resetFakeApi()
  setActivePinia(createPinia())
  closeDialog()
  get.mockImplementation(async (path: string, config?: { params?: { parent_id?: unknown } }) => {
    if (path.endsWith('/drive/tree')) return { data: { tree: [{ id: null, name: 'My Drive' }] } }
    if (!path.endsWith('/drive/entries')) return { data: { folders: [], files: [] } }
    if (config?.params?.parent_id === 5) {
      return { data: { folders: [screenshots], files: [notes, plan], current_folder: camera } }
    }
    return { data: { folders: [camera], files: [notes, plan] } }
  })
  post.mockResolvedValue({ data: {} })
  del.mockResolvedValue({ data: {} })
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  fake?.bridge.uninstall()
  fake = undefined
  closeDialog()
  vi.restoreAllMocks()
})

async function openBrowser() {
  wrapper = mount(FullDriveManager, { attachTo: document.body })
  await flushPromises()
  return wrapper
}
/** The dialogs load when first asked for: waits for their modules and the renders after. */
async function settled() {
  await vi.dynamicImportSettled()
  await flushPromises()
}
const shown = (testid: string) => {
  const found = wrapper!.find(`[data-testid="${testid}"]`)
  return found.exists() && found.isVisible()
}
const press = async (key: string) => {
  window.dispatchEvent(new KeyboardEvent('keydown', { key }))
  await settled()
}

describe('the dialog host', () => {
  const REAL: [DriveDialogKind, string][] = [
    ['new-folder', 'new-folder-modal'],
    ['rename', 'batch-rename-modal'],
    ['batch-rename', 'batch-rename-modal'],
    ['move', 'move-modal'],
    ['delete', 'delete-confirm-modal'],
    ['vault-lock', 'vault-lock-modal'],
    ['sync-activity', 'sync-activity-modal'],
    ['sync-conflicts', 'sync-conflicts-modal'],
    ['quick-look', 'quick-look'],
    ['share', 'share-modal'],
    ['file-request', 'file-request-modal'],
    ['settings', 'settings-modal'],
  ]
  const ALL = REAL.map(([, testid]) => testid)
  it.each(REAL)('opens %s as %s and nothing else', async (kind, testid) => {
    await openBrowser()
    for (const other of ALL) expect(shown(other), other).toBe(false)
    openDialog(kind, {
      entries: [notes as never],
      ids: [8],
      deleteTarget: { id: 8, name: 'notes.txt', type: 'file', isProtected: false },
    })
    await settled()
    for (const other of ALL) expect(shown(other), other).toBe(other === testid)
  })

  it('asks for the shared listing again when the share dialog made or revoked a link', async () => {
    const drive = useDriveStore()
    const changed = vi.spyOn(drive, 'sharedLinksChanged').mockResolvedValue(true)
    await openBrowser()
    openDialog('share', { entries: [notes as never] })
    await settled()
    const share = wrapper!.findComponent({ name: 'ShareModal' })
    expect(changed).not.toHaveBeenCalled()
    share.vm.$emit('links-changed')
    expect(changed).toHaveBeenCalledTimes(1)
  })

  it('renames one entry as the only selection, from its menu too', async () => {
    const drive = useDriveStore()
    await openBrowser()
    drive.selectAll([8, 9])
    openDialog('rename', { entries: [plan as never] })
    await settled()
    expect(drive.selectedCount).toBe(1)
    expect(drive.isSelected(9)).toBe(true)
    expect(wrapper!.findAll('[data-testid="batch-rename-row"]')).toHaveLength(1)
    closeDialog()
    await wrapper!.findAll('[data-testid="file-card"]')[0].trigger('contextmenu', {
      clientX: 5,
      clientY: 5,
    })
    await wrapper!.find('[data-action="rename-one"]').trigger('click')
    expect(dialogRequest.value).toMatchObject({ kind: 'rename', entries: [{ id: 8 }] })
  })

  it('creates the folder named in the new-folder dialog in the folder shown, then closes', async () => {
    post.mockResolvedValue({ data: { id: 30, name: 'Invoices', type: 'folder' } })
    await openBrowser()
    await wrapper!.find('[data-testid="new-folder"]').trigger('click')
    await settled()
    await wrapper!.find('[data-testid="new-folder-name"]').setValue('  Invoices ')
    await wrapper!.find('[data-testid="new-folder-create"]').trigger('click')
    await settled()
    expect(post).toHaveBeenCalledWith('/api/client/v1/drive/folders', {
      name: 'Invoices',
      parent_id: null,
    })
    expect(dialogRequest.value).toBeNull()
  })

  it('deletes the selection once confirmed', async () => {
    const drive = useDriveStore()
    await openBrowser()
    drive.selectAll([8, 9])
    await nextTick()
    await wrapper!.find('[data-testid="selection-delete"]').trigger('click')
    await settled()
    expect(wrapper!.find('[data-testid="delete-desc"]').text()).toContain('2 items')
    await wrapper!.find('[data-testid="delete-confirm"]').trigger('click')
    await settled()
    expect(del).toHaveBeenCalledTimes(1)
    expect(del).toHaveBeenCalledWith('/api/client/v1/drive/entries', {
      data: { ids: [8, 9], permanent: false },
    })
    expect(dialogRequest.value).toBeNull()
  })

  it('deletes nothing of a selection holding a special folder', async () => {
    const drive = useDriveStore()
    await openBrowser()
    drive.selectFolder(camera as never)
    await settled()
    drive.selectAll([6, 8, 9])
    await nextTick()
    await wrapper!.find('[data-testid="selection-delete"]').trigger('click')
    await settled()
    expect(shown('delete-confirm')).toBe(false)
    await wrapper!.find('[data-testid="delete-understood"]').trigger('click')
    await settled()
    expect(del).not.toHaveBeenCalled()
    expect(dialogRequest.value).toBeNull()
  })

  it('deletes nothing when the confirmation is cancelled', async () => {
    await openBrowser()
    await wrapper!.findAll('[data-testid="file-card"]')[0].trigger('mouseenter')
    await wrapper!.findAll('[data-testid="card-trash"]')[0].trigger('click')
    await settled()
    await wrapper!.find('[data-testid="delete-cancel"]').trigger('click')
    await settled()
    expect(del).not.toHaveBeenCalled()
    expect(shown('delete-confirm-modal')).toBe(false)
  })

  it('asks for the PIN over the move dialog, which keeps its keys back and comes back', async () => {
    const drive = useDriveStore()
    drive.vaultHasPin = true
    await openBrowser()
    openDialog('move', { ids: [8], description: 'notes.txt' })
    await settled()
    await wrapper!.find('[data-testid="move-tab-vault"]').trigger('click')
    await settled()
    expect(shown('vault-lock-modal')).toBe(true)
    expect(shown('move-modal')).toBe(true)
    // Enter and Escape go to the PIN dialog alone: no move is sent, the move dialog stays.
    await press('Enter')
    expect(post.mock.calls.some(([path]) => String(path).includes('/move'))).toBe(false)
    await press('Escape')
    expect(shown('vault-lock-modal')).toBe(false)
    expect(shown('move-modal')).toBe(true)
    expect(dialogRequest.value).toMatchObject({ kind: 'move', ids: [8] })
    await press('Escape')
    expect(shown('move-modal')).toBe(false)
  })

  it('opens the vault section once the PIN dialog unlocked it', async () => {
    const drive = useDriveStore()
    drive.vaultHasPin = true
    post.mockResolvedValue({ data: { unlocked: true, success: true } })
    await openBrowser()
    await wrapper!.find('[data-testid="nav-vault"]').trigger('click')
    await settled()
    for (const key of '1397') {
      await wrapper!.find(`[data-testid="vault-key-${key}"]`).trigger('click')
    }
    await settled()
    expect(drive.vaultUnlocked).toBe(true)
    expect(drive.currentSection).toBe('vault')
    expect(dialogRequest.value).toBeNull()
  })
})

describe('quick look and sharing', () => {
  it('steps through the files of the view and shares over quick look, coming back after', async () => {
    await openBrowser()
    openDialog('quick-look', { entries: [plan as never], files: [notes, plan] as never })
    await settled()
    expect(wrapper!.find('[data-testid="quick-look-counter"]').text()).toContain('2 / 2')
    await wrapper!.find('[data-testid="quick-look-back"]').trigger('click')
    expect(dialogRequest.value).toMatchObject({ kind: 'quick-look', entries: [{ id: 8 }] })
    await settled()
    await wrapper!.find('[data-testid="quick-look-share"]').trigger('click')
    await settled()
    expect(shown('share-modal')).toBe(true)
    expect(shown('quick-look')).toBe(false)
    await wrapper!.find('[data-testid="share-done"]').trigger('click')
    await settled()
    expect(shown('share-modal')).toBe(false)
    expect(dialogRequest.value).toMatchObject({ kind: 'quick-look', entries: [{ id: 8 }] })
  })
})

describe('the sync dialogs', () => {
  it('open from the sidebar pill; the activity dialog swaps to the conflicts and the settings', async () => {
    await openBrowser()
    const pill = wrapper!.find('[data-tour="desktop-sync"] [data-testid="sync-pill-main"]')
    await pill.trigger('click')
    await settled()
    expect(shown('sync-activity-modal')).toBe(true)
    await wrapper!.find('[data-testid="sync-activity-settings"]').trigger('click')
    expect(dialogRequest.value).toMatchObject({ kind: 'settings', tab: 'sync' })
    expect(shown('sync-activity-modal')).toBe(false)
    await pill.trigger('click')
    await settled()
    expect(shown('sync-activity-modal')).toBe(true)
    wrapper!.findComponent({ name: 'SyncActivityModal' }).vm.$emit('openConflicts' as never)
    await settled()
    expect(shown('sync-activity-modal')).toBe(false)
    expect(shown('sync-conflicts-modal')).toBe(true)
  })
})

describe('the vault gate', () => {
  it('unlocks with the kept PIN and opens the vault', async () => {
    fake = installFakeBiometrics({ items: { [`${BUNDLE_DOMAIN}/vault_pin`]: '2468' } })
    post.mockResolvedValue({ data: { unlocked: true, success: true } })
    const drive = useDriveStore()
    drive.vaultHasPin = true
    await openBrowser()
    drive.setSection('vault')
    await settled()
    await wrapper!.find('[data-testid="vault-gate-biometric-unlock"]').trigger('click')
    await settled()
    expect(post).toHaveBeenCalledWith('/api/client/v1/drive/vault/unlock', { pin: '2468' })
    expect(drive.vaultUnlocked).toBe(true)
    expect(dialogRequest.value).toBeNull()
  })

  it('opens the PIN dialog when the user cancels the verification', async () => {
    fake = installFakeBiometrics({
      verify: 'cancel',
      items: { [`${BUNDLE_DOMAIN}/vault_pin`]: '2468' },
    })
    const drive = useDriveStore()
    drive.vaultHasPin = true
    await openBrowser()
    drive.setSection('vault')
    await settled()
    await wrapper!.find('[data-testid="vault-gate-biometric-unlock"]').trigger('click')
    await settled()
    expect(post.mock.calls.some(([path]) => String(path).includes('/vault/unlock'))).toBe(false)
    expect(shown('vault-lock-modal')).toBe(true)
  })

  it('offers no biometric unlock without an enrolled PIN', async () => {
    fake = installFakeBiometrics()
    const drive = useDriveStore()
    await openBrowser()
    drive.setSection('vault')
    await settled()
    expect(shown('vault-gate')).toBe(true)
    expect(shown('vault-gate-biometric-unlock')).toBe(false)
  })
})
