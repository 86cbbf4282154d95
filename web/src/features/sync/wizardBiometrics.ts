// Biometric unlock of the vault as the setup wizard needs it: the label, the device's status and
// enrolment. It keeps the PIN only in the system's credential store, under the same item the
// vault's biometric unlock reads; when the store refuses it, enrolment fails and nothing is
// written or flagged (no copy of the PIN goes to page storage).
import { translate } from '@/locales/i18n'
import { biometric, isDesktop } from '@/platform'

const DOMAIN = 'com.lumaris.vantory.desktop'
const LEGACY_DOMAIN = 'io.vantory.desktop'
const PIN_ITEM = 'vault_pin'
/** "true" while biometric unlock is enrolled. */
const ENROLLED_FLAG_KEY = 'vantory_vault_biometrics_enabled'
/** An older install's encrypted copy of the PIN; its presence counts as enrolled. */
const ENVELOPE_KEY = 'vantory_vault_biometric_envelope'

export interface WizardBiometricStatus {
  isAvailable: boolean
  biometryType: number
  label: string
  isEnrolled: boolean
}

const stored = (key: string) => {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage.getItem(key)
  } catch {
    return null
  }
}

/** The name of the platform's biometric method. */
export function getBiometricLabel(): string {
  if (typeof navigator === 'undefined') return 'Touch ID / Windows Hello'
  const data = (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData
  const platform = (data?.platform || navigator.platform || '').toLowerCase()
  const agent = navigator.userAgent || ''
  if (platform.includes('mac') || agent.includes('Macintosh')) return 'Touch ID'
  if (platform.includes('win') || agent.includes('Windows')) return 'Windows Hello'
  return translate('settings.security_tab.biometry_generic')
}

function labelOf(type: number): string {
  switch (type) {
    case 1:
      return 'Windows Hello'
    case 2:
      return 'Touch ID'
    case 3:
      return 'Face ID'
    case 4:
      return translate('settings.security_tab.biometry_iris')
    default:
      return getBiometricLabel()
  }
}

const hasItem = (domain: string) => biometric.hasData({ domain, name: PIN_ITEM }).catch(() => false)

export async function checkBiometrics(): Promise<WizardBiometricStatus> {
  const none = {
    isAvailable: false,
    biometryType: 0,
    label: getBiometricLabel(),
    isEnrolled: false,
  }
  if (!isDesktop()) return none
  try {
    const status = await biometric.status()
    const type = Number(status.biometryType) || 0
    if (!status.isAvailable) return { ...none, biometryType: type, label: labelOf(type) }
    const kept = (await hasItem(DOMAIN)) || (await hasItem(LEGACY_DOMAIN))
    const isEnrolled = kept || !!stored(ENVELOPE_KEY) || stored(ENROLLED_FLAG_KEY) === 'true'
    return { isAvailable: true, biometryType: type, label: labelOf(type), isEnrolled }
  } catch (error) {
    console.warn('Biometrics check error:', error)
    return none
  }
}

/** Keeps the PIN for biometric unlock; throws with the reason when it could not be kept. */
export async function enableBiometricUnlock(pin: string): Promise<true> {
  if (!isDesktop()) {
    throw new Error('Biometrics is only available in the Vantory desktop application.')
  }
  try {
    await biometric.removeData({ domain: DOMAIN, name: PIN_ITEM })
    await biometric.removeData({ domain: LEGACY_DOMAIN, name: PIN_ITEM })
  } catch {
    // None kept yet.
  }
  try {
    await biometric.setData({ domain: DOMAIN, name: PIN_ITEM, data: pin })
  } catch (error) {
    const reason = typeof error === 'string' ? error : (error as Error)?.message
    throw new Error(reason || 'Biometric authentication failed.')
  }
  try {
    localStorage.removeItem(ENVELOPE_KEY)
    localStorage.setItem(ENROLLED_FLAG_KEY, 'true')
  } catch {
    // Enrolment is read from the credential store as well.
  }
  return true
}
