// Short texts for sizes, counts, durations and dates. They are not localised: the units and
// words are the same in every language, but for the age of a date, whose words the caller may give.

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB', 'EB', 'ZB', 'YB'] as const
const STEP = 1024

/**
 * Rounds to `decimals` places, nearest value with an exact tie going up, and writes the result
 * without digit grouping or trailing zeros (2, not 2.0).
 */
function round(value: number, decimals: number): string {
  const places = Math.min(100, Math.max(0, Math.trunc(decimals) || 0))
  return String(Number(value.toFixed(places)))
}

const isPositive = (value: number | null | undefined): value is number =>
  typeof value === 'number' && value > 0

/** The largest unit not above `bytes` (at most YB), by exact comparison with the powers. */
function unitIndex(bytes: number): number {
  let index = Math.min(Math.floor(Math.log(bytes) / Math.log(STEP)), SIZE_UNITS.length - 1)
  // The logarithm can miss an exact power by one ulp either way.
  if (index < SIZE_UNITS.length - 1 && STEP ** (index + 1) <= bytes) index += 1
  if (index > 0 && STEP ** index > bytes) index -= 1
  return index
}

function scaled(bytes: number, decimals: number): string {
  const index = unitIndex(bytes)
  return `${round(bytes / STEP ** index, decimals)} ${SIZE_UNITS[index]}`
}

/** A size in steps of 1024: "0 B", "512 B", "1.5 KB", "953.7 MB". No carry after rounding. */
export function formatBytes(bytes?: number | null, decimals = 1): string {
  if (!isPositive(bytes)) return '0 B'
  if (bytes < STEP) return `${round(bytes, 1)} B`
  return scaled(bytes, decimals)
}

/** Like `formatBytes` with two decimals by default; counts below 1024 are shown unrounded. */
export function formatBytesPrecise(bytes?: number | null, decimals = 2): string {
  if (!isPositive(bytes)) return '0 B'
  if (bytes < STEP) return `${bytes} B`
  return scaled(bytes, decimals)
}

/** A speed as "<size>/s": "0 B/s", "1.5 MB/s". */
export const formatSpeed = (bytesPerSecond?: number | null) => `${formatBytes(bytesPerSecond)}/s`

/** The label for exactly one item, else "<count> items". */
export function formatItemCount(count: number, label: string): string {
  return count === 1 ? label : `${count} items`
}

/** Remaining time as "45s", "1m 0s" or "100h 5m"; nothing without a positive speed and rest. */
export function formatEta(
  remainingBytes?: number | null,
  bytesPerSecond?: number | null,
): string | undefined {
  if (!isPositive(remainingBytes) || !isPositive(bytesPerSecond)) return undefined
  const seconds = Math.round(remainingBytes / bytesPerSecond)
  if (!Number.isFinite(seconds)) return undefined
  if (seconds < 60) return `${seconds}s`
  const minutes = Math.floor(seconds / 60)
  if (minutes < 60) return `${minutes}m ${seconds % 60}s`
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`
}

/** The words of `formatRelativeTime` for each age, and the form of a date past 29 days. */
export interface RelativeTimeWords {
  justNow: string
  minutesAgo: (minutes: number) => string
  hoursAgo: (hours: number) => string
  daysAgo: (days: number) => string
  date: (when: Date) => string
}

export const englishRelativeTimeWords: RelativeTimeWords = {
  justNow: 'just now',
  minutesAgo: (minutes) => `${minutes}m ago`,
  hoursAgo: (hours) => `${hours}h ago`,
  daysAgo: (days) => `${days}d ago`,
  date: (when) => when.toLocaleDateString(),
}

/**
 * The age of a date: "just now" (also for future dates), "5m ago", "3h ago", "29d ago", then the
 * date in the web view's own short date form; in other words when `words` are given.
 */
export function formatRelativeTime(
  date?: string | number | Date | null,
  words: RelativeTimeWords = englishRelativeTimeWords,
): string {
  if (date === undefined || date === null || date === '') return ''
  const when = new Date(date)
  const age = Math.floor((Date.now() - when.getTime()) / 1000)
  if (age < 60) return words.justNow
  const minutes = Math.floor(age / 60)
  if (minutes < 60) return words.minutesAgo(minutes)
  const hours = Math.floor(minutes / 60)
  if (hours < 24) return words.hoursAgo(hours)
  const days = Math.floor(hours / 24)
  if (days < 30) return words.daysAgo(days)
  return words.date(when)
}
