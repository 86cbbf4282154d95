// The one door to the drive browser's dialogs: a view asks for a dialog by kind with what it is
// about, the host draws the one open. One dialog at a time; a new request replaces the last.
import type { DriveEntry, EntryId } from '@vantory/types'
import { shallowRef } from 'vue'

export type DriveDialogKind =
  | 'new-folder'
  | 'rename'
  | 'batch-rename'
  | 'move'
  | 'delete'
  | 'quick-look'
  | 'share'
  | 'file-request'
  | 'duplicates'
  | 'storage-analyzer'
  | 'settings'
  | 'sync-activity'
  | 'sync-conflicts'
  | 'vault-lock'
  | 'web-import'
  | 'web-import-settings'
  | 'tour'

export interface DriveDialogPayload {
  /** The entries the dialog is about (the file of quick look and share, the items to rename). */
  entries?: DriveEntry[]
  /** Ids of a move, with its description. */
  ids?: EntryId[]
  description?: string
  /** The folder the dialog works in or on (file request, sync settings, web import). */
  target?: DriveEntry | null
  /** The settings dialog's first tab. */
  tab?: string
  /** A delete confirmation: what is deleted, and whether it goes for good. */
  deleteTarget?: DeleteTarget
  permanent?: boolean
}

export interface DeleteTarget {
  id: EntryId | 'batch'
  name: string
  type: 'file' | 'folder' | 'batch'
  isProtected: boolean
}

export interface DriveDialogRequest extends DriveDialogPayload {
  kind: DriveDialogKind
}

export const dialogRequest = shallowRef<DriveDialogRequest | null>(null)

export function openDialog(kind: DriveDialogKind, payload: DriveDialogPayload = {}) {
  dialogRequest.value = { kind, ...payload }
}

export function closeDialog() {
  dialogRequest.value = null
}
