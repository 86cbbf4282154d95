import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeApi, httpError, resetFakeApi } from '@/testing/fakeApi'
import { useDriveStore } from '../driveStore'
import { installFakeBiometrics, type FakeBiometrics } from './fakeBiometrics'
import { BUNDLE_DOMAIN, ENROLLED_FLAG_KEY } from './vaultBiometrics'
import VaultLockModal from './VaultLockModal.vue'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

const { get, post } = fakeApi.apiClient
const ITEM = `${BUNDLE_DOMAIN}/vault_pin`
let fake: FakeBiometrics | undefined
let store: ReturnType<typeof useDriveStore>
let logged: unknown[][]

beforeEach(() => {
  localStorage.clear()
  resetFakeApi()
  setActivePinia(createPinia())
  store = useDriveStore()
  get.mockResolvedValue({ data: { folders: [], files: [] } })
  post.mockResolvedValue({ data: { unlocked: true, success: true } })
  logged = []
  for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
    vi.spyOn(console, level).mockImplementation((...args) => void logged.push(args))
  }
})
afterEach(() => {
  fake?.bridge.uninstall()
  fake = undefined
  vi.restoreAllMocks()
})

async function open(hasPin: boolean) {
  store.vaultHasPin = hasPin
  const wrapper = mount(VaultLockModal, { props: { show: true }, attachTo: document.body })
  await flushPromises()
  return wrapper
}
type Wrapper = Awaited<ReturnType<typeof open>>
async function type(wrapper: Wrapper, keys: string) {
  for (const key of keys) {
    const id = key === '<' ? 'backspace' : key
    await wrapper.get(`[data-testid="vault-key-${id}"]`).trigger('click')
  }
  await flushPromises()
}
const dots = (wrapper: Wrapper) =>
  wrapper.findAll('[data-testid="vault-dots"] span[data-filled="true"]').length
const title = (wrapper: Wrapper) => wrapper.get('[data-testid="vault-title"]').text()
const errorText = (wrapper: Wrapper) => wrapper.find('[data-testid="vault-error"]')
const vaultPosts = () => post.mock.calls.filter(([path]) => String(path).includes('/vault/'))
/** Nothing this window keeps or logs holds the PIN. */
function expectPinNowhere(pin: string) {
  expect(JSON.stringify({ ...localStorage })).not.toContain(pin)
  expect(JSON.stringify(logged)).not.toContain(pin)
}

describe('VaultLockModal', () => {
  it.each<[string, boolean, string, string, string, number]>([
    [
      'first entry of a new PIN',
      false,
      '12',
      'Set Up Vault PIN',
      'Create a 4-digit PIN to secure your Vault',
      2,
    ],
    ['confirmation', false, '12345', 'Confirm Vault PIN', 'Confirm your 4-digit PIN', 1],
    [
      'back from an empty confirmation',
      false,
      '1234<',
      'Set Up Vault PIN',
      'Create a 4-digit PIN to secure your Vault',
      4,
    ],
    ['unlock', true, '12', 'Unlock Vault', 'Enter your 4-digit Vault PIN', 2],
    ['unlock, backspace', true, '12<', 'Unlock Vault', 'Enter your 4-digit Vault PIN', 1],
  ])('shows the %s', async (_, hasPin, keys, heading, hint, filled) => {
    const wrapper = await open(hasPin)
    await type(wrapper, keys)
    expect(title(wrapper)).toBe(heading)
    expect(wrapper.get('[data-testid="vault-hint"]').text()).toBe(hint)
    expect(dots(wrapper)).toBe(filled)
    expect(wrapper.find(`[data-testid="vault-icon-${hasPin ? 'lock' : 'setup'}"]`).exists()).toBe(
      true,
    )
    wrapper.unmount()
  })

  it('starts the set-up over when the two PINs differ', async () => {
    const wrapper = await open(false)
    await type(wrapper, '12345678')
    expect(errorText(wrapper).text()).toBe('PINs do not match. Try again.')
    expect([title(wrapper), dots(wrapper)]).toEqual(['Set Up Vault PIN', 0])
    expect(post).not.toHaveBeenCalled()
    await type(wrapper, '9')
    expect(errorText(wrapper).exists()).toBe(false)
    wrapper.unmount()
  })

  it('sets up the vault and, with biometrics available, enrols the PIN without asking', async () => {
    fake = installFakeBiometrics()
    const wrapper = await open(false)
    await type(wrapper, '25802580')
    expect(vaultPosts()).toEqual([['/api/client/v1/drive/vault/setup', { pin: '2580' }]])
    expect(fake.items.get(ITEM)).toBe('2580')
    expect(localStorage.getItem(ENROLLED_FLAG_KEY)).toBe('true')
    expect(wrapper.emitted('unlocked')).toHaveLength(1)
    expect(wrapper.emitted('close')).toHaveLength(1)
    expect(dots(wrapper)).toBe(0)
    expect(JSON.stringify(logged)).not.toContain('2580')
    wrapper.unmount()
  })

  // Enrolment that kept no PIN used to pass for success: the flag was set and nothing said.
  it('says so when biometric unlock could not be enrolled, with no flag set', async () => {
    fake = installFakeBiometrics({ storeFails: true })
    const wrapper = await open(false)
    await type(wrapper, '25802580')
    expect(vaultPosts()).toHaveLength(1)
    expect(wrapper.get('[data-testid="vault-notice"]').text()).toMatch(
      /^Your vault PIN is set, but Windows Hello could not be turned on: .*credential store/,
    )
    expect(wrapper.emitted('unlocked')).toBeUndefined()
    expect(localStorage.getItem(ENROLLED_FLAG_KEY)).toBeNull()
    expect(fake.items.size).toBe(0)
    expectPinNowhere('2580')
    await wrapper.get('[data-testid="vault-continue"]').trigger('click')
    expect(wrapper.emitted('unlocked')).toHaveLength(1)
    expect(wrapper.emitted('close')).toHaveLength(1)
    wrapper.unmount()
  })

  it('shows a failed set-up and starts over', async () => {
    post.mockRejectedValue(httpError(409, { message: 'The vault already has a PIN.' }))
    const wrapper = await open(false)
    await type(wrapper, '11111111')
    expect(errorText(wrapper).text()).toBe('The vault already has a PIN.')
    expect([title(wrapper), dots(wrapper)]).toEqual(['Set Up Vault PIN', 0])
    expect(wrapper.emitted('unlocked')).toBeUndefined()
    expectPinNowhere('1111')
    wrapper.unmount()
  })

  it('unlocks with the fourth digit and clears the PIN', async () => {
    const wrapper = await open(true)
    await type(wrapper, '2580')
    expect(vaultPosts()).toEqual([['/api/client/v1/drive/vault/unlock', { pin: '2580' }]])
    expect(store.vaultUnlocked).toBe(true)
    expect(wrapper.emitted('unlocked')).toHaveLength(1)
    expect(dots(wrapper)).toBe(0)
    wrapper.unmount()
  })

  it('shows a wrong PIN, clears it and never logs it', async () => {
    post.mockRejectedValue(httpError(422, { message: 'Invalid Vault PIN' }))
    const wrapper = await open(true)
    await type(wrapper, '1357')
    expect(errorText(wrapper).text()).toBe('Invalid Vault PIN')
    expect(dots(wrapper)).toBe(0)
    expect(wrapper.emitted('unlocked')).toBeUndefined()
    expectPinNowhere('1357')
    wrapper.unmount()
  })

  it('closes with unlocked on an answer that does not confirm, the vault still locked', async () => {
    post.mockResolvedValue({ data: {} })
    const wrapper = await open(true)
    await type(wrapper, '2580')
    expect(store.vaultUnlocked).toBe(false)
    expect(wrapper.emitted('unlocked')).toHaveLength(1)
    wrapper.unmount()
  })

  it('ignores keys while a request runs', async () => {
    let answer!: (value: unknown) => void
    post.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    const wrapper = await open(true)
    await type(wrapper, '2580')
    expect(wrapper.get('[data-testid="vault-key-1"]').attributes('disabled')).toBeDefined()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: '1' }))
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace' }))
    expect(dots(wrapper)).toBe(4)
    answer({ data: { unlocked: true } })
    await flushPromises()
    expect(vaultPosts()).toHaveLength(1)
    wrapper.unmount()
  })

  it('takes the digit keys, Backspace and Escape while shown', async () => {
    const wrapper = await open(true)
    for (const key of ['4', '2', 'Backspace', '7']) {
      window.dispatchEvent(new KeyboardEvent('keydown', { key, cancelable: true }))
    }
    await flushPromises()
    expect(dots(wrapper)).toBe(2)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(wrapper.emitted('close')).toHaveLength(1)
    await wrapper.setProps({ show: false })
    window.dispatchEvent(new KeyboardEvent('keydown', { key: '1' }))
    await wrapper.setProps({ show: true })
    await flushPromises()
    expect(dots(wrapper)).toBe(0)
    wrapper.unmount()
  })

  it('unlocks with biometrics when enrolled; a cancelled prompt shows nothing', async () => {
    fake = installFakeBiometrics({ items: { [ITEM]: '2580' } })
    const wrapper = await open(true)
    expect(wrapper.get('[data-testid="vault-key-biometric"]').attributes('title')).toBe(
      'Unlock with Windows Hello',
    )
    fake.options.verify = 'cancel'
    await wrapper.get('[data-testid="vault-use-biometrics"]').trigger('click')
    await flushPromises()
    expect([post.mock.calls.length, errorText(wrapper).exists()]).toEqual([0, false])
    fake.options.verify = 'approve'
    await wrapper.get('[data-testid="vault-key-biometric"]').trigger('click')
    await flushPromises()
    expect(vaultPosts()).toEqual([['/api/client/v1/drive/vault/unlock', { pin: '2580' }]])
    expect(wrapper.emitted('unlocked')).toHaveLength(1)
    expect(JSON.stringify(logged)).not.toContain('2580')
    wrapper.unmount()
  })

  it('offers no biometric unlock outside the desktop shell or while setting up', async () => {
    const outside = await open(true)
    expect(outside.find('[data-testid="vault-use-biometrics"]').exists()).toBe(false)
    outside.unmount()
    fake = installFakeBiometrics({ items: { [ITEM]: '2580' } })
    const setup = await open(false)
    expect(setup.find('[data-testid="vault-key-biometric"]').exists()).toBe(false)
    setup.unmount()
  })
})
