// Small helpers over lists of entries and ids, shared by the drive store's parts.
import { sameId, toRequestId } from '@vantory/capabilities'
import type { DriveEntry, EntryId } from '@vantory/types'
import type { Id } from './navigationState'

export const withoutIds = (list: DriveEntry[], ids: readonly Id[]) =>
  list.filter((e) => !ids.some((id) => sameId(e.id, id)))

export const requestIds = (ids: readonly Id[]) => ids.map((id) => toRequestId(id))

export const presentIds = (ids: readonly Id[]) =>
  ids.filter((id): id is EntryId => id !== null && id !== undefined)

/** The first entry of `lists` with the id `id`. */
export const findIn = (lists: DriveEntry[][], id: Id) =>
  lists.map((list) => list.find((e) => sameId(e.id, id))).find(Boolean)
