// Entry names and ids: the name shown, ids compared as text, the path to a tree node.
import type { DriveEntry, EntryId, FolderCrumb, FolderTreeNode } from '@vantory/types'

/** Two ids are the same when their texts are (two missing ids too). */
export const sameId = (a: EntryId | null | undefined, b: EntryId | null | undefined) =>
  (a ?? null) === null || (b ?? null) === null
    ? (a ?? null) === (b ?? null)
    : String(a) === String(b)

/** Two known ids with the same text; a missing id is never the same as another, missing or not. */
export const sameKnownId = (a: EntryId | null | undefined, b: EntryId | null | undefined) =>
  a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b)

/** An id as the service takes it: a number when it reads as a non-zero number. */
export function toRequestId<T extends EntryId | null | undefined>(id: T): T | number {
  if (id === null || id === undefined || typeof id === 'number') return id
  const value = Number(id)
  return id.trim() !== '' && Number.isFinite(value) && value !== 0 ? value : id
}

// Bidirectional controls: an override in "invoice\u202Efdp.exe" would show it as "invoiceexe.pdf".
const BIDI_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g

/** Whether a name holds a bidirectional control. */
export const hasBidiControls = (name: string) => name.search(BIDI_CONTROLS) >= 0

/** A name as text on screen: its bidirectional controls made visible as "[U+202E]". */
export const shownName = (name: string | null | undefined) =>
  (name ?? '').replace(
    BIDI_CONTROLS,
    (c) => `[U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}]`,
  )

/** The name to show, and to compare with local file names. */
export function displayFileName(entry?: Pick<DriveEntry, 'name' | 'extension'> | null): string {
  const base = entry?.name ? entry.name : 'unnamed'
  const extension = String(entry?.extension ?? '')
    .replace(/^\.+/, '')
    .trim()
  if (!extension) return base
  // A name that already carries an extension keeps it.
  if (base.slice(1, -1).includes('.')) return base
  return `${base}.${extension}`
}

/** The crumbs from the top of the tree to the node with that id, depth first. */
export function findTreePath(
  nodes: readonly FolderTreeNode[] | null | undefined,
  id: EntryId | null | undefined,
): FolderCrumb[] | undefined {
  for (const node of nodes ?? []) {
    const crumb: FolderCrumb = { id: node.id ?? null, name: node.name }
    if (sameId(node.id, id)) return [crumb]
    if (node.children?.length) {
      const below = findTreePath(node.children, id)
      if (below) return [crumb, ...below]
    }
  }
  return undefined
}
