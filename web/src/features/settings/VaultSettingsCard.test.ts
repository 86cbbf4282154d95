import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import {
  BUNDLE_DOMAIN,
  ENROLLED_FLAG_KEY,
  LEGACY_DOMAIN,
  PIN_ITEM,
} from '@/features/drive/vault/vaultBiometrics'
import VaultSettingsCard from './VaultSettingsCard.vue'

const drive = vi.hoisted(() => ({ store: null as null | Record<string, unknown> }))
vi.mock('@/features/drive/driveStore', () => ({ useDriveStore: () => drive.store }))

let bridge: FakeBridge
let wrapper: VueWrapper | null = null
/** The credential store: items by "domain/name". */
let items: Map<string, string>
let storeRefuses = false

const keyOf = (args: Record<string, unknown> | undefined) => `${args?.domain}/${args?.name}`

beforeEach(() => {
  localStorage.clear()
  items = new Map()
  storeRefuses = false
  // The system's credential store: removing an item it does not hold fails, as it does on Windows.
  bridge = installFakeBridge({
    'plugin:biometric|status': () => ({ isAvailable: true, biometryType: 1 }),
    'plugin:biometric|has_data': (args) => items.has(keyOf(args)),
    'plugin:biometric|set_data': (args) => {
      if (storeRefuses) throw 'The credential vault refused the item'
      items.set(keyOf(args), String(args?.data))
    },
    'plugin:biometric|remove_data': (args) => {
      if (!items.delete(keyOf(args))) throw 'Element not found'
    },
  })
  drive.store = reactive({
    vaultHasPin: true,
    vaultUnlocked: false,
    error: null,
    changeVaultPin: vi.fn(async () => true),
    setupVault: vi.fn(async () => true),
    unlockVault: vi.fn(async () => true),
    lockVault: vi.fn(async () => true),
  })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  bridge.uninstall()
})

async function mountCard() {
  wrapper = mount(VaultSettingsCard)
  await (wrapper.vm as unknown as { refreshBiometrics(): Promise<void> }).refreshBiometrics()
  await flushPromises()
  return wrapper
}
const byId = (id: string) => wrapper!.find(`[data-testid="${id}"]`)

async function changePin(current: string, next: string, confirm = next) {
  if (!byId('vault-change-form').exists()) await byId('vault-change').trigger('click')
  await byId('pin-current').setValue(current)
  await byId('pin-new').setValue(next)
  await byId('pin-confirm').setValue(confirm)
  await byId('vault-change-form').trigger('submit')
  await flushPromises()
}

describe('the vault card', () => {
  it('after a PIN change whose biometric re-enrolment fails, says so and keeps no old PIN', async () => {
    // Enrolled by an older install: the PIN sits under the old domain only.
    items.set(`${LEGACY_DOMAIN}/${PIN_ITEM}`, '1111')
    localStorage.setItem(ENROLLED_FLAG_KEY, 'true')
    await mountCard()
    expect(byId('vault-bio-badge').text()).toBe('Enabled')

    storeRefuses = true
    await changePin('1111', '2222')

    expect(drive.store!.changeVaultPin).toHaveBeenCalledWith('1111', '2222', '2222')
    expect(byId('vault-success').text()).toBe('Vault PIN updated.')
    expect(byId('vault-error').exists()).toBe(false)
    expect(byId('vault-bio-error').text()).toBe(
      'The PIN was changed, but Windows Hello could not be set up with it. Turn Windows Hello on again to unlock with it.',
    )
    expect([...items.keys()]).toEqual([])
    expect(localStorage.getItem(ENROLLED_FLAG_KEY)).toBeNull()
    expect(byId('vault-bio-badge').text()).toBe('Disabled')
  })

  it('re-enrols the new PIN after a change while enrolled', async () => {
    items.set(`${BUNDLE_DOMAIN}/${PIN_ITEM}`, '1111')
    await mountCard()
    await changePin('1111', '3333')
    expect(items.get(`${BUNDLE_DOMAIN}/${PIN_ITEM}`)).toBe('3333')
    expect(byId('vault-bio-error').exists()).toBe(false)
  })

  it.each([
    ['12', '1234', '1234', 'Enter your current 4-digit PIN.'],
    ['abcd', '123', '123', 'Enter a new 4-digit PIN.'],
    ['1234', '12a4', '12a4', 'New PIN must contain only numbers.'],
    ['1234', '5678', '5679', 'New PINs do not match.'],
  ])('a change with %j, %j, %j says %s', async (current, next, confirm, text) => {
    await mountCard()
    await changePin(current, next, confirm)
    expect(byId('vault-error').text()).toBe(text)
    expect(drive.store!.changeVaultPin).not.toHaveBeenCalled()
  })

  it.each([
    ['123', '123', 'PIN must be 4 digits.'],
    ['12a4', '12a4', 'PIN must contain only numbers.'],
    ['1234', '4321', 'PINs do not match.'],
  ])('a new PIN %j confirmed %j says %s', async (next, confirm, text) => {
    drive.store!.vaultHasPin = false
    await mountCard()
    await byId('vault-setup').trigger('click')
    await byId('pin-new').setValue(next)
    await byId('pin-confirm').setValue(confirm)
    await byId('vault-setup-form').trigger('submit')
    await flushPromises()
    expect(byId('vault-error').text()).toBe(text)
  })

  it('with biometrics unavailable, the switch is off limits and says why', async () => {
    bridge.uninstall()
    bridge = installFakeBridge({ 'plugin:biometric|status': () => ({ isAvailable: false }) })
    await mountCard()
    expect(byId('vault-bio-switch').attributes('disabled')).toBeDefined()
    expect(byId('vault-bio-switch').attributes('title')).toBe('Biometrics Unavailable')
    expect(byId('vault-bio-line').text()).toBe(
      'Biometric authentication is not available on this device.',
    )
  })
})
