// Share links (SHARES.md): the API under /api/client/v1/drive that makes, changes and revokes
// an entry's public link, and the public page /s/:token that answers a browser. A link's
// password is kept hashed and never sent back: answers carry a marker instead.
import { createReadStream } from 'node:fs'
import { Drive, type DriveNode } from '../drive.js'
import type { Fields } from '../body.js'
import type { Handler, RequestContext } from '../context.js'
import { invalid, json, type Reply } from '../reply.js'
import { hashSecret, verifySecret } from '../secrets.js'
import { hasExpired, newGrant, type Permission, type Share } from '../shares.js'
import { zipArchive } from '../zip.js'
import { attachment } from './downloads.js'
import { entryNotFound, idOf, withDrive } from './drive.js'
import { escapeHtml, page } from './pages.js'
import { freeName } from './uploads.js'

/** What answers say in `password` for a protected link, in place of the password. */
export const PASSWORD_MARK = 'protected'
export const MIN_PASSWORD_LENGTH = 4

const PERMISSIONS: readonly Permission[] = ['view', 'edit']

export function shareRecord(share: Share): Fields {
  return {
    id: share.id,
    token: share.token,
    type: 'link',
    drive_entry_id: share.drive_entry_id,
    permission: share.permission,
    password: share.passwordHash === null ? null : PASSWORD_MARK,
    is_password_protected: share.passwordHash !== null,
    expires_at: share.expires_at,
    user_id: null,
    is_active: true,
    created_at: share.created_at,
    updated_at: share.updated_at,
  }
}

const shareNotFound = () => json(404, { message: 'Share not found.' })

/** A live entry of the drive outside the vault, or the answer to send. */
function shareableEntry(drive: Drive, id: unknown): DriveNode | Reply {
  const node = drive.nodes.get(idOf(id))
  if (!node || drive.isTrashed(node)) return entryNotFound()
  if (node.is_vault) return json(403, { message: 'Vault entries cannot be shared.' })
  return node
}

const isNode = (value: DriveNode | Reply): value is DriveNode => 'id' in value

/** GET /drive/entries/:id/shares */
export const listShares = withDrive((drive, ctx) => {
  const node = shareableEntry(drive, ctx.params.id)
  if (!isNode(node)) return node
  const shares = ctx.state.shares.ofEntry(drive.userId, node.id).map(shareRecord)
  return json(200, { shares })
})

/** POST /drive/share { drive_entry_id, type: "link", permission } */
export const createShare = withDrive((drive, ctx, fields) => {
  const errors: Record<string, string[]> = {}
  if (fields.type !== 'link') errors.type = ['The selected type is invalid.']
  const permission = fields.permission ?? 'view'
  if (!PERMISSIONS.includes(permission as Permission)) {
    errors.permission = ['The selected permission is invalid.']
  }
  if (Object.keys(errors).length > 0) return invalid(errors)
  const node = shareableEntry(drive, fields.drive_entry_id)
  if (!isNode(node)) return node
  const share = ctx.state.shares.create(drive.userId, node.id, permission as Permission)
  return json(201, { share: shareRecord(share) })
})

function ownShare(drive: Drive, ctx: RequestContext): Share | undefined {
  return ctx.state.shares.find(drive.userId, idOf(ctx.params.id))
}

/** PUT /drive/share/:id { permission?, expires_at?, password? | remove_password? } */
export const updateShare = withDrive((drive, ctx, fields) => {
  const share = ownShare(drive, ctx)
  if (!share) return shareNotFound()
  const errors: Record<string, string[]> = {}
  if ('permission' in fields && !PERMISSIONS.includes(fields.permission as Permission)) {
    errors.permission = ['The selected permission is invalid.']
  }
  let expires: string | null | undefined
  if ('expires_at' in fields) {
    const value = fields.expires_at
    const time = typeof value === 'string' ? Date.parse(value) : NaN
    if (value === null) expires = null
    else if (Number.isFinite(time)) expires = new Date(time).toISOString()
    else errors.expires_at = ['The expires at is not a valid date.']
  }
  const password = fields.password
  if (password !== undefined && password !== null) {
    if (typeof password !== 'string' || password.length < MIN_PASSWORD_LENGTH) {
      errors.password = [`The password must be at least ${MIN_PASSWORD_LENGTH} characters.`]
    }
  }
  if (Object.keys(errors).length > 0) return invalid(errors)
  if ('permission' in fields) share.permission = fields.permission as Permission
  if (expires !== undefined) share.expires_at = expires
  if (fields.remove_password === true) {
    share.passwordHash = null
    share.grants.clear()
  } else if (typeof password === 'string') {
    share.passwordHash = hashSecret(password)
    share.grants.clear()
  }
  ctx.state.shares.touch(share)
  return json(200, { share: shareRecord(share) })
})

/** DELETE /drive/share/:id: the link stops working (its page answers 410). */
export const revokeShare = withDrive((drive, ctx) => {
  const share = ownShare(drive, ctx)
  if (!share) return shareNotFound()
  ctx.state.shares.revoke(share)
  return json(200, { message: 'Share link revoked.' })
})

/** POST /drive/share/:id/reroll: a new token; the old one's page answers 410. */
export const rerollShare = withDrive((drive, ctx) => {
  const share = ownShare(drive, ctx)
  if (!share) return shareNotFound()
  ctx.state.shares.reroll(share)
  return json(200, { share: shareRecord(share), token: share.token })
})

// --- the public page

const PAGE_HEADERS = { 'Cache-Control': 'no-store', 'Referrer-Policy': 'no-referrer' }

const publicPage = (status: number, title: string, body: string) =>
  page(status, title, body, PAGE_HEADERS)

/** "512 bytes", "1.5 KB", "2.0 MB" … */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} ${bytes === 1 ? 'byte' : 'bytes'}`
  const units = ['KB', 'MB', 'GB', 'TB']
  let value = bytes / 1024
  let unit = 0
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024
    unit++
  }
  return `${value.toFixed(1)} ${units[unit]}`
}

interface Opened {
  share: Share
  drive: Drive
  node: DriveNode
}

/** The live share of the path's token and its entry, or the page to answer. */
function openShare(ctx: RequestContext): Opened | Reply {
  const found = ctx.state.shares.byToken(ctx.params.token ?? '')
  if (found === 'retired') {
    return publicPage(
      410,
      'Link no longer available',
      '<p>This link has been revoked or replaced by a new one.</p>',
    )
  }
  if (!found) return publicPage(404, 'Link not found', '<p>No shared file has this link.</p>')
  if (hasExpired(found.expires_at, ctx.state.now())) {
    return publicPage(410, 'Link expired', '<p>This link has expired.</p>')
  }
  const drive = ctx.state.drives.of(found.owner)
  const node = drive.nodes.get(found.drive_entry_id)
  if (!node || drive.isTrashed(node) || node.is_vault) {
    return publicPage(404, 'File not available', '<p>The shared file is no longer available.</p>')
  }
  return { share: found, drive, node }
}

const isOpened = (value: Opened | Reply): value is Opened => 'share' in value

const mayOpen = (share: Share, access: string | null) =>
  share.passwordHash === null || (access !== null && share.grants.has(access))

function passwordForm(share: Share, wrong: boolean): Reply {
  const action = `/s/${encodeURIComponent(share.token)}`
  return publicPage(
    wrong ? 403 : 200,
    'Password required',
    '<p>This link is protected by a password.</p>' +
      (wrong ? '<p role="alert">Wrong password.</p>' : '') +
      `<form method="post" action="${escapeHtml(action)}">` +
      '<label>Password <input type="password" name="password" required autofocus></label> ' +
      '<button type="submit">Open</button></form>',
  )
}

interface FileAt {
  node: DriveNode
  /** Its path below the shared folder, "/" separated, unique. */
  path: string
}

function filesBelow(drive: Drive, folder: DriveNode): FileAt[] {
  const out: FileAt[] = []
  const walk = (parent: DriveNode, prefix: string) => {
    const taken = new Set<string>()
    for (const child of Drive.sorted(drive.children(parent.id, false))) {
      const name = freeName(taken, child.name)
      taken.add(name)
      if (child.type === 'folder') walk(child, `${prefix}${name}/`)
      else out.push({ node: child, path: prefix + name })
    }
  }
  walk(folder, '')
  return out
}

function contentPage({ share, drive, node }: Opened, access: string | null): Reply {
  const query = access === null ? '' : `?access=${encodeURIComponent(access)}`
  const href = escapeHtml(`/s/${encodeURIComponent(share.token)}/download${query}`)
  if (node.type !== 'folder') {
    return publicPage(
      200,
      node.name,
      `<p data-size="${node.size}">${escapeHtml(sizeText(node.size))}</p>` +
        `<p><a href="${href}" download>Download</a></p>`,
    )
  }
  const files = filesBelow(drive, node)
  const total = files.reduce((sum, f) => sum + f.node.size, 0)
  const rows = files
    .map(({ node: f, path }) => `<li>${escapeHtml(path)} (${escapeHtml(sizeText(f.size))})</li>`)
    .join('')
  return publicPage(
    200,
    node.name,
    `<p data-size="${total}">Folder, ${files.length} files, ${escapeHtml(sizeText(total))}</p>` +
      `<ul>${rows}</ul><p><a href="${href}" download>Download as ZIP</a></p>`,
  )
}

/** GET /s/:token: the entry's name, size and download link; a password form when protected. */
export const sharePage: Handler = (ctx) => {
  const opened = openShare(ctx)
  if (!isOpened(opened)) return opened
  const access = ctx.query.get('access')
  if (!mayOpen(opened.share, access)) return passwordForm(opened.share, false)
  return contentPage(opened, opened.share.passwordHash === null ? null : access)
}

/** POST /s/:token, a form with `password`: the page with a download link that works for it. */
export const sharePassword: Handler = (ctx) => {
  const opened = openShare(ctx)
  if (!isOpened(opened)) return opened
  const { share } = opened
  if (share.passwordHash === null) return contentPage(opened, null)
  const given = new URLSearchParams(ctx.body.toString('utf8')).get('password') ?? ''
  if (!verifySecret(given, share.passwordHash)) return passwordForm(share, true)
  const grant = newGrant()
  share.grants.add(grant)
  return contentPage(opened, grant)
}

/** GET /s/:token/download: the file's bytes, or a folder as one ZIP archive. */
export const shareDownload: Handler = (ctx) => {
  const opened = openShare(ctx)
  if (!isOpened(opened)) return opened
  const { share, drive, node } = opened
  if (!mayOpen(share, ctx.query.get('access')))
    return { ...passwordForm(share, false), status: 403 }
  if (node.type !== 'folder') {
    const file = drive.contentPath(node.id)
    return {
      status: 200,
      headers: {
        ...PAGE_HEADERS,
        'Content-Type': node.mime ?? 'application/octet-stream',
        'Content-Length': String(node.size),
        'Content-Disposition': attachment(node.name),
      },
      stream: () => createReadStream(file),
    }
  }
  const archive = zipArchive(
    filesBelow(drive, node).map(({ node: f, path }) => ({
      name: path,
      size: f.size,
      modified: new Date(f.updated_at),
      open: () => createReadStream(drive.contentPath(f.id)),
    })),
  )
  return {
    status: 200,
    headers: {
      ...PAGE_HEADERS,
      'Content-Type': 'application/zip',
      'Content-Length': String(archive.length),
      'Content-Disposition': attachment(`${node.name}.zip`),
    },
    stream: archive.stream,
  }
}
