// The keypad of the vault dialog as a pure state machine: digits fill the PIN (or, while setting
// up, its confirmation), backspace takes them back, and a full entry says what to do next.
export const PIN_LENGTH = 4

export interface PinPadState {
  /** Setting up a new PIN (the vault has none) rather than unlocking. */
  setup: boolean
  /** Setting up, second entry. */
  confirming: boolean
  pin: string
  confirmation: string
}

/** What a full entry asks for: send the PIN, or compare both entries and set it up. */
export type PinPadStep = 'unlock' | 'finish-setup' | null

export const emptyPinPad = (setup: boolean): PinPadState => ({
  setup,
  confirming: false,
  pin: '',
  confirmation: '',
})

/** A PIN the service takes: exactly four decimal digits. */
export const isValidPin = (pin: unknown): pin is string =>
  typeof pin === 'string' && /^[0-9]{4}$/.test(pin)

export function pressDigit(
  state: PinPadState,
  digit: string,
): { state: PinPadState; step: PinPadStep } {
  if (!/^[0-9]$/.test(digit)) return { state, step: null }
  if (state.setup && state.confirming) {
    if (state.confirmation.length >= PIN_LENGTH) return { state, step: null }
    const confirmation = state.confirmation + digit
    const full = confirmation.length === PIN_LENGTH
    return { state: { ...state, confirmation }, step: full ? 'finish-setup' : null }
  }
  if (state.pin.length >= PIN_LENGTH) return { state, step: null }
  const pin = state.pin + digit
  if (pin.length < PIN_LENGTH) return { state: { ...state, pin }, step: null }
  if (state.setup) return { state: { ...state, pin, confirming: true }, step: null }
  return { state: { ...state, pin }, step: 'unlock' }
}

export function pressBackspace(state: PinPadState): PinPadState {
  if (state.setup && state.confirming) {
    if (state.confirmation.length === 0) return { ...state, confirming: false }
    return { ...state, confirmation: state.confirmation.slice(0, -1) }
  }
  return { ...state, pin: state.pin.slice(0, -1) }
}

/** The digits entered in the entry shown, for the four dots. */
export const shownLength = (state: PinPadState) =>
  state.setup && state.confirming ? state.confirmation.length : state.pin.length
