// The storage an account uses, measured on the stored files: every file of its drive, in the
// trash too (trashed files still hold their bytes), by the size of its content on disk.
import { statSync } from 'node:fs'
import type { User } from '../accounts.js'
import type { RequestContext } from '../context.js'
import type { Drive } from '../drive.js'

/** The bytes the drive's files hold on disk. */
export function usedStorage(drive: Drive): number {
  let bytes = 0
  for (const node of drive.nodes.values()) {
    if (node.type === 'folder') continue
    bytes += statSync(drive.contentPath(node.id), { throwIfNoEntry: false })?.size ?? 0
  }
  return bytes
}

/** The account record as answered: its `used_storage` measured now. */
export const withUsage = (ctx: RequestContext, user: User): User => ({
  ...user,
  used_storage: usedStorage(ctx.state.drives.of(user.id)),
})
