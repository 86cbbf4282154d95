// The move dialog's destinations: the folders that cannot take the entries being moved, the flat
// list the search runs over, and the label of the chosen destination.
import { findTreePath, sameId } from '@vantory/capabilities'
import type { EntryId, FolderTreeNode } from '@vantory/types'
import { translate } from '@/locales/i18n'

export type MoveTab = 'drive' | 'vault'
export type TargetId = EntryId | null

export interface TargetRow {
  id: TargetId
  name: string
  /** The names from the top, joined by " / ". */
  path: string
  disabled: boolean
}

const hasId = (node: FolderTreeNode) => node.id !== null && node.id !== undefined

/** The tab's root row name: the drive's root, or the vault's. */
export function rootNameOf(tab: MoveTab): string {
  if (tab === 'drive') return translate('settings.sync_tab.remote_root')
  return translate('nav.secure_vault') || 'Personal Vault'
}

function rootPathOf(tab: MoveTab): string {
  return tab === 'drive' ? translate('drive.breadcrumbs_root') : rootNameOf('vault')
}

/** The ids being moved (as text) and every folder below one of them. */
export function disabledTargetIds(
  tree: readonly FolderTreeNode[],
  moving: readonly EntryId[],
): Set<string> {
  const disabled = new Set(moving.map(String))
  const walk = (nodes: readonly FolderTreeNode[], inside: boolean) => {
    for (const node of nodes) {
      const here = inside || (hasId(node) && disabled.has(String(node.id)))
      if (here && hasId(node)) disabled.add(String(node.id))
      walk(node.children ?? [], here)
    }
  }
  walk(tree, false)
  return disabled
}

/** The root row, then every folder of the tree depth first with its path. */
export function flatTargets(
  tree: readonly FolderTreeNode[],
  tab: MoveTab,
  disabled: ReadonlySet<string>,
): TargetRow[] {
  const rootPath = rootPathOf(tab)
  const rows: TargetRow[] = [{ id: null, name: rootNameOf(tab), path: rootPath, disabled: false }]
  const walk = (nodes: readonly FolderTreeNode[], trail: string[]) => {
    for (const node of nodes) {
      if (!hasId(node)) {
        walk(node.children ?? [], [rootPath])
        continue
      }
      const path = [...trail, node.name]
      rows.push({
        id: node.id as EntryId,
        name: node.name,
        path: path.join(' / '),
        disabled: disabled.has(String(node.id)),
      })
      walk(node.children ?? [], path)
    }
  }
  walk(tree, [])
  return rows
}

/** The rows whose name or path holds the search text (trimmed, any case). */
export function searchTargets(rows: readonly TargetRow[], query: string): TargetRow[] {
  const needle = query.trim().toLowerCase()
  return rows.filter(
    (row) => row.name.toLowerCase().includes(needle) || row.path.toLowerCase().includes(needle),
  )
}

/** The folders shown as the tree: the children of each top node that has some. */
export function treeTops(tree: readonly FolderTreeNode[]): FolderTreeNode[] {
  return tree.flatMap((node) => node.children ?? [])
}

/** The chosen destination in words. */
export function destinationLabel(
  tree: readonly FolderTreeNode[],
  target: TargetId,
  tab: MoveTab,
): string {
  if (target === null) return rootNameOf(tab)
  const path = findTreePath(tree as FolderTreeNode[], target)
  if (!path) return translate('modals.move_folder.selected_folder')
  return path.map((crumb) => crumb.name).join(' › ')
}

export const isTarget = (a: TargetId | undefined, b: TargetId | undefined) =>
  sameId(a ?? null, b ?? null)
