// Remote downloads under /api/client/v1/drive/remote-downloads (README.md): capabilities,
// start (each link fetched in the background, or filler when the admin asks for it), list,
// status, cancel, retry and delete, and their admin side (settings, the status fault, the records
// with their start order).
import type { Handler, RequestContext } from '../context.js'
import { isObject, jsonDocument } from '../body.js'
import type { Drive } from '../drive.js'
import { badRequest, invalid, json, type Reply } from '../reply.js'
import {
  toRemoteDownload,
  type RemoteDownloadRecord,
  type RemoteDownloadSettings,
} from '../remoteDownloads.js'
import { downloadsFolderOf, folderNotFound, folderTarget, idOf, withDrive } from './drive.js'
import { freeName } from './uploads.js'

const notFound = () => json(404, { message: 'Remote download not found.' })

const isLink = (value: unknown): value is string => {
  if (typeof value !== 'string') return false
  try {
    const { protocol } = new URL(value)
    return protocol === 'http:' || protocol === 'https:'
  } catch {
    return false
  }
}

/** Stores an imported item in the import's target folder (the root once that is gone). */
function landIn(drive: Drive, record: RemoteDownloadRecord) {
  return (name: string, bytes: Buffer) => {
    const folder = record.target_folder_id
    const live = folder === null ? undefined : drive.nodes.get(folder)
    const parent = live && !drive.isTrashed(live) ? live.id : null
    const taken = new Set(drive.children(parent, record.is_vault).map((n) => n.name))
    return drive.addFile(freeName(taken, name), parent, bytes, { is_vault: record.is_vault }).id
  }
}

/** Brings a filler import up to the clock, storing its items in the drive at its end. */
function current(ctx: RequestContext, drive: Drive, record: RemoteDownloadRecord) {
  ctx.state.remoteDownloads.advance(record, landIn(drive, record))
  return toRemoteDownload(record)
}

/** An import just started: its link fetched in the background unless it is filler. */
function begin(ctx: RequestContext, drive: Drive, record: RemoteDownloadRecord) {
  void ctx.state.remoteDownloads.fetch(record, landIn(drive, record))
  return current(ctx, drive, record)
}

/** The import named by the path, brought up to the clock, or the answer to send instead. */
function named(
  ctx: RequestContext,
  drive: Drive,
): { record: RemoteDownloadRecord } | { reply: Reply } {
  const record = ctx.state.remoteDownloads.get(drive.userId, idOf(ctx.params.id))
  if (!record) return { reply: notFound() }
  current(ctx, drive, record)
  return { record }
}

/** GET …/capabilities */
export const remoteCapabilities = withDrive((_drive, ctx) => {
  const { tarvo_available, tarvo_hosts } = ctx.state.remoteDownloads.settings
  return json(200, { tarvo_available, tarvo_hosts })
})

/** POST …/remote-downloads { parent_id, is_vault, options: { destination_type }, url | urls } */
export const startRemoteDownloads = withDrive((drive, ctx, fields) => {
  const several = Array.isArray(fields.urls)
  const links: unknown[] = several ? (fields.urls as unknown[]) : [fields.url]
  if (links.length === 0 || !links.every(isLink)) {
    return invalid({ [several ? 'urls' : 'url']: ['Each link must be an http or https address.'] })
  }
  const options = isObject(fields.options) ? fields.options : {}
  const isVault = fields.is_vault === true
  let folder = folderTarget(drive, fields.parent_id)
  if (options.destination_type === 'downloads' && !isVault) folder = downloadsFolderOf(drive)
  if (folder === undefined) return folderNotFound()
  const started = (links as string[]).map((url) =>
    ctx.state.remoteDownloads.start({
      userId: drive.userId,
      url,
      targetFolderId: folder?.id ?? null,
      targetFolderName: folder?.name ?? 'My Drive',
      isVault,
    }),
  )
  const downloads = started.map((record) => begin(ctx, drive, record))
  return json(
    201,
    several ? { success: true, downloads } : { success: true, download: downloads[0] },
  )
})

/** GET …/remote-downloads: every import of the account, newest first. */
export const listRemoteDownloads = withDrive((drive, ctx) => {
  const records = ctx.state.remoteDownloads.list(drive.userId).reverse()
  return json(200, { downloads: records.map((record) => current(ctx, drive, record)) })
})

/** GET …/:id/status; the admin's status fault answers first. */
export const remoteDownloadStatus = withDrive((drive, ctx) => {
  const fault = ctx.state.remoteDownloads.takeStatusFault()
  if (fault) return json(fault.status, { message: fault.message })
  const found = named(ctx, drive)
  if ('reply' in found) return found.reply
  return json(200, { download: toRemoteDownload(found.record) })
})

/** POST …/:id/cancel */
export const cancelRemoteDownload = withDrive((drive, ctx) => {
  const found = named(ctx, drive)
  if ('reply' in found) return found.reply
  ctx.state.remoteDownloads.cancel(found.record)
  return json(200, { success: true, download: toRemoteDownload(found.record) })
})

/** POST …/:id/retry: a new import of the same link for one that did not complete. */
export const retryRemoteDownload = withDrive((drive, ctx) => {
  const found = named(ctx, drive)
  if ('reply' in found) return found.reply
  const old = found.record
  if (old.status === 'downloading' || old.status === 'completed') {
    return json(422, { message: 'Nothing to retry.' })
  }
  const record = ctx.state.remoteDownloads.start({
    userId: old.user_id,
    url: old.source_url,
    targetFolderId: old.target_folder_id,
    targetFolderName: old.target_folder_name,
    isVault: old.is_vault,
  })
  return json(200, { success: true, download: begin(ctx, drive, record) })
})

/** DELETE …/:id: forgets the import (its saved files stay in the drive). */
export const deleteRemoteDownload = withDrive((drive, ctx) => {
  if (!ctx.state.remoteDownloads.delete(drive.userId, idOf(ctx.params.id))) return notFound()
  return json(200, { success: true })
})

// ---- Admin

/** GET /__admin/remote-downloads: every import with its start order, and the settings. */
export const inspectRemoteDownloads: Handler = ({ state }) =>
  json(200, {
    settings: state.remoteDownloads.settings,
    status_fault: state.remoteDownloads.statusFault,
    downloads: state.remoteDownloads.list().map((r) => ({
      ...toRemoteDownload(r),
      filler: r.filler,
      user_id: r.user_id,
      started_order: r.started_order,
      entry_ids: r.entry_ids,
    })),
  })

const wholeIn = (low: number, high: number) => (v: unknown) =>
  Number.isInteger(v) && (v as number) >= low && (v as number) <= high

const SETTING_CHECKS: Record<keyof RemoteDownloadSettings, (v: unknown) => boolean> = {
  filler: (v) => typeof v === 'boolean',
  import_ms: wholeIn(0, 3_600_000),
  item_bytes: wholeIn(0, 64 << 20),
  fetch_max_bytes: wholeIn(1, 4 * 1024 ** 3),
  fetch_timeout_ms: wholeIn(1, 3_600_000),
  tarvo_available: (v) => typeof v === 'boolean',
  tarvo_hosts: (v) => Array.isArray(v) && v.every((h) => typeof h === 'string'),
}

/**
 * PATCH /__admin/remote-downloads { filler?, import_ms?, item_bytes?, fetch_max_bytes?,
 * fetch_timeout_ms?, tarvo_available?, tarvo_hosts? }
 */
export const patchRemoteDownloads: Handler = (ctx) => {
  const body = jsonDocument(ctx)
  if ('reply' in body) return body.reply
  const settings = ctx.state.remoteDownloads.settings
  for (const [key, value] of Object.entries(body.fields)) {
    const check = SETTING_CHECKS[key as keyof RemoteDownloadSettings]
    if (!check) return badRequest(`Unknown setting: ${key}`)
    if (!check(value)) return badRequest(`Bad value for ${key}`)
  }
  Object.assign(settings, body.fields)
  return json(200, { settings })
}

/** PUT /__admin/remote-downloads/status-fault { status, message?, times? }: status answers fail. */
export const setStatusFault: Handler = (ctx) => {
  const body = jsonDocument(ctx)
  if ('reply' in body) return body.reply
  const { status, message, times } = body.fields
  if (!Number.isInteger(status) || (status as number) < 400 || (status as number) > 599) {
    return badRequest('status must be an HTTP error status')
  }
  if (
    times !== undefined &&
    times !== null &&
    !(Number.isInteger(times) && (times as number) > 0)
  ) {
    return badRequest('times must be a positive whole number')
  }
  ctx.state.remoteDownloads.statusFault = {
    status: status as number,
    message: typeof message === 'string' ? message : 'Status unavailable.',
    times: (times as number | undefined) ?? null,
  }
  return json(200, { status_fault: ctx.state.remoteDownloads.statusFault })
}

/** DELETE /__admin/remote-downloads/status-fault */
export const clearStatusFault: Handler = ({ state }) => {
  state.remoteDownloads.statusFault = null
  return { status: 204 }
}

/** DELETE /__admin/remote-downloads: every import forgotten, the settings back to defaults. */
export const resetRemoteDownloads: Handler = ({ state }) => {
  state.remoteDownloads.reset()
  return { status: 204 }
}
