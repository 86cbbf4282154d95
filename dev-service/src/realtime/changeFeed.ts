// Turns the service's own changes into broadcast events: after each request the drives, the
// accounts and the sessions are compared with what was seen last, and each difference becomes an
// event on its owner's private channel. So every way a change is made (the client's requests, the
// admin endpoints, uploads through the object store once finalized) is announced alike.
import type { Accounts } from '../accounts.js'
import type { Drive, DriveNode, DriveRegistry } from '../drive.js'
import type { PusherServer } from './pusherServer.js'

export const EVENT_PREFIX = 'App\\Events\\'
export const userChannel = (userId: number) => `private-user.${userId}`

type Seen = Map<string, string>

/** An entry as the drive's listings answer it, and whether it has a thumbnail. */
export type DescribeEntry = (
  drive: Drive,
  node: DriveNode,
) => { entry: unknown; thumbnail: boolean }

export class ChangeFeed {
  private drives = new Map<number, Seen>()
  private users: Seen = new Map()
  private revoked = new Set<number>()
  /** Set by the server, which knows the listings' entry form. */
  describe: DescribeEntry = (_drive, node) => ({ entry: node, thumbnail: false })

  constructor(
    private readonly socket: PusherServer,
    private readonly registry: DriveRegistry,
    private readonly accounts: Accounts,
  ) {
    // A drive made (and seeded) is where its owner starts: its first look announces nothing,
    // while the changes of the request that made it are announced after that request.
    registry.onCreated = (drive) => this.observeDrive(drive, false)
    this.observe(false)
  }

  /** Compares with the last look and announces each difference (none on the first look). */
  observe(announce = true): void {
    for (const drive of this.registry.list()) this.observeDrive(drive, announce)
    const users: Seen = new Map()
    for (let id = 1; ; id++) {
      const user = this.accounts.byId(id)
      if (!user) break
      const text = JSON.stringify(user)
      users.set(String(id), text)
      const before = this.users.get(String(id))
      if (announce && before !== undefined && before !== text) {
        this.emit(id, 'UserUpdated', { id })
      }
    }
    this.users = users
    for (const session of this.accounts.sessions()) {
      if (session.revoked_at === null || this.revoked.has(session.id)) continue
      this.revoked.add(session.id)
      if (announce) {
        this.emit(session.user_id, 'DeviceRevoked', {
          token_id: session.id,
          device_id: session.device_id,
        })
      }
    }
  }

  private observeDrive(drive: Drive, announce: boolean): void {
    const before = this.drives.get(drive.userId)
    const now: Seen = new Map()
    for (const node of drive.nodes.values()) now.set(String(node.id), JSON.stringify(node))
    this.drives.set(drive.userId, now)
    if (!before || !announce) return
    for (const [id, text] of now) {
      const previous = before.get(id)
      if (previous === text) continue
      const node = drive.nodes.get(Number(id))!
      const was = previous === undefined ? undefined : (JSON.parse(previous) as DriveNode)
      const event = !was
        ? 'DriveEntryCreated'
        : was.deleted_at === null && node.deleted_at !== null
          ? 'DriveEntryDeleted'
          : was.deleted_at !== null && node.deleted_at === null
            ? 'DriveEntryRestored'
            : 'DriveEntryUpdated'
      this.emit(drive.userId, event, this.entryData(drive, node))
    }
    for (const [id, text] of before) {
      if (now.has(id)) continue
      const node = JSON.parse(text) as DriveNode
      this.emit(drive.userId, 'DriveEntryForceDeleted', {
        id: node.id,
        hash: node.hash ?? null,
        parent_id: node.parent_id,
      })
    }
  }

  private entryData(drive: Drive, node: DriveNode) {
    const { entry, thumbnail } = this.describe(drive, node)
    return {
      id: node.id,
      hash: node.hash ?? null,
      parent_id: node.parent_id,
      has_thumbnail: thumbnail,
      thumbnail_url:
        thumbnail && node.hash
          ? `/api/client/v1/drive/entries/${node.hash}/preview?thumbnail=true`
          : null,
      entry,
    }
  }

  emit(userId: number, name: string, data: unknown): number {
    return this.socket.publish(userChannel(userId), `${EVENT_PREFIX}${name}`, data)
  }
}
