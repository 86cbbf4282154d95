// The vault against the real stand-in service (a child process): set up, move a file in, lock,
// unlock with the PIN, move it out, change the PIN, and the keypad's set-up with a credential
// store that refuses the PIN.
import { flushPromises, mount } from '@vue/test-utils'
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { startStandIn, type StandIn } from '@/testing/standIn'
import { installFakeBiometrics, type FakeBiometrics } from './fakeBiometrics'

type Store = ReturnType<typeof import('../driveStore').useDriveStore>
interface AdminEntry {
  id: number
  name: string
  is_vault: boolean
  parent_id: number | null
}

let service: StandIn
let fake: FakeBiometrics
let useDriveStore: typeof import('../driveStore').useDriveStore
let VaultLockModal: (typeof import('./VaultLockModal.vue'))['default']
let store: Store
let token = ''
let logged: unknown[][]

async function seed(entries: { name: string; content?: string }[]) {
  await service.admin('PUT', 'drive', { entries })
  return driveEntries()
}
const driveEntries = async () =>
  ((await service.admin('GET', 'drive')) as { entries: AdminEntry[] }).entries
const entryNamed = async (name: string) => (await driveEntries()).find((e) => e.name === name)!
const vaultNames = () => store.listings.vault.files.map((f) => f.name)

beforeAll(async () => {
  service = await startStandIn()
  fake = installFakeBiometrics({ serviceUrl: service.url })
  vi.resetModules()
  const api = await import('@/api')
  api.apiClient.defaults.adapter = 'fetch'
  const { data } = await api.apiClient.post(api.apiEndpoints.AUTH.LOGIN, {
    email: 'demo@vantory.test',
    password: 'vantory-demo',
    device_name: 'Vantory Desktop (Linux)',
    device_type: 'desktop',
    device_id: 'vault-test',
  })
  token = data.token
  useDriveStore = (await import('../driveStore')).useDriveStore
  VaultLockModal = (await import('./VaultLockModal.vue')).default
}, 30_000)

afterAll(async () => {
  fake?.bridge.uninstall()
  await service?.stop()
})

beforeEach(async () => {
  localStorage.clear()
  localStorage.setItem('vantory_auth_token', token)
  fake.items.clear()
  fake.options.storeFails = false
  const { createPinia, setActivePinia } = await import('pinia')
  setActivePinia(createPinia())
  store = useDriveStore()
  logged = []
  for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
    vi.spyOn(console, level).mockImplementation((...args) => void logged.push(args))
  }
})

describe('the vault against the stand-in', () => {
  it('sets up, takes a file in, locks, unlocks with the PIN and lets the file out', async () => {
    await seed([{ name: 'tax.pdf', content: 'x' }])
    const tax = await entryNamed('tax.pdf')
    await store.fetchFolders(null)

    expect(await store.setupVault('2580')).toBe(true)
    expect([store.vaultUnlocked, store.vaultHasPin]).toEqual([true, true])
    expect(await store.moveEntries([tax.id], null, true)).toBe(true)
    expect((await entryNamed('tax.pdf')).is_vault).toBe(true)
    expect(store.files.map((f) => f.name)).toEqual([])

    expect(await store.lockVault()).toBe(true)
    expect(await store.fetchVaultEntries()).toBe(false)
    expect([store.vaultUnlocked, vaultNames()]).toEqual([false, []])

    expect(await store.unlockVault('2580')).toBe(true)
    expect(vaultNames()).toEqual(['tax.pdf'])
    expect(store.listings.vault.files[0]!.is_vault).toBe(true)

    expect(await store.moveEntries([tax.id], null, false)).toBe(true)
    expect((await entryNamed('tax.pdf')).is_vault).toBe(false)
    await store.fetchFolders(null)
    expect(store.files.map((f) => f.name)).toEqual(['tax.pdf'])
  })

  it.each<[string, (s: Store) => Promise<boolean>, boolean, boolean, string | null]>([
    [
      'no PIN: unlock refused',
      (s) => s.unlockVault('2580'),
      false,
      false,
      'Set up the vault PIN first.',
    ],
    ['no PIN: set-up', (s) => s.setupVault('2580'), true, true, null],
  ])('%s', async (_, act, result, unlocked, error) => {
    await seed([])
    expect(await act(store)).toBe(result)
    expect([store.vaultUnlocked, store.error]).toEqual([unlocked, error])
  })

  it.each<[string, (s: Store) => Promise<boolean>, boolean, boolean, string | null]>([
    ['locked: wrong PIN', (s) => s.unlockVault('0000'), false, false, 'Invalid Vault PIN'],
    ['locked: right PIN', (s) => s.unlockVault('2580'), true, true, null],
    [
      'locked: a second set-up refused',
      (s) => s.setupVault('1111'),
      false,
      false,
      'The vault already has a PIN.',
    ],
    [
      'change with a wrong current PIN',
      (s) => s.changeVaultPin('0000', '1111', '1111'),
      false,
      false,
      'Invalid Vault PIN',
    ],
    [
      'change with a mismatch',
      (s) => s.changeVaultPin('2580', '1111', '2222'),
      false,
      false,
      'The new PIN confirmation does not match.',
    ],
    ['change', (s) => s.changeVaultPin('2580', '1111', '1111'), true, false, null],
  ])('%s', async (_, act, result, unlocked, error) => {
    await service.admin('PUT', 'drive', { entries: [], vault_pin: '2580' })
    expect(await act(store)).toBe(result)
    expect([store.vaultUnlocked, store.error]).toEqual([unlocked, error])
  })

  it('takes the new PIN after a change, and the old one no more', async () => {
    await service.admin('PUT', 'drive', { entries: [], vault_pin: '2580' })
    expect(await store.changeVaultPin('2580', '1111', '1111')).toBe(true)
    expect(await store.unlockVault('2580')).toBe(false)
    expect(await store.unlockVault('1111')).toBe(true)
  })

  // The axios error of a failed request carries the request, PIN body included.
  it('logs a failed vault request by its message and status, never its body', async () => {
    await service.admin('PUT', 'drive', { entries: [], vault_pin: '2580' })
    expect(await store.unlockVault('0000')).toBe(false)
    expect(await store.changeVaultPin('0000', '9876', '9876')).toBe(false)
    const lines = JSON.stringify(logged)
    expect(lines).toContain('status 422')
    for (const pin of ['0000', '9876', '2580']) expect(lines).not.toContain(pin)
  })

  it('sets up through the keypad when the credential store refuses the PIN: no enrolment', async () => {
    await seed([])
    fake.options.storeFails = true
    const wrapper = mount(VaultLockModal, { props: { show: true } })
    await flushPromises()
    for (const key of '25802580') {
      await wrapper.get(`[data-testid="vault-key-${key}"]`).trigger('click')
    }
    await vi.waitFor(
      () => expect(wrapper.find('[data-testid="vault-notice"]').exists()).toBe(true),
      {
        timeout: 15_000,
      },
    )
    expect(wrapper.get('[data-testid="vault-notice"]').text()).not.toMatch(/enabled/i)
    expect(localStorage.getItem('vantory_vault_biometrics_enabled')).toBeNull()
    expect(JSON.stringify({ ...localStorage })).not.toContain('2580')
    expect(JSON.stringify(logged)).not.toContain('2580')
    expect(store.vaultHasPin).toBe(true)
    await wrapper.get('[data-testid="vault-continue"]').trigger('click')
    expect(wrapper.emitted('unlocked')).toHaveLength(1)
    // The vault was set up all the same: its PIN unlocks it.
    await store.lockVault()
    expect(await store.unlockVault('2580')).toBe(true)
    wrapper.unmount()
  })
})
