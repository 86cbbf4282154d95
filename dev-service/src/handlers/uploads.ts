// The upload endpoints under /api/client/v1/drive/upload (UPLOADS.md): init, the s3-direct,
// s3-multipart and chunked transports, and the plain form upload.
import { createHash } from 'node:crypto'
import { mimeFor, type Drive, type DriveNode } from '../drive.js'
import { formBoundary, parseForm, type FormPart } from '../formData.js'
import type { Handler, RequestContext } from '../context.js'
import type { Fields } from '../body.js'
import { badRequest, invalid, isReply, json, type Reply } from '../reply.js'
import type { StoredObject } from '../objectStore.js'
import {
  type Assembled,
  type Behavior,
  type Target,
  type Transport,
  type Uploads,
  type UploadSession,
} from '../uploads.js'
import {
  driveOf,
  folderNotFound,
  idOf,
  toEntry,
  validName,
  vaultLocked,
  withDrive,
} from './drive.js'

type Errors = Record<string, string[]>

const BASE = '/api/client/v1/drive/upload'
const SSE_HEADER = 'x-amz-server-side-encryption'

const sessionNotFound = () => json(404, { message: 'Upload session not found.' })
const sessionExpired = () => json(410, { message: 'Upload session expired.' })
const busy = () => json(409, { message: 'The upload is being finalized.' })

// --- request fields

const given = (value: unknown) => value !== undefined && value !== null

/** Folder names of a relative path ("Photos/2024"); undefined when one is not a valid name. */
function folderNames(path: string): string[] | undefined {
  const names = path.split('/').filter((name) => name !== '')
  return names.every(validName) ? names.map((name) => name.trim()) : undefined
}

/**
 * The target of a request: `parent_id`, `relative_path` (its folder names; with `withFileName`
 * the last segment is the file's own name and is dropped) and `behavior`. Fields left out fall
 * back to `fallback`.
 */
function readTarget(
  fields: Fields,
  errors: Errors,
  fallback?: Target,
  withFileName = false,
): Target {
  let parent: number | null = fallback?.parent_id ?? null
  if ('parent_id' in fields) {
    const raw = fields.parent_id
    parent = raw === null || raw === '' || raw === 'null' ? null : idOf(raw)
    if (Number.isNaN(parent)) errors.parent_id = ['The parent id field must be an id.']
  }
  let folders = fallback?.folders ?? []
  if ('relative_path' in fields) {
    const raw = fields.relative_path ?? ''
    const names = typeof raw === 'string' ? folderNames(raw) : undefined
    if (!names) errors.relative_path = ['The relative path is invalid.']
    else folders = withFileName ? names.slice(0, -1) : names
  }
  let behavior: Behavior = fallback?.behavior ?? 'keep_both'
  if (given(fields.behavior)) {
    if (BEHAVIORS.includes(fields.behavior as Behavior)) behavior = fields.behavior as Behavior
    else errors.behavior = ['The selected behavior is invalid.']
  }
  return { parent_id: parent as number | null, folders, behavior }
}

// --- where a file lands

type Resolved = { id: number | null } | { missing: true } | { reply: Reply }

/** The folder a target names (null: the root); missing folders are made when `create`. */
function resolveFolder(drive: Drive, target: Target, vault: boolean, create: boolean): Resolved {
  if (vault && !drive.vaultUnlocked) return { reply: vaultLocked() }
  let id: number | null = null
  if (target.parent_id !== null) {
    const parent = drive.nodes.get(target.parent_id)
    if (!parent || parent.type !== 'folder' || drive.isTrashed(parent)) {
      return { reply: folderNotFound() }
    }
    if (parent.is_vault !== vault) {
      const message = vault ? 'The folder is not in the vault.' : 'The folder is in the vault.'
      return { reply: invalid({ parent_id: [message] }) }
    }
    id = parent.id
  }
  for (const name of target.folders) {
    const found = drive.children(id, vault).find((n) => n.type === 'folder' && n.name === name)
    if (found) id = found.id
    else if (!create) return { missing: true }
    else id = drive.addFolder(name, id, { is_vault: vault }).id
  }
  return { id }
}

const BEHAVIORS: readonly Behavior[] = ['keep_both', 'skip', 'replace']

const hasFile = (drive: Drive, folderId: number | null, vault: boolean, name: string) =>
  drive.children(folderId, vault).some((n) => n.type !== 'folder' && n.name === name)

/** `name`, or "name (1).ext", "name (2).ext" … when it is taken. */
export function freeName(taken: Set<string>, name: string): string {
  if (!taken.has(name)) return name
  const dot = name.lastIndexOf('.')
  const [stem, extension] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, '']
  for (let n = 1; ; n++) {
    const candidate = `${stem} (${n})${extension}`
    if (!taken.has(candidate)) return candidate
  }
}

type Placed = { node: DriveNode } | { skipped: true } | { reply: Reply }

/** Creates the file's entry at its target through `add` (given the folder and a free name). */
function placeFile(
  drive: Drive,
  target: Target,
  vault: boolean,
  filename: string,
  add: (folderId: number | null, name: string) => DriveNode,
): Placed {
  const folder = resolveFolder(drive, target, vault, true)
  if ('reply' in folder) return folder
  if (!('id' in folder)) throw new Error('folders were not created')
  if (target.behavior === 'skip' && hasFile(drive, folder.id, vault, filename)) {
    return { skipped: true }
  }
  const siblings = drive.children(folder.id, vault)
  const node = add(folder.id, freeName(new Set(siblings.map((n) => n.name)), filename))
  // "replace": the bytes came in under a free name; they take the place of the file there.
  const current = siblings.find((n) => n.type !== 'folder' && n.name === filename)
  if (target.behavior === 'replace' && current) return { node: drive.replaceFile(current, node) }
  return { node }
}

const placedReply = (drive: Drive, placed: Placed): Reply =>
  'reply' in placed
    ? placed.reply
    : 'skipped' in placed
      ? json(200, { skipped: true })
      : json(200, { data: toEntry(drive, placed.node) })

// --- init

const CHECKSUM = /^[0-9a-f]{64}$/

/** POST /drive/upload/init */
export const initUpload = withDrive((drive, ctx, fields) => {
  const errors: Errors = {}
  const { filename, size, mime, is_vault, checksum } = fields
  if (!validName(filename)) errors.filename = ['The filename field is required.']
  if (!(Number.isSafeInteger(size) && (size as number) >= 0)) {
    errors.size = ['The size field must be an integer of at least 0.']
  }
  if (given(mime) && typeof mime !== 'string') errors.mime = ['The mime field must be a string.']
  if (given(is_vault) && typeof is_vault !== 'boolean') {
    errors.is_vault = ['The is vault field must be true or false.']
  }
  if (given(checksum) && (typeof checksum !== 'string' || !CHECKSUM.test(checksum))) {
    errors.checksum = ['The checksum must be a SHA-256 in 64 lower-case hex digits.']
  }
  const target = readTarget(fields, errors)
  if (Object.keys(errors).length > 0) return invalid(errors)

  const name = (filename as string).trim()
  const vault = is_vault === true
  const type = typeof mime === 'string' && mime !== '' ? mime : mimeFor(name)
  const folder = resolveFolder(drive, target, vault, false)
  if ('reply' in folder) return folder.reply
  if (target.behavior === 'skip' && 'id' in folder && hasFile(drive, folder.id, vault, name)) {
    return json(200, { skipped: true })
  }

  const uploads = ctx.state.uploads
  if (typeof checksum === 'string' && uploads.settings.dedup) {
    const same = drive.fileWithContent(checksum, size as number, vault)
    if (same) {
      const placed = placeFile(drive, target, vault, name, (folderId, free) =>
        drive.addFileFrom(free, folderId, drive.contentPath(same.id), 'share', {
          size: same.size,
          mime: type,
          sha256: checksum,
          hash: checksum,
          is_vault: vault,
        }),
      )
      if (!('node' in placed)) return placedReply(drive, placed)
      return json(200, { deduplicated: true, entry: toEntry(drive, placed.node) })
    }
  }

  const method = uploads.transportFor(size as number)
  if (method === null) return json(503, { message: 'Upload sessions are unavailable' })
  const session = uploads.open({
    userId: drive.userId,
    method,
    filename: name,
    size: size as number,
    mime: type,
    target,
    is_vault: vault,
    checksum: typeof checksum === 'string' ? checksum : null,
  })
  const { upload_id } = session
  if (method === 's3-direct') {
    const headers = { 'Content-Type': type, [SSE_HEADER]: 'AES256' }
    const url = uploads.store.presignObjectPut(upload_id, { [SSE_HEADER]: 'AES256' })
    return json(200, { method, upload_id, url, headers })
  }
  if (method === 's3-multipart') {
    return json(200, {
      method,
      upload_id,
      partSize: session.unit,
      total_parts: session.total,
      endpoints: endpoints('multipart', ['part', 'status', 'finalize', 'abort']),
    })
  }
  return json(200, {
    method,
    upload_id,
    chunkSize: session.unit,
    total_chunks: session.total,
    endpoints: {
      ...endpoints('chunked', ['status', 'finalize', 'abort']),
      upload: `${BASE}/chunked/chunk`,
    },
  })
})

const endpoints = (kind: string, names: string[]) =>
  Object.fromEntries(names.map((name) => [name, `${BASE}/${kind}/${name}`]))

// --- sessions

type SessionRun = (
  drive: Drive,
  session: UploadSession,
  fields: Fields,
  ctx: RequestContext,
) => Reply | Promise<Reply>

/** The caller's session of `upload_id`, or the answer to send instead. */
function sessionOf(
  drive: Drive,
  ctx: RequestContext,
  uploadId: unknown,
  method: Transport,
): UploadSession | Reply {
  if (typeof uploadId !== 'string' || uploadId === '') {
    return invalid({ upload_id: ['The upload id field is required.'] })
  }
  const found = ctx.state.uploads.find(drive.userId, uploadId)
  if (found === 404) return sessionNotFound()
  if (found === 410) return sessionExpired()
  if (found.method !== method) {
    return invalid({ upload_id: [`The upload session is not a ${method} upload.`] })
  }
  return found
}

/** A JSON endpoint of one session; `exclusive` ones refuse while a finalize runs. */
function withSession(method: Transport, exclusive: boolean, run: SessionRun): Handler {
  return withDrive((drive, ctx, fields) => {
    const session = sessionOf(drive, ctx, fields.upload_id, method)
    if (isReply(session)) return session
    if (exclusive && session.state === 'finalizing') return busy()
    return run(drive, session, fields, ctx)
  })
}

/**
 * Turns a session's content (from `content`) into the file's entry: size and checksum checked,
 * the target and side (vault or not) of `fields` (else of init) made, the session ended.
 */
async function finish(
  drive: Drive,
  session: UploadSession,
  fields: Fields,
  ctx: RequestContext,
  content: () => Promise<Assembled | Reply>,
): Promise<Reply> {
  const errors: Errors = {}
  const target = readTarget(fields, errors, session.target)
  if (given(fields.is_vault) && typeof fields.is_vault !== 'boolean') {
    errors.is_vault = ['The is vault field must be true or false.']
  }
  if (Object.keys(errors).length > 0) return invalid(errors)
  const vault = typeof fields.is_vault === 'boolean' ? fields.is_vault : session.is_vault
  const uploads = ctx.state.uploads
  session.state = 'finalizing'
  try {
    const assembled = await content()
    if (isReply(assembled)) return assembled
    try {
      const { size, sha256 } = assembled
      if (size !== session.size) {
        return badRequest(`The uploaded content has ${size} bytes; ${session.size} were declared.`)
      }
      if (session.checksum !== null && sha256 !== session.checksum) {
        return json(422, { message: 'Checksum mismatch' })
      }
      const placed = placeFile(drive, target, vault, session.filename, (id, name) =>
        drive.addFileFrom(name, id, assembled.claim(), 'move', {
          size,
          mime: session.mime,
          sha256,
          hash: sha256,
          is_vault: vault,
        }),
      )
      if (!('reply' in placed)) uploads.end(session, 'completed')
      return placedReply(drive, placed)
    } finally {
      assembled.release()
    }
  } finally {
    if (session.state === 'finalizing') session.state = 'open'
  }
}

const abort: SessionRun = (_drive, session, _fields, ctx) => {
  ctx.state.uploads.end(session, 'aborted')
  return json(200, { success: true })
}

// --- s3-direct

/** POST /drive/upload/finalize { upload_id, parent_id, relative_path, behavior, is_vault } */
export const finalizeDirect = withSession('s3-direct', true, (drive, session, fields, ctx) => {
  const object = ctx.state.uploads.store.object(session.upload_id)
  if (!object) return badRequest('The file has not been uploaded.')
  return finish(drive, session, fields, ctx, () => ctx.state.uploads.assemble([object.file]))
})

// --- s3-multipart

const unquoteEtag = (etag: string) => etag.replace(/^"(.*)"$/, '$1')

/** POST /drive/upload/multipart/part { upload_id, part_number } */
export const multipartPart = withSession('s3-multipart', false, (_drive, session, fields, ctx) => {
  const n = fields.part_number
  if (!(Number.isInteger(n) && (n as number) >= 1 && (n as number) <= session.total)) {
    return invalid({ part_number: [`The part number must be between 1 and ${session.total}.`] })
  }
  const url = ctx.state.uploads.store.presignPartPut(session.upload_id, n as number)
  return json(200, { url, headers: {} })
})

/** POST /drive/upload/multipart/status { upload_id } */
export const multipartStatus = withSession('s3-multipart', false, (_drive, session, _f, ctx) =>
  json(200, {
    completed_parts: ctx.state.uploads.store
      .parts(session.upload_id)
      .map(([part_number, part]) => ({ part_number, etag: part.etag, size: part.size })),
    part_size: session.unit,
    total_parts: session.total,
  }),
)

/** The fault in a finalize's part list, or null when it names every part once, ascending. */
function partListFault(parts: unknown, total: number): string | null {
  if (!Array.isArray(parts)) return 'The parts field must list the parts.'
  let previous = 0
  for (const part of parts as Fields[]) {
    const n = part?.part_number
    if (!Number.isInteger(n) || typeof part?.etag !== 'string') {
      return 'Every listed part needs a part_number and an etag.'
    }
    if ((n as number) < 1 || (n as number) > total) {
      return `The list names part ${n}; the upload has parts 1 to ${total}.`
    }
    if (n === previous) return `The list names part ${n} twice.`
    if ((n as number) < previous) return `The list names part ${n} after part ${previous}.`
    previous = n as number
  }
  const listed = new Set(parts.map((part: Fields) => part.part_number))
  for (let n = 1; n <= total; n++) if (!listed.has(n)) return `The list lacks part ${n}.`
  return null
}

interface ListedPart {
  part_number: number
  etag: string
}

/** The records the store holds for the parts of a checked list, in order; else the answer. */
function listedParts(
  uploads: Uploads,
  session: UploadSession,
  listed: ListedPart[],
): StoredObject[] | Reply {
  const held = new Map(uploads.store.parts(session.upload_id))
  const parts: StoredObject[] = []
  for (const { part_number: n, etag } of listed) {
    const part = held.get(n)
    if (!part) return badRequest(`The store holds no part ${n}.`)
    if (unquoteEtag(etag) !== unquoteEtag(part.etag)) {
      return badRequest(`The ETag of part ${n} does not match.`)
    }
    const expected = uploads.expectedBytes(session, n)
    if (part.size !== expected) {
      return badRequest(
        `The store holds ${part.size} bytes of part ${n}; ${expected} were expected.`,
      )
    }
    parts.push(part)
  }
  return parts
}

/** POST /drive/upload/multipart/finalize { upload_id, parts, parent_id, relative_path, behavior,
 * is_vault } */
export const multipartFinalize = withSession(
  's3-multipart',
  true,
  (drive, session, fields, ctx) => {
    const fault = partListFault(fields.parts, session.total)
    if (fault) return badRequest(fault)
    const uploads = ctx.state.uploads
    const listed = fields.parts as ListedPart[]
    const first = listedParts(uploads, session, listed)
    if (isReply(first)) return first
    return finish(drive, session, fields, ctx, async () => {
      // A part sent again while the parts are read replaces one listed: they are looked up again,
      // so that the object is made of the copies the list names or the finalize is refused.
      for (let parts = first; ;) {
        const content = await uploads.completeParts(session, parts)
        if (content) return content
        const again = listedParts(uploads, session, listed)
        if (isReply(again)) return again
        parts = again
      }
    })
  },
)

/** POST /drive/upload/multipart/abort { upload_id } */
export const multipartAbort = withSession('s3-multipart', true, abort)

// --- chunked

/** The parts of a multipart/form-data body, or the answer to send instead. */
function formOf(ctx: RequestContext): FormPart[] | Reply {
  const boundary = formBoundary(String(ctx.headers['content-type'] ?? ''))
  const parts = boundary === null ? null : parseForm(ctx.body, boundary)
  return parts ?? badRequest('The body must be multipart/form-data.')
}

const fieldText = (parts: FormPart[], name: string) => {
  const part = parts.find((p) => p.name === name && p.filename === null)
  return part?.data.toString('utf8')
}

/** POST /drive/upload/chunked/chunk, a form: upload_id, index (0-based), chunk (a file). */
export const uploadChunk: Handler = (ctx) => {
  const found = driveOf(ctx)
  if ('reply' in found) return found.reply
  const parts = formOf(ctx)
  if (!Array.isArray(parts)) return parts
  const index = fieldText(parts, 'index')?.trim() ?? ''
  const chunk = parts.find((p) => p.name === 'chunk')
  const errors: Errors = {}
  if (!/^\d{1,9}$/.test(index)) errors.index = ['The index field must be an integer.']
  if (!chunk) errors.chunk = ['The chunk field is required.']
  const session = sessionOf(found.drive, ctx, fieldText(parts, 'upload_id'), 'chunked')
  if (isReply(session)) return session
  if (Object.keys(errors).length > 0) return invalid(errors)
  if (session.state === 'finalizing') return busy()
  const i = Number(index)
  if (i >= session.total) {
    return invalid({ index: [`The index must be between 0 and ${session.total - 1}.`] })
  }
  const uploads = ctx.state.uploads
  const expected = uploads.expectedBytes(session, i + 1)
  if (chunk!.data.length !== expected) {
    return invalid({
      chunk: [`Chunk ${i} must have ${expected} bytes; it has ${chunk!.data.length}.`],
    })
  }
  uploads.saveChunk(session, i, chunk!.data)
  return json(200, { success: true, index: i })
}

/** POST /drive/upload/chunked/status { upload_id } */
export const chunkedStatus = withSession('chunked', false, (_drive, session) =>
  json(200, { uploaded_chunks: [...session.chunks].sort((a, b) => a - b) }),
)

/** POST /drive/upload/chunked/finalize { upload_id, parent_id, relative_path, behavior, is_vault } */
export const chunkedFinalize = withSession('chunked', true, (drive, session, fields, ctx) => {
  const uploads = ctx.state.uploads
  for (let i = 0; i < session.total; i++) {
    if (!session.chunks.has(i)) return badRequest(`Chunk ${i} is missing.`)
  }
  const sources = Array.from({ length: session.total }, (_, i) => uploads.chunkFile(session, i))
  return finish(drive, session, fields, ctx, () => uploads.assemble(sources))
})

/** POST /drive/upload/chunked/abort { upload_id } */
export const chunkedAbort = withSession('chunked', true, abort)

// --- the form upload

/** POST /drive/upload, a form: file, parent_id?, relative_path? (with the file name), behavior? */
export const formUpload: Handler = (ctx) => {
  const found = driveOf(ctx)
  if ('reply' in found) return found.reply
  const { drive } = found
  const parts = formOf(ctx)
  if (!Array.isArray(parts)) return parts
  const file = parts.find((p) => p.name === 'file' && p.filename !== null)
  const name = file?.filename?.split(/[/\\]/).pop()?.trim() ?? ''
  const fields: Fields = {}
  for (const key of ['parent_id', 'relative_path', 'behavior']) {
    const value = fieldText(parts, key)
    if (value !== undefined) fields[key] = value
  }
  const errors: Errors = {}
  if (!validName(name)) errors.file = ['The file field is required.']
  const target = readTarget(fields, errors, undefined, true)
  if (Object.keys(errors).length > 0) return invalid(errors)
  const mime = file!.contentType || mimeFor(name)
  const sha256 = createHash('sha256').update(file!.data).digest('hex')
  const placed = placeFile(drive, target, false, name, (folderId, free) =>
    drive.addFile(free, folderId, file!.data, { mime, sha256, hash: sha256, is_vault: false }),
  )
  return placedReply(drive, placed)
}
