// Downloads under /api/client/v1/drive (UPLOADS.md): presigned addresses on the object store,
// and the bytes themselves, one file as it is or several (or a folder) as one ZIP archive.
import { createReadStream } from 'node:fs'
import { Drive, type DriveNode } from '../drive.js'
import type { Fields } from '../body.js'
import { json, type Reply } from '../reply.js'
import { zipArchive } from '../zip.js'
import { badIds, entryNotFound, idList, vaultLocked, withDrive } from './drive.js'
import { freeName } from './uploads.js'

interface Wanted {
  node: DriveNode
  /** Its path relative to the requested entry's parent, "/" separated, unique. */
  path: string
}

/** The requested entries, or the answer to send instead. */
function requested(drive: Drive, fields: Fields): DriveNode[] | Reply {
  const ids = idList(fields)
  if (!ids) return badIds()
  const nodes = ids.map((id) => drive.nodes.get(id))
  if (nodes.some((n) => !n || drive.isTrashed(n))) {
    return entryNotFound()
  }
  if (nodes.some((n) => n!.is_vault) && !drive.vaultUnlocked) {
    return vaultLocked()
  }
  return [...new Set(nodes as DriveNode[])]
}

/** Every live file of the requested entries, a folder's with the folder's path in front. */
function filesOf(drive: Drive, nodes: DriveNode[]): Wanted[] {
  const out: Wanted[] = []
  const walk = (node: DriveNode, prefix: string, taken: Set<string>) => {
    const name = freeName(taken, node.name)
    taken.add(name)
    if (node.type !== 'folder') {
      out.push({ node, path: prefix + name })
      return
    }
    const inside = new Set<string>()
    for (const child of Drive.sorted(drive.children(node.id, node.is_vault))) {
      walk(child, `${prefix}${name}/`, inside)
    }
  }
  const top = new Set<string>()
  for (const node of nodes) walk(node, '', top)
  return out
}

/** POST /drive/download-urls { ids } */
export const downloadUrls = withDrive((drive, ctx, fields) => {
  const nodes = requested(drive, fields)
  if (!Array.isArray(nodes)) return nodes
  const store = ctx.state.storage
  const files = filesOf(drive, nodes).map(({ node, path }) => ({
    id: node.id,
    name: path,
    url: store.publish(
      `files/${drive.userId}/${node.id}`,
      drive.contentPath(node.id),
      node.mime ?? 'application/octet-stream',
      attachment(path.slice(path.lastIndexOf('/') + 1)),
    ),
    size: node.size,
  }))
  return json(200, { files, fallback: false })
})

/** `attachment; filename="…"`, with filename* when the name is not plain ASCII. */
export function attachment(name: string): string {
  const plain = name.replace(/[^\x20-\x7e]|["\\]/g, '_')
  if (plain === name) return `attachment; filename="${name}"`
  const encoded = encodeURIComponent(name).replace(
    /['()*]/g,
    (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`,
  )
  return `attachment; filename="${plain}"; filename*=UTF-8''${encoded}`
}

/** POST /drive/download { ids }: one file's bytes, else a ZIP archive. */
export const download = withDrive((drive, ctx, fields) => {
  const nodes = requested(drive, fields)
  if (!Array.isArray(nodes)) return nodes
  const [first] = nodes
  if (nodes.length === 1 && first!.type !== 'folder') {
    const file = drive.contentPath(first!.id)
    return {
      status: 200,
      headers: {
        'Content-Type': first!.mime ?? 'application/octet-stream',
        'Content-Length': String(first!.size),
        'Content-Disposition': attachment(first!.name),
      },
      stream: () => createReadStream(file),
    }
  }
  const name =
    nodes.length === 1
      ? `${first!.name}.zip`
      : `Vantory-Download-${new Date(ctx.state.now()).toISOString().slice(0, 10)}.zip`
  const archive = zipArchive(
    filesOf(drive, nodes).map(({ node, path }) => ({
      name: path,
      size: node.size,
      modified: new Date(node.updated_at),
      open: () => createReadStream(drive.contentPath(node.id)),
    })),
  )
  return {
    status: 200,
    headers: {
      'Content-Type': 'application/zip',
      'Content-Length': String(archive.length),
      'Content-Disposition': attachment(name),
    },
    stream: archive.stream,
  }
})
