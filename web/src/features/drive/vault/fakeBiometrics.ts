// For tests: the shell's biometric service as the fake bridge answers it, with an item store in
// memory and the outcomes a test chooses.
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'

export interface FakeBiometricOptions {
  available?: boolean
  /** What verifying the user gives: ok, the user's cancellation, or a failure. */
  verify?: 'approve' | 'cancel' | 'fail'
  /** The credential store refuses to keep items. */
  storeFails?: boolean
  items?: Record<string, string>
  /** The service address the shell passes (tests against the stand-in). */
  serviceUrl?: string
}

export interface FakeBiometrics {
  bridge: FakeBridge
  items: Map<string, string>
  options: FakeBiometricOptions
}

const keyOf = (args: Record<string, unknown> | undefined) => `${args?.domain}/${args?.name}`

export function installFakeBiometrics(options: FakeBiometricOptions = {}): FakeBiometrics {
  const items = new Map(Object.entries(options.items ?? {}))
  const verify = () => {
    if (options.verify === 'cancel') throw 'userCancel'
    if (options.verify === 'fail') throw 'authenticationFailed'
  }
  const bridge = installFakeBridge(
    {
      'plugin:biometric|status': () => ({
        isAvailable: options.available ?? true,
        biometryType: options.available === false ? 0 : 1,
      }),
      'plugin:biometric|authenticate': () => verify(),
      'plugin:biometric|has_data': (args) => items.has(keyOf(args)),
      'plugin:biometric|get_data': (args) => {
        verify()
        const data = items.get(keyOf(args))
        if (data === undefined) throw `No data stored for ${keyOf(args)}`
        return { domain: args?.domain, name: args?.name, data }
      },
      'plugin:biometric|set_data': (args) => {
        if (options.storeFails) throw 'Failed to store the data in the credential vault'
        items.set(keyOf(args), String(args?.data))
      },
      'plugin:biometric|remove_data': (args) => void items.delete(keyOf(args)),
    },
    { serviceUrl: options.serviceUrl },
  )
  return { bridge, items, options }
}
