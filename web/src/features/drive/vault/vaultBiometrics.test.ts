import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ENVELOPE_KEY, sealEnvelope } from './envelope'
import { installFakeBiometrics, type FakeBiometrics } from './fakeBiometrics'
import {
  BUNDLE_DOMAIN,
  checkBiometrics,
  disableBiometricUnlock,
  enableBiometricUnlock,
  ENROLLED_FLAG_KEY,
  LEGACY_DOMAIN,
  unlockWithBiometrics,
} from './vaultBiometrics'

const NEW = `${BUNDLE_DOMAIN}/vault_pin`
const OLD = `${LEGACY_DOMAIN}/vault_pin`
let fake: FakeBiometrics | undefined
let logged: unknown[][]

beforeEach(() => {
  localStorage.clear()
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

const storageText = () => JSON.stringify({ ...localStorage })

describe('outside the desktop shell', () => {
  it('offers nothing', async () => {
    expect(await checkBiometrics()).toMatchObject({ isAvailable: false, isEnrolled: false })
    expect(await unlockWithBiometrics()).toBeUndefined()
    expect(await disableBiometricUnlock()).toBe(false)
    await expect(enableBiometricUnlock('1234')).rejects.toThrow(
      'Biometrics is only available in the Vantory desktop application.',
    )
  })
})

describe('biometric unlock', () => {
  it('enrols into the credential store and gives the PIN back after verification', async () => {
    fake = installFakeBiometrics({ items: { [OLD]: '9999' } })
    expect(await checkBiometrics()).toEqual({
      isAvailable: true,
      biometryType: 1,
      label: 'Windows Hello',
      isEnrolled: true,
    })
    expect(await enableBiometricUnlock('2580')).toBe(true)
    expect([...fake.items]).toEqual([[NEW, '2580']])
    expect(localStorage.getItem(ENROLLED_FLAG_KEY)).toBe('true')
    expect(await unlockWithBiometrics()).toBe('2580')
    const asked = fake.bridge.calls.find((c) => c.cmd === 'plugin:biometric|get_data')
    expect(asked?.args?.reason).toBe('Unlock your Vantory Personal Vault with Biometrics')
    expect(storageText()).not.toContain('2580')
  })

  // The store refusing the PIN once fell back to an envelope under a key built into the program
  // and reported success even when that failed; now nothing is kept and enrolment fails.
  it('fails the enrolment, keeping nothing, when the credential store refuses the PIN', async () => {
    fake = installFakeBiometrics({ storeFails: true })
    localStorage.setItem(ENROLLED_FLAG_KEY, 'true')
    await expect(enableBiometricUnlock('2580')).rejects.toThrow(/credential store/)
    expect(localStorage.getItem(ENROLLED_FLAG_KEY)).toBeNull()
    expect(localStorage.getItem(ENVELOPE_KEY)).toBeNull()
    expect(storageText()).not.toContain('2580')
    expect((await checkBiometrics()).isEnrolled).toBe(false)
    expect(await unlockWithBiometrics()).toBeUndefined()
    expect(JSON.stringify(logged)).not.toContain('2580')
  })

  it.each<[string, Record<string, string>, string | undefined, Record<string, string>]>([
    ['the bundle item', { [NEW]: '1111', [OLD]: '2222' }, '1111', { [NEW]: '1111', [OLD]: '2222' }],
    ['the legacy item, moved over', { [OLD]: '2222' }, '2222', { [NEW]: '2222' }],
    ['no item of three characters', { [NEW]: '123', [OLD]: '2222' }, '2222', { [NEW]: '2222' }],
    ['no item of five characters', { [NEW]: '12345' }, undefined, { [NEW]: '12345' }],
    ['nothing', {}, undefined, {}],
  ])('unlocks from %s', async (_, items, pin, after) => {
    fake = installFakeBiometrics({ items })
    expect(await unlockWithBiometrics()).toBe(pin)
    expect(Object.fromEntries(fake.items)).toEqual(after)
  })

  it('gives nothing and logs nothing when the user cancels', async () => {
    fake = installFakeBiometrics({ verify: 'cancel', items: { [NEW]: '1111' } })
    expect(await unlockWithBiometrics()).toBeUndefined()
    expect(fake.bridge.calls.filter((c) => c.cmd.endsWith('get_data'))).toHaveLength(1)
    expect(logged).toEqual([])
  })

  it.each([BUNDLE_DOMAIN, LEGACY_DOMAIN])(
    'opens an older install envelope under %s once and moves its PIN into the store',
    async (domain) => {
      fake = installFakeBiometrics()
      const envelope = await sealEnvelope('4321', domain)
      expect([envelope.iv.length, envelope.data.length]).toEqual([12, 20])
      localStorage.setItem(ENVELOPE_KEY, JSON.stringify(envelope))
      expect((await checkBiometrics()).isEnrolled).toBe(true)
      expect(await unlockWithBiometrics()).toBe('4321')
      expect(fake.bridge.calls.some((c) => c.cmd.endsWith('authenticate'))).toBe(true)
      expect([...fake.items]).toEqual([[NEW, '4321']])
      expect(localStorage.getItem(ENVELOPE_KEY)).toBeNull()
    },
  )

  it('keeps an envelope closed when the user is not verified', async () => {
    fake = installFakeBiometrics({ verify: 'fail' })
    localStorage.setItem(ENVELOPE_KEY, JSON.stringify(await sealEnvelope('4321', BUNDLE_DOMAIN)))
    expect(await unlockWithBiometrics()).toBeUndefined()
    expect(fake.items.size).toBe(0)
    expect(JSON.stringify(logged)).not.toContain('4321')
  })

  it('forgets the PIN everywhere on disable', async () => {
    fake = installFakeBiometrics({ items: { [NEW]: '1111', [OLD]: '2222' } })
    localStorage.setItem(ENROLLED_FLAG_KEY, 'true')
    localStorage.setItem(ENVELOPE_KEY, '{"iv":[1],"data":[2]}')
    expect(await disableBiometricUnlock()).toBe(true)
    expect(fake.items.size).toBe(0)
    expect({ ...localStorage }).toEqual({})
  })
})
