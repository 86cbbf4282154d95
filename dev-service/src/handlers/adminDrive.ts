// Admin endpoints of the drive (for tests): seed an account's drive, inspect it, and make its
// listings fail, answer late or hold entries of elsewhere.
import { existsSync, readFileSync } from 'node:fs'
import { DEMO_EMAIL } from '../accounts.js'
import type { Drive, SeedEntry } from '../drive.js'
import type { Handler, RequestContext } from '../context.js'
import { isObject, jsonObject } from '../body.js'
import { badRequest, isReply, json, type Reply } from '../reply.js'
import { hashPin } from './vault.js'

/** The drive of `?email=` (the demo account by default). */
export function adminDrive(ctx: RequestContext, email?: unknown): Drive | Reply {
  const wanted = typeof email === 'string' ? email : (ctx.query.get('email') ?? DEMO_EMAIL)
  const user = ctx.state.accounts.findByEmail(wanted)
  if (!user) return json(404, { message: `No account ${wanted}` })
  return ctx.state.drives.of(user.id)
}

function validSeed(entries: unknown): entries is SeedEntry[] {
  return (
    Array.isArray(entries) &&
    entries.every(
      (e) =>
        isObject(e) &&
        typeof e.name === 'string' &&
        (e.children === undefined || validSeed(e.children)),
    )
  )
}

/**
 * PUT /__admin/drive { email?, entries: [SeedEntry], page_size?, vault_pin? }: replaces the drive
 * (contents on disk included); answers it as GET does.
 */
export const seedDrive: Handler = (ctx) => {
  const body = jsonObject(ctx)
  if ('reply' in body) return body.reply
  const { email, entries, page_size, vault_pin } = body.fields
  if (!validSeed(entries)) return badRequest('entries must be a list of { name, children? }')
  if (page_size !== undefined && !(Number.isInteger(page_size) && (page_size as number) > 0)) {
    return badRequest('page_size must be a whole number above 0')
  }
  if (vault_pin !== undefined && (typeof vault_pin !== 'string' || !/^\d{4}$/.test(vault_pin))) {
    return badRequest('vault_pin must be 4 digits')
  }
  const drive = adminDrive(ctx, email)
  if (isReply(drive)) return drive
  drive.clear()
  drive.seed(entries)
  if (page_size !== undefined) drive.pageSize = page_size as number
  if (vault_pin !== undefined) drive.vaultPinHash = hashPin(vault_pin as string)
  return inspect(drive)
}

// Uploaded files may be GiBs: larger contents are left out (null) rather than read.
const MAX_INSPECTED_BYTES = 16 * 1024 * 1024

function inspect(drive: Drive): Reply {
  const nodes = [...drive.nodes.values()].map((node) => {
    const path = drive.contentPath(node.id)
    const content =
      node.type !== 'folder' && node.size <= MAX_INSPECTED_BYTES && existsSync(path)
        ? readFileSync(path, 'utf8')
        : null
    return { ...node, content }
  })
  return json(200, {
    entries: nodes,
    page_size: drive.pageSize,
    vault: { has_pin: drive.vaultPinHash !== null, is_unlocked: drive.vaultUnlocked },
    listing_faults: drive.listingFaults.list(),
  })
}

/** GET /__admin/drive ?email: every entry (trashed ones too) with its content read from disk. */
export const inspectDrive: Handler = (ctx) => {
  const drive = adminDrive(ctx)
  return isReply(drive) ? drive : inspect(drive)
}

/**
 * POST /__admin/drive/listing-faults { email?, parent_id (id, null for the root, "any"), view?,
 * status?, message?, delay_ms?, extra_ids?, times? }: the next listings of that folder (or view)
 * wait `delay_ms` and, with a `status`, fail with it; else they also hold the entries of
 * `extra_ids`.
 */
export const addListingFault: Handler = (ctx) => {
  const body = jsonObject(ctx)
  if ('reply' in body) return body.reply
  const f = body.fields
  const parent = f.parent_id ?? null
  if (!(parent === null || parent === 'any' || Number.isInteger(parent))) {
    return badRequest('parent_id must be an id, null or "any"')
  }
  const view = f.view ?? null
  if (view !== null && typeof view !== 'string') return badRequest('view must be a string')
  const status = f.status ?? null
  if (
    status !== null &&
    !(Number.isInteger(status) && (status as number) >= 400 && (status as number) < 600)
  ) {
    return badRequest('status must be an HTTP error status')
  }
  const delay = f.delay_ms ?? 0
  if (!(Number.isInteger(delay) && (delay as number) >= 0 && (delay as number) <= 60_000)) {
    return badRequest('delay_ms must be a whole number from 0 to 60000')
  }
  const times = f.times ?? null
  if (times !== null && !(Number.isInteger(times) && (times as number) > 0)) {
    return badRequest('times must be a whole number above 0')
  }
  if (f.message !== undefined && typeof f.message !== 'string')
    return badRequest('message must be a string')
  const extra = f.extra_ids ?? []
  if (!(Array.isArray(extra) && extra.every((id) => Number.isInteger(id)))) {
    return badRequest('extra_ids must be a list of ids')
  }
  const drive = adminDrive(ctx, f.email)
  if (isReply(drive)) return drive
  if (!extra.every((id) => drive.nodes.has(id as number))) {
    return badRequest("extra_ids must be ids of the drive's entries")
  }
  return json(
    201,
    drive.listingFaults.add({
      parent_id: parent as number | null | 'any',
      view: view as string | null,
      status: status as number | null,
      message: (f.message as string | undefined) ?? null,
      delay_ms: delay as number,
      extra_ids: extra as number[],
      times: times as number | null,
    }),
  )
}

/** DELETE /__admin/drive/listing-faults ?email */
export const clearListingFaults: Handler = (ctx) => {
  const drive = adminDrive(ctx)
  if (isReply(drive)) return drive
  drive.listingFaults.clear()
  return { status: 204 }
}
