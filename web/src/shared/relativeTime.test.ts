import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { applyLocale } from '@/locales/i18n'
import { relativeTime } from './relativeTime'

// Noon in UTC, so that the dates below are the same days in any time zone.
const NOW = new Date('2026-03-15T12:00:00Z').getTime()
const ago = (seconds: number) => new Date(NOW - seconds * 1000).toISOString()
const DAY = 86400

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(NOW)
})
afterEach(async () => {
  vi.useRealTimers()
  await applyLocale('en')
})

describe('relativeTime', () => {
  it.each([
    ['en', 59, 'just now'],
    ['en', 5 * 60, '5m ago'],
    ['en', 3 * 3600, '3h ago'],
    ['en', 30 * DAY - 1, '29d ago'],
    ['en', 30 * DAY, '2/13/2026'],
    ['de', 59, 'gerade eben'],
    ['de', 5 * 60, 'vor 5 Min.'],
    ['de', 3 * 3600, 'vor 3 Std.'],
    ['de', 30 * DAY - 1, 'vor 29 Tg.'],
    ['de', 30 * DAY, '13.2.2026'],
    ['ja', 59, 'たった今'],
    ['ja', 5 * 60, '5分前'],
    ['ja', 3 * 3600, '3時間前'],
    ['ja', 30 * DAY - 1, '29日前'],
    ['ja', 30 * DAY, '2026/2/13'],
  ])('%s: %i s ago reads %j', async (locale, seconds, expected) => {
    await applyLocale(locale)
    expect(relativeTime(ago(seconds))).toBe(expected)
  })

  it.each([
    ['an absent date', null, ''],
    ['a date that cannot be read', 'soon', ''],
    ['a future date', ago(-DAY), 'gerade eben'],
  ])('in German, %s reads %j', async (_name, date, expected) => {
    await applyLocale('de')
    expect(relativeTime(date)).toBe(expected)
  })

  it('dates in the web view’s own form under a language code Intl does not take', async () => {
    await applyLocale('x_y')
    expect(relativeTime(ago(30 * DAY))).toBe(new Date(NOW - 30 * DAY * 1000).toLocaleDateString())
  })
})
