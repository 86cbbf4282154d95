// Duplicate files as the service finds them: one page of groups with its meta, and the requests
// that remove copies of a group, keep one file of a group, or act on several groups at once.
// Failures reject with the request's error; log them with `describeError`.
import { toRequestId } from '@vantory/capabilities'
import type { DriveEntry, EntryId } from '@vantory/types'
import { isObject } from '@/shared/json'
import { apiClient } from './client'
import { apiEndpoints } from './endpoints'
import { normalizeListing } from './listings'

export type DuplicatePhase = 'checksum' | 'thumbnail' | 'visual'
export type DuplicateSort = 'size_desc' | 'count_desc' | 'newest' | 'oldest'
export type DuplicateBatchAction = 'keep_oldest' | 'delete_newest' | 'purge'

export const DUPLICATE_PHASES: readonly DuplicatePhase[] = ['checksum', 'thumbnail', 'visual']
export const DUPLICATE_SORTS: readonly DuplicateSort[] = [
  'size_desc',
  'count_desc',
  'newest',
  'oldest',
]
export const DUPLICATES_PER_PAGE = 10

export interface DuplicateGroup {
  /** The key of the group. */
  checksum: string
  phase: DuplicatePhase
  /** Copies in the group, the original included. */
  count: number
  original: DriveEntry
  duplicates: DriveEntry[]
  /** Bytes freed by removing the duplicates. */
  reclaimable_size: number
}

export interface DuplicatePageMeta {
  current_page: number
  last_page: number
  per_page: number
  total: number
  reclaimable_bytes: number
}

export interface DuplicatePage {
  groups: DuplicateGroup[]
  meta: DuplicatePageMeta
}

/** The query of one page: the three name and folder filters go as 1 or 0. */
export interface DuplicateQuery {
  phase: DuplicatePhase
  sort: DuplicateSort
  diffName: boolean
  sameName: boolean
  diffFolder: boolean
  page: number
}

const count = (value: unknown, fallback: number) => {
  const n = Number(value)
  return value !== null && value !== '' && Number.isFinite(n) ? n : fallback
}
const isPhase = (value: unknown): value is DuplicatePhase =>
  DUPLICATE_PHASES.includes(value as DuplicatePhase)

/** The copies as drive files, their sizes as numbers. */
const entriesOf = (list: unknown): DriveEntry[] =>
  Array.isArray(list)
    ? normalizeListing({ folders: [], files: list.filter(isObject) }).files.map((entry) => ({
        ...entry,
        size: count(entry.size, 0),
      }))
    : []

/** One group; null without a checksum or an original. */
export function readDuplicateGroup(raw: unknown): DuplicateGroup | null {
  if (!isObject(raw) || typeof raw.checksum !== 'string' || !raw.checksum) return null
  const [original] = entriesOf([raw.original])
  if (!original) return null
  const duplicates = entriesOf(raw.duplicates)
  return {
    checksum: raw.checksum,
    phase: isPhase(raw.phase) ? raw.phase : 'checksum',
    count: count(raw.count, duplicates.length + 1),
    original,
    duplicates,
    reclaimable_size: count(raw.reclaimable_size, 0),
  }
}

/** The page answer; without a meta it counts as one page of the page asked, nothing in it. */
export function readDuplicatePage(answer: unknown, page: number): DuplicatePage {
  const list = isObject(answer) ? answer.data : undefined
  const groups = Array.isArray(list)
    ? list.map(readDuplicateGroup).filter((g): g is DuplicateGroup => g !== null)
    : []
  const meta = isObject(answer) && isObject(answer.meta) ? answer.meta : {}
  return {
    groups,
    meta: {
      current_page: count(meta.current_page, page),
      last_page: count(meta.last_page, 1),
      per_page: count(meta.per_page, DUPLICATES_PER_PAGE),
      total: count(meta.total, 0),
      reclaimable_bytes: count(meta.reclaimable_bytes, 0),
    },
  }
}

const flag = (on: boolean) => (on ? 1 : 0)

/** The query parameters of a page request. */
export function duplicateParams(query: DuplicateQuery) {
  return {
    phase: query.phase,
    sort: query.sort,
    filter_diff_name: flag(query.diffName),
    filter_same_name: flag(query.sameName),
    filter_diff_folder: flag(query.diffFolder),
    page: query.page,
    per_page: DUPLICATES_PER_PAGE,
  }
}

const D = apiEndpoints.DRIVE.DUPLICATES

/** GET one page of groups. */
export async function fetchDuplicates(query: DuplicateQuery): Promise<DuplicatePage> {
  const { data } = await apiClient.get(D.INDEX, { params: duplicateParams(query) })
  return readDuplicatePage(data, query.page)
}

/** The group actions, each with the group's own phase. */
const GROUP_PATHS = {
  keep_oldest: D.KEEP_OLDEST,
  delete_newest: D.DELETE_NEWEST,
  purge: D.PURGE,
} as const satisfies Record<DuplicateBatchAction, string>

/** POST one group action: keep the oldest, delete the newest, or purge every copy. */
export async function runGroupAction(
  action: DuplicateBatchAction,
  group: Pick<DuplicateGroup, 'checksum' | 'phase'>,
): Promise<void> {
  await apiClient.post(GROUP_PATHS[action], { checksum: group.checksum, phase: group.phase })
}

/** POST keep-only: the file stays, the other copies of its group go. */
export async function keepOnlyDuplicate(entryId: EntryId, phase: DuplicatePhase): Promise<void> {
  await apiClient.post(D.KEEP_ONLY, { entry_id: toRequestId(entryId), phase })
}

/** POST one action for several groups, each sent with the given phase (the tab shown). */
export async function runBatchAction(
  action: DuplicateBatchAction,
  checksums: readonly string[],
  phase: DuplicatePhase,
): Promise<void> {
  await apiClient.post(D.BATCH, {
    action,
    groups: checksums.map((checksum) => ({ checksum, phase })),
  })
}
