// An entry's public link: the requests that find, create, change, re-key and revoke it, and the
// readers of their answers. A link's password never comes into the page: a protected link's
// `password` is read as a fixed marker, whatever the service sent. Failures reject with the
// request's error; log them with `describeError` (never the error itself: it holds the request).
import { toRequestId } from '@vantory/capabilities'
import type { EntryId } from '@vantory/types'
import { isObject } from '@/shared/json'
import { apiClient } from './client'
import { apiEndpoints } from './endpoints'

export type SharePermission = 'view' | 'edit'

export interface ShareLink {
  id: EntryId
  token: string
  permission: SharePermission
  /** `SHARE_PASSWORD_MARK` when the link is protected; absent when it is open. */
  password?: string
  expires_at: string | null
  /** Set for a share with a person; null for a link share. */
  user_id: EntryId | null
  /** False when the link is switched off. */
  is_active?: boolean
}

/** What a protected link's `password` reads as. */
export const SHARE_PASSWORD_MARK = 'protected'

/** The body of a share update. */
export interface ShareUpdate {
  permission: SharePermission
  expires_at: string | null
  password?: string
  remove_password?: true
}

const idOf = (value: unknown): EntryId | null =>
  (typeof value === 'number' && Number.isFinite(value)) || (typeof value === 'string' && value)
    ? value
    : null

/** A share record of an answer; null when it has no id. */
export function readShareLink(raw: unknown): ShareLink | null {
  if (!isObject(raw)) return null
  const id = idOf(raw.id)
  if (id === null) return null
  const link: ShareLink = {
    id,
    token: typeof raw.token === 'string' ? raw.token : '',
    permission: raw.permission === 'edit' ? 'edit' : 'view',
    expires_at: typeof raw.expires_at === 'string' && raw.expires_at ? raw.expires_at : null,
    user_id: idOf(raw.user_id),
  }
  if (raw.password) link.password = SHARE_PASSWORD_MARK
  if (typeof raw.is_active === 'boolean') link.is_active = raw.is_active
  return link
}

/** An entry's shares: the answer itself when it is a list, else its `shares`. */
export function readShareList(answer: unknown): ShareLink[] {
  const list = Array.isArray(answer) ? answer : isObject(answer) ? answer.shares : undefined
  if (!Array.isArray(list)) return []
  return list.map(readShareLink).filter((s): s is ShareLink => s !== null)
}

/** The `share` of a create or update answer. */
export function readShareAnswer(answer: unknown): ShareLink | null {
  return isObject(answer) ? readShareLink(answer.share) : null
}

/** The new token of a reroll answer: `share.token`, else `token`. */
export function readRerollToken(answer: unknown): string | null {
  if (!isObject(answer)) return null
  const fromShare = isObject(answer.share) ? answer.share.token : undefined
  const token = fromShare || answer.token
  return typeof token === 'string' && token ? token : null
}

/** The entry's public link among its shares: no person, a token, not switched off. */
export function pickLinkShare(shares: readonly ShareLink[]): ShareLink | undefined {
  return shares.find((s) => s.user_id === null && !!s.token && s.is_active !== false)
}

const unreadable = () => new Error('The service answered without a share.')

/** GET the entry's shares. */
export async function fetchEntryShares(entryId: EntryId): Promise<ShareLink[]> {
  const { data } = await apiClient.get(apiEndpoints.DRIVE.SHARES(entryId))
  return readShareList(data)
}

/** POST a new link share of the entry. */
export async function createShareLink(
  entryId: EntryId,
  permission: SharePermission,
): Promise<ShareLink> {
  const { data } = await apiClient.post(apiEndpoints.DRIVE.SHARE, {
    drive_entry_id: toRequestId(entryId),
    type: 'link',
    permission,
  })
  const share = readShareAnswer(data)
  if (!share) throw unreadable()
  return share
}

/** PUT the link's permission, expiry and password. */
export async function updateShareLink(shareId: EntryId, update: ShareUpdate): Promise<ShareLink> {
  const { data } = await apiClient.put(apiEndpoints.DRIVE.SHARE_ITEM(shareId), update)
  const share = readShareAnswer(data)
  if (!share) throw unreadable()
  return share
}

/** POST for a new token; answers it. */
export async function rerollShareLink(shareId: EntryId): Promise<string> {
  const { data } = await apiClient.post(apiEndpoints.DRIVE.SHARE_REROLL(shareId))
  const token = readRerollToken(data)
  if (!token) throw unreadable()
  return token
}

/** DELETE the link: it stops working. */
export async function revokeShareLink(shareId: EntryId): Promise<void> {
  await apiClient.delete(apiEndpoints.DRIVE.SHARE_ITEM(shareId))
}
