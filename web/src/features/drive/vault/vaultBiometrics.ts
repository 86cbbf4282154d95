// Unlocking the vault with the device's biometric verification: the PIN is kept in the system's
// credential store (through the shell's biometric service), which hands it out after verifying
// the user. Where that store refuses the PIN, biometric unlock is not offered: the PIN is never
// kept anywhere else. A PIN envelope left in local storage by an older install is still opened
// once, moved into the credential store and deleted.
import { safeStorage } from '@/api'
import { translate } from '@/locales/i18n'
import { biometric, isDesktop } from '@/platform'
import { hasEnvelope, openEnvelope, removeEnvelope } from './envelope'
import { isValidPin } from './pinPad'

export const BUNDLE_DOMAIN = 'com.lumaris.vantory.desktop'
export const LEGACY_DOMAIN = 'io.vantory.desktop'
export const PIN_ITEM = 'vault_pin'
export const ENROLLED_FLAG_KEY = 'vantory_vault_biometrics_enabled'

export enum BiometryType {
  None = 0,
  Auto = 1,
  TouchID = 2,
  FaceID = 3,
  Iris = 4,
}

export interface BiometricStatus {
  isAvailable: boolean
  biometryType: BiometryType
  label: string
  isEnrolled: boolean
}

const item = (domain: string) => ({ domain, name: PIN_ITEM })
const textOf = (error: unknown) =>
  typeof error === 'string' ? error : error instanceof Error ? error.message : String(error)
const isCancel = (error: unknown) => /userCancel|Canceled|canceled/.test(textOf(error))
/** A PIN as the credential store holds it: exactly four characters. */
const asPin = (data: unknown) => (typeof data === 'string' && data.length === 4 ? data : undefined)

export function getBiometricLabel(): string {
  if (typeof navigator === 'undefined') return 'Touch ID / Windows Hello'
  const hinted = (navigator as { userAgentData?: { platform?: string } }).userAgentData?.platform
  const platform = hinted || navigator.platform || ''
  const agent = navigator.userAgent || ''
  if (/mac/i.test(platform) || agent.includes('Macintosh')) return 'Touch ID'
  if (/win/i.test(platform) || agent.includes('Windows')) return 'Windows Hello'
  return translate('settings.security_tab.biometry_generic')
}

function labelOf(type: number): string {
  if (type === BiometryType.TouchID) return 'Touch ID'
  if (type === BiometryType.FaceID) return 'Face ID'
  if (type === BiometryType.Auto) return 'Windows Hello'
  if (type === BiometryType.Iris) return translate('settings.security_tab.biometry_iris')
  return getBiometricLabel()
}

const notAvailable = (): BiometricStatus => ({
  isAvailable: false,
  biometryType: BiometryType.None,
  label: getBiometricLabel(),
  isEnrolled: false,
})

const flagSet = () => safeStorage.getItem(ENROLLED_FLAG_KEY) === 'true'
const setFlag = () => safeStorage.setItem(ENROLLED_FLAG_KEY, 'true')
const clearFlag = () => safeStorage.removeItem(ENROLLED_FLAG_KEY)
const stored = (domain: string) => biometric.hasData(item(domain)).catch(() => false)

export async function checkBiometrics(): Promise<BiometricStatus> {
  if (!isDesktop()) return notAvailable()
  try {
    const status = await biometric.status()
    const type = Number(status?.biometryType ?? 0) as BiometryType
    const isAvailable = status?.isAvailable === true
    let isEnrolled = false
    if (isAvailable) {
      try {
        isEnrolled =
          (await stored(BUNDLE_DOMAIN)) ||
          (await stored(LEGACY_DOMAIN)) ||
          hasEnvelope() ||
          flagSet()
      } catch (error) {
        console.warn('Keychain check for biometric enrollment failed:', textOf(error))
        isEnrolled = hasEnvelope() || flagSet()
      }
    }
    return { isAvailable, biometryType: type, label: labelOf(type), isEnrolled }
  } catch (error) {
    console.warn('Biometrics check error:', textOf(error))
    return notAvailable()
  }
}

/**
 * Keeps the PIN in the credential store for biometric unlock. Rejects (with nothing kept and the
 * enrolment flag removed) when the store refuses it.
 */
export async function enableBiometricUnlock(pin: string): Promise<true> {
  if (!isDesktop()) {
    throw new Error('Biometrics is only available in the Vantory desktop application.')
  }
  try {
    await biometric.removeData(item(BUNDLE_DOMAIN))
    await biometric.removeData(item(LEGACY_DOMAIN))
  } catch {
    // Nothing was stored under that domain; the item is written afresh below.
  }
  try {
    await biometric.setData({ ...item(BUNDLE_DOMAIN), data: pin })
  } catch (error) {
    console.warn('Keychain setData unavailable:', textOf(error))
    removeEnvelope()
    clearFlag()
    throw new Error(
      'Biometric unlock needs the system credential store, which did not keep the PIN.',
    )
  }
  removeEnvelope()
  setFlag()
  return true
}

/** The kept PIN after the user was verified; undefined when there is none or the user cancelled. */
export async function unlockWithBiometrics(): Promise<string | undefined> {
  if (!isDesktop()) return undefined
  const reason = `Unlock your Vantory Personal Vault with ${getBiometricLabel()}`
  try {
    const pin = asPin((await biometric.getData(item(BUNDLE_DOMAIN), reason))?.data)
    if (pin) return pin
  } catch (error) {
    if (isCancel(error)) return undefined
  }
  try {
    const pin = asPin((await biometric.getData(item(LEGACY_DOMAIN), reason))?.data)
    if (pin) {
      try {
        await biometric.setData({ ...item(BUNDLE_DOMAIN), data: pin })
        await biometric.removeData(item(LEGACY_DOMAIN))
      } catch {
        // The legacy item still holds the PIN; the next unlock tries the move again.
      }
      return pin
    }
  } catch (error) {
    if (isCancel(error)) return undefined
  }
  return openOldEnvelope(reason)
}

/** An older install's envelope: its PIN after verification, moved into the credential store. */
async function openOldEnvelope(reason: string): Promise<string | undefined> {
  if (!hasEnvelope()) return undefined
  try {
    const pin = await openEnvelope(BUNDLE_DOMAIN, LEGACY_DOMAIN)
    if (!isValidPin(pin)) return undefined
    await biometric.authenticate(reason, {})
    const kept = await biometric
      .setData({ ...item(BUNDLE_DOMAIN), data: pin })
      .then(() => true)
      .catch(() => false)
    removeEnvelope()
    if (!kept) clearFlag()
    return pin
  } catch (error) {
    if (!isCancel(error)) console.warn('Biometric authentication failed:', textOf(error))
    return undefined
  }
}

export async function disableBiometricUnlock(): Promise<boolean> {
  if (!isDesktop()) return false
  await biometric.removeData(item(BUNDLE_DOMAIN)).catch(() => undefined)
  await biometric.removeData(item(LEGACY_DOMAIN)).catch(() => undefined)
  removeEnvelope()
  clearFlag()
  return true
}
