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
    const changed = drive.takeChanges()
    const seen = this.drives.get(drive.userId)
    if (!seen || !announce) {
      const now: Seen = new Map()
      for (const node of drive.nodes.values()) now.set(String(node.id), JSON.stringify(node))
      this.drives.set(drive.userId, now)
      return
    }
    // Only the nodes written since the last look can differ from what was seen; they are
    // announced in id order, the ones gone for good last.
    const gone: DriveNode[] = []
    for (const id of [...changed].sort((a, b) => a - b)) {
      const key = String(id)
      const previous = seen.get(key)
      const node = drive.nodes.get(id)
      if (!node) {
        if (previous === undefined) continue
        seen.delete(key)
        gone.push(JSON.parse(previous) as DriveNode)
        continue
      }
      const text = JSON.stringify(node)
      if (previous === text) continue
      seen.set(key, text)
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
    for (const was of gone) {
      this.emit(drive.userId, 'DriveEntryForceDeleted', {
        id: was.id,
        hash: was.hash ?? null,
        parent_id: was.parent_id,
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
