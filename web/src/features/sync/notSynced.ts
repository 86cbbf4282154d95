// What the last pass left undone, as the views list it: the transfers that failed after their
// attempts, then the paths left alone that the user can change, each by path. A link is left alone by design
// (the engine never follows one), so it is not counted.
import { translate } from '@/locales/i18n'
import type { PassResult } from './engine/engine'

export interface NotSyncedItem {
  key: string
  path: string
  pairId: string | null
  /** The failed transfer's direction, or the side where the item left alone was met. */
  where: 'upload' | 'download' | 'local' | 'cloud' | 'both'
  /** The failure's error, or null for an item left alone (see `reason`). */
  error: string | null
  /** The reason an item was left alone (`sync.left_alone.<reason>`); null for a failure. */
  reason: string | null
}

/** By path, as a folder lists them (numbers in order: "2" before "10"). */
const byPath = (a: NotSyncedItem, b: NotSyncedItem) =>
  a.path.localeCompare(b.path, undefined, { numeric: true })

export function notSyncedItems(result: PassResult | null | undefined): NotSyncedItem[] {
  if (!result) return []
  const scope = (pairId: string | null) => pairId ?? ''
  return [
    ...(result.failed ?? [])
      .map((f): NotSyncedItem => ({
        key: `failed:${scope(f.pairId)}:${f.direction}:${f.path}`,
        path: f.path,
        pairId: f.pairId,
        where: f.direction,
        error: f.error,
        reason: null,
      }))
      .sort(byPath),
    ...(result.leftAlone ?? [])
      .filter((l) => l.reason !== 'link')
      .map((l): NotSyncedItem => ({
        key: `left:${scope(l.pairId)}:${l.side}:${l.reason}:${l.path}`,
        path: l.path,
        pairId: l.pairId,
        where: l.side,
        error: null,
        reason: l.reason,
      }))
      .sort(byPath),
  ]
}

/** The catalog key of an item's reason text. */
export const leftAloneKey = (reason: string) => `sync.left_alone.${reason.replace(/-/g, '_')}`

/** Why an item was not synced, as the user reads it: the failure's error or the reason's text. */
export function notSyncedReason(item: NotSyncedItem): string {
  if (item.error !== null) {
    const failed = translate(
      item.where === 'upload' ? 'sync.activity.upload_failed' : 'sync.activity.download_failed',
    )
    return `${failed}: ${item.error}`
  }
  const key = leftAloneKey(item.reason ?? '')
  const text = translate(key)
  return text === key ? (item.reason ?? '') : text
}

/** Where the item is: its side, or the direction of the transfer that failed. */
export function notSyncedWhere(item: NotSyncedItem): string | null {
  if (item.where === 'upload' || item.where === 'download') return null
  return translate(`sync.activity.side_${item.where}`)
}
