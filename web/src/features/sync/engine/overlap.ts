// Local folders that two syncs would share. The root and every folder pair sync a folder of their
// own: one inside another (or the same folder twice) is synced twice, each copy's changes go up
// twice and a deletion in one copy reaches the other through the cloud, so such a folder is
// refused where it is chosen and held where it was stored before.
import { translate } from '@/locales/i18n'

export type OverlapKind =
  'is_root' | 'inside_root' | 'holds_root' | 'is_pair' | 'inside_pair' | 'holds_pair'

export interface FolderOverlap {
  kind: OverlapKind
  /** The folder in question and the one it overlaps, both normalised. */
  folder: string
  other: string
}

/** Which folder is being chosen: the root, a pair by id, or a new pair (null). */
export type OverlapSelf = 'root' | { pairId: string } | null

export interface FolderSetup {
  root: string | null
  pairs: readonly { id: string; localPath: string }[]
}

interface Folder {
  /** "/" or a drive ("C:/") for an absolute path, "" for a relative one. */
  top: string
  segments: string[]
}

/**
 * A folder path by its segments: "\\" read as "/" too, blanks around the path dropped, empty and
 * "." segments dropped, ".." taking the segment before it (never above the top of an absolute
 * path). A path that starts with "/" or a drive letter ("C:") is absolute.
 */
function folderOf(path: string): Folder {
  const parts = path.trim().replace(/\\/g, '/').split('/')
  const top = /^[A-Za-z]:$/.test(parts[0] ?? '')
    ? `${parts.shift()}/`
    : parts[0] === '' && parts.length > 1
      ? '/'
      : ''
  const segments: string[] = []
  for (const part of parts) {
    if (part === '' || part === '.') continue
    if (part !== '..') segments.push(part)
    else if (segments.length > 0 && segments[segments.length - 1] !== '..') segments.pop()
    else if (!top) segments.push(part)
  }
  return { top, segments }
}

/** The path as the comparison reads it: "/a/b" for " /a/./c/../b/ ". */
export function normalizeFolder(path: string): string {
  const { top, segments } = folderOf(path)
  return top + segments.join('/')
}

/**
 * How folder `a` lies to folder `b`, segment by segment ("/a/b" is not inside "/a/bc"): the same
 * folder, inside it, holding it, or apart. On a disk that ignores letter case, names that differ
 * only in case are one. An empty path overlaps nothing.
 */
export function folderRelation(
  a: string,
  b: string,
  caseInsensitive: boolean,
): 'same' | 'inside' | 'holds' | null {
  if (!a.trim() || !b.trim()) return null
  const fold = (s: string) => (caseInsensitive ? s.toLowerCase() : s)
  const x = folderOf(a)
  const y = folderOf(b)
  if (fold(x.top) !== fold(y.top)) return null
  const shared = Math.min(x.segments.length, y.segments.length)
  for (let i = 0; i < shared; i++) if (fold(x.segments[i]!) !== fold(y.segments[i]!)) return null
  if (x.segments.length === y.segments.length) return 'same'
  return x.segments.length > y.segments.length ? 'inside' : 'holds'
}

/**
 * The first folder of the setup that `folder` overlaps: the root (unless `folder` is the root
 * itself), then the pairs but `self`.
 */
export function findOverlap(
  folder: string,
  self: OverlapSelf,
  setup: FolderSetup,
  caseInsensitive: boolean,
): FolderOverlap | null {
  const found = (kind: OverlapKind, other: string): FolderOverlap => ({
    kind,
    folder: normalizeFolder(folder),
    other: normalizeFolder(other),
  })
  if (self !== 'root' && setup.root) {
    const relation = folderRelation(folder, setup.root, caseInsensitive)
    if (relation) return found(`${relation === 'same' ? 'is' : relation}_root`, setup.root)
  }
  for (const pair of setup.pairs) {
    if (self !== null && self !== 'root' && pair.id === self.pairId) continue
    const relation = folderRelation(folder, pair.localPath, caseInsensitive)
    if (relation) return found(`${relation === 'same' ? 'is' : relation}_pair`, pair.localPath)
  }
  return null
}

/** What to tell the user who chose `overlap.folder`. */
export const overlapText = (overlap: FolderOverlap) =>
  translate(`sync.overlap.${overlap.kind}`, { folder: overlap.folder, other: overlap.other })

/** Why the root is not synced while a stored pair's folder overlaps it. */
export const rootHeldText = (overlap: FolderOverlap) =>
  translate('sync.overlap.root_held', { folder: overlap.folder, other: overlap.other })

/** A folder refused because it overlaps another synced folder; the message says which. */
export class FolderOverlapError extends Error {
  constructor(readonly overlap: FolderOverlap) {
    super(overlapText(overlap))
    this.name = 'FolderOverlapError'
  }
}

/**
 * Why a side whose folder overlaps another of the setup is held: for the root, that a pair
 * overlaps it; for a pair, what overlaps its folder. Null: it overlaps none.
 */
export function holdText(
  folder: string,
  self: OverlapSelf,
  setup: FolderSetup,
  caseInsensitive: boolean,
): string | null {
  const overlap = findOverlap(folder, self, setup, caseInsensitive)
  if (!overlap) return null
  return self === 'root' ? rootHeldText(overlap) : overlapText(overlap)
}
