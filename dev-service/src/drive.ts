// The drive of each account, in memory: folders and files in one flat table, file contents on
// disk under a temporary folder (or a kept one, for a saved world). Behaviour is described in
// DRIVE.md.
import { createHash, randomBytes } from 'node:crypto'
import {
  copyFileSync,
  linkSync,
  mkdirSync,
  mkdtempSync,
  renameSync,
  rmSync,
  writeFileSync,
} from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { RuleList } from './rules.js'

export interface DriveNode {
  id: number
  name: string
  /** "folder", or the file's extension for files. */
  type: string
  folder_type: string | null
  parent_id: number | null
  size: number
  extension?: string
  mime?: string
  hash?: string
  /** SHA-256 (hex) of the content; uploaded files also carry it as their `hash`. */
  sha256?: string
  created_at: string
  updated_at: string
  is_favorite: boolean
  is_vault: boolean
  /** "with_me" or "by_me" for entries of the shared listings. */
  shared: 'with_me' | 'by_me' | null
  deleted_at: string | null
}

/** A seed entry: a folder when it has `children` or `type` "folder". */
export interface SeedEntry {
  name: string
  type?: string
  folder_type?: string | null
  content?: string
  /** Binary content, for fixtures that are no text. */
  content_base64?: string
  mime?: string
  created_at?: string
  is_favorite?: boolean
  is_vault?: boolean
  shared?: 'with_me' | 'by_me' | null
  children?: SeedEntry[]
}

/**
 * A listing fault: the next listings of a folder (null: the root) fail, are slow, or hold
 * entries of elsewhere besides their own.
 */
export interface ListingFault {
  id: number
  /** A folder id, null for the root, or "any". */
  parent_id: number | null | 'any'
  /** Listing view ("shared", "vault", …) or null for folder listings. */
  view: string | null
  status: number | null
  message: string | null
  delay_ms: number
  /** Ids of entries an answer also holds, after its own (a listing that holds itself, say). */
  extra_ids: number[]
  times: number | null
}

const MIME: Record<string, string> = {
  txt: 'text/plain',
  md: 'text/markdown',
  pdf: 'application/pdf',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
  mp4: 'video/mp4',
  webm: 'video/webm',
  mov: 'video/quicktime',
  heic: 'image/heic',
  heif: 'image/heif',
  svg: 'image/svg+xml',
  html: 'text/html',
  xml: 'application/xml',
  json: 'application/json',
}

/** The type a file of this name gets when none is given. */
export function mimeFor(name: string): string {
  const extension = name.includes('.') ? name.slice(name.lastIndexOf('.') + 1) : ''
  return MIME[extension.toLowerCase()] ?? 'application/octet-stream'
}

export const DEFAULT_PAGE_SIZE = 50

export class Drive {
  private readonly table = new Map<number, DriveNode>()
  /** Ids of the nodes under each parent (null: the top), trashed ones too. */
  private readonly byParent = new Map<number | null, Set<number>>()
  /** Ids of the nodes added, written or removed since `takeChanges` last looked. */
  private changed = new Set<number>()
  /** The nodes handed out: each is a view that notes every write made to it (`watched`). */
  private readonly views = new WeakSet<DriveNode>()
  pageSize = DEFAULT_PAGE_SIZE
  vaultPinHash: string | null = null
  vaultUnlocked = false
  readonly listingFaults = new RuleList<ListingFault>()
  /** Ids of the files by SHA-256; may hold ids that are gone or changed (checked on lookup). */
  private readonly byContent = new Map<string, Set<number>>()

  constructor(
    private readonly registry: DriveRegistry,
    readonly userId: number,
  ) {}

  private get dir() {
    return join(this.registry.root, String(this.userId))
  }

  contentPath(id: number) {
    return join(this.dir, String(id))
  }

  /** Every node by id, trashed ones too. Nodes are written in place; the table only here. */
  get nodes(): ReadonlyMap<number, DriveNode> {
    return this.table
  }

  live(): DriveNode[] {
    return [...this.table.values()].filter((n) => n.deleted_at === null)
  }

  children(parentId: number | null, vault = false): DriveNode[] {
    return this.under(parentId).filter((n) => n.deleted_at === null && n.is_vault === vault)
  }

  /** The nodes whose parent is `parentId`, trashed ones too, oldest first. */
  private under(parentId: number | null): DriveNode[] {
    const ids = this.byParent.get(parentId)
    if (!ids) return []
    return [...ids].sort((a, b) => a - b).map((id) => this.table.get(id)!)
  }

  /** The ids of the nodes added, written or removed since the last call. */
  takeChanges(): Set<number> {
    const changed = this.changed
    this.changed = new Set()
    return changed
  }

  /** Folders first, then files, each by name. */
  static sorted(nodes: DriveNode[]): DriveNode[] {
    return [...nodes].sort(
      (a, b) =>
        Number(a.type !== 'folder') - Number(b.type !== 'folder') || a.name.localeCompare(b.name),
    )
  }

  ancestors(node: DriveNode): DriveNode[] {
    const trail: DriveNode[] = []
    let parent = node.parent_id === null ? undefined : this.nodes.get(node.parent_id)
    while (parent) {
      trail.unshift(parent)
      parent = parent.parent_id === null ? undefined : this.nodes.get(parent.parent_id)
    }
    return trail
  }

  descendants(id: number): DriveNode[] {
    return this.under(id).flatMap((node) => [node, ...this.descendants(node.id)])
  }

  /** A live file (not in the trash) with this content, size and side, if any. */
  fileWithContent(sha256: string, size: number, vault: boolean): DriveNode | undefined {
    const ids = this.byContent.get(sha256)
    if (!ids) return undefined
    for (const id of ids) {
      const node = this.nodes.get(id)
      if (!node || node.sha256 !== sha256) {
        ids.delete(id)
        continue
      }
      const match = node.type !== 'folder' && node.size === size && node.is_vault === vault
      if (match && !this.isTrashed(node)) return node
    }
    return undefined
  }

  /** Stores `node` (in the place of one of its id) and answers the node as it is kept. */
  private put(node: DriveNode): DriveNode {
    const old = this.table.get(node.id)
    if (old) this.byParent.get(old.parent_id)?.delete(old.id)
    const kept = this.watched(node)
    this.table.set(kept.id, kept)
    this.siblingsOf(kept.parent_id).add(kept.id)
    this.changed.add(kept.id)
    if (kept.sha256 !== undefined) {
      let ids = this.byContent.get(kept.sha256)
      if (!ids) this.byContent.set(kept.sha256, (ids = new Set()))
      ids.add(kept.id)
    }
    return kept
  }

  private remove(id: number) {
    const node = this.table.get(id)
    if (!node) return
    this.byParent.get(node.parent_id)?.delete(id)
    this.table.delete(id)
    this.changed.add(id)
  }

  private siblingsOf(parentId: number | null): Set<number> {
    let ids = this.byParent.get(parentId)
    if (!ids) this.byParent.set(parentId, (ids = new Set()))
    return ids
  }

  /**
   * The node behind a view that keeps the parent index and the change list true through every
   * write, whichever handler makes it.
   */
  private watched(node: DriveNode): DriveNode {
    if (this.views.has(node)) return node
    const view = new Proxy(node, {
      set: (target, key, value) => {
        if (key === 'parent_id' && target.parent_id !== value) {
          this.byParent.get(target.parent_id)?.delete(target.id)
          this.siblingsOf(value as number | null).add(target.id)
        }
        this.changed.add(target.id)
        return Reflect.set(target, key, value)
      },
      deleteProperty: (target, key) => {
        this.changed.add(target.id)
        return Reflect.deleteProperty(target, key)
      },
    })
    this.views.add(view)
    return view
  }

  /** True when the node or a folder above it is in the trash. */
  isTrashed(node: DriveNode): boolean {
    return node.deleted_at !== null || this.ancestors(node).some((a) => a.deleted_at !== null)
  }

  addFolder(name: string, parentId: number | null, fields: Partial<DriveNode> = {}): DriveNode {
    return this.add({ name, type: 'folder', parent_id: parentId, size: 0, ...fields })
  }

  addFile(
    name: string,
    parentId: number | null,
    content: string | Buffer,
    fields: Partial<DriveNode> = {},
  ) {
    const bytes = typeof content === 'string' ? Buffer.from(content, 'utf8') : content
    const sha256 = createHash('sha256').update(bytes).digest('hex')
    const node = this.addFileNode(name, parentId, bytes.length, { sha256, ...fields })
    writeFileSync(this.contentPath(node.id), bytes)
    return node
  }

  /**
   * Adds a file whose content is already on disk: moved into place, or shared with another
   * file's (contents are never changed in place, so a hard link will do; else a copy). The side
   * is always given: at the root no parent tells the vault from the drive.
   */
  addFileFrom(
    name: string,
    parentId: number | null,
    source: string,
    mode: 'move' | 'share',
    fields: Partial<DriveNode> & { size: number; sha256: string; is_vault: boolean },
  ) {
    const node = this.addFileNode(name, parentId, fields.size, fields)
    try {
      const target = this.contentPath(node.id)
      if (mode === 'move') renameSync(source, target)
      else {
        try {
          linkSync(source, target)
        } catch {
          // No hard link here (another file system, or links refused): a copy shares as well.
          copyFileSync(source, target)
        }
      }
    } catch (error) {
      this.remove(node.id)
      throw error
    }
    return node
  }

  private addFileNode(
    name: string,
    parentId: number | null,
    size: number,
    fields: Partial<DriveNode>,
  ) {
    const extension = name.includes('.') ? name.slice(name.lastIndexOf('.') + 1) : ''
    mkdirSync(this.dir, { recursive: true })
    return this.add({
      name,
      type: extension || 'file',
      extension,
      mime: mimeFor(name),
      parent_id: parentId,
      size,
      hash: randomBytes(16).toString('hex'),
      ...fields,
    })
  }

  private add(fields: Partial<DriveNode> & { name: string; type: string }): DriveNode {
    const now = new Date(this.registry.now()).toISOString()
    const parent = fields.parent_id == null ? undefined : this.nodes.get(fields.parent_id)
    const node: DriveNode = {
      id: this.registry.takeId(),
      folder_type: null,
      parent_id: null,
      size: 0,
      created_at: now,
      updated_at: now,
      is_favorite: false,
      is_vault: parent?.is_vault ?? false,
      shared: null,
      deleted_at: null,
      ...fields,
    }
    return this.put(node)
  }

  /**
   * Puts `fresh` (a file just added) in the place of the live file `old`: it takes the old
   * file's id, name, creation time and favourite mark, so links and clients that know the id see new
   * content. The old content stays, under a new id, in the trash.
   */
  replaceFile(old: DriveNode, fresh: DriveNode): DriveNode {
    const keptId = this.registry.takeId()
    renameSync(this.contentPath(old.id), this.contentPath(keptId))
    renameSync(this.contentPath(fresh.id), this.contentPath(old.id))
    this.remove(fresh.id)
    const previous: DriveNode = {
      ...old,
      id: keptId,
      deleted_at: new Date(this.registry.now()).toISOString(),
    }
    this.put(previous)
    const replaced: DriveNode = {
      ...fresh,
      id: old.id,
      name: old.name,
      created_at: old.created_at,
      is_favorite: old.is_favorite,
    }
    return this.put(replaced)
  }

  /** Removes nodes and their descendants for good, with their contents. */
  purge(ids: number[]): void {
    for (const id of ids) {
      for (const node of [this.nodes.get(id), ...this.descendants(id)]) {
        if (!node) continue
        this.remove(node.id)
        rmSync(this.contentPath(node.id), { force: true })
      }
    }
  }

  clear(): void {
    this.purge([...this.table.keys()])
    this.byContent.clear()
    this.vaultPinHash = null
    this.vaultUnlocked = false
    this.pageSize = DEFAULT_PAGE_SIZE
    this.listingFaults.clear()
  }

  seed(entries: SeedEntry[], parentId: number | null = null, vault = false): void {
    entries.forEach((entry, index) => {
      const isVault = vault || entry.is_vault === true
      const created =
        entry.created_at ??
        new Date(this.registry.now() - (entries.length - index) * 60_000).toISOString()
      const common: Partial<DriveNode> = {
        created_at: created,
        updated_at: created,
        is_favorite: entry.is_favorite === true,
        is_vault: isVault,
        shared: entry.shared ?? null,
      }
      if (entry.children || entry.type === 'folder') {
        const folder = this.addFolder(entry.name, parentId, {
          ...common,
          folder_type: entry.folder_type ?? null,
        })
        this.seed(entry.children ?? [], folder.id, isVault)
      } else {
        const content =
          entry.content_base64 !== undefined
            ? Buffer.from(entry.content_base64, 'base64')
            : (entry.content ?? '')
        this.addFile(entry.name, parentId, content, {
          ...common,
          ...(entry.mime ? { mime: entry.mime } : {}),
        })
      }
    })
  }

  /** Puts saved entries back, without touching their contents on disk. */
  load(nodes: DriveNode[]): void {
    for (const node of nodes) this.put(node)
  }

  /** The first listing fault for this listing, used up once. */
  takeListingFault(parentId: number | null, view: string | null): ListingFault | undefined {
    return this.listingFaults.take(
      (f) => f.view === view && (f.parent_id === 'any' || f.parent_id === parentId),
    )
  }
}

/** The small drive the demo account starts with. */
export const DEMO_DRIVE: SeedEntry[] = [
  {
    name: 'Documents',
    children: [
      { name: 'Projects', children: [{ name: 'Plan.md', content: '# Plan\n' }] },
      { name: 'Report.pdf', content: '%PDF-1.4 demo\n' },
      { name: 'Notes.txt', content: 'Remember the milk.\n', is_favorite: true },
    ],
  },
  { name: 'Photos', children: [{ name: 'Beach.jpg', content: 'jpeg bytes' }] },
  { name: 'Camera Uploads', folder_type: 'camera_uploads', children: [] },
  { name: 'Shared Plans', shared: 'with_me', children: [{ name: 'Roadmap.txt', content: 'Q1\n' }] },
  { name: 'Welcome.txt', content: 'Welcome to Vantory.\n' },
  { name: 'Diary.txt', content: 'private\n', is_vault: true },
]

/** What a saved world keeps of the drives: entries and vault PINs (contents stay on disk). */
export interface DrivesSnapshot {
  drives: { user_id: number; vault_pin_hash: string | null; nodes: DriveNode[] }[]
  next_id: number
}

export class DriveRegistry {
  readonly root: string
  private readonly drives = new Map<number, Drive>()
  private nextId = 1

  /**
   * Contents live under `root` when one is given (and stay there), else under a temporary folder
   * removed at exit.
   */
  constructor(
    readonly now: () => number,
    private readonly demoUserId: number | undefined,
    { root, saved }: { root?: string; saved?: DrivesSnapshot } = {},
  ) {
    if (root) {
      mkdirSync(root, { recursive: true })
      this.root = root
    } else {
      const temporary = mkdtempSync(join(tmpdir(), 'vantory-drive-'))
      process.once('exit', () => rmSync(temporary, { recursive: true, force: true }))
      this.root = temporary
    }
    for (const { user_id, vault_pin_hash, nodes } of saved?.drives ?? []) {
      const drive = new Drive(this, user_id)
      drive.vaultPinHash = vault_pin_hash
      drive.load(nodes)
      this.drives.set(user_id, drive)
    }
    if (saved) this.nextId = saved.next_id
  }

  snapshot(): DrivesSnapshot {
    return {
      drives: this.list().map((drive) => ({
        user_id: drive.userId,
        vault_pin_hash: drive.vaultPinHash,
        nodes: [...drive.nodes.values()],
      })),
      next_id: this.nextId,
    }
  }

  takeId() {
    return this.nextId++
  }

  /** Told of each drive once it is made (and seeded). */
  onCreated: ((drive: Drive) => void) | null = null

  /** The drives made so far. */
  list(): Drive[] {
    return [...this.drives.values()]
  }

  of(userId: number): Drive {
    let drive = this.drives.get(userId)
    if (!drive) {
      drive = new Drive(this, userId)
      this.drives.set(userId, drive)
      if (userId === this.demoUserId) drive.seed(DEMO_DRIVE)
      this.onCreated?.(drive)
    }
    return drive
  }
}
