import { describe, expect, it } from 'vitest'
import { toPublicLinkUrl } from '@/api'
import {
  expiresAtFor,
  expiryChoiceOf,
  passwordSaveDue,
  shareLinkUrl,
  shareUpdateBody,
  type ShareSettings,
} from './shareSettings'

const HOUR = 3_600_000
const NOW = new Date(2026, 2, 20, 9, 30)

describe('expiry choices', () => {
  it.each([
    ['never', null],
    ['24h', 1],
    ['7d', 7],
    ['30d', 30],
  ] as const)('%s is that many local calendar days from now', (choice, days) => {
    const at = expiresAtFor(choice, NOW)
    if (days === null) return expect(at).toBeNull()
    const expected = new Date(NOW)
    expected.setDate(expected.getDate() + days)
    const local = new Date(at!)
    expect([local.getDate(), local.getMonth(), local.getHours(), local.getMinutes()]).toEqual([
      expected.getDate(),
      expected.getMonth(),
      expected.getHours(),
      expected.getMinutes(),
    ])
  })

  it('counts 24 hours as hours, not as a calendar day', () => {
    expect(Date.parse(expiresAtFor('24h', NOW)!) - NOW.getTime()).toBe(24 * HOUR)
  })

  it.each([
    [null, 'never'],
    ['not a time', 'never'],
    [-24, '24h'],
    [25, '24h'],
    [30, '7d'],
    [169, '7d'],
    [170, '30d'],
  ] as const)('maps %s hours left to %s', (hours, choice) => {
    const at =
      typeof hours === 'number' ? new Date(NOW.getTime() + hours * HOUR).toISOString() : hours
    expect(expiryChoiceOf(at, NOW.getTime())).toBe(choice)
  })
})

describe('shareUpdateBody', () => {
  const base: ShareSettings = {
    isFolder: false,
    permission: 'view',
    expiry: 'never',
    passwordOn: false,
    password: '',
  }
  it.each([
    [
      'a file, always "view"',
      { permission: 'edit' },
      { permission: 'view', expires_at: null, remove_password: true },
    ],
    [
      'a folder keeps "edit"',
      { isFolder: true, permission: 'edit' },
      { permission: 'edit', expires_at: null, remove_password: true },
    ],
    [
      'the trimmed password',
      { passwordOn: true, password: '  abcd ' },
      { permission: 'view', expires_at: null, password: 'abcd' },
    ],
    [
      'a password under four characters: neither key, so the expiry is still saved',
      { passwordOn: true, password: ' abc  ', expiry: '7d' },
      { permission: 'view', expires_at: expect.any(String) },
    ],
    [
      'a blank password: neither key',
      { passwordOn: true, password: '   ' },
      { permission: 'view', expires_at: null },
    ],
  ] as const)('sends %s', (_, change, body) => {
    expect(shareUpdateBody({ ...base, ...change }, NOW)).toEqual(body)
  })

  it('sends the expiry of the choice', () => {
    expect(shareUpdateBody({ ...base, expiry: '24h' }, NOW).expires_at).toBe(
      new Date(NOW.getTime() + 24 * HOUR).toISOString(),
    )
  })

  it.each([
    [true, 'abc', false],
    [true, 'abcd', true],
    [true, '', true],
    [false, 'abcd', false],
  ])('with the switch %s, typing "%s" saves: %s', (on, typed, due) => {
    expect(passwordSaveDue(on, typed)).toBe(due)
  })

  it('gives the public address of a token', () => {
    expect(shareLinkUrl('tok')).toBe(toPublicLinkUrl('tok'))
    expect(shareLinkUrl('tok')).toMatch(/\/s\/tok$/)
    expect(shareLinkUrl('')).toBe('')
  })
})
