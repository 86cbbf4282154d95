// The vault's states in the drive store (no PIN, locked, unlocked) and what moves between them,
// with the client's methods mocked.
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeApi, httpError, resetFakeApi } from '@/testing/fakeApi'
import { useDriveStore } from '../driveStore'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

const { get, post } = fakeApi.apiClient
let store: ReturnType<typeof useDriveStore>
const secret = { id: 8, name: 'secret.txt', type: 'file' }

beforeEach(() => {
  localStorage.clear()
  resetFakeApi()
  setActivePinia(createPinia())
  store = useDriveStore()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

const state = () => ({
  unlocked: store.vaultUnlocked,
  hasPin: store.vaultHasPin,
  files: store.listings.vault.files.map((f) => f.name),
})

describe('vault state', () => {
  it.each<[string, () => void, { unlocked: boolean; hasPin: boolean }]>([
    [
      'a listing reports the vault unlocked',
      () =>
        get.mockResolvedValue({
          data: { folders: [], files: [], vault: { is_unlocked: true, has_pin: true } },
        }),
      { unlocked: true, hasPin: true },
    ],
    [
      'a listing reports it locked',
      () =>
        get.mockResolvedValue({
          data: { folders: [], files: [], vault: { is_unlocked: false, has_pin: true } },
        }),
      { unlocked: false, hasPin: true },
    ],
    [
      'a listing reports no PIN',
      () =>
        get.mockResolvedValue({
          data: { folders: [], files: [], vault: { is_unlocked: false, has_pin: false } },
        }),
      { unlocked: false, hasPin: false },
    ],
  ])('%s', async (_, answer, expected) => {
    store.vaultUnlocked = true
    store.vaultHasPin = true
    answer()
    await store.fetchFolders(null)
    expect({ unlocked: store.vaultUnlocked, hasPin: store.vaultHasPin }).toEqual(expected)
  })

  it.each<[string, unknown, boolean]>([
    // As axios reports an answer's status.
    ['403', Object.assign(httpError(403, {}), { isAxiosError: true }), true],
    ['a message saying locked, any case', httpError(500, { message: 'Vault is LOCKED' }), true],
    ['another failure', httpError(500, { message: 'Server error' }), false],
  ])('a vault listing failing with %s locks the vault', async (_, failure, locks) => {
    store.vaultUnlocked = true
    store.listings.vault = { folders: [], files: [secret] }
    store.sectionsLoaded.vault = true
    get.mockRejectedValue(failure)
    expect(await store.fetchVaultEntries()).toBe(false)
    expect(state()).toMatchObject(
      locks ? { unlocked: false, files: [] } : { unlocked: true, files: ['secret.txt'] },
    )
    expect(store.sectionsLoaded.vault).toBe(!locks)
  })

  it.each<[string, unknown, boolean, string | null]>([
    ['confirmed by unlocked', { unlocked: true }, true, null],
    ['confirmed by success', { success: true }, true, null],
    ['not confirmed', {}, false, null],
  ])('an unlock answer %s', async (_, answer, result, error) => {
    post.mockResolvedValue({ data: answer })
    get.mockResolvedValue({ data: { folders: [], files: [secret] } })
    expect(await store.unlockVault('2580')).toBe(result)
    expect([store.vaultUnlocked, store.vaultHasPin, store.error]).toEqual([result, result, error])
    expect(store.listings.vault.files.map((f) => f.name)).toEqual(result ? ['secret.txt'] : [])
  })

  it('locks while the vault is shown, even when the lock request fails, and shows the drive', async () => {
    store.vaultUnlocked = true
    store.currentSection = 'vault'
    store.listings.vault = { folders: [], files: [secret] }
    store.files = [secret]
    post.mockRejectedValue(httpError(500))
    expect(await store.lockVault()).toBe(true)
    expect(state()).toMatchObject({ unlocked: false, files: [] })
    expect([store.currentSection, store.files]).toEqual(['drive', []])
  })

  it('moves nothing into the vault when only special folders are chosen', async () => {
    store.folders = [
      { id: 3, name: 'Camera Uploads', type: 'folder', folder_type: 'camera_uploads' },
    ]
    expect(await store.moveToVault([3, null])).toBe(false)
    expect(post).not.toHaveBeenCalled()
  })
})
