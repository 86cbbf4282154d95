// Quick admin views of a drive for tests that look at it after every step: the live entries
// without their contents, and which contents the drive holds anywhere (trash included).
import type { Handler } from '../context.js'
import { jsonObject } from '../body.js'
import { badRequest, isReply, json } from '../reply.js'
import { adminDrive } from './adminDrive.js'

/** GET /__admin/drive/live ?email: the entries not in the trash themselves, without contents. */
export const liveEntries: Handler = (ctx) => {
  const drive = adminDrive(ctx)
  if (isReply(drive)) return drive
  const entries = drive.live().map((n) => ({
    id: n.id,
    name: n.name,
    type: n.type,
    parent_id: n.parent_id,
    sha256: n.sha256 ?? null,
    is_vault: n.is_vault,
    shared: n.shared,
    deleted_at: n.deleted_at,
  }))
  return json(200, { entries })
}

/** POST /__admin/drive/contents { email?, sha256: [hex] }: those held by any entry, trash too. */
export const heldContents: Handler = (ctx) => {
  const body = jsonObject(ctx)
  if ('reply' in body) return body.reply
  const { email, sha256 } = body.fields
  if (!Array.isArray(sha256) || !sha256.every((s) => typeof s === 'string')) {
    return badRequest('sha256 must be a list of texts')
  }
  const drive = adminDrive(ctx, email)
  if (isReply(drive)) return drive
  const wanted = new Set(sha256 as string[])
  const held = new Set<string>()
  for (const node of drive.nodes.values()) {
    if (node.sha256 !== undefined && wanted.has(node.sha256)) held.add(node.sha256)
  }
  return json(200, { held: [...held] })
}
