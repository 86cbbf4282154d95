// Biometric verification and the data it guards, stored by the system under a domain and a name.
import { invoke } from './bridge'

export interface BiometricStatus {
  isAvailable: boolean
  /** The system's kind of biometry; 0 when there is none. */
  biometryType: number
  error?: string
  errorCode?: string
}

/** Passed to the system's prompt as they are. */
export type AuthenticateOptions = Record<string, unknown>

export interface DataKey {
  domain: string
  name: string
}

export interface BiometricData extends DataKey {
  data: string
}

export const status = () => invoke<BiometricStatus>('plugin:biometric|status')

/**
 * Shows the system prompt with the reason. Resolves when the user is verified; rejects with the
 * system's reason text ("userCancel", "authenticationFailed", ...) otherwise.
 */
export async function authenticate(reason: string, options?: AuthenticateOptions): Promise<void> {
  await invoke('plugin:biometric|authenticate', { reason, options })
}

export const hasData = ({ domain, name }: DataKey) =>
  invoke<boolean>('plugin:biometric|has_data', { domain, name })

/** The stored item, handed out after the user is verified with the reason shown. */
export const getData = ({ domain, name }: DataKey, reason?: string) =>
  invoke<BiometricData>('plugin:biometric|get_data', { domain, name, reason })

export async function setData({ domain, name, data }: BiometricData): Promise<void> {
  await invoke('plugin:biometric|set_data', { domain, name, data })
}

export async function removeData({ domain, name }: DataKey): Promise<void> {
  await invoke('plugin:biometric|remove_data', { domain, name })
}
