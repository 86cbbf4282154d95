// The planner of a pass: a pure function over the local scan, the cloud snapshot and the entries
// of one side (the root or a pair). It reads no disk and asks no service; it answers the typed
// actions of the pass in the phases they run in, each destructive one with the precondition it
// was planned on, or the safety brake. The executor (`execute.ts`) checks each precondition again
// just before its step and leaves to the next pass what changed meanwhile. Several rules here go
// further than making both sides equal on purpose: README.md says which, and why.
import { sameKnownId } from '@vantory/capabilities'
import type { DriveEntry, EntryId } from '@vantory/types'
import type {
  ConflictStrategy,
  SafetyBrakeSettings,
  SyncDirection,
  SyncManifestEntry,
} from './manifest'
import { folderPart, isAtOrBelow, lastSegment, normalizeRelPath } from './paths'
import { isSafeName, type RemoteTreeItem } from './remote'
import type { LocalScanEntry } from './scan'

/** An edit whose time moved no more than this, and whose size stayed, is checked by content. */
export const CHANGE_TOLERANCE_MS = 2000

/** The local item a step expects at its path: its size and time as scanned, or none. */
export type Expect = { absent: true } | { size: number; mtime: number }

/** The cloud file a step expects at its path: its id and time as listed, or none by its name. */
export type CloudSeen = { id: EntryId | null; updatedAt: string } | { absent: true }

/**
 * What a destructive step expects to find just before it runs, checked again on fresh facts
 * (the executor's fresh view): the local item, the cloud file in the folder it goes to, and
 * `gone`: a fresh listing of the folder its entry records shows it neither by name nor by id.
 */
export interface Precondition {
  local?: Expect
  cloud?: CloudSeen
  gone?: true
}

/** Whether a local item found now (null: none) is the one expected. */
export function holdsLocal(now: { size: number; mtime: number | null } | null, expect: Expect) {
  if ('absent' in expect) return now === null
  return now !== null && now.size === expect.size && now.mtime === expect.mtime
}

/** Whether the cloud file found now under the name (undefined: none) is the one expected. */
export function holdsCloud(now: DriveEntry | undefined, seen: CloudSeen) {
  if ('absent' in seen) return now === undefined
  return (
    now !== undefined &&
    String(now.id ?? '') === String(seen.id ?? '') &&
    (now.updated_at ?? '') === seen.updatedAt
  )
}

const seenAs = (e: DriveEntry | null): CloudSeen =>
  e ? { id: e.id ?? null, updatedAt: e.updated_at ?? '' } : { absent: true }

/**
 * The cloud folder an upload or a new folder goes into: the side's top (`path` ""), or the folder
 * at `path`, by the id the listing showed there, else by its entry when the pass runs (a folder
 * made earlier in the same pass has one by then).
 */
export interface ParentRef {
  path: string
  listedId: EntryId | null
}

export type SyncAction =
  /** A cloud folder: the local folder is made and its entry recorded. */
  | { kind: 'localFolder'; path: string; cloud: DriveEntry }
  /** Both sides hold what the entry says (or the same bytes): recorded, nothing moves. */
  | { kind: 'record'; path: string; cloud: DriveEntry; local: LocalScanEntry; sha256?: string }
  /** The entry goes; nothing is touched on either side. */
  | { kind: 'forget'; path: string }
  /**
   * Vanished here, unchanged in the cloud since it was synced: the cloud file goes to the trash
   * while it is still absent here and listed as it was.
   */
  | {
      kind: 'trashCloud'
      path: string
      cloud: DriveEntry
      entry: SyncManifestEntry
      pre: Precondition & { local: { absent: true }; cloud: CloudSeen }
    }
  /** The cloud file comes down over the local item as it was seen. */
  | { kind: 'download'; path: string; cloud: DriveEntry; pre: Precondition & { local: Expect } }
  /**
   * A confirmed deletion of a folder that vanished here: trashed once its files are, while it is
   * still absent here and a fresh listing shows it empty.
   */
  | {
      kind: 'trashCloudFolder'
      path: string
      cloud: DriveEntry
      entry: SyncManifestEntry
      pre: Precondition & { local: { absent: true } }
    }
  /** Changed on both sides, kept both: the local file goes to a conflicted copy. */
  | { kind: 'conflict'; path: string; cloud: DriveEntry; local: LocalScanEntry }
  /**
   * No entry, or changed on both sides, the same size and no checksum to compare: the cloud
   * bytes decide; the same are recorded, others get `otherwise` (the conflict strategy's action).
   */
  | {
      kind: 'compare'
      path: string
      cloud: DriveEntry
      local: LocalScanEntry
      otherwise: ConflictAction
    }
  /**
   * Vanished from the cloud, unchanged here: removed once a fresh listing agrees it is gone, a
   * file while it is as scanned (and as synced, by its checksum), a folder only once empty.
   */
  | {
      kind: 'removeLocal'
      path: string
      local: LocalScanEntry
      entry: SyncManifestEntry
      pre: Precondition & { gone: true }
    }
  /**
   * A local folder the cloud does not show: found or made there. `fresh`: its entry goes first
   * (it was synced and vanished from the cloud).
   */
  | { kind: 'cloudFolder'; path: string; local: LocalScanEntry; parent: ParentRef; fresh: boolean }
  /**
   * A local file moved here from `from`, whose cloud file is listed nowhere else: the cloud file
   * is moved too; when the move fails, the file is uploaded.
   */
  | {
      kind: 'moveCloud'
      path: string
      from: SyncManifestEntry
      local: LocalScanEntry
      parent: ParentRef
    }
  /**
   * A local file sent into `parent`, while the cloud file there by its name is the one listed
   * (or none is); `gone`: only once a fresh listing agrees the cloud file is gone (changed here,
   * vanished from the cloud). `fresh`: its entry goes first (sent again as new).
   */
  | {
      kind: 'upload'
      path: string
      local: LocalScanEntry
      parent: ParentRef
      fresh: boolean
      pre: Precondition & { cloud: CloudSeen }
    }

type ActionKind = SyncAction['kind']

/** What the conflict strategy makes of a file changed on both sides. */
export type ConflictAction = Extract<SyncAction, { kind: 'conflict' | 'download' | 'upload' }>

/** An upload of `local` to `path` in folder `parentId`, replacing only the cloud file `replaces`. */
export function replacingUpload(
  path: string,
  local: LocalScanEntry,
  parentId: EntryId | null,
  replaces: DriveEntry | null,
): Extract<SyncAction, { kind: 'upload' }> {
  return {
    kind: 'upload',
    path,
    local,
    parent: { path: '', listedId: parentId },
    fresh: false,
    pre: { cloud: seenAs(replaces) },
  }
}

/**
 * The conflict strategy's action for cloud file `cloud` and local file `local` at `path`:
 * prefer_cloud downloads over the local file as it was seen, prefer_local uploads over the cloud
 * file as it was listed (into `parentId`), keep_both (and any other value) keeps both.
 */
export function conflictAction(
  strategy: ConflictStrategy | undefined,
  path: string,
  cloud: DriveEntry,
  local: LocalScanEntry,
  parentId: EntryId | null,
): ConflictAction {
  if (strategy === 'prefer_cloud') {
    return {
      kind: 'download',
      path,
      cloud,
      pre: { local: { size: local.size, mtime: local.mtime } },
    }
  }
  if (strategy === 'prefer_local') return replacingUpload(path, local, parentId, cloud)
  return { kind: 'conflict', path, cloud, local }
}

export interface BrakeTrip {
  direction: 'cloud' | 'local'
  paths: string[]
  /** The side's entries before the pass. */
  totalBefore: number
}

/**
 * The phases of a side's pass, in the order they run, each after the one before has ended:
 * - `records`: local folders made and entries recorded or forgotten, one by one;
 * - `cloudTrashes`: cloud files trashed, folder by folder, each folder listed fresh first;
 * - `cloudFolderTrashes`: confirmed cloud folders trashed once empty, deepest first, one by one;
 * - `transfers`: downloads, kept-both copies and comparisons, a few at a time;
 * - `localRemovals`: local items removed, files then folders deepest first, one by one, after
 *   every transfer and once a fresh listing agrees they are gone from the cloud;
 * - `cloudFolders`: cloud folders found or made, the top first, one by one;
 * - `uploads`: cloud moves one by one as met, then the uploads a few at a time.
 */
export const PHASE_ORDER = [
  'records',
  'cloudTrashes',
  'cloudFolderTrashes',
  'transfers',
  'localRemovals',
  'cloudFolders',
  'uploads',
] as const

export type PhaseName = (typeof PHASE_ORDER)[number]

/** The phase each kind of action runs in. */
const PHASE_OF = {
  localFolder: 'records',
  record: 'records',
  forget: 'records',
  trashCloud: 'cloudTrashes',
  trashCloudFolder: 'cloudFolderTrashes',
  download: 'transfers',
  conflict: 'transfers',
  compare: 'transfers',
  removeLocal: 'localRemovals',
  cloudFolder: 'cloudFolders',
  moveCloud: 'uploads',
  upload: 'uploads',
} as const satisfies Record<ActionKind, PhaseName>

type KindsOf<N extends PhaseName> = {
  [K in ActionKind]: (typeof PHASE_OF)[K] extends N ? K : never
}[ActionKind]

/** One phase of a plan: its actions in the pass's order. */
export type PlanPhase = {
  [N in PhaseName]: { name: N; actions: Extract<SyncAction, { kind: KindsOf<N> }>[] }
}[PhaseName]

/** The actions of a pass in its order, grouped into the phases that hold any. */
function phased(actions: readonly SyncAction[]): PlanPhase[] {
  const byName = new Map<PhaseName, SyncAction[]>()
  for (const action of actions) {
    const name = PHASE_OF[action.kind]
    const phase = byName.get(name)
    if (phase) phase.push(action)
    else byName.set(name, [action])
  }
  return PHASE_ORDER.filter((name) => byName.has(name)).map(
    (name) => ({ name, actions: byName.get(name)! }) as PlanPhase,
  )
}

export interface SidePlan {
  /** What runs, phase after phase; each phase's actions in the pass's order. */
  phases: PlanPhase[]
  /** Set when the brake stops the side: then there are no phases. */
  brake: BrakeTrip | null
  /** Where the listing shows each cloud folder, by id ("" the side's top). */
  folderPaths: ReadonlyMap<string, string>
}

export interface PlanInput {
  direction: SyncDirection
  /** The root side (selective mode and moves apply), or a pair. */
  root: boolean
  selective: boolean
  /** The cloud folder the side starts at; null: the drive's root. */
  remoteRootId: EntryId | null
  local: readonly LocalScanEntry[]
  /** The cloud snapshot, in listing order, by real names. */
  remote: readonly RemoteTreeItem[]
  /** The side's entries by path (without a pair's prefix). */
  entries: ReadonlyMap<string, SyncManifestEntry>
  /** Folders ("" the top) whose contents one side does not know in full. */
  unknownBelow: readonly string[]
  /** Paths left alone with all below them. */
  leaveAlone: readonly string[]
  /** The local items out of `local` for their own name (`planLeftAlone`); none when absent. */
  localLeftAlone?: readonly LocalScanEntry[]
  excludedRootFolderNames: ReadonlySet<string>
  /** SHA-256 of local files, for the paths `wantedChecksums` names; null: unreadable. */
  checksums: ReadonlyMap<string, string | null>
  /** The brake's settings; null: no brake. */
  brake: SafetyBrakeSettings | null
  /**
   * The paths of a brake's alert the user confirmed: their deletions count for no brake, and a
   * listed folder that vanished here is trashed in the cloud once all it holds is.
   */
  confirmed?: ReadonlySet<string>
  /** What a file changed on both sides becomes (keep_both when not given). */
  conflictStrategy?: ConflictStrategy
}

const hasId = (id: EntryId | null | undefined): id is EntryId => id !== null && id !== undefined

/**
 * The cloud entry's content handle when it is a SHA-256. Files uploaded whole carry one; files
 * made on the web or by another device may carry another handle, which says nothing about the
 * bytes.
 */
export function cloudChecksum(e: DriveEntry): string | null {
  const hash = typeof e.hash === 'string' ? e.hash.toLowerCase() : ''
  return /^[0-9a-f]{64}$/.test(hash) ? hash : null
}

export function localChanged(item: LocalScanEntry, entry: SyncManifestEntry) {
  return (
    Math.abs(item.mtime - entry.localMtime) > CHANGE_TOLERANCE_MS ||
    (!item.isFolder && item.size !== entry.localSize)
  )
}

/**
 * Whether the file at the path is another one than the file synced there (its inode changed):
 * it may hold other bytes at the same size and time, so it is checked by content. Entries
 * written before inodes were kept tell nothing.
 */
export function otherInode(item: LocalScanEntry, entry: SyncManifestEntry) {
  return (
    item.inode !== undefined && entry.localInode !== undefined && item.inode !== entry.localInode
  )
}

export function cloudChanged(remote: DriveEntry, entry: SyncManifestEntry) {
  return (
    entry.remoteUpdatedAt !== (remote.updated_at ?? '') ||
    (entry.remoteId !== null && !sameKnownId(entry.remoteId, remote.id))
  )
}

/** The pass's views of one side, indexed. */
class SideViews {
  readonly remote = new Map<string, RemoteTreeItem>()
  readonly local = new Map<string, LocalScanEntry>()
  /**
   * The paths left alone with a name that begins or ends with a blank, with the blanks trimmed:
   * earlier versions synced such a local item under that path (the service trims names).
   */
  private readonly trimmed = new Set<string>()
  /**
   * The synced files that may be here under a name left alone (renamed to one that cannot go
   * up): a local file left alone has their size and time, and their inode where both have one.
   */
  private readonly renamed: string[] = []
  constructor(readonly input: PlanInput) {
    for (const item of input.remote) this.remote.set(item.relPath, item)
    for (const item of input.local) this.local.set(item.relativePath, item)
    for (const path of input.leaveAlone) {
      const trimmed = path
        .split('/')
        .map((name) => name.trim())
        .join('/')
      if (trimmed !== path) this.trimmed.add(trimmed)
    }
    const leftAlone = [...(input.localLeftAlone ?? []), ...input.local].filter(
      (l) => !l.isFolder && input.leaveAlone.some((b) => isAtOrBelow(l.relativePath, b)),
    )
    if (leftAlone.length === 0) return
    for (const entry of input.entries.values()) {
      if (entry.isFolder || entry.status !== 'synced') continue
      // A rename keeps the size, the time and the inode; a new file may get a freed inode again,
      // but not the synced time and size with it.
      const same = (l: LocalScanEntry) => !localChanged(l, entry) && !otherInode(l, entry)
      if (leftAlone.some(same)) this.renamed.push(entry.relativePath)
    }
  }
  entry = (path: string) => this.input.entries.get(path)
  get twoWay() {
    return this.input.direction === 'two_way'
  }
  confirmed = (path: string) => this.input.confirmed?.has(path) ?? false

  /** Whether an item left alone for the blanks around its name stands for `path` or above. */
  private trimmedHere(path: string) {
    for (let p = path; p; p = folderPart(p)) if (this.trimmed.has(p)) return true
    return false
  }

  /**
   * Whether a file synced at `path` or below may be here under a name left alone: its cloud
   * copy is then the only one the drive has, and is not removed.
   */
  renamedAway(path: string) {
    return this.renamed.some((p) => isAtOrBelow(p, path))
  }

  /**
   * A cloud file that vanished here, unchanged since it was synced: deleted in the cloud. One
   * whose local item is here under a name left alone (blanks around it, a character the drive
   * refuses) was not deleted.
   */
  deletedHere(item: RemoteTreeItem) {
    const entry = this.entry(item.relPath)
    return (
      this.twoWay &&
      entry?.status === 'synced' &&
      !cloudChanged(item.entry, entry) &&
      !this.trimmedHere(item.relPath) &&
      !this.renamedAway(item.relPath)
    )
  }

  /** A cloud folder synced as a folder that vanished here (and not renamed to a name left alone). */
  folderDeletedHere(item: RemoteTreeItem) {
    const entry = this.entry(item.relPath)
    return (
      this.twoWay &&
      entry?.status === 'synced' &&
      entry.isFolder &&
      !this.trimmedHere(item.relPath) &&
      !this.renamedAway(item.relPath)
    )
  }

  /** Nothing is made, sent or removed at such a path. */
  untouchable(path: string) {
    return (
      this.input.leaveAlone.some((b) => isAtOrBelow(path, b)) ||
      this.input.unknownBelow.some((b) => b === '' || (path !== b && isAtOrBelow(path, b)))
    )
  }

  /**
   * Selective mode leaves out the root folders not chosen and the files at the top, on both
   * sides: the listing does not show them, so they are never taken for deleted in the cloud.
   */
  outOfScope(item: LocalScanEntry) {
    if (!this.input.root || !this.input.selective) return false
    if (!item.relativePath.includes('/') && !item.isFolder) return true
    return this.input.excludedRootFolderNames.has(item.relativePath.split('/')[0]!.toLowerCase())
  }
}

/**
 * The local files whose SHA-256 the planner needs: a file both sides show whose entry has a
 * checksum and whose time moved or whose cloud file changed, and a file the cloud may hold the
 * same bytes of (its SHA-256 given, the same size). A pass where nothing changed reads none.
 */
export function wantedChecksums(input: Omit<PlanInput, 'checksums' | 'brake'>): string[] {
  if (input.direction === 'upload_only' || input.direction === 'download_only') return []
  const views = new SideViews({ ...input, checksums: new Map(), brake: null })
  const wanted: string[] = []
  for (const item of input.remote) {
    const local = views.local.get(item.relPath)
    if (item.isFolder || !local || local.isFolder || views.untouchable(item.relPath)) continue
    const cloud = item.entry
    const entry = views.entry(item.relPath)
    const sameCloudBytes = cloudChecksum(cloud) !== null && cloud.size === local.size
    if (!entry) {
      if (sameCloudBytes) wanted.push(item.relPath)
      continue
    }
    const cloudEdited = cloudChanged(cloud, entry)
    const moved = local.mtime !== entry.localMtime || otherInode(local, entry)
    const checked = !!entry.sha256 && (cloudEdited || moved)
    if (checked || (cloudEdited && sameCloudBytes && localChanged(local, entry)))
      wanted.push(item.relPath)
  }
  return wanted
}

/** Local items that vanished from the cloud: the unchanged go, the changed are sent again. */
function localRemovals(views: SideViews) {
  const files: LocalScanEntry[] = []
  const folders: LocalScanEntry[] = []
  const kept = new Set<string>()
  if (!views.twoWay) return { files, folders, kept }
  const order = views.input.local
  const gone = (item: LocalScanEntry) => {
    if (views.remote.has(item.relativePath) || views.untouchable(item.relativePath)) return false
    if (views.outOfScope(item)) return false
    const entry = views.entry(item.relativePath)
    return entry?.status === 'synced' && hasId(entry.remoteId)
  }
  const removable = new Set<string>()
  for (const item of order) {
    if (item.isFolder || !gone(item)) continue
    if (localChanged(item, views.entry(item.relativePath)!)) kept.add(item.relativePath)
    else removable.add(item.relativePath)
  }
  // Deepest folders first: a folder goes only when all it holds goes.
  const deepestFirst = order
    .filter((item) => item.isFolder)
    .sort((a, b) => b.relativePath.split('/').length - a.relativePath.split('/').length)
  const candidates = deepestFirst.filter(gone)
  if (candidates.length > 0) {
    // What each candidate folder holds, found in one walk.
    const holds = new Map<string, LocalScanEntry[]>(candidates.map((f) => [f.relativePath, []]))
    for (const item of order) {
      for (let above = folderPart(item.relativePath); above; above = folderPart(above)) {
        holds.get(above)?.push(item)
      }
    }
    for (const folder of candidates) {
      if (holds.get(folder.relativePath)!.every((item) => removable.has(item.relativePath))) {
        removable.add(folder.relativePath)
      } else kept.add(folder.relativePath)
    }
  }
  // Files one by one, then the folders deepest first, each only once it is empty.
  for (const item of order) {
    if (!item.isFolder && removable.has(item.relativePath)) files.push(item)
  }
  for (const folder of deepestFirst) {
    if (removable.has(folder.relativePath)) folders.push(folder)
  }
  return { files, folders, kept }
}

/** Cloud paths that would be deleted because they vanished locally. */
function cloudDeletions(views: SideViews): RemoteTreeItem[] {
  if (!views.twoWay) return []
  return views.input.remote.filter((item) => {
    if (views.local.has(item.relPath) || views.untouchable(item.relPath)) return false
    return item.isFolder ? views.folderDeletedHere(item) : views.deletedHere(item)
  })
}

/** The brake trips when too much would be deleted on either side. */
function brakeTrip(views: SideViews, removals: ReturnType<typeof localRemovals>): BrakeTrip | null {
  const brake = views.input.brake
  const base = views.input.entries.size
  if (!brake?.enabled || base === 0) return null
  const removed = [...removals.files, ...removals.folders].map((r) => r.relativePath)
  const removedSet = new Set(removed)
  const under = (path: string) => {
    for (let p = path; p; p = folderPart(p)) if (removedSet.has(p)) return true
    return false
  }
  const counted = (path: string) => !views.confirmed(path)
  const local = removed.length
    ? views.input.local
        .filter((item) => under(item.relativePath))
        .map((i) => i.relativePath)
        .filter(counted)
    : []
  const cloud = cloudDeletions(views)
    .map((item) => item.relPath)
    .filter(counted)
  const trips = (count: number) =>
    count > 0 &&
    (count >= brake.maxDeletedFilesThreshold ||
      (count / base) * 100 >= brake.maxDeletedPercentThreshold)
  // Listed in path order: a folder before what it holds, whatever order the scan met them in.
  if (trips(cloud.length)) return { direction: 'cloud', paths: cloud.sort(), totalBefore: base }
  if (trips(local.length)) return { direction: 'local', paths: local.sort(), totalBefore: base }
  return null
}

/**
 * Confirmed folders that vanished here and go from the cloud, deepest first: each of the same id
 * as synced, whose every item the listing shows below it is deleted in the same pass.
 */
function confirmedFolderTrashes(views: SideViews): RemoteTreeItem[] {
  if (!views.input.confirmed?.size || !views.twoWay) return []
  const gone = new Set<string>()
  const found: RemoteTreeItem[] = []
  const deepestFirst = views.input.remote
    .map((item, index) => ({ item, index }))
    .sort(
      (a, b) =>
        b.item.relPath.split('/').length - a.item.relPath.split('/').length || a.index - b.index,
    )
    .map(({ item }) => item)
  for (const item of deepestFirst) {
    const path = item.relPath
    if (views.local.has(path) || views.untouchable(path)) continue
    if (!item.isFolder) {
      if (views.deletedHere(item) && hasId(item.entry.id)) gone.add(path)
      continue
    }
    const entry = views.entry(path)
    if (!views.confirmed(path) || !views.folderDeletedHere(item) || !hasId(item.entry.id)) continue
    if (!sameKnownId(entry?.remoteId, item.entry.id)) continue
    const holds = views.input.remote.filter(
      (i) => i.relPath !== path && isAtOrBelow(i.relPath, path),
    )
    if (holds.every((i) => gone.has(i.relPath))) {
      gone.add(path)
      found.push(item)
    }
  }
  return found
}

/** The cloud loop: each cloud item, in listing order, against its local item and entry. */
function cloudRows(views: SideViews, actions: SyncAction[]) {
  const { direction, checksums, conflictStrategy, remoteRootId } = views.input
  const folderTrashes = confirmedFolderTrashes(views)
  const trashedFolders = new Set(folderTrashes.map((item) => item.relPath))
  for (const item of views.input.remote) {
    const path = item.relPath
    if (views.untouchable(path)) continue
    const local = views.local.get(path)
    const entry = views.entry(path)
    const cloud = item.entry
    // Here under a name left alone: neither removed nor brought back beside it.
    if (!local && views.renamedAway(path)) continue
    if (item.isFolder) {
      if (!trashedFolders.has(path)) actions.push({ kind: 'localFolder', path, cloud })
      continue
    }
    const parentId = cloud.parent_id ?? entry?.remoteParentId ?? remoteRootId ?? null
    const onConflict = (l: LocalScanEntry) =>
      conflictAction(conflictStrategy, path, cloud, l, parentId)
    if (!local) {
      if (!entry || !views.deletedHere(item)) {
        actions.push({ kind: 'download', path, cloud, pre: { local: { absent: true } } })
      } else if (hasId(cloud.id)) {
        const pre = { local: { absent: true }, cloud: seenAs(cloud) } as const
        actions.push({ kind: 'trashCloud', path, cloud, entry, pre })
      } else actions.push({ kind: 'forget', path })
      continue
    }
    if (local.isFolder) continue
    const pre = { local: { size: local.size, mtime: local.mtime } }
    if (direction === 'download_only') {
      if (entry && cloudChanged(cloud, entry)) actions.push({ kind: 'download', path, cloud, pre })
      continue
    }
    const cloudSha = cloudChecksum(cloud)
    const localSha = checksums.get(path)
    // The cloud file's SHA-256 is the local file's: the same bytes.
    const sameBytes =
      cloudSha !== null && cloud.size === local.size && localSha === cloudSha ? cloudSha : null
    if (!entry) {
      if (sameBytes) actions.push({ kind: 'record', path, cloud, local, sha256: sameBytes })
      else if (cloudSha || cloud.size !== local.size) actions.push(onConflict(local))
      // Same size, and no checksum to compare: the bytes decide.
      else actions.push({ kind: 'compare', path, cloud, local, otherwise: onConflict(local) })
      continue
    }
    const cloudEdited = cloudChanged(cloud, entry)
    // A file that looks unchanged is checked by its content when it is about to be overwritten,
    // when its time moved within the tolerance (an edit of the same size within 2 s is still an
    // edit), or when it is another file (swapped in by name). A file whose time and inode are the
    // ones synced is not read; another file with no checksum kept counts as changed.
    const swapped = otherInode(local, entry)
    const drifted = local.mtime !== entry.localMtime || swapped
    const asSynced = entry.sha256 ? localSha === entry.sha256 : !swapped
    const localEdited = localChanged(local, entry) || ((cloudEdited || drifted) && !asSynced)
    if (localEdited && cloudEdited && sameBytes) {
      // Both sides hold the same bytes (the same edit, or a transfer whose entry was not saved
      // before the app stopped): nothing to move.
      actions.push({ kind: 'record', path, cloud, local, sha256: sameBytes })
    } else if (localEdited && cloudEdited && !cloudSha && cloud.size === local.size) {
      // Changed on both sides to the same size, and no checksum to compare: the bytes decide,
      // as for a file with no entry.
      actions.push({ kind: 'compare', path, cloud, local, otherwise: onConflict(local) })
    } else if (localEdited && cloudEdited) {
      actions.push(onConflict(local))
    } else if (cloudEdited) {
      actions.push({ kind: 'download', path, cloud, pre })
    } else if (localEdited) {
      actions.push(replacingUpload(path, local, parentId, cloud))
    } else {
      const sha256 = entry.sha256
      actions.push({ kind: 'record', path, cloud, local, ...(sha256 ? { sha256 } : {}) })
    }
  }
  for (const item of folderTrashes) {
    const path = item.relPath
    actions.push({
      kind: 'trashCloudFolder',
      path,
      cloud: item.entry,
      entry: views.entry(path)!,
      pre: { local: { absent: true } },
    })
  }
}

/**
 * Synced root files gone from both sides whose cloud file is listed nowhere else: a new local
 * file of the same name, size and time is taken for one of them moved.
 */
function moveCandidates(views: SideViews): SyncManifestEntry[] {
  const listedIds = new Set(views.input.remote.map((r) => String(r.entry.id ?? '')))
  const found: SyncManifestEntry[] = []
  for (const [path, e] of views.input.entries) {
    if (e.isFolder || e.status !== 'synced' || !hasId(e.remoteId)) continue
    if (listedIds.has(String(e.remoteId)) || views.local.has(path) || views.remote.has(path)) {
      continue
    }
    found.push(e)
  }
  return found
}

/** The local-only loop: local items the cloud does not show, folders first, the top first. */
function localRows(views: SideViews, actions: SyncAction[]) {
  const { root, remoteRootId } = views.input
  const removals = localRemovals(views)
  for (const item of [...removals.files, ...removals.folders]) {
    const path = item.relativePath
    const local = item.isFolder ? {} : { local: { size: item.size, mtime: item.mtime } }
    const pre = { ...local, gone: true } as const
    actions.push({ kind: 'removeLocal', path, local: item, entry: views.entry(path)!, pre })
  }
  const removed = [...removals.files, ...removals.folders].map((r) => r.relativePath)
  const pending = views.input.local
    .filter((item) => !views.remote.has(item.relativePath))
    .filter((item) => !views.untouchable(item.relativePath))
    // Removed now, or left for the next pass when a check before the removal fails.
    .filter((item) => !removed.some((r) => isAtOrBelow(item.relativePath, r)))
    .filter((item) => !views.outOfScope(item))
    .map((item, index) => ({ item, index }))
    .sort(
      (a, b) =>
        Number(!a.item.isFolder) - Number(!b.item.isFolder) ||
        a.item.relativePath.split('/').length - b.item.relativePath.split('/').length ||
        a.index - b.index,
    )
    .map(({ item }) => item)
  let candidates: SyncManifestEntry[] | null = null
  for (const item of pending) {
    const path = item.relativePath
    const entry = views.entry(path)
    const kept = removals.kept.has(path)
    // Gone from the cloud but changed here, or synced with no cloud id: sent again as new.
    const fresh = kept || (entry?.status === 'synced' && views.twoWay)
    const parentPath = folderPart(path)
    const listed = parentPath ? views.remote.get(parentPath) : undefined
    const parent: ParentRef = parentPath
      ? { path: parentPath, listedId: listed?.isFolder ? (listed.entry.id ?? null) : null }
      : { path: '', listedId: remoteRootId }
    if (item.isFolder) {
      actions.push({ kind: 'cloudFolder', path, local: item, parent, fresh })
      continue
    }
    if (root && !kept) {
      candidates ??= moveCandidates(views)
      const name = lastSegment(path)
      const moved = candidates.find(
        (e) =>
          e.localSize === item.size &&
          Math.abs(e.localMtime - item.mtime) <= CHANGE_TOLERANCE_MS &&
          lastSegment(e.relativePath) === name &&
          e.relativePath !== path,
      )
      if (moved) {
        candidates.splice(candidates.indexOf(moved), 1)
        actions.push({ kind: 'moveCloud', path, from: moved, local: item, parent })
        continue
      }
    }
    actions.push({
      kind: 'upload',
      path,
      local: item,
      parent,
      fresh,
      pre: kept ? { cloud: { absent: true }, gone: true } : { cloud: { absent: true } },
    })
  }
}

/**
 * Plans one side's pass: the brake, else the cloud loop's actions and then the local loop's, in
 * the phases they run in.
 */
export function planSide(input: PlanInput): SidePlan {
  const views = new SideViews(input)
  const folderPaths = new Map([[String(input.remoteRootId ?? ''), '']])
  for (const item of input.remote) {
    if (item.isFolder && hasId(item.entry.id)) folderPaths.set(String(item.entry.id), item.relPath)
  }
  const brake = brakeTrip(views, localRemovals(views))
  if (brake) return { phases: [], brake, folderPaths }
  const actions: SyncAction[] = []
  if (input.direction !== 'upload_only') cloudRows(views, actions)
  if (input.direction !== 'download_only') localRows(views, actions)
  return { phases: phased(actions), brake: null, folderPaths }
}

// --- what a pass leaves alone, decided on the scan and the listing before anything else

/** Why a path is left alone: nothing is made, sent or removed at it or below it, on either side. */
export type LeftAloneReason =
  /** A link the scan passed over: as if it were not there on either side. */
  | 'link'
  /** A local name the drive side leaves out too (see the listing). */
  | 'unsafe-name'
  /** A name that begins or ends with a blank, which the drive would drop. */
  | 'blank-name'
  /** A file named like a temporary of earlier versions, which may be the user's. */
  | 'temporary'
  /** Two cloud names one local name stands for, on a disk that ignores letter case. */
  | 'case-clash'
  /** A file on one side and a folder on the other at one path. */
  | 'file-and-folder'
  /** Two cloud items of one name in one folder (a trash restore onto a name taken since). */
  | 'duplicate-name'

export interface LeftAlone {
  path: string
  /** Where the item left alone was met: here, in the cloud, or on both sides. */
  side: 'local' | 'cloud' | 'both'
  reason: LeftAloneReason
}

export interface ViewsInput {
  /** The cloud listing, in listing order. */
  remote: readonly RemoteTreeItem[]
  /** The local scan, in scan order. */
  local: readonly LocalScanEntry[]
  /** The links the scan passed over, by relative path. */
  links: readonly string[]
  caseInsensitive: boolean
}

export interface KeptViews {
  /** The cloud items by normalized path (the first listed of a path), in listing order. */
  remote: RemoteTreeItem[]
  /**
   * The local items under the paths they stand for: on a disk that ignores letter case, the
   * cloud spelling of their path.
   */
  local: LocalScanEntry[]
  leftAlone: LeftAlone[]
  /** The local items left alone for their own name (unsafe or temporary), out of `local`. */
  localLeftAlone: LocalScanEntry[]
}

/** Why a name not safe to sync is left alone: a blank around it, else what it holds. */
const unsafeReason = (path: string): LeftAloneReason =>
  /^\s|\s$/.test(lastSegment(path)) ? 'blank-name' : 'unsafe-name'

/**
 * Names that temporaries of earlier versions had (".vantory_tmp_…"). The engine's own live in
 * `.vantory_sync/tmp`; a file of such a name elsewhere may be the user's, so it is neither
 * synced nor removed, on either side.
 */
const isTemporaryName = (name: string) => name.startsWith('.vantory_tmp_')

/**
 * The pass's views of the scan and the listing, keyed by normalized path, and what the pass
 * leaves alone on both sides: links, unsafe and temporary names, two cloud items of one name,
 * letter-case clashes, a file and a folder at one path. What is left alone stays in the views; the planners leave it and all
 * below it untouched (`leaveAlone`).
 */
export function planLeftAlone(input: ViewsInput): KeptViews {
  const leftAlone: LeftAlone[] = input.links.map((link) => ({
    path: normalizeRelPath(link),
    side: 'local',
    reason: 'link',
  }))
  const remote = new Map<string, RemoteTreeItem>()
  const folded = new Map<string, string>()
  const duplicates = new Set<string>()
  for (const item of input.remote) {
    const key = normalizeRelPath(item.relPath)
    if (!isSafeName(String(item.entry.name ?? ''))) {
      leftAlone.push({ path: key, side: 'cloud', reason: unsafeReason(key) })
      continue
    }
    if (remote.has(key)) {
      // Which of the two the path stands for cannot be told: neither is touched.
      if (!duplicates.has(key))
        leftAlone.push({ path: key, side: 'cloud', reason: 'duplicate-name' })
      duplicates.add(key)
      continue
    }
    if (!item.isFolder && isTemporaryName(lastSegment(key))) {
      leftAlone.push({ path: key, side: 'cloud', reason: 'temporary' })
      continue
    }
    if (input.caseInsensitive) {
      const lower = key.toLowerCase()
      const taken = folded.get(lower)
      if (taken !== undefined && taken !== key) {
        // Two cloud names that one local name stands for: neither is touched.
        leftAlone.push(
          { path: taken, side: 'cloud', reason: 'case-clash' },
          { path: key, side: 'cloud', reason: 'case-clash' },
        )
        continue
      }
      folded.set(lower, key)
    }
    remote.set(key, { ...item, relPath: key })
  }
  // On a disk that ignores letter case, a local path stands for the cloud path it folds to.
  const local: LocalScanEntry[] = []
  const localLeftAlone: LocalScanEntry[] = []
  const kinds = new Map<string, boolean>()
  const canonical = new Map<string, string>()
  for (const item of input.local) {
    let key = normalizeRelPath(item.relativePath)
    const name = lastSegment(key)
    if (!isSafeName(name) || (!item.isFolder && isTemporaryName(name))) {
      const reason = isSafeName(name) ? 'temporary' : unsafeReason(key)
      leftAlone.push({ path: key, side: 'local', reason })
      localLeftAlone.push(item)
      continue
    }
    if (input.caseInsensitive) {
      const parent = folderPart(key)
      const candidate = parent ? `${canonical.get(parent) ?? parent}/${name}` : key
      key = remote.has(candidate) ? candidate : (folded.get(candidate.toLowerCase()) ?? candidate)
      canonical.set(normalizeRelPath(item.relativePath), key)
    }
    local.push({ ...item, relativePath: key })
    kinds.set(key, item.isFolder)
  }
  for (const [key, item] of remote) {
    const isFolder = kinds.get(key)
    if (isFolder !== undefined && isFolder !== item.isFolder) {
      leftAlone.push({ path: key, side: 'both', reason: 'file-and-folder' })
    }
  }
  return { remote: [...remote.values()], local, leftAlone, localLeftAlone }
}

// --- moves, planned before the pass: each one done changes the views the pass is planned on

/** The views the move planners read. */
export type MoveInput = Omit<PlanInput, 'checksums' | 'brake'> & { caseInsensitive: boolean }

/**
 * A synced entry whose cloud id the listing shows under another path: moved or renamed in the
 * cloud, applied here as a local rename of `local` (a case-only rename on a disk that ignores
 * letter case renames nothing and only re-keys the entries).
 */
export interface CloudMove {
  from: string
  to: RemoteTreeItem
  entry: SyncManifestEntry
  local: LocalScanEntry
  caseOnly: boolean
}

/**
 * A synced folder or file that vanished here while the new local item `local` at `to` holds just
 * what it held: moved here (the same name in another folder), so its cloud item is moved into
 * the folder whose cloud id is `parentId`, or renamed here (another name in the same folder), so
 * its cloud item is renamed. `listedIn`: the cloud folder the pass's listing showed it in.
 */
export interface LocalMove {
  from: SyncManifestEntry
  to: string
  local: LocalScanEntry
  parentId: EntryId | null
  listedIn: EntryId | null
}

/** The local items with `from` and all below it renamed to `target`. */
export function renamedLocal(
  local: readonly LocalScanEntry[],
  folder: string,
  from: string,
  target: string,
): LocalScanEntry[] {
  const base = folder.replace(/[/\\]+$/, '')
  return local.map((item) => {
    if (!isAtOrBelow(item.relativePath, from)) return item
    const relativePath = `${target}${item.relativePath.slice(from.length)}`
    return { ...item, relativePath, absolutePath: `${base}/${relativePath}` }
  })
}

/** The cloud items with `from` and all below it at `target`. */
export function renamedRemote(remote: readonly RemoteTreeItem[], from: string, target: string) {
  return remote.map((item) =>
    isAtOrBelow(item.relPath, from)
      ? { ...item, relPath: `${target}${item.relPath.slice(from.length)}` }
      : item,
  )
}

/**
 * Cloud moves and renames, by entry id, the top first (what is below a moved folder moves with
 * it). A file changed here, a target taken here, or a path left alone keeps the ordinary rules.
 * Planned as if each earlier one succeeded.
 */
export function planCloudMoves(input: MoveInput): CloudMove[] {
  const views = new SideViews({ ...input, checksums: new Map(), brake: null })
  const byId = new Map<string, RemoteTreeItem>()
  for (const item of input.remote) if (hasId(item.entry.id)) byId.set(String(item.entry.id), item)
  const candidates = [...input.entries]
    .filter(([path, e]) => e.status === 'synced' && hasId(e.remoteId) && !views.remote.has(path))
    .map(([from, entry]) => ({ entry, from, to: byId.get(String(entry.remoteId)) }))
    .filter(
      (m): m is { entry: SyncManifestEntry; from: string; to: RemoteTreeItem } =>
        m.to !== undefined && m.to.isFolder === m.entry.isFolder && m.to.relPath !== m.from,
    )
    .sort((a, b) => a.from.split('/').length - b.from.split('/').length)
  let local = new Map(views.local)
  const moves: CloudMove[] = []
  for (const { entry, from, to } of candidates) {
    if (moves.some((d) => isAtOrBelow(from, d.from))) continue
    const target = to.relPath
    if (views.untouchable(from) || views.untouchable(target)) continue
    const caseOnly = input.caseInsensitive && from.toLowerCase() === target.toLowerCase()
    // A folder renamed here too: the cloud's name is kept, the local folder renamed to it.
    const localItem =
      local.get(caseOnly ? target : from) ??
      (entry.isFolder && !caseOnly ? renamedHere(views, [...local.values()], from, target) : null)
    if (!localItem || localItem.isFolder !== entry.isFolder) continue
    if (!caseOnly && local.has(target)) continue
    if (!entry.isFolder && localChanged(localItem, entry)) continue
    moves.push({ from, to, entry, local: localItem, caseOnly })
    if (!caseOnly) {
      local = new Map(
        renamedLocal([...local.values()], '', localItem.relativePath, target).map((i) => [
          i.relativePath,
          i,
        ]),
      )
    }
  }
  return moves
}

/**
 * Whether local folder `to` (among `local`) holds just what the folder synced at `from` held, as
 * the listing shows it at `listedAt`: the same items, each with its entry synced below `from` and
 * the cloud id it recorded. Edits on either side do not count here: they follow the move by the
 * ordinary rules. Answers how many of its files are unchanged here (what tells a folder renamed
 * here apart), null when it holds anything else.
 */
function heldAsSynced(
  views: SideViews,
  local: readonly LocalScanEntry[],
  from: string,
  listedAt: string,
  to: string,
): number | null {
  const cloud = views.input.remote.filter(
    (i) => i.relPath !== listedAt && isAtOrBelow(i.relPath, listedAt),
  )
  const held = new Map(
    local
      .filter((i) => i.relativePath !== to && isAtOrBelow(i.relativePath, to))
      .map((i) => [i.relativePath.slice(to.length), i]),
  )
  if (cloud.length !== held.size) return null
  let unchanged = 0
  for (const c of cloud) {
    const suffix = c.relPath.slice(listedAt.length)
    const localItem = held.get(suffix)
    const entry = views.entry(`${from}${suffix}`)
    if (!localItem || localItem.isFolder !== c.isFolder || entry?.status !== 'synced') return null
    if (c.isFolder ? !sameKnownId(entry.remoteId, c.entry.id) : !sameCloudFile(c.entry, entry)) {
      return null
    }
    if (!c.isFolder && !localChanged(localItem, entry)) unchanged++
  }
  return unchanged
}

/** The cloud file its entry recorded, in any version: the same id, or no id recorded. */
const sameCloudFile = (e: DriveEntry, entry: SyncManifestEntry) =>
  entry.remoteId === null || sameKnownId(entry.remoteId, e.id)

/** A local folder the pass has no entry of and the cloud does not show. */
const newHere = (views: SideViews, item: LocalScanEntry) =>
  item.isFolder &&
  !views.remote.has(item.relativePath) &&
  !views.entry(item.relativePath) &&
  !views.untouchable(item.relativePath) &&
  !views.outOfScope(item)

/**
 * The one new local folder beside synced folder `from` (gone from its path here) that holds
 * what it held, as the listing shows it at `listedAt`, with a file of it unchanged here: `from`
 * renamed here. Null when none or more than one is.
 */
function renamedHere(
  views: SideViews,
  local: readonly LocalScanEntry[],
  from: string,
  listedAt: string,
): LocalScanEntry | null {
  const found = local.filter(
    (item) =>
      newHere(views, item) &&
      folderPart(item.relativePath) === folderPart(from) &&
      item.relativePath !== from &&
      (heldAsSynced(views, local, from, listedAt, item.relativePath) ?? 0) > 0,
  )
  return found.length === 1 ? found[0]! : null
}

/** The cloud id of the folder at `path` ("" the top) as the listing shows it; undefined: none. */
function listedFolderId(views: SideViews, path: string): EntryId | null | undefined {
  if (!path) return views.input.remoteRootId
  const listed = views.remote.get(path)
  return listed?.isFolder && hasId(listed.entry.id) ? listed.entry.id : undefined
}

/**
 * Local folder moves and renames of the root, found before the brake and the loops, so nothing
 * below a moved folder is deleted and sent again. A folder moved keeps its name: it is the one
 * new folder of that name that holds just what it held; a folder renamed stays in its folder: it
 * is the one new folder there that holds just what it held with a file of it unchanged. A folder
 * that two synced folders could be is neither's; one whose new parent has no cloud folder yet is
 * sent as new instead.
 */
export function planFolderMoves(input: MoveInput): LocalMove[] {
  if (!input.root) return []
  const views = new SideViews({ ...input, checksums: new Map(), brake: null })
  const vanished = [...input.entries].filter(([path, e]) => {
    if (!e.isFolder || e.status !== 'synced' || !hasId(e.remoteId)) return false
    const listed = views.remote.get(path)
    return (
      !views.local.has(path) &&
      (folderPart(path) === '' || views.local.has(folderPart(path))) &&
      listed?.isFolder === true &&
      sameKnownId(listed.entry.id, e.remoteId) &&
      !views.untouchable(path)
    )
  })
  if (vanished.length === 0) return []
  const fresh = input.local.filter((item) => newHere(views, item))
  const found = vanished.map(([from, entry]) => ({
    from,
    entry,
    found: fresh.filter((item) => {
      const to = item.relativePath
      const moved = lastSegment(to) === lastSegment(from)
      if (!moved && folderPart(to) !== folderPart(from)) return false
      const unchanged = heldAsSynced(views, input.local, from, from, to)
      return unchanged !== null && (moved || unchanged > 0)
    }),
  }))
  const claims = new Map<LocalScanEntry, number>()
  for (const { found: items } of found) {
    for (const item of items) claims.set(item, (claims.get(item) ?? 0) + 1)
  }
  const moves: LocalMove[] = []
  for (const { from, entry, found: items } of found) {
    if (items.length !== 1 || claims.get(items[0]!) !== 1) continue
    const local = items[0]!
    const to = local.relativePath
    const parentId = listedFolderId(views, folderPart(to))
    const listedIn = listedFolderId(views, folderPart(from))
    if (parentId === undefined || listedIn === undefined) continue
    moves.push({ from: entry, to, local, parentId, listedIn })
  }
  return moves
}

/**
 * Local file renames of the root, found once the folder moves are done: a synced file gone from
 * its path here whose cloud file the listing shows there still (changed or not), and the one new
 * local file in its folder of another name, the size and time synced, that no other such file
 * could be. Its cloud file is renamed and edits follow by the ordinary rules; the executor checks
 * its bytes are the ones synced before the rename.
 */
export function planFileRenames(input: MoveInput): LocalMove[] {
  if (!input.root) return []
  const views = new SideViews({ ...input, checksums: new Map(), brake: null })
  const vanished = [...input.entries]
    .filter(([path, e]) => {
      const listed = views.remote.get(path)
      return (
        !e.isFolder &&
        e.status === 'synced' &&
        hasId(e.remoteId) &&
        !views.local.has(path) &&
        listed?.isFolder === false &&
        sameKnownId(listed.entry.id, e.remoteId) &&
        !views.untouchable(path)
      )
    })
    .map(([path, e]) => ({ path, e }))
  if (vanished.length === 0) return []
  const fresh = input.local.filter(
    (item) =>
      !item.isFolder &&
      !views.remote.has(item.relativePath) &&
      !views.entry(item.relativePath) &&
      !views.untouchable(item.relativePath) &&
      !views.outOfScope(item),
  )
  const fits = (path: string, e: SyncManifestEntry, item: LocalScanEntry) =>
    folderPart(item.relativePath) === folderPart(path) &&
    item.relativePath !== path &&
    item.size === e.localSize &&
    Math.abs(item.mtime - e.localMtime) <= CHANGE_TOLERANCE_MS
  const moves: LocalMove[] = []
  for (const { path, e } of vanished) {
    const found = fresh.filter((item) => fits(path, e, item))
    if (found.length !== 1) continue
    const local = found[0]!
    if (vanished.filter((v) => fits(v.path, v.e, local)).length !== 1) continue
    const parentId = listedFolderId(views, folderPart(path))
    if (parentId === undefined) continue
    moves.push({ from: e, to: local.relativePath, local, parentId, listedIn: parentId })
  }
  return moves
}
