// What the last pass left undone, as the views list it: the steps that failed (transfers after
// their attempts, removals, folders not made), then the paths left alone that the user can
// change, each group by path. A link is left alone by design (the engine never follows one), so
// it is not counted.
import { translate } from '@/locales/i18n'
import type { PassFailure, PassResult } from './engine/engine'

export interface NotSyncedItem {
  key: string
  path: string
  pairId: string | null
  /** The failed step (`PassFailure`'s direction), or the side where the item left alone was met. */
  where: PassFailure['direction'] | 'local' | 'cloud' | 'both'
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

/** The catalog key of what failed, by the failed step. */
const FAILED_KEYS: Record<PassFailure['direction'], string> = {
  upload: 'sync.activity.upload_failed',
  download: 'sync.activity.download_failed',
  removeCloud: 'sync.activity.remove_cloud_failed',
  removeLocal: 'sync.activity.remove_local_failed',
  localFolder: 'sync.activity.local_folder_failed',
  cloudFolder: 'sync.activity.cloud_folder_failed',
}

/** Why an item was not synced, as the user reads it: the failure's error or the reason's text. */
export function notSyncedReason(item: NotSyncedItem): string {
  if (item.error !== null) {
    const key = FAILED_KEYS[item.where as PassFailure['direction']]
    return key ? `${translate(key)}: ${item.error}` : item.error
  }
  const key = leftAloneKey(item.reason ?? '')
  const text = translate(key)
  return text === key ? (item.reason ?? '') : text
}

/** Where an item left alone is, by its side; none for a failure (its reason says what failed). */
export function notSyncedWhere(item: NotSyncedItem): string | null {
  if (item.error !== null) return null
  return translate(`sync.activity.side_${item.where}`)
}
