// The browser's order of entries: the sort keys the user picks, the direction rule, the keys'
// stored values with their fallbacks, and the comparators of folders, files and recent files.
import type { DriveEntry } from '@vantory/types'

export const SORT_KEYS = [
  'name',
  'updated_at',
  'created_at',
  'date',
  'size',
  'type',
  'extension',
] as const
export type SortKey = (typeof SORT_KEYS)[number]
export type SortDirection = 'asc' | 'desc'

/** Keys whose first pick shows the newest or largest first. */
const DESCENDING_FIRST: readonly SortKey[] = ['updated_at', 'created_at', 'date', 'size']

export const storedSortKey = (stored: string | null | undefined): SortKey =>
  (SORT_KEYS as readonly string[]).includes(stored ?? '') ? (stored as SortKey) : 'name'

export const storedSortDirection = (stored: string | null | undefined): SortDirection =>
  stored === 'desc' ? 'desc' : 'asc'

const sameKey = (a: SortKey, b: SortKey) => {
  const dated = (k: SortKey) => (k === 'date' ? 'created_at' : k)
  return dated(a) === dated(b)
}

/** The sort after the user picks `chosen`: the same key flips the direction. */
export function nextSort(
  current: { key: SortKey; direction: SortDirection },
  chosen: SortKey,
): { key: SortKey; direction: SortDirection } {
  if (sameKey(current.key, chosen)) {
    return { key: current.key, direction: current.direction === 'asc' ? 'desc' : 'asc' }
  }
  return { key: chosen, direction: DESCENDING_FIRST.includes(chosen) ? 'desc' : 'asc' }
}

const nameCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' })
const baseCollator = new Intl.Collator(undefined, { sensitivity: 'base' })

/** Names in locale order with numbers by value, case and accents ignored. */
export const compareNames = (a?: string | null, b?: string | null) =>
  nameCollator.compare(a ?? '', b ?? '')

const text = (value: unknown) => (value === null || value === undefined ? '' : String(value))
const createdOf = (e: DriveEntry) => text(e.created_at ?? e.updated_at)
const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)

const folderSize = (e: DriveEntry) => {
  for (const value of [e.size, e.items_count, e.files_count]) {
    if (value !== null && value !== undefined) return Number(value) || 0
  }
  return 0
}

const extensionOf = (e: DriveEntry) => {
  if (e.extension) return e.extension.toLowerCase()
  const name = e.name ?? ''
  const dot = name.lastIndexOf('.')
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : ''
}

type Comparator = (a: DriveEntry, b: DriveEntry) => number

function dated(key: SortKey): Comparator | null {
  if (key === 'updated_at') return (a, b) => byText(text(a.updated_at), text(b.updated_at))
  if (key === 'created_at' || key === 'date') return (a, b) => byText(createdOf(a), createdOf(b))
  return null
}

export function folderComparator(key: SortKey, direction: SortDirection): Comparator {
  const factor = direction === 'desc' ? -1 : 1
  const byName: Comparator = (a, b) => compareNames(a.name, b.name) * factor
  const byDate = dated(key)
  if (byDate) return (a, b) => byDate(a, b) * factor
  if (key === 'size') return (a, b) => (folderSize(a) - folderSize(b)) * factor || byName(a, b)
  return byName
}

export function fileComparator(key: SortKey, direction: SortDirection): Comparator {
  const factor = direction === 'desc' ? -1 : 1
  const byName: Comparator = (a, b) => compareNames(a.name, b.name) * factor
  const byDate = dated(key)
  if (byDate) return (a, b) => byDate(a, b) * factor
  switch (key) {
    case 'size':
      return (a, b) => ((Number(a.size) || 0) - (Number(b.size) || 0)) * factor || byName(a, b)
    case 'extension':
      return (a, b) => baseCollator.compare(extensionOf(a), extensionOf(b)) * factor || byName(a, b)
    case 'type': {
      const kind = (e: DriveEntry) => text(e.type ?? e.mime).toLowerCase()
      return (a, b) =>
        byText(kind(a), kind(b)) * factor || byText(text(a.extension), text(b.extension)) * factor
    }
    default:
      return byName
  }
}

/** Recent files: newest created first, then the larger id first. */
export const recentComparator: Comparator = (a, b) =>
  byText(text(b.created_at), text(a.created_at)) || (Number(b.id) || 0) - (Number(a.id) || 0)

export const sortFolders = (list: readonly DriveEntry[], key: SortKey, direction: SortDirection) =>
  [...list].sort(folderComparator(key, direction))

export const sortFiles = (list: readonly DriveEntry[], key: SortKey, direction: SortDirection) =>
  [...list].sort(fileComparator(key, direction))
