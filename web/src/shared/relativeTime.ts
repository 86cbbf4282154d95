// The age of a date in the window's language: the catalog's words, the language's date form.
import { formatRelativeTime } from '@vantory/utils'
import { i18n, translate } from '@/locales/i18n'

/** A date in the short form of the window's language; none for a date that cannot be read. */
function shortDate(when: Date): string {
  if (!Number.isFinite(when.getTime())) return ''
  try {
    return when.toLocaleDateString(String(i18n.global.locale.value))
  } catch {
    // A language code that Intl does not take: the web view's own form.
    return when.toLocaleDateString()
  }
}

/** "just now", "5m ago", "3h ago", "29d ago", then the date, as the current catalog words them. */
export function relativeTime(date?: string | number | Date | null): string {
  return formatRelativeTime(date, {
    justNow: translate('common.time.just_now'),
    minutesAgo: (count) => translate('common.time.minutes_ago', { count }),
    hoursAgo: (count) => translate('common.time.hours_ago', { count }),
    daysAgo: (count) => translate('common.time.days_ago', { count }),
    date: shortDate,
  })
}
