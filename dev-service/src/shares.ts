// Public links to drive entries (shares) and public upload links (file requests), in memory.
// Passwords are kept as hashes only (secrets.ts); SHARES.md describes the behaviour.
import { randomBytes } from 'node:crypto'

export type Permission = 'view' | 'edit'

export interface Share {
  id: number
  token: string
  /** The account whose entry this is. */
  owner: number
  drive_entry_id: number
  permission: Permission
  passwordHash: string | null
  expires_at: string | null
  created_at: string
  updated_at: string
  /** Access keys handed out for a correct password, valid until the password or token changes. */
  grants: Set<string>
}

export interface FileRequest {
  id: number
  owner: number
  name: string
  description: string | null
  slug: string
  status: 'active' | 'inactive'
  expires_at: string | null
  drive_entry_id: number
  passwordHash: string | null
  require_uploader_info: boolean
  subfolder_per_upload: boolean
  max_uploads: number | null
  max_file_size: number | null
  upload_count: number
  total_uploaded_bytes: number
  created_at: string
  updated_at: string
}

export const newToken = () => randomBytes(12).toString('base64url')
export const newGrant = () => randomBytes(16).toString('hex')

/** Whether an `expires_at` has passed (at or before now). */
export const hasExpired = (expiresAt: string | null, now: number) =>
  expiresAt !== null && Date.parse(expiresAt) <= now

/** What a saved world keeps of the share links. */
export interface SharesSnapshot {
  shares: (Omit<Share, 'grants'> & { grants: string[] })[]
  retired: string[]
  next_id: number
}

export interface FileRequestsSnapshot {
  requests: FileRequest[]
  next_id: number
}

export class Shares {
  private readonly byId = new Map<number, Share>()
  /** Tokens of revoked shares and replaced tokens: their pages answer 410. */
  private readonly retired = new Set<string>()
  private nextId = 1

  constructor(
    private readonly now: () => number,
    saved?: SharesSnapshot,
  ) {
    if (!saved) return
    for (const share of saved.shares)
      this.byId.set(share.id, { ...share, grants: new Set(share.grants) })
    for (const token of saved.retired) this.retired.add(token)
    this.nextId = saved.next_id
  }

  snapshot(): SharesSnapshot {
    return {
      shares: [...this.byId.values()].map((share) => ({ ...share, grants: [...share.grants] })),
      retired: [...this.retired],
      next_id: this.nextId,
    }
  }

  private stamp = () => new Date(this.now()).toISOString()

  create(owner: number, entryId: number, permission: Permission): Share {
    const at = this.stamp()
    const share: Share = {
      id: this.nextId++,
      token: newToken(),
      owner,
      drive_entry_id: entryId,
      permission,
      passwordHash: null,
      expires_at: null,
      created_at: at,
      updated_at: at,
      grants: new Set(),
    }
    this.byId.set(share.id, share)
    return share
  }

  /** The share with this id, if it is the owner's. */
  find(owner: number, id: number): Share | undefined {
    const share = this.byId.get(id)
    return share?.owner === owner ? share : undefined
  }

  ofEntry(owner: number, entryId: number): Share[] {
    return [...this.byId.values()].filter((s) => s.owner === owner && s.drive_entry_id === entryId)
  }

  /** The entries the owner has a link share of. */
  linkedEntries(owner: number): Set<number> {
    const ids = [...this.byId.values()].filter((s) => s.owner === owner)
    return new Set(ids.map((s) => s.drive_entry_id))
  }

  byToken(token: string): Share | 'retired' | undefined {
    if (this.retired.has(token)) return 'retired'
    return [...this.byId.values()].find((s) => s.token === token)
  }

  touch(share: Share): void {
    share.updated_at = this.stamp()
  }

  reroll(share: Share): void {
    this.retired.add(share.token)
    share.token = newToken()
    share.grants.clear()
    this.touch(share)
  }

  revoke(share: Share): void {
    this.retired.add(share.token)
    this.byId.delete(share.id)
  }

  clear(): void {
    this.byId.clear()
    this.retired.clear()
  }
}

export class FileRequests {
  private readonly byId = new Map<number, FileRequest>()
  private nextId = 1

  constructor(
    private readonly now: () => number,
    saved?: FileRequestsSnapshot,
  ) {
    if (!saved) return
    for (const request of saved.requests) this.byId.set(request.id, request)
    this.nextId = saved.next_id
  }

  snapshot(): FileRequestsSnapshot {
    return { requests: [...this.byId.values()], next_id: this.nextId }
  }

  stamp = () => new Date(this.now()).toISOString()

  add(fields: Omit<FileRequest, 'id' | 'slug' | 'created_at' | 'updated_at'>): FileRequest {
    const at = this.stamp()
    const request: FileRequest = {
      ...fields,
      id: this.nextId++,
      slug: newToken(),
      created_at: at,
      updated_at: at,
    }
    this.byId.set(request.id, request)
    return request
  }

  find(owner: number, id: number): FileRequest | undefined {
    const request = this.byId.get(id)
    return request?.owner === owner ? request : undefined
  }

  /** The owner's requests, newest first. */
  of(owner: number): FileRequest[] {
    return [...this.byId.values()].filter((r) => r.owner === owner).reverse()
  }

  bySlug(slug: string): FileRequest | undefined {
    return [...this.byId.values()].find((r) => r.slug === slug)
  }

  remove(request: FileRequest): void {
    this.byId.delete(request.id)
  }

  clear(): void {
    this.byId.clear()
  }
}
