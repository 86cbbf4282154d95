// File requests (SHARES.md): the API under /api/client/v1/drive/requests, and the public page
// /request/:slug on which anyone with the link uploads files into the request's folder.
import type { Drive, DriveNode } from '../drive.js'
import { mimeFor } from '../drive.js'
import type { Fields } from '../body.js'
import type { Handler, RequestContext } from '../context.js'
import { formBoundary, parseForm, type FormPart } from '../formData.js'
import { invalid, json, type Reply } from '../reply.js'
import { hashSecret, verifySecret } from '../secrets.js'
import { hasExpired, type FileRequest } from '../shares.js'
import { idOf, validName, withDrive } from './drive.js'
import { escapeHtml, page } from './pages.js'
import { sizeText } from './shares.js'
import { freeName } from './uploads.js'

type Errors = Record<string, string[]>

export function requestRecord(drive: Drive, request: FileRequest): Fields {
  const folder = drive.nodes.get(request.drive_entry_id)
  return {
    id: request.id,
    name: request.name,
    description: request.description,
    slug: request.slug,
    status: request.status,
    expires_at: request.expires_at,
    drive_entry_id: request.drive_entry_id,
    folder_name: folder && !drive.isTrashed(folder) ? folder.name : null,
    is_password_protected: request.passwordHash !== null,
    require_uploader_info: request.require_uploader_info,
    subfolder_per_upload: request.subfolder_per_upload,
    max_uploads: request.max_uploads,
    max_file_size: request.max_file_size,
    upload_count: request.upload_count,
    total_uploaded_bytes: request.total_uploaded_bytes,
    created_at: request.created_at,
    updated_at: request.updated_at,
  }
}

const requestNotFound = () => json(404, { message: 'File request not found.' })

/** A live folder of the drive outside the vault. */
function liveFolder(drive: Drive, id: unknown): DriveNode | undefined {
  const node = drive.nodes.get(idOf(id))
  return node && node.type === 'folder' && !node.is_vault && !drive.isTrashed(node)
    ? node
    : undefined
}

const positiveInteger = (value: unknown): value is number =>
  typeof value === 'number' && Number.isInteger(value) && value > 0

/** The settings a create or an edit may carry, checked; the changes to apply. */
function readSettings(fields: Fields, errors: Errors, creating: boolean): Partial<FileRequest> {
  const out: Partial<FileRequest> = {}
  if (creating || 'name' in fields) {
    const name = typeof fields.name === 'string' ? fields.name.trim() : ''
    if (name === '') errors.name = ['The name field is required.']
    else if (name.length > 255) errors.name = ['The name may not be greater than 255 characters.']
    else out.name = name
  }
  if ('description' in fields) {
    const value = fields.description
    if (value !== null && typeof value !== 'string') {
      errors.description = ['The description must be a string.']
    } else out.description = value === null || value.trim() === '' ? null : value.trim()
  }
  for (const key of ['require_uploader_info', 'subfolder_per_upload'] as const) {
    if (!(key in fields)) continue
    if (typeof fields[key] !== 'boolean') errors[key] = [`The ${key} field must be true or false.`]
    else out[key] = fields[key]
  }
  if ('status' in fields) {
    if (fields.status !== 'active' && fields.status !== 'inactive') {
      errors.status = ['The selected status is invalid.']
    } else out.status = fields.status
  }
  if (fields.clear_password === true) out.passwordHash = null
  else if (fields.password !== undefined && fields.password !== null) {
    if (typeof fields.password !== 'string' || fields.password === '') {
      errors.password = ['The password must be a non-empty string.']
    } else out.passwordHash = hashSecret(fields.password)
  }
  if (fields.clear_expires_at === true) out.expires_at = null
  else if (fields.expires_at !== undefined && fields.expires_at !== null) {
    const time = typeof fields.expires_at === 'string' ? Date.parse(fields.expires_at) : NaN
    if (!Number.isFinite(time)) errors.expires_at = ['The expires at is not a valid date.']
    else out.expires_at = new Date(time).toISOString()
  }
  for (const key of ['max_uploads', 'max_file_size'] as const) {
    if (fields[`clear_${key}`] === true) out[key] = null
    else if (fields[key] !== undefined && fields[key] !== null) {
      if (!positiveInteger(fields[key])) errors[key] = [`The ${key} must be a positive integer.`]
      else out[key] = fields[key]
    }
  }
  return out
}

/** GET /drive/requests: the account's requests, newest first. */
export const listRequests = withDrive((drive, ctx) =>
  json(200, { data: ctx.state.fileRequests.of(drive.userId).map((r) => requestRecord(drive, r)) }),
)

/**
 * POST /drive/requests { name, description, require_uploader_info, subfolder_per_upload,
 * folder_id | new_folder_name (+ parent_folder_id), password?, expires_at?, max_uploads?,
 * max_file_size? }
 */
export const createRequest = withDrive((drive, ctx, fields) => {
  const errors: Errors = {}
  const settings = readSettings(fields, errors, true)
  let folder: DriveNode | undefined
  let newFolder: { name: string; parent: DriveNode | null } | undefined
  if (fields.folder_id !== undefined && fields.folder_id !== null) {
    folder = liveFolder(drive, fields.folder_id)
    if (!folder) errors.folder_id = ['The selected folder is invalid.']
  } else if (fields.new_folder_name !== undefined) {
    let parent: DriveNode | null = null
    if (fields.parent_folder_id !== undefined && fields.parent_folder_id !== null) {
      parent = liveFolder(drive, fields.parent_folder_id) ?? null
      if (!parent) errors.parent_folder_id = ['The selected parent folder is invalid.']
    }
    if (!validName(fields.new_folder_name)) {
      errors.new_folder_name = ['The new folder name field is required.']
    } else newFolder = { name: fields.new_folder_name.trim(), parent }
  } else {
    errors.folder_id = ['The folder id field is required when new folder name is not present.']
  }
  if (Object.keys(errors).length > 0) return invalid(errors)
  if (newFolder) {
    const taken = new Set(drive.children(newFolder.parent?.id ?? null).map((n) => n.name))
    folder = drive.addFolder(freeName(taken, newFolder.name), newFolder.parent?.id ?? null)
  }
  const request = ctx.state.fileRequests.add({
    owner: drive.userId,
    name: settings.name!,
    description: settings.description ?? null,
    status: 'active',
    expires_at: settings.expires_at ?? null,
    drive_entry_id: folder!.id,
    passwordHash: settings.passwordHash ?? null,
    require_uploader_info: settings.require_uploader_info ?? false,
    subfolder_per_upload: settings.subfolder_per_upload ?? false,
    max_uploads: settings.max_uploads ?? null,
    max_file_size: settings.max_file_size ?? null,
    upload_count: 0,
    total_uploaded_bytes: 0,
  })
  return json(201, { data: requestRecord(drive, request) })
})

function ownRequest(drive: Drive, ctx: RequestContext): FileRequest | undefined {
  return ctx.state.fileRequests.find(drive.userId, idOf(ctx.params.id))
}

/** PUT /drive/requests/:id: any of the create fields but the destination, the clear_* flags, status. */
export const updateRequest = withDrive((drive, ctx, fields) => {
  const request = ownRequest(drive, ctx)
  if (!request) return requestNotFound()
  const errors: Errors = {}
  const changes = readSettings(fields, errors, false)
  if (Object.keys(errors).length > 0) return invalid(errors)
  Object.assign(request, changes, { updated_at: ctx.state.fileRequests.stamp() })
  return json(200, { data: requestRecord(drive, request) })
})

/** DELETE /drive/requests/:id: the upload link stops working. */
export const deleteRequest = withDrive((drive, ctx) => {
  const request = ownRequest(drive, ctx)
  if (!request) return requestNotFound()
  ctx.state.fileRequests.remove(request)
  return json(200, { message: 'File request deleted.' })
})

// --- the public page

const PAGE_HEADERS = { 'Cache-Control': 'no-store', 'Referrer-Policy': 'no-referrer' }

const publicPage = (status: number, title: string, body: string) =>
  page(status, title, body, PAGE_HEADERS)

interface Opened {
  request: FileRequest
  drive: Drive
  folder: DriveNode
}

/** The open request of the path's slug and its folder, or the page to answer. */
function openRequest(ctx: RequestContext): Opened | Reply {
  const request = ctx.state.fileRequests.bySlug(ctx.params.slug ?? '')
  if (!request) return publicPage(404, 'Request not found', '<p>No file request has this link.</p>')
  if (request.status !== 'active') {
    return publicPage(410, request.name, '<p>This file request is closed.</p>')
  }
  if (hasExpired(request.expires_at, ctx.state.now())) {
    return publicPage(410, request.name, '<p>This file request has expired.</p>')
  }
  if (request.max_uploads !== null && request.upload_count >= request.max_uploads) {
    return publicPage(410, request.name, '<p>This file request takes no more files.</p>')
  }
  const drive = ctx.state.drives.of(request.owner)
  const folder = liveFolder(drive, request.drive_entry_id)
  if (!folder) {
    return publicPage(410, request.name, '<p>This file request is no longer available.</p>')
  }
  return { request, drive, folder }
}

const isOpened = (value: Opened | Reply): value is Opened => 'request' in value

function uploadForm(request: FileRequest, status = 200, problem = ''): Reply {
  const action = escapeHtml(`/request/${encodeURIComponent(request.slug)}`)
  const limits: string[] = []
  if (request.max_file_size !== null) {
    limits.push(`Files up to ${escapeHtml(sizeText(request.max_file_size))} each.`)
  }
  if (request.max_uploads !== null) {
    limits.push(`${request.max_uploads - request.upload_count} more files can be sent.`)
  }
  return publicPage(
    status,
    request.name,
    (request.description ? `<p>${escapeHtml(request.description)}</p>` : '') +
      (limits.length ? `<p>${limits.join(' ')}</p>` : '') +
      (problem ? `<p role="alert">${escapeHtml(problem)}</p>` : '') +
      `<form method="post" action="${action}" enctype="multipart/form-data">` +
      (request.passwordHash !== null
        ? '<p><label>Password <input type="password" name="password" required></label></p>'
        : '') +
      (request.require_uploader_info
        ? '<p><label>Your name <input name="uploader_name" required></label></p>' +
          '<p><label>Your email <input type="email" name="uploader_email" required></label></p>'
        : '') +
      '<p><input type="file" name="files" multiple required></p>' +
      '<p><button type="submit">Upload</button></p></form>',
  )
}

/** GET /request/:slug: the upload form. */
export const requestPage: Handler = (ctx) => {
  const opened = openRequest(ctx)
  return isOpened(opened) ? uploadForm(opened.request) : opened
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/

const fieldText = (parts: FormPart[], name: string) =>
  parts.find((p) => p.name === name && p.filename === null)?.data.toString('utf8') ?? ''

/** The name of a submission's own folder: the uploader (when known) and the time. */
function submissionFolderName(uploader: string, now: number): string {
  const at = new Date(now).toISOString().slice(0, 16).replace('T', ' ').replace(':', '-')
  const who = validName(uploader) ? uploader.trim() : 'Upload'
  return `${who} ${at}`
}

/**
 * POST /request/:slug, a multipart form: `files` (one or more), `password` when protected,
 * `uploader_name` and `uploader_email` when asked for. The files go into the request's folder
 * (a folder of their own with one subfolder per submission).
 */
export const requestUpload: Handler = (ctx) => {
  const opened = openRequest(ctx)
  if (!isOpened(opened)) return opened
  const { request, drive, folder } = opened
  const boundary = formBoundary(String(ctx.headers['content-type'] ?? ''))
  const parts = boundary === null ? null : parseForm(ctx.body, boundary)
  if (!parts) return uploadForm(request, 400, 'The upload could not be read. Please try again.')
  if (request.passwordHash !== null) {
    if (!verifySecret(fieldText(parts, 'password'), request.passwordHash)) {
      return uploadForm(request, 403, 'Wrong password.')
    }
  }
  const uploader = fieldText(parts, 'uploader_name').trim()
  if (request.require_uploader_info) {
    if (uploader === '' || !EMAIL.test(fieldText(parts, 'uploader_email').trim())) {
      return uploadForm(request, 422, 'Please enter your name and email address.')
    }
  }
  const files = parts
    .filter((p) => p.name === 'files' && p.filename !== null)
    .map((p) => ({ name: p.filename!.split(/[/\\]/).pop()!.trim(), part: p }))
    .filter((f) => f.name !== '' || f.part.data.length > 0)
  if (files.length === 0) return uploadForm(request, 422, 'Please choose at least one file.')
  const bad = files.find((f) => !validName(f.name))
  if (bad) return uploadForm(request, 422, 'A file has no usable name.')
  if (request.max_file_size !== null) {
    const large = files.find((f) => f.part.data.length > request.max_file_size!)
    if (large) {
      return uploadForm(
        request,
        413,
        `${large.name} is larger than ${sizeText(request.max_file_size)}.`,
      )
    }
  }
  if (request.max_uploads !== null && request.upload_count + files.length > request.max_uploads) {
    const left = request.max_uploads - request.upload_count
    return uploadForm(request, 422, `This request takes only ${left} more files.`)
  }
  let target = folder
  if (request.subfolder_per_upload) {
    const taken = new Set(drive.children(folder.id).map((n) => n.name))
    const name = freeName(taken, submissionFolderName(uploader, ctx.state.now()))
    target = drive.addFolder(name, folder.id)
  }
  const taken = new Set(drive.children(target.id).map((n) => n.name))
  const saved: string[] = []
  for (const { name, part } of files) {
    const free = freeName(taken, name)
    taken.add(free)
    drive.addFile(free, target.id, part.data, { mime: part.contentType || mimeFor(free) })
    saved.push(free)
    request.upload_count++
    request.total_uploaded_bytes += part.data.length
  }
  request.updated_at = ctx.state.fileRequests.stamp()
  return publicPage(
    200,
    'Thank you',
    `<p>${saved.length} ${saved.length === 1 ? 'file was' : 'files were'} sent to ` +
      `${escapeHtml(request.name)}.</p><ul>` +
      saved.map((name) => `<li>${escapeHtml(name)}</li>`).join('') +
      '</ul>',
  )
}
