// Duplicate files of the signed-in drive (DRIVE.md): live files outside the vault grouped by the
// SHA-256 of their stored content, paged with the name and folder filters and a sort; and the
// actions that remove copies for good. Only exact content is compared here, so the "thumbnail"
// and "visual" phases find no groups.
import type { Drive, DriveNode } from '../drive.js'
import type { Fields } from '../body.js'
import { invalid, json, type Reply } from '../reply.js'
import { idOf, toEntry, withDrive } from './drive.js'

export const PHASES = ['checksum', 'thumbnail', 'visual'] as const
export const SORTS = ['size_desc', 'count_desc', 'newest', 'oldest'] as const
export const BATCH_ACTIONS = ['keep_oldest', 'delete_newest', 'purge'] as const

export type Phase = (typeof PHASES)[number]
export type Sort = (typeof SORTS)[number]
export type GroupAction = (typeof BATCH_ACTIONS)[number]

/** The copies of one content, oldest first: the first is the original. */
export interface ContentGroup {
  checksum: string
  copies: DriveNode[]
}

export interface GroupFilters {
  diffName: boolean
  sameName: boolean
  diffFolder: boolean
}

const byAge = (a: DriveNode, b: DriveNode) =>
  a.created_at.localeCompare(b.created_at) || a.id - b.id

/** The groups of two or more live files (not trashed, not in the vault) with the same content. */
export function contentGroups(drive: Drive): ContentGroup[] {
  const bySha = new Map<string, DriveNode[]>()
  for (const node of drive.live()) {
    if (node.type === 'folder' || node.is_vault || node.sha256 === undefined) continue
    if (drive.isTrashed(node)) continue
    const copies = bySha.get(node.sha256) ?? []
    copies.push(node)
    bySha.set(node.sha256, copies)
  }
  return [...bySha]
    .filter(([, copies]) => copies.length > 1)
    .map(([checksum, copies]) => ({ checksum, copies: copies.sort(byAge) }))
}

const names = (g: ContentGroup) => new Set(g.copies.map((n) => n.name))
const folders = (g: ContentGroup) => new Set(g.copies.map((n) => n.parent_id))
/** Bytes freed by keeping only the original. */
export const reclaimable = (g: ContentGroup) =>
  g.copies.slice(1).reduce((sum, n) => sum + n.size, 0)
const newestOf = (g: ContentGroup) => g.copies[g.copies.length - 1]!.created_at

/** The groups that pass the filters, in the order asked (ties by checksum). */
export function selectGroups(
  groups: ContentGroup[],
  filters: GroupFilters,
  sort: Sort,
): ContentGroup[] {
  const kept = groups.filter(
    (g) =>
      (!filters.diffName || names(g).size > 1) &&
      (!filters.sameName || names(g).size === 1) &&
      (!filters.diffFolder || folders(g).size > 1),
  )
  const order: Record<Sort, (a: ContentGroup, b: ContentGroup) => number> = {
    size_desc: (a, b) => reclaimable(b) - reclaimable(a),
    count_desc: (a, b) => b.copies.length - a.copies.length,
    newest: (a, b) => newestOf(b).localeCompare(newestOf(a)),
    oldest: (a, b) => a.copies[0]!.created_at.localeCompare(b.copies[0]!.created_at),
  }
  return kept.sort((a, b) => order[sort](a, b) || a.checksum.localeCompare(b.checksum))
}

/** The copies an action removes from a group. */
export function doomed(group: ContentGroup, action: GroupAction): DriveNode[] {
  if (action === 'purge') return group.copies
  if (action === 'keep_oldest') return group.copies.slice(1)
  return group.copies.slice(-1)
}

function groupRecord(drive: Drive, g: ContentGroup) {
  const [original, ...duplicates] = g.copies
  return {
    checksum: g.checksum,
    phase: 'checksum',
    count: g.copies.length,
    original: toEntry(drive, original!),
    duplicates: duplicates.map((n) => toEntry(drive, n)),
    reclaimable_size: reclaimable(g),
  }
}

const oneOf = <T extends string>(list: readonly T[], value: unknown): value is T =>
  typeof value === 'string' && (list as readonly string[]).includes(value)

const flagOf = (value: string | null, fallback: boolean) =>
  value === null ? fallback : value === '1' || value === 'true'

const positive = (value: string | null, fallback: number, max = Infinity) => {
  const n = Number(value)
  return value !== null && Number.isInteger(n) && n > 0 ? Math.min(n, max) : fallback
}

/** GET /drive/duplicates ?phase&sort&filter_diff_name&filter_same_name&filter_diff_folder&page&per_page */
export const listDuplicates = withDrive((drive, ctx) => {
  const q = ctx.query
  const phase = q.get('phase') ?? 'checksum'
  const sort = q.get('sort') ?? 'size_desc'
  const errors: Record<string, string[]> = {}
  if (!oneOf(PHASES, phase)) errors.phase = ['The selected phase is invalid.']
  if (!oneOf(SORTS, sort)) errors.sort = ['The selected sort is invalid.']
  if (Object.keys(errors).length > 0) return invalid(errors)
  const groups =
    phase === 'checksum'
      ? selectGroups(
          contentGroups(drive),
          {
            diffName: flagOf(q.get('filter_diff_name'), false),
            sameName: flagOf(q.get('filter_same_name'), false),
            diffFolder: flagOf(q.get('filter_diff_folder'), false),
          },
          sort as Sort,
        )
      : []
  const perPage = positive(q.get('per_page'), 10, 100)
  const lastPage = Math.max(1, Math.ceil(groups.length / perPage))
  const page = Math.min(positive(q.get('page'), 1), lastPage)
  const shown = groups.slice((page - 1) * perPage, page * perPage)
  return json(200, {
    data: shown.map((g) => groupRecord(drive, g)),
    meta: {
      current_page: page,
      last_page: lastPage,
      per_page: perPage,
      total: groups.length,
      reclaimable_bytes: groups.reduce((sum, g) => sum + reclaimable(g), 0),
    },
  })
})

function checkPhase(fields: Fields, errors: Record<string, string[]>) {
  if (!oneOf(PHASES, fields.phase)) errors.phase = ['The selected phase is invalid.']
}

const groupOf = (drive: Drive, checksum: unknown) =>
  typeof checksum === 'string'
    ? contentGroups(drive).find((g) => g.checksum === checksum)
    : undefined

const noGroup = () => json(404, { message: 'No duplicate group with this checksum.' })

/** Removes the copies for good and answers how many went and the bytes they held. */
function removeCopies(drive: Drive, copies: DriveNode[]): Reply {
  drive.purge(copies.map((n) => n.id))
  return json(200, {
    deleted: copies.length,
    freed_bytes: copies.reduce((sum, n) => sum + n.size, 0),
  })
}

/** POST /drive/duplicates/{keep-oldest,delete-newest,purge} { checksum, phase } */
const groupAction = (action: GroupAction) =>
  withDrive((drive, _ctx, fields) => {
    const errors: Record<string, string[]> = {}
    if (typeof fields.checksum !== 'string' || fields.checksum === '') {
      errors.checksum = ['The checksum field is required.']
    }
    checkPhase(fields, errors)
    if (Object.keys(errors).length > 0) return invalid(errors)
    const group = groupOf(drive, fields.checksum)
    return group ? removeCopies(drive, doomed(group, action)) : noGroup()
  })

export const keepOldest = groupAction('keep_oldest')
export const deleteNewest = groupAction('delete_newest')
export const purgeGroup = groupAction('purge')

/** POST /drive/duplicates/keep-only { entry_id, phase }: the file stays, its other copies go. */
export const keepOnly = withDrive((drive, _ctx, fields) => {
  const errors: Record<string, string[]> = {}
  const id = idOf(fields.entry_id)
  if (Number.isNaN(id)) errors.entry_id = ['The entry id field is required.']
  checkPhase(fields, errors)
  if (Object.keys(errors).length > 0) return invalid(errors)
  const group = contentGroups(drive).find((g) => g.copies.some((n) => n.id === id))
  if (!group) return json(404, { message: 'The file has no duplicates.' })
  return removeCopies(
    drive,
    group.copies.filter((n) => n.id !== id),
  )
})

/** POST /drive/duplicates/batch { action, groups: [{ checksum, phase }] } */
export const batchDuplicates = withDrive((drive, _ctx, fields) => {
  const errors: Record<string, string[]> = {}
  if (!oneOf(BATCH_ACTIONS, fields.action)) errors.action = ['The selected action is invalid.']
  const list = fields.groups
  const valid =
    Array.isArray(list) &&
    list.length > 0 &&
    list.every(
      (g) =>
        typeof g === 'object' &&
        g !== null &&
        typeof (g as Fields).checksum === 'string' &&
        oneOf(PHASES, (g as Fields).phase),
    )
  if (!valid) errors.groups = ['The groups must be a list of { checksum, phase }.']
  if (Object.keys(errors).length > 0) return invalid(errors)
  const action = fields.action as GroupAction
  const groups = contentGroups(drive)
  const copies = (list as Fields[]).flatMap((wanted) => {
    const group = groups.find((g) => g.checksum === wanted.checksum)
    return group ? doomed(group, action) : []
  })
  // A group named twice is removed once.
  return removeCopies(drive, [...new Map(copies.map((n) => [n.id, n])).values()])
})
