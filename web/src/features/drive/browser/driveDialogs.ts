// The one door to the drive browser's dialogs: a view asks for a dialog by kind with what it is
// about, the host draws the one open. One dialog at a time; a new request replaces the last. A
// dialog may open over the one shown (the vault's PIN dialog over the move dialog): the one below
// stays open and comes back when the one over it closes.
import type { DriveEntry, EntryId } from '@vantory/types'
import { shallowRef } from 'vue'
import type { FileRequest } from '@/api/fileRequests'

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
  /** Quick look's files to step through, in the order of the view. */
  files?: DriveEntry[]
  /** The file request a file-request dialog edits. */
  fileRequest?: FileRequest | null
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

export interface DriveDialogRequest extends DriveDialogPayload {
  kind: DriveDialogKind
  /** The dialog that stays open below this one. */
  under?: DriveDialogRequest
}

export interface DeleteTarget {
  id: EntryId | 'batch'
  name: string
  type: 'file' | 'folder' | 'batch'
  isProtected: boolean
  /** How many entries a batch holds. */
  count?: number
}

export const dialogRequest = shallowRef<DriveDialogRequest | null>(null)

export function openDialog(kind: DriveDialogKind, payload: DriveDialogPayload = {}) {
  dialogRequest.value = { kind, ...payload }
}

/** Opens a dialog over the one shown, which stays open below it. */
export function openDialogOver(kind: DriveDialogKind, payload: DriveDialogPayload = {}) {
  const under = dialogRequest.value ?? undefined
  dialogRequest.value = { kind, ...payload, under }
}

/** Replaces the dialog shown, keeping the one below it. */
export function replaceDialog(kind: DriveDialogKind, payload: DriveDialogPayload = {}) {
  const under = dialogRequest.value?.under
  dialogRequest.value = { kind, ...payload, under }
}

/** Closes the dialog shown; the one below it, if any, is shown again. */
export function closeTopDialog() {
  dialogRequest.value = dialogRequest.value?.under ?? null
}

/** Closes every dialog. */
export function closeDialog() {
  dialogRequest.value = null
}
