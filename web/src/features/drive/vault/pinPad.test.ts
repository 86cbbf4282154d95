import { describe, expect, it } from 'vitest'
import {
  emptyPinPad,
  isValidPin,
  pressBackspace,
  pressDigit,
  shownLength,
  type PinPadState,
} from './pinPad'

type Key = string | '<'
/** Plays the keys; gives the state and the steps asked for on the way. */
function play(setup: boolean, keys: Key[]) {
  let state: PinPadState = emptyPinPad(setup)
  const steps: string[] = []
  for (const key of keys) {
    if (key === '<') {
      state = pressBackspace(state)
      continue
    }
    const pressed = pressDigit(state, key)
    state = pressed.state
    if (pressed.step) steps.push(pressed.step)
  }
  return { state, steps }
}
const digits = (text: string) => [...text]

describe('PIN keypad', () => {
  it.each<[string, boolean, Key[], Partial<PinPadState>, string[]]>([
    ['unlock: the fourth digit sends', false, digits('1234'), { pin: '1234' }, ['unlock']],
    ['unlock: a fifth digit is ignored', false, digits('12345'), { pin: '1234' }, ['unlock']],
    [
      'unlock: backspace takes the last digit',
      false,
      [...digits('12'), '<', '9'],
      { pin: '19' },
      [],
    ],
    ['unlock: backspace on nothing stays empty', false, ['<'], { pin: '' }, []],
    [
      'setup: four digits move to the confirmation',
      true,
      digits('1234'),
      { pin: '1234', confirming: true, confirmation: '' },
      [],
    ],
    [
      'setup: the fourth confirmation digit finishes',
      true,
      digits('12341234'),
      { confirmation: '1234' },
      ['finish-setup'],
    ],
    [
      'setup: a fifth confirmation digit is ignored',
      true,
      digits('123412345'),
      { confirmation: '1234' },
      ['finish-setup'],
    ],
    [
      'setup: backspace in the confirmation',
      true,
      [...digits('123456'), '<'],
      { confirming: true, confirmation: '5' },
      [],
    ],
    [
      'setup: backspace on an empty confirmation goes back with the PIN kept',
      true,
      [...digits('1234'), '<'],
      { confirming: false, pin: '1234' },
      [],
    ],
    [
      'setup: then a digit is ignored',
      true,
      [...digits('1234'), '<', '7'],
      { confirming: false, pin: '1234' },
      [],
    ],
    [
      'setup: then backspace edits the PIN',
      true,
      [...digits('1234'), '<', '<', '7'],
      { pin: '1237', confirming: true },
      [],
    ],
    ['other keys are ignored', false, ['a', '', '12'], { pin: '' }, []],
  ])('%s', (_, setup, keys, expected, steps) => {
    const played = play(setup, keys)
    expect(played.state).toMatchObject(expected)
    expect(played.steps).toEqual(steps)
  })

  it('counts the dots of the entry shown', () => {
    expect(shownLength(play(true, digits('12345')).state)).toBe(1)
    expect(shownLength(play(false, digits('12')).state)).toBe(2)
  })

  it.each<[unknown, boolean]>([
    ['0000', true],
    ['2580', true],
    ['123', false],
    ['12345', false],
    ['12a4', false],
    ['١٢٣٤', false],
    [1234, false],
    [null, false],
  ])('%j is a PIN: %s', (pin, valid) => {
    expect(isValidPin(pin)).toBe(valid)
  })
})
