// Admin endpoints of uploads and the object store (for tests): upload settings, sessions, the
// store's request log and its faults.
import { DEMO_EMAIL } from '../accounts.js'
import type { StorageFault } from '../objectStore.js'
import type { Handler } from '../context.js'
import { jsonObject } from '../body.js'
import { badRequest, json } from '../reply.js'
import { UPLOAD_METHODS, type UploadSettings } from '../uploads.js'

// Chunks travel in a form within the service's 64 MiB body limit.
const MAX_CHUNK_SIZE = 63 * 1024 * 1024

const size = (value: unknown) => Number.isSafeInteger(value) && (value as number) >= 1

const SETTING_CHECKS: Record<keyof UploadSettings, [(value: unknown) => boolean, string]> = {
  upload_method: [
    (v) => UPLOAD_METHODS.includes(v as never),
    `upload_method must be one of ${UPLOAD_METHODS.join(', ')}`,
  ],
  part_size: [size, 'part_size must be a whole number of bytes above 0'],
  chunk_size: [
    (v) => size(v) && (v as number) <= MAX_CHUNK_SIZE,
    `chunk_size must be a whole number of bytes from 1 to ${MAX_CHUNK_SIZE}`,
  ],
  direct_max_bytes: [size, 'direct_max_bytes must be a whole number of bytes above 0'],
  dedup: [(v) => typeof v === 'boolean', 'dedup must be true or false'],
}

/** PATCH /__admin/uploads/settings { upload_method?, part_size?, chunk_size?, direct_max_bytes?, dedup? } */
export const patchUploadSettings: Handler = (ctx) => {
  const body = jsonObject(ctx)
  if ('reply' in body) return body.reply
  for (const [key, value] of Object.entries(body.fields)) {
    if (!Object.hasOwn(SETTING_CHECKS, key)) return badRequest(`Unknown setting: ${key}`)
    const [check, message] = SETTING_CHECKS[key as keyof UploadSettings]
    if (!check(value)) return badRequest(message)
  }
  const uploads = ctx.state.uploads
  uploads.settings = { ...uploads.settings, ...(body.fields as Partial<UploadSettings>) }
  return json(200, uploads.settings)
}

/** GET /__admin/uploads ?email: the settings and the account's sessions. */
export const listUploads: Handler = (ctx) => {
  const email = ctx.query.get('email') ?? DEMO_EMAIL
  const user = ctx.state.accounts.findByEmail(email)
  if (!user) return json(404, { message: `No account ${email}` })
  const uploads = ctx.state.uploads
  return json(200, {
    settings: uploads.settings,
    sessions: uploads.list(user.id).map((s) => ({
      upload_id: s.upload_id,
      method: s.method,
      filename: s.filename,
      size: s.size,
      parts: uploads.store.parts(s.upload_id).map(([n]) => n),
      chunks: [...s.chunks].sort((a, b) => a - b),
      state: s.state,
    })),
  })
}

/** POST /__admin/uploads/expire { upload_id, status: 404 | 410 } */
export const expireUpload: Handler = (ctx) => {
  const body = jsonObject(ctx)
  if ('reply' in body) return body.reply
  const { upload_id, status } = body.fields
  if (status !== 404 && status !== 410) return badRequest('status must be 404 or 410')
  const uploads = ctx.state.uploads
  const session = typeof upload_id === 'string' ? uploads.byId(upload_id) : undefined
  if (!session) return json(404, { message: 'Upload session not found.' })
  if (status === 404) uploads.forget(session)
  else uploads.end(session, 'expired')
  return { status: 204 }
}

export const listStorageRequests: Handler = ({ state }) =>
  json(200, { requests: state.storage.requests() })

export const clearStorageRequests: Handler = ({ state }) => {
  state.storage.clearRequests()
  return { status: 204 }
}

const optional = (value: unknown, check: (v: unknown) => boolean) =>
  value === undefined || value === null || check(value)
const whole = (min: number) => (v: unknown) => Number.isSafeInteger(v) && (v as number) >= min

/**
 * POST /__admin/storage/faults { kind: "status" | "cut" | "slow", method?, part_number?,
 * upload_id?, times?, status?, code?, message?, after_bytes?, bytes_per_second? }: 201 with the
 * fault.
 */
export const addStorageFault: Handler = (ctx) => {
  const body = jsonObject(ctx)
  if ('reply' in body) return body.reply
  const f = body.fields
  if (f.kind !== 'status' && f.kind !== 'cut' && f.kind !== 'slow') {
    return badRequest('kind must be "status", "cut" or "slow"')
  }
  if (!optional(f.method, (v) => typeof v === 'string' && /^[A-Z]+$/.test(v))) {
    return badRequest('method must be an upper-case HTTP method')
  }
  if (!optional(f.part_number, whole(1))) return badRequest('part_number must be 1 or more')
  if (!optional(f.upload_id, (v) => typeof v === 'string')) {
    return badRequest('upload_id must be a string')
  }
  if (!optional(f.times, whole(1))) return badRequest('times must be a whole number above 0')
  if (!optional(f.status, (v) => whole(400)(v) && (v as number) < 600)) {
    return badRequest('status must be an HTTP error status')
  }
  for (const key of ['code', 'message'] as const) {
    if (!optional(f[key], (v) => typeof v === 'string'))
      return badRequest(`${key} must be a string`)
  }
  if (!optional(f.after_bytes, whole(0))) return badRequest('after_bytes must be 0 or more')
  if (!optional(f.bytes_per_second, whole(1))) {
    return badRequest('bytes_per_second must be a whole number above 0')
  }
  const fault: Omit<StorageFault, 'id'> = {
    kind: f.kind,
    method: (f.method as string | undefined) ?? null,
    part_number: (f.part_number as number | undefined) ?? null,
    upload_id: (f.upload_id as string | undefined) ?? null,
    times: (f.times as number | undefined) ?? 1,
    status: (f.status as number | undefined) ?? 500,
    code: (f.code as string | undefined) ?? null,
    message: (f.message as string | undefined) ?? null,
    after_bytes: (f.after_bytes as number | undefined) ?? null,
    bytes_per_second: (f.bytes_per_second as number | undefined) ?? null,
  }
  return json(201, ctx.state.storage.addFault(fault))
}

export const listStorageFaults: Handler = ({ state }) =>
  json(200, { faults: state.storage.listFaults() })

export const clearStorageFaults: Handler = ({ state }) => {
  state.storage.clearFaults()
  return { status: 204 }
}
