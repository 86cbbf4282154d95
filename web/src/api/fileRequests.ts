// File requests (public upload links into a folder): the requests that list, create, edit, close
// or re-open and delete them, the readers of their answers and the link of a request. Failures
// reject with the request's error; log them with `describeError`.
import { toRequestId } from '@vantory/capabilities'
import type { EntryId } from '@vantory/types'
import { isObject } from '@/shared/json'
import { apiClient } from './client'
import { apiEndpoints } from './endpoints'
import { getApiBaseUrl } from './urls'

export interface FileRequest {
  id: EntryId
  name: string
  description: string | null
  /** The link's key. */
  slug: string
  status: 'active' | 'inactive'
  expires_at: string | null
  /** The destination folder. */
  drive_entry_id: EntryId
  folder_name: string | null
  is_password_protected: boolean
  require_uploader_info: boolean
  subfolder_per_upload: boolean
  max_uploads: number | null
  /** Bytes. */
  max_file_size: number | null
  upload_count: number
  total_uploaded_bytes: number
}

/** The body of a create or an edit; see `fileRequestSaveBody`. */
export interface FileRequestSaveBody {
  name: string
  description: string | null
  require_uploader_info: boolean
  subfolder_per_upload: boolean
  folder_id?: EntryId
  new_folder_name?: string
  parent_folder_id?: EntryId
  password?: string
  clear_password?: true
  expires_at?: string
  clear_expires_at?: true
  max_uploads?: number
  clear_max_uploads?: true
  max_file_size?: number
  clear_max_file_size?: true
}

const text = (value: unknown) => (typeof value === 'string' ? value : '')
const countOrNull = (value: unknown) => {
  if (value === null || value === undefined || value === '') return null
  const n = Number(value)
  return Number.isFinite(n) ? n : null
}
const idOf = (value: unknown): EntryId | null =>
  (typeof value === 'number' && Number.isFinite(value)) || (typeof value === 'string' && value)
    ? value
    : null

/** A request record; null when it has no id. */
export function readFileRequest(raw: unknown): FileRequest | null {
  if (!isObject(raw)) return null
  const id = idOf(raw.id)
  if (id === null) return null
  return {
    id,
    name: text(raw.name),
    description: text(raw.description) || null,
    slug: text(raw.slug),
    status: raw.status === 'active' ? 'active' : 'inactive',
    expires_at: text(raw.expires_at) || null,
    drive_entry_id: idOf(raw.drive_entry_id) ?? '',
    folder_name: text(raw.folder_name) || null,
    is_password_protected: raw.is_password_protected === true,
    require_uploader_info: raw.require_uploader_info === true,
    subfolder_per_upload: raw.subfolder_per_upload === true,
    max_uploads: countOrNull(raw.max_uploads),
    max_file_size: countOrNull(raw.max_file_size),
    upload_count: countOrNull(raw.upload_count) ?? 0,
    total_uploaded_bytes: countOrNull(raw.total_uploaded_bytes) ?? 0,
  }
}

/** An answer's record: its `data` when present, else the answer itself. */
const recordOf = (answer: unknown) =>
  isObject(answer) && answer.data !== undefined ? answer.data : answer

/** The list answer: a list of requests (also under `data`); anything else is an empty list. */
export function readFileRequestList(answer: unknown): FileRequest[] {
  const list = recordOf(answer)
  if (!Array.isArray(list)) return []
  return list.map(readFileRequest).filter((r): r is FileRequest => r !== null)
}

/** The request of a create, edit or status answer. */
export function readFileRequestAnswer(answer: unknown): FileRequest | null {
  return readFileRequest(recordOf(answer))
}

/** The public upload page of a request: the service's base address, "/request/" and the slug. */
export const fileRequestLink = (request: Pick<FileRequest, 'slug'>) =>
  `${getApiBaseUrl()}/request/${encodeURIComponent(request.slug)}`

const unreadable = () => new Error('The service answered without a file request.')

function withRequestIds(body: FileRequestSaveBody): FileRequestSaveBody {
  const out = { ...body }
  if (out.folder_id !== undefined) out.folder_id = toRequestId(out.folder_id)
  if (out.parent_folder_id !== undefined) out.parent_folder_id = toRequestId(out.parent_folder_id)
  return out
}

/** GET the user's requests. */
export async function fetchFileRequests(): Promise<FileRequest[]> {
  const { data } = await apiClient.get(apiEndpoints.DRIVE.REQUESTS.INDEX)
  return readFileRequestList(data)
}

/** POST a new request. */
export async function createFileRequest(body: FileRequestSaveBody): Promise<FileRequest> {
  const { data } = await apiClient.post(apiEndpoints.DRIVE.REQUESTS.INDEX, withRequestIds(body))
  const request = readFileRequestAnswer(data)
  if (!request) throw unreadable()
  return request
}

/** PUT an edit of a request. */
export async function updateFileRequest(
  id: EntryId,
  body: FileRequestSaveBody,
): Promise<FileRequest> {
  const { data } = await apiClient.put(apiEndpoints.DRIVE.REQUESTS.ITEM(id), withRequestIds(body))
  const request = readFileRequestAnswer(data)
  if (!request) throw unreadable()
  return request
}

/** Closes an active request, re-opens any other. */
export async function toggleFileRequestStatus(
  request: Pick<FileRequest, 'id' | 'status'>,
): Promise<FileRequest> {
  const status = request.status === 'active' ? 'inactive' : 'active'
  const { data } = await apiClient.put(apiEndpoints.DRIVE.REQUESTS.ITEM(request.id), { status })
  const record = readFileRequestAnswer(data)
  if (!record) throw unreadable()
  return record
}

/** DELETE a request: its link stops working. */
export async function deleteFileRequest(id: EntryId): Promise<void> {
  await apiClient.delete(apiEndpoints.DRIVE.REQUESTS.ITEM(id))
}
