// The drive endpoints under /api/client/v1/drive (DRIVE.md): listings, favourites, trash,
// recent, tree, folders, move, delete, restore, batch rename, search, the downloads folder.
import type { User } from '../accounts.js'
import { Drive, type DriveNode } from '../drive.js'
import type { Handler, RequestContext } from '../context.js'
import { jsonObject, type Fields } from '../body.js'
import { sleep } from '../sleep.js'
import { invalid, json, type Reply } from '../reply.js'
import { currentSession, unauthenticated } from './auth.js'
import { hasThumbnail, THUMBNAIL_VERSION } from './previews.js'

/** The signed-in user's drive, or the 401 to send. */
export function driveOf(ctx: RequestContext): { drive: Drive; user: User } | { reply: Reply } {
  const current = currentSession(ctx)
  if (!current) return { reply: unauthenticated() }
  return { drive: ctx.state.drives.of(current.user.id), user: current.user }
}

/** A handler that needs the signed-in drive and, for writes, a JSON object body. */
export function withDrive(
  run: (drive: Drive, ctx: RequestContext, fields: Fields) => Reply | Promise<Reply>,
): Handler {
  return (ctx) => {
    const found = driveOf(ctx)
    if ('reply' in found) return found.reply
    const body = jsonObject(ctx)
    if ('reply' in body) return body.reply
    return run(found.drive, ctx, body.fields)
  }
}

/** A request id (number or numeric text) as a number; NaN when it is none. */
export const idOf = (value: unknown): number =>
  typeof value === 'number'
    ? value
    : typeof value === 'string' && /^\d+$/.test(value)
      ? Number(value)
      : NaN

const OWNER = { can_edit: true, can_delete: true }

export function toEntry(drive: Drive, node: DriveNode): Fields {
  const parent = node.parent_id === null ? undefined : drive.nodes.get(node.parent_id)
  const common = {
    id: node.id,
    name: node.name,
    type: node.type,
    parent_id: node.parent_id,
    parent_name: parent?.name ?? 'My Drive',
    created_at: node.created_at,
    updated_at: node.updated_at,
    is_favorite: node.is_favorite,
    is_vault: node.is_vault,
  }
  if (node.type === 'folder') {
    const inside = drive.children(node.id, node.is_vault)
    const folders = inside.filter((n) => n.type === 'folder').length
    return {
      ...common,
      folder_type: node.folder_type,
      files_count: inside.length - folders,
      folders_count: folders,
      capabilities: { ...OWNER, can_upload: node.folder_type !== 'downloads' },
    }
  }
  return {
    ...common,
    size: node.size,
    extension: node.extension,
    mime: node.mime,
    hash: node.hash,
    slug: node.hash,
    has_thumbnail: hasThumbnail(node),
    ...(hasThumbnail(node) ? { thumbnail_version: THUMBNAIL_VERSION } : {}),
    capabilities: { ...OWNER, can_upload: false },
  }
}

const split = (drive: Drive, nodes: DriveNode[]) => ({
  folders: nodes.filter((n) => n.type === 'folder').map((n) => toEntry(drive, n)),
  files: nodes.filter((n) => n.type !== 'folder').map((n) => toEntry(drive, n)),
})

/** One page of a list, with the paging fields the client reads. */
function page<T>(items: T[], ctx: RequestContext, size: number) {
  const lastPage = Math.max(1, Math.ceil(items.length / size))
  const current = Math.min(Math.max(1, Number(ctx.query.get('page')) || 1), lastPage)
  const next = new URLSearchParams(ctx.query)
  next.set('page', String(current + 1))
  return {
    items: items.slice((current - 1) * size, current * size),
    paging: {
      current_page: current,
      last_page: lastPage,
      per_page: size,
      total: items.length,
      next_page_url: current < lastPage ? `${ctx.path}?${next}` : null,
    },
  }
}

export const folderNotFound = () => json(404, { message: 'Folder not found.' })
export const entryNotFound = () => json(404, { message: 'Entry not found.' })
export const vaultLocked = () => json(403, { message: 'The vault is locked.' })

/** The listing fault's wait, then its failure or the live entries it adds to the answer. */
async function listingFault(
  drive: Drive,
  parentId: number | null,
  view: string | null,
): Promise<{ failed?: Reply; extra: DriveNode[] }> {
  const fault = drive.takeListingFault(parentId, view)
  if (!fault) return { extra: [] }
  if (fault.delay_ms > 0) await sleep(fault.delay_ms)
  if (fault.status !== null) {
    return {
      failed: json(fault.status, { message: fault.message ?? 'Listing failed.' }),
      extra: [],
    }
  }
  const extra = fault.extra_ids
    .map((id) => drive.nodes.get(id))
    .filter((n): n is DriveNode => n !== undefined && !drive.isTrashed(n))
  return { extra }
}

/** GET /drive/entries: a folder's listing, or the view "shared", "shared-by-me" or "vault". */
export const listEntries = withDrive(async (drive, ctx) => {
  const view = ctx.query.get('view')
  const vaultState = { is_unlocked: drive.vaultUnlocked, has_pin: drive.vaultPinHash !== null }
  if (view === 'shared' || view === 'shared-by-me') {
    const { failed, extra } = await listingFault(drive, null, view)
    if (failed) return failed
    const wanted = view === 'shared' ? 'with_me' : 'by_me'
    // Shared by the user: seeded so, or with a link of theirs.
    const linked =
      view === 'shared-by-me' ? ctx.state.shares.linkedEntries(drive.userId) : new Set<number>()
    const { items, paging } = page(
      Drive.sorted(
        drive
          .live()
          .filter((n) => n.shared === wanted || (linked.has(n.id) && !drive.isTrashed(n))),
      ),
      ctx,
      drive.pageSize,
    )
    return json(200, { ...split(drive, [...items, ...extra]), entries: paging })
  }
  const vault = view === 'vault'
  if (view !== null && !vault) return invalid({ view: ['The selected view is invalid.'] })
  if (vault && !drive.vaultUnlocked) return vaultLocked()
  const rawParent = ctx.query.get('parent_id')
  const parentId =
    rawParent === null || rawParent === '' || rawParent === 'null' ? null : idOf(rawParent)
  const parent = parentId === null ? undefined : drive.nodes.get(parentId)
  if (
    Number.isNaN(parentId) ||
    (parentId !== null && (!parent || parent.type !== 'folder' || drive.isTrashed(parent)))
  ) {
    return folderNotFound()
  }
  if (parent?.is_vault && !drive.vaultUnlocked) return vaultLocked()
  const { failed, extra } = await listingFault(drive, parentId, vault ? 'vault' : null)
  if (failed) return failed
  const inVault = vault || parent?.is_vault === true
  const { items, paging } = page(
    Drive.sorted(drive.children(parentId, inVault)),
    ctx,
    drive.pageSize,
  )
  return json(200, {
    ...split(drive, [...items, ...extra]),
    current_folder: parent ? toEntry(drive, parent) : null,
    ancestors: parent ? drive.ancestors(parent).map((a) => ({ id: a.id, name: a.name })) : [],
    entries: paging,
    vault: vaultState,
  })
})

/** GET /drive/favorites */
export const listFavorites = withDrive((drive) =>
  json(
    200,
    split(
      drive,
      Drive.sorted(drive.live().filter((n) => n.is_favorite && !n.is_vault && !drive.isTrashed(n))),
    ),
  ),
)

/** POST /drive/favorite { id, is_favorite } */
export const setFavorite = withDrive((drive, _ctx, fields) => {
  const node = drive.nodes.get(idOf(fields.id))
  if (!node || drive.isTrashed(node)) return entryNotFound()
  if (typeof fields.is_favorite !== 'boolean') {
    return invalid({ is_favorite: ['The is favorite field must be true or false.'] })
  }
  node.is_favorite = fields.is_favorite
  return json(200, { data: toEntry(drive, node) })
})

/** GET /drive/recent ?page &type=files: files, newest first, in the flat shape. */
export const listRecent = withDrive((drive, ctx) => {
  const files = drive
    .live()
    .filter((n) => n.type !== 'folder' && !n.is_vault && !drive.isTrashed(n))
    .sort((a, b) => b.created_at.localeCompare(a.created_at) || b.id - a.id)
  const { items, paging } = page(files, ctx, drive.pageSize)
  return json(200, { entries: { data: items.map((n) => toEntry(drive, n)), ...paging } })
})

/** GET /drive/trash: the trashed entries whose parent is not trashed. */
export const listTrash = withDrive((drive) => {
  const top = [...drive.nodes.values()].filter(
    (n) => n.deleted_at !== null && !drive.ancestors(n).some((a) => a.deleted_at !== null),
  )
  return json(200, split(drive, Drive.sorted(top)))
})

/** The request's `ids`: a list of one or more ids; undefined when it is none. */
export const idList = (fields: Fields): number[] | undefined =>
  Array.isArray(fields.ids) &&
  fields.ids.length > 0 &&
  fields.ids.every((id) => !Number.isNaN(idOf(id)))
    ? fields.ids.map(idOf)
    : undefined

export const badIds = () => invalid({ ids: ['The ids field is required.'] })

/** DELETE /drive/entries { ids, permanent } */
export const deleteEntries = withDrive((drive, ctx, fields) => {
  const ids = idList(fields)
  if (!ids) return badIds()
  const missing = ids.filter((id) => !drive.nodes.has(id))
  if (missing.length > 0) return entryNotFound()
  if (fields.permanent === true) drive.purge(ids)
  else {
    const at = new Date(ctx.state.now()).toISOString()
    for (const id of ids) drive.nodes.get(id)!.deleted_at ??= at
  }
  return json(200, { message: 'Deleted.', ids })
})

/** POST /drive/restore { ids } */
export const restoreEntries = withDrive((drive, _ctx, fields) => {
  const ids = idList(fields)
  if (!ids) return badIds()
  for (const id of ids) {
    const node = drive.nodes.get(id)
    if (!node) continue
    node.deleted_at = null
    // A parent that is gone or still trashed: the entry comes back at the root.
    const parent = node.parent_id === null ? undefined : drive.nodes.get(node.parent_id)
    if (node.parent_id !== null && (!parent || drive.isTrashed(parent))) node.parent_id = null
  }
  return json(200, { message: 'Restored.', ids })
})

/** DELETE /drive/trash/empty */
export const emptyTrash = withDrive((drive) => {
  drive.purge([...drive.nodes.values()].filter((n) => n.deleted_at !== null).map((n) => n.id))
  return json(200, { message: 'Trash emptied.' })
})

export const validName = (name: unknown): name is string =>
  typeof name === 'string' &&
  name.trim() !== '' &&
  !/[/\\]/.test(name) &&
  name.trim() !== '.' &&
  name.trim() !== '..'

/** POST /drive/batch-rename { items: [{ id, name }] } */
export const batchRename = withDrive((drive, ctx, fields) => {
  const items = Array.isArray(fields.items) ? (fields.items as Fields[]) : []
  if (
    items.length === 0 ||
    !items.every((i) => i && !Number.isNaN(idOf(i.id)) && validName(i.name))
  ) {
    return invalid({ items: ['Every item needs an id and a valid name.'] })
  }
  const nodes = items.map((i) => drive.nodes.get(idOf(i.id)))
  if (nodes.some((n) => !n)) return entryNotFound()
  const at = new Date(ctx.state.now()).toISOString()
  items.forEach((item, i) =>
    Object.assign(nodes[i]!, { name: (item.name as string).trim(), updated_at: at }),
  )
  return json(200, { data: nodes.map((n) => toEntry(drive, n!)) })
})

/** GET /drive/search ?query: names containing the query, any case, outside trash and vault. */
export const search = withDrive((drive, ctx) => {
  const query = (ctx.query.get('query') ?? '').trim().toLowerCase()
  if (!query) return json(200, { folders: [], files: [] })
  const hits = drive
    .live()
    .filter((n) => !n.is_vault && !drive.isTrashed(n) && n.name.toLowerCase().includes(query))
  return json(200, split(drive, Drive.sorted(hits)))
})

interface TreeNode {
  id?: number
  name: string
  children: TreeNode[]
}

/** GET /drive/tree ?is_vault=1: folders below the root node (which has no id). */
export const tree = withDrive((drive, ctx) => {
  const vault = ctx.query.get('is_vault') === '1'
  if (vault && !drive.vaultUnlocked) return vaultLocked()
  const below = (parentId: number | null): TreeNode[] =>
    Drive.sorted(drive.children(parentId, vault).filter((n) => n.type === 'folder')).map((n) => ({
      id: n.id,
      name: n.name,
      children: below(n.id),
    }))
  return json(200, { tree: [{ name: vault ? 'Vault' : 'My Drive', children: below(null) }] })
})

/** The target folder of a create or move: null for the root; undefined when it does not exist. */
export function folderTarget(drive: Drive, value: unknown): DriveNode | null | undefined {
  if (value === null || value === undefined) return null
  const node = drive.nodes.get(idOf(value))
  return node && node.type === 'folder' && !drive.isTrashed(node) ? node : undefined
}

/** POST /drive/folders { name, parent_id, folder_type?, is_vault? } */
export const createFolder = withDrive((drive, _ctx, fields) => {
  if (!validName(fields.name)) return invalid({ name: ['The name field is required.'] })
  const parent = folderTarget(drive, fields.parent_id)
  if (parent === undefined) return folderNotFound()
  const kind = typeof fields.folder_type === 'string' ? fields.folder_type : null
  // A parent decides; at the root `is_vault` tells the vault's root from the drive's.
  const inVault = parent ? parent.is_vault : fields.is_vault === true
  if (inVault && !drive.vaultUnlocked) return vaultLocked()
  const folder = drive.addFolder(fields.name.trim(), parent?.id ?? null, {
    folder_type: kind,
    is_vault: inVault,
  })
  return json(201, { data: toEntry(drive, folder) })
})

/** The drive's folder for web imports ("Web Imports"), made at the root on first use. */
export const downloadsFolderOf = (drive: Drive): DriveNode =>
  drive.live().find((n) => n.folder_type === 'downloads') ??
  drive.addFolder('Web Imports', null, { folder_type: 'downloads' })

/** GET /drive/folders/downloads: the downloads folder, made on first use. */
export const downloadsFolder = withDrive((drive) =>
  json(200, { data: toEntry(drive, downloadsFolderOf(drive)) }),
)

/** POST /drive/move { ids, parent_id, is_vault? } */
export const moveEntries = withDrive((drive, ctx, fields) => {
  const ids = idList(fields)
  if (!ids) return badIds()
  const target = folderTarget(drive, fields.parent_id)
  if (target === undefined) return folderNotFound()
  const nodes = ids.map((id) => drive.nodes.get(id))
  if (nodes.some((n) => !n)) return entryNotFound()
  const vault = typeof fields.is_vault === 'boolean' ? fields.is_vault : (target?.is_vault ?? false)
  if ((vault || nodes.some((n) => n!.is_vault)) && !drive.vaultUnlocked) return vaultLocked()
  for (const node of nodes) {
    if (
      target &&
      (target.id === node!.id || drive.ancestors(target).some((a) => a.id === node!.id))
    ) {
      return invalid({ parent_id: ['A folder cannot be moved into itself.'] })
    }
  }
  const at = new Date(ctx.state.now()).toISOString()
  for (const node of nodes) {
    node!.parent_id = target?.id ?? null
    node!.updated_at = at
    for (const moved of [node!, ...drive.descendants(node!.id)]) moved.is_vault = vault
  }
  return json(200, { message: 'Moved.', ids })
})
