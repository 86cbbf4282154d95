// The PIN-protected vault: its lock state, its listing, and the requests that unlock, set up,
// change, lock and move entries in and out of it.
import type { EntryId } from '@vantory/types'
import { ref } from 'vue'
import { apiClient, apiEndpoints } from '@/api'
import { isObject } from '@/shared/json'
import { reasonOf, statusOf, type Failures } from './failures'
import type { Listings } from './listings'
import type { Id, NavigationState } from './navigationState'
import { requestIds, withoutIds } from './entryLists'

export interface VaultHooks {
  /** The ids that may move: special folders left out. */
  movable(ids: readonly Id[]): EntryId[]
  /** Entries went in or out: the selection and the trees follow. */
  moved(): void
}

export function createVault(
  nav: NavigationState,
  lists: Listings,
  failures: Failures,
  hooks: VaultHooks,
) {
  const { listings } = lists
  const vaultUnlocked = ref(false)
  const vaultHasPin = ref(false)

  function takeState(state: { unlocked: boolean; hasPin: boolean }) {
    vaultUnlocked.value = state.unlocked
    vaultHasPin.value = state.hasPin
  }

  function forget() {
    vaultUnlocked.value = false
    listings.value.vault = { folders: [], files: [] }
    lists.sectionsLoaded.value.vault = false
  }

  async function fetchVaultEntries(showLoading = true): Promise<boolean> {
    return lists.loading('vault', showLoading, async () => {
      try {
        const params = { view: 'vault' }
        const { data } = await apiClient.get(apiEndpoints.DRIVE.INDEX, { params })
        const listing = lists.parse(data)
        listings.value.vault = {
          folders: listing.folders.map((e) => ({ ...e, is_vault: true })),
          files: listing.files.map((e) => ({ ...e, is_vault: true })),
        }
        lists.sectionsLoaded.value.vault = true
        vaultUnlocked.value = true
        lists.showIfCurrent('vault')
        return true
      } catch (error) {
        if (statusOf(error) === 403 || /locked/i.test(reasonOf(error))) {
          forget()
          lists.showIfCurrent('vault')
        }
        return failures.fail('Loading the vault', error)
      }
    })
  }

  /** A vault request; false (with the reason in `error`) when it failed. */
  async function vaultRequest(
    action: string,
    path: string,
    body: unknown,
    fallback: string,
  ): Promise<{ ok: true; data: unknown } | { ok: false }> {
    try {
      const { data } = await apiClient.post(path, body)
      return { ok: true, data }
    } catch (error) {
      failures.fail(action, error, fallback)
      return { ok: false }
    }
  }
  const confirmed = (data: unknown) =>
    isObject(data) && (data.unlocked === true || data.success === true)

  async function openWith(reply: { ok: true; data: unknown } | { ok: false }): Promise<boolean> {
    if (!reply.ok || !confirmed(reply.data)) return false
    vaultUnlocked.value = true
    vaultHasPin.value = true
    await fetchVaultEntries(false)
    return true
  }

  const unlockVault = async (pin: string) =>
    openWith(
      await vaultRequest(
        'Unlocking the vault',
        apiEndpoints.VAULT.UNLOCK,
        { pin },
        'Invalid Vault PIN',
      ),
    )
  const setupVault = async (pin: string) =>
    openWith(
      await vaultRequest(
        'Setting up the vault',
        apiEndpoints.VAULT.SETUP,
        { pin },
        'Failed to setup Vault PIN',
      ),
    )

  async function changeVaultPin(current: string, next: string, confirmation: string) {
    const reply = await vaultRequest(
      'Changing the vault PIN',
      apiEndpoints.VAULT.CHANGE_PIN,
      { current_pin: current, new_pin: next, new_pin_confirmation: confirmation },
      'Failed to change Vault PIN',
    )
    return reply.ok
  }

  async function lockVault(): Promise<boolean> {
    try {
      await apiClient.post(apiEndpoints.VAULT.LOCK)
    } catch (error) {
      // Locked in this window all the same; the service locks it again at its own time-out.
      console.warn('[Drive] The vault lock request failed:', reasonOf(error))
    }
    forget()
    lists.vaultFolderTree.value = []
    if (nav.currentSection.value === 'vault') {
      nav.currentSection.value = 'drive'
      lists.show({ folders: [], files: [] })
    }
    return true
  }

  /** Moves entries (special folders left out) into the vault; false when none moved. */
  async function moveToVault(ids: readonly Id[]): Promise<boolean> {
    const sent = hooks.movable(ids)
    if (sent.length === 0) return false
    const reply = await vaultRequest(
      'Moving entries into the vault',
      apiEndpoints.VAULT.MOVE_IN,
      { ids: requestIds(sent) },
      'Failed moving items to Vault',
    )
    if (!reply.ok) return false
    lists.show({
      folders: withoutIds(lists.folders.value, sent),
      files: withoutIds(lists.files.value, sent),
    })
    const drive = listings.value.drive
    listings.value.drive = {
      folders: withoutIds(drive.folders, sent),
      files: withoutIds(drive.files, sent),
    }
    hooks.moved()
    return true
  }

  async function moveFromVault(ids: readonly Id[]): Promise<boolean> {
    const sent = ids.filter((id): id is EntryId => id !== null && id !== undefined)
    if (sent.length === 0) return false
    const reply = await vaultRequest(
      'Moving entries out of the vault',
      apiEndpoints.VAULT.MOVE_OUT,
      { ids: requestIds(sent) },
      'Failed moving items out of Vault',
    )
    if (!reply.ok) return false
    const held = listings.value.vault
    listings.value.vault = {
      folders: withoutIds(held.folders, sent),
      files: withoutIds(held.files, sent),
    }
    lists.showIfCurrent('vault')
    hooks.moved()
    return true
  }

  function reset() {
    vaultUnlocked.value = false
    vaultHasPin.value = false
  }

  return {
    vaultUnlocked,
    vaultHasPin,
    takeState,
    fetchVaultEntries,
    unlockVault,
    setupVault,
    changeVaultPin,
    lockVault,
    moveToVault,
    moveFromVault,
    reset,
  }
}
