import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  formatBytes,
  formatBytesPrecise,
  formatEta,
  formatItemCount,
  formatSpeed,
  formatRelativeTime,
  type RelativeTimeWords,
} from './index'

const NOW = new Date('2026-03-15T12:00:00Z').getTime()
const ago = (seconds: number) => new Date(NOW - seconds * 1000).toISOString()
const DAY = 86400
const words: RelativeTimeWords = {
  justNow: 'now',
  minutesAgo: (minutes) => `${minutes} min`,
  hoursAgo: (hours) => `${hours} hr`,
  daysAgo: (days) => `${days} days`,
  date: (when) => `on ${when.toISOString().slice(0, 10)}`,
}

const cases: [string, () => string | undefined, string | undefined][] = [
  ['formatBytes(absent)', () => formatBytes(undefined), '0 B'],
  ['formatBytes(NaN)', () => formatBytes(Number.NaN), '0 B'],
  ['formatBytes(-5)', () => formatBytes(-5), '0 B'],
  ['formatBytes(0)', () => formatBytes(0), '0 B'],
  ['formatBytes(0.5)', () => formatBytes(0.5), '0.5 B'],
  ['formatBytes(1)', () => formatBytes(1), '1 B'],
  ['formatBytes(512)', () => formatBytes(512), '512 B'],
  ['formatBytes(1023)', () => formatBytes(1023), '1023 B'],
  ['formatBytes(1023.96)', () => formatBytes(1023.96), '1024 B'],
  ['formatBytes(1024)', () => formatBytes(1024), '1 KB'],
  ['formatBytes(1126)', () => formatBytes(1126), '1.1 KB'],
  ['formatBytes(1536)', () => formatBytes(1536), '1.5 KB'],
  ['formatBytes(2048)', () => formatBytes(2048), '2 KB'],
  ['formatBytes(1048575)', () => formatBytes(1048575), '1024 KB'],
  ['formatBytes(1048576)', () => formatBytes(1048576), '1 MB'],
  ['formatBytes(10^9)', () => formatBytes(1e9), '953.7 MB'],
  ['formatBytes(1.25 GiB)', () => formatBytes(1.25 * 1024 ** 3), '1.3 GB'],
  ['formatBytes(1024^5)', () => formatBytes(1024 ** 5), '1 PB'],
  ['formatBytes(1024^8)', () => formatBytes(1024 ** 8), '1 YB'],
  ['formatBytes(1024^9)', () => formatBytes(1024 ** 9), '1024 YB'],
  ['formatBytesPrecise(absent)', () => formatBytesPrecise(null), '0 B'],
  ['formatBytesPrecise(1023.5)', () => formatBytesPrecise(1023.5), '1023.5 B'],
  ['formatBytesPrecise(1536)', () => formatBytesPrecise(1536), '1.5 KB'],
  ['formatBytesPrecise(1234567)', () => formatBytesPrecise(1234567), '1.18 MB'],
  ['formatBytesPrecise(1073741824)', () => formatBytesPrecise(1073741824), '1 GB'],
  ['formatBytesPrecise(1234567, -1)', () => formatBytesPrecise(1234567, -1), '1 MB'],
  ['formatItemCount(1, label)', () => formatItemCount(1, 'photo.jpg'), 'photo.jpg'],
  ['formatItemCount(2, label)', () => formatItemCount(2, 'photo.jpg'), '2 items'],
  ['formatItemCount(0, label)', () => formatItemCount(0, 'photo.jpg'), '0 items'],
  ['formatSpeed(0)', () => formatSpeed(0), '0 B/s'],
  ['formatSpeed(1536)', () => formatSpeed(1536), '1.5 KB/s'],
  ['formatEta(100, 0)', () => formatEta(100, 0), undefined],
  ['formatEta(100, -1)', () => formatEta(100, -1), undefined],
  ['formatEta(0, 10)', () => formatEta(0, 10), undefined],
  ['formatEta(absent, 10)', () => formatEta(undefined, 10), undefined],
  ['formatEta(1, 3)', () => formatEta(1, 3), '0s'],
  ['formatEta(450, 10)', () => formatEta(450, 10), '45s'],
  ['formatEta(595, 10)', () => formatEta(595, 10), '1m 0s'],
  ['formatEta(35990, 10)', () => formatEta(35990, 10), '59m 59s'],
  ['formatEta(36000, 10)', () => formatEta(36000, 10), '1h 0m'],
  ['formatEta(3603000, 10)', () => formatEta(3603000, 10), '100h 5m'],
  ['formatRelativeTime(absent)', () => formatRelativeTime(undefined), ''],
  ['formatRelativeTime(empty)', () => formatRelativeTime(''), ''],
  ['formatRelativeTime(59 s ago)', () => formatRelativeTime(ago(59)), 'just now'],
  ['formatRelativeTime(60 s ago)', () => formatRelativeTime(ago(60)), '1m ago'],
  ['formatRelativeTime(59 min ago)', () => formatRelativeTime(ago(3599)), '59m ago'],
  ['formatRelativeTime(3600 s ago)', () => formatRelativeTime(ago(3600)), '1h ago'],
  ['formatRelativeTime(86400 s ago)', () => formatRelativeTime(ago(DAY)), '1d ago'],
  ['formatRelativeTime(time stamp)', () => formatRelativeTime(NOW - 29 * DAY * 1000), '29d ago'],
  [
    'formatRelativeTime(30 days ago)',
    () => formatRelativeTime(ago(30 * DAY)),
    new Date(NOW - 30 * DAY * 1000).toLocaleDateString(),
  ],
  ['formatRelativeTime(tomorrow)', () => formatRelativeTime(ago(-DAY)), 'just now'],
  ['formatRelativeTime(no date)', () => formatRelativeTime('soon'), 'Invalid Date'],
  ['formatRelativeTime(absent, words)', () => formatRelativeTime(null, words), ''],
  ['formatRelativeTime(59 s ago, words)', () => formatRelativeTime(ago(59), words), 'now'],
  ['formatRelativeTime(59 min ago, words)', () => formatRelativeTime(ago(3599), words), '59 min'],
  ['formatRelativeTime(23 h ago, words)', () => formatRelativeTime(ago(DAY - 1), words), '23 hr'],
  [
    'formatRelativeTime(29 days ago, words)',
    () => formatRelativeTime(ago(30 * DAY - 1), words),
    '29 days',
  ],
  [
    'formatRelativeTime(30 days ago, words)',
    () => formatRelativeTime(ago(30 * DAY), words),
    'on 2026-02-13',
  ],
]

describe('formatters', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.setSystemTime(NOW)
  })
  afterEach(() => vi.useRealTimers())

  it.each(cases)('%s', (_name, run, expected) => {
    expect(run()).toBe(expected)
  })
})
