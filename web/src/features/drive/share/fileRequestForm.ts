// The rules of the file-request dialog and list that need no view: the form's defaults, the form
// of a request being edited, the body a save sends, and whether a request is open.
import type { DriveEntry, EntryId } from '@vantory/types'
import type { FileRequest, FileRequestSaveBody } from '@/api/fileRequests'
import { translate } from '@/locales/i18n'

export const MIB = 1_048_576
export const DEFAULT_UPLOAD_LIMIT = 10
export const DEFAULT_SIZE_LIMIT_MIB = 50

export interface FileRequestForm {
  destinationMode: 'existing' | 'new'
  folderId: EntryId | null
  newFolderName: string
  /** Null: the drive's root. */
  newFolderParentId: EntryId | null
  title: string
  instructions: string
  passwordOn: boolean
  password: string
  deadlineOn: boolean
  /** A local date and time to the minute as typed, "YYYY-MM-DD HH:MM" (see `fromLocalMinute`). */
  deadline: string
  requireUploaderInfo: boolean
  subfolderPerUpload: boolean
  uploadLimitOn: boolean
  uploadLimit: number
  sizeLimitOn: boolean
  sizeLimitMiB: number
}

type Folder = Pick<DriveEntry, 'id' | 'name'>

/** The form of a new request: into the preselected folder, else the first of `folders`. */
export function newFileRequestForm(
  preselected?: Folder | null,
  folders: readonly Pick<DriveEntry, 'id'>[] = [],
): FileRequestForm {
  return {
    destinationMode: 'existing',
    folderId: preselected?.id ?? folders[0]?.id ?? null,
    newFolderName: '',
    newFolderParentId: null,
    title: preselected ? `${preselected.name} - File Request` : '',
    instructions: '',
    passwordOn: false,
    password: '',
    deadlineOn: false,
    deadline: '',
    requireUploaderInfo: false,
    subfolderPerUpload: false,
    uploadLimitOn: false,
    uploadLimit: DEFAULT_UPLOAD_LIMIT,
    sizeLimitOn: false,
    sizeLimitMiB: DEFAULT_SIZE_LIMIT_MIB,
  }
}

const pad = (n: number) => String(n).padStart(2, '0')

const localMinute = (date: Date) =>
  `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}` +
  ` ${pad(date.getHours())}:${pad(date.getMinutes())}`

/** An ISO time as a local date and time to the minute, "YYYY-MM-DD HH:MM"; empty when none. */
export function toLocalMinute(iso: string | null | undefined): string {
  const date = iso ? new Date(iso) : null
  return date && Number.isFinite(date.getTime()) ? localMinute(date) : ''
}

/**
 * A local "YYYY-MM-DD HH:MM" (or with a "T" between) as an ISO time, a day alone as its last
 * minute; null when it names no day of the calendar or no time of a day.
 */
export function fromLocalMinute(local: string): string | null {
  const m = /^(\d{4})-(\d{1,2})-(\d{1,2})(?:[T ]+(\d{1,2}):(\d{2}))?$/.exec(local.trim())
  if (!m) return null
  const [year, month, day] = m.slice(1, 4).map(Number)
  const [hours, minutes] = m[4] === undefined ? [23, 59] : [Number(m[4]), Number(m[5])]
  if (hours > 23 || minutes > 59) return null
  const date = new Date(year, month - 1, day, hours, minutes)
  const sameDay =
    date.getFullYear() === year && date.getMonth() === month - 1 && date.getDate() === day
  return sameDay ? date.toISOString() : null
}

/** A deadline to show as an example in the field: a week after `now`, at 17:00 local time. */
export function deadlineExample(now: number = Date.now()): string {
  const at = new Date(now)
  return localMinute(new Date(at.getFullYear(), at.getMonth(), at.getDate() + 7, 17, 0))
}

/** What is wrong with the form's deadline, as the text to show under the field; "" if nothing. */
function deadlineProblem(form: FileRequestForm, editing: FileRequest | null, now: number) {
  const text = form.deadline.trim()
  if (!text) return translate('modals.file_request.deadline_missing')
  const iso = fromLocalMinute(text)
  if (!iso) {
    return translate('modals.file_request.deadline_unreadable', { example: deadlineExample(now) })
  }
  // An edit may keep the deadline the request has, passed or not.
  const kept = !!editing && text === toLocalMinute(editing.expires_at)
  return !kept && Date.parse(iso) <= now ? translate('modals.file_request.deadline_past') : ''
}

/** The form of a request being edited; the stored password is never known, so it stays empty. */
export function editFileRequestForm(request: FileRequest): FileRequestForm {
  return {
    ...newFileRequestForm(),
    folderId: request.drive_entry_id,
    title: request.name,
    instructions: request.description ?? '',
    passwordOn: request.is_password_protected,
    deadlineOn: !!request.expires_at,
    deadline: toLocalMinute(request.expires_at),
    requireUploaderInfo: request.require_uploader_info,
    subfolderPerUpload: request.subfolder_per_upload,
    uploadLimitOn: request.max_uploads !== null,
    uploadLimit: request.max_uploads ?? DEFAULT_UPLOAD_LIMIT,
    sizeLimitOn: request.max_file_size !== null,
    sizeLimitMiB:
      request.max_file_size !== null
        ? Math.round(request.max_file_size / MIB)
        : DEFAULT_SIZE_LIMIT_MIB,
  }
}

export type SaveBodyResult = { body: FileRequestSaveBody } | { error: string; field?: 'deadline' }

/**
 * What a save sends: the body of a create (no `editing`) or of an edit of `editing`, or the
 * validation text to show (with the field it belongs under, if any). A deadline switched on must
 * be a time after `now` (an edit may keep the one it has). An edit sends `max_file_size` only
 * when the limit was changed, so a stored size that is no whole number of MiB is never rewritten.
 */
export function fileRequestSaveBody(
  form: FileRequestForm,
  editing?: FileRequest | null,
  now: number = Date.now(),
): SaveBodyResult {
  const creating = !editing
  const newMode = form.destinationMode === 'new'
  if (creating) {
    if (newMode && !form.newFolderName.trim()) {
      return { error: 'Please enter a name for the new folder.' }
    }
    if (!newMode && (form.folderId === null || form.folderId === '')) {
      return { error: 'Please select a destination folder.' }
    }
  }
  const name = form.title.trim() || (newMode ? form.newFolderName.trim() : '')
  if (!name) return { error: 'Please enter a name for the request.' }
  const deadline = form.deadlineOn ? deadlineProblem(form, editing ?? null, now) : ''
  if (deadline) return { error: deadline, field: 'deadline' }

  const body: FileRequestSaveBody = {
    name,
    description: form.instructions.trim() || null,
    require_uploader_info: form.requireUploaderInfo,
    subfolder_per_upload: form.subfolderPerUpload,
  }
  if (creating) {
    if (newMode) {
      body.new_folder_name = form.newFolderName.trim()
      if (form.newFolderParentId !== null) body.parent_folder_id = form.newFolderParentId
    } else body.folder_id = form.folderId!
  }
  if (form.passwordOn && form.password) body.password = form.password
  else if (!form.passwordOn && editing) body.clear_password = true

  const expires = form.deadlineOn ? fromLocalMinute(form.deadline) : null
  if (expires) body.expires_at = expires
  else if (!form.deadlineOn && editing) body.clear_expires_at = true

  if (form.uploadLimitOn && form.uploadLimit > 0) body.max_uploads = form.uploadLimit
  else if (!form.uploadLimitOn && editing) body.clear_max_uploads = true

  if (form.sizeLimitOn && form.sizeLimitMiB > 0) {
    const loaded = editing ? editFileRequestForm(editing) : null
    const unchanged = loaded?.sizeLimitOn && loaded.sizeLimitMiB === form.sizeLimitMiB
    if (!unchanged) body.max_file_size = Math.round(form.sizeLimitMiB * MIB)
  } else if (!form.sizeLimitOn && editing) body.clear_max_file_size = true
  return { body }
}

type Dated = Pick<FileRequest, 'status' | 'expires_at'>

/** Its deadline is at or before now. */
export function isFileRequestExpired(request: Dated, now = Date.now()): boolean {
  if (!request.expires_at) return false
  const time = Date.parse(request.expires_at)
  return Number.isFinite(time) && time <= now
}

/** Active and not expired. */
export const isFileRequestOpen = (request: Dated, now = Date.now()) =>
  request.status === 'active' && !isFileRequestExpired(request, now)

/** The status pill: "Closed" for an inactive request whatever its deadline, else by the deadline. */
export function fileRequestStatusLabel(request: Dated, now = Date.now()) {
  if (request.status !== 'active') return 'Closed'
  return isFileRequestExpired(request, now) ? 'Expired' : 'Active'
}

/** The list with `record` in the place of the row of its id, or first when none has it. */
export function withFileRequest(list: readonly FileRequest[], record: FileRequest): FileRequest[] {
  const at = list.findIndex((r) => String(r.id) === String(record.id))
  return at < 0 ? [record, ...list] : list.map((r, i) => (i === at ? record : r))
}
