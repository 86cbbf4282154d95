// The duplicates finder's rules that need no page: the name and folder filters, the selection of
// a page's groups, and what each deleting action asks before it runs.
import type { DuplicateBatchAction, DuplicateGroup } from '@/api/duplicates'

export interface FinderFilters {
  /** Groups whose copies carry different names. */
  diffName: boolean
  /** Groups whose copies all carry the same name. */
  sameName: boolean
  /** Groups whose copies lie in different folders. */
  diffFolder: boolean
}

export type FilterKey = keyof FinderFilters

export const DEFAULT_FILTERS: Readonly<FinderFilters> = Object.freeze({
  diffName: true,
  sameName: false,
  diffFolder: false,
})

/** One filter switched; the two name filters exclude each other, the folder one stands alone. */
export function toggleFilter(filters: FinderFilters, key: FilterKey): FinderFilters {
  const next = { ...filters, [key]: !filters[key] }
  if (key === 'diffName' && next.diffName) next.sameName = false
  if (key === 'sameName' && next.sameName) next.diffName = false
  return next
}

/** "Select All on Page": every group of the page, or none when all are selected already. */
export function toggleAllOnPage(
  selected: ReadonlySet<string>,
  groups: readonly Pick<DuplicateGroup, 'checksum'>[],
): Set<string> {
  const all = groups.length > 0 && groups.every((g) => selected.has(g.checksum))
  return all ? new Set() : new Set(groups.map((g) => g.checksum))
}

/** An action that deletes copies for good, held until the user confirms it. */
export type PendingAction =
  | { kind: 'group'; action: DuplicateBatchAction; group: DuplicateGroup }
  | { kind: 'keep-only'; entryId: string | number; name: string }
  | { kind: 'batch'; action: DuplicateBatchAction; count: number }

const GROUP_QUESTIONS: Record<DuplicateBatchAction, string> = {
  keep_oldest: 'duplicates.deduplicate_desc',
  delete_newest: 'duplicates.delete_newest_desc',
  purge: 'duplicates.purge_desc',
}

/** The catalog key of the question a pending action asks, with its values. */
export function questionOf(pending: PendingAction): {
  key: string
  values?: Record<string, unknown>
} {
  if (pending.kind === 'group') return { key: GROUP_QUESTIONS[pending.action] }
  if (pending.kind === 'keep-only') return { key: 'duplicates.keep_only_desc' }
  return { key: 'duplicates.batch_desc', values: { count: pending.count } }
}
