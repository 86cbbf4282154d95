// An entry's media under /api/client/v1/drive/entries/:hash/preview (DRIVE.md; an id will do too): the file's bytes
// as a preview, a thumbnail with `?thumbnail=true`, a stream with `?stream=1` (byte ranges).
// Image and video elements load these addresses directly, with the session token as `?token=`
// and no signature; requests through the client are signed and carry the bearer token.
import { createReadStream, statSync } from 'node:fs'
import type { User } from '../accounts.js'
import type { Handler, RequestContext } from '../context.js'
import type { Drive, DriveNode } from '../drive.js'
import { byteRange } from '../objectStore.js'
import { json, type Reply } from '../reply.js'
import { currentSession, unauthenticated } from './auth.js'

/** Images and videos have a thumbnail. */
export function hasThumbnail(node: DriveNode): boolean {
  return node.type !== 'folder' && /^(image|video)\//.test(node.mime ?? '')
}

/** Every thumbnail is of its file's first (and only) rendition. */
export const THUMBNAIL_VERSION = 1

// A 16×9 dark-grey PNG: what a video's thumbnail shows here (no frames are decoded).
const VIDEO_THUMBNAIL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAABAAAAAJCAIAAAC0SDtlAAAAE0lEQVR42mMwNrYiCTGMahgUGgCHTFoBDpEbvQAAAABJRU5ErkJggg==',
  'base64',
)

// As the drive's listings answer them (handlers/drive.ts, which imports this module).
const entryNotFound = () => json(404, { message: 'Entry not found.' })
const vaultLocked = () => json(403, { message: 'The vault is locked.' })

/**
 * The user of the bearer token, else of `?token=`. An unsigned request (let through by its
 * `?token=`) is taken by that token alone: a bearer header needs the signature.
 */
function userOf(ctx: RequestContext): User | undefined {
  const token = ctx.query.get('token')
  const signed = ctx.headers['x-vt-signature'] !== undefined
  const current =
    (signed ? currentSession(ctx) : undefined) ??
    (token ? ctx.state.accounts.authenticate(token) : undefined)
  return current?.user
}

/** The live file with this hash (or, all digits, this id), or the answer to send instead. */
function fileOf(drive: Drive, key: string): DriveNode | Reply {
  const files = drive.live().filter((n) => n.type !== 'folder')
  const node =
    files.find((n) => n.hash === key) ??
    (/^\d+$/.test(key) ? files.find((n) => n.id === Number(key)) : undefined)
  if (!node || drive.isTrashed(node)) return entryNotFound()
  if (node.is_vault && !drive.vaultUnlocked) return vaultLocked()
  return node
}

const flag = (value: string | null) => value === 'true' || value === '1'

/** The file's bytes, the requested range of them when one is asked for. */
function bytes(ctx: RequestContext, drive: Drive, node: DriveNode): Reply {
  const file = drive.contentPath(node.id)
  const size = statSync(file).size
  const header = ctx.headers.range
  const range = byteRange(typeof header === 'string' ? header : '', size)
  const type = node.mime ?? 'application/octet-stream'
  if (range === 'unsatisfiable') {
    return {
      status: 416,
      headers: { 'Content-Range': `bytes */${size}`, 'Accept-Ranges': 'bytes' },
      json: { message: 'The requested range is not satisfiable.' },
    }
  }
  const headers: Record<string, string> = {
    'Content-Type': type,
    'Accept-Ranges': 'bytes',
    'Content-Length': String(range ? range.end - range.start + 1 : size),
    'Cache-Control': 'private, max-age=3600',
  }
  if (range) headers['Content-Range'] = `bytes ${range.start}-${range.end}/${size}`
  // An empty file has no range to read: an empty body, without opening a stream of it.
  if (size === 0) return { status: 200, headers, body: Buffer.alloc(0) }
  return {
    status: range ? 206 : 200,
    headers,
    stream: () => createReadStream(file, range ?? {}),
  }
}

/** GET /drive/entries/:hash/preview [?thumbnail=true | ?stream=1] [&token=…] */
export const preview: Handler = (ctx) => {
  const user = userOf(ctx)
  if (!user) return unauthenticated()
  const drive = ctx.state.drives.of(user.id)
  const node = fileOf(drive, ctx.params.hash ?? '')
  if ('status' in node) return node
  if (flag(ctx.query.get('thumbnail'))) {
    if (!hasThumbnail(node)) return json(404, { message: 'This entry has no thumbnail.' })
    if (node.mime!.startsWith('video/')) {
      return {
        status: 200,
        headers: { 'Content-Type': 'image/png', 'Cache-Control': 'private, max-age=3600' },
        body: VIDEO_THUMBNAIL,
      }
    }
  }
  return bytes(ctx, drive, node)
}
