// What the user does to entries: new folders, moves, deletes, restores, emptying the trash and
// renames. Each keeps the held listings in step with the service's answer.
import { isSpecialFolder, sameId, toRequestId } from '@vantory/capabilities'
import type { DriveEntry, EntryId } from '@vantory/types'
import { apiClient, apiEndpoints } from '@/api'
import { folderRecordOf } from '@/api/listings'
import type { Failures } from './failures'
import type { Listings } from './listings'
import { keyOf, type Id, type NavigationState } from './navigationState'
import type { Selection } from './useSelection'
import { findIn, presentIds, requestIds, withoutIds } from './entryLists'
import type { Listing } from './paging'

export interface EntryActionHooks {
  writeFavoritesCache(): void
}

export function createEntryActions(
  nav: NavigationState,
  lists: Listings,
  selection: Selection,
  failures: Failures,
  hooks: EntryActionHooks,
) {
  const { listings, folders, files } = lists
  const { fail } = failures

  /** Drops the ids of special folders (judged in the current folder's context). */
  function withoutSpecials(ids: readonly Id[], among: DriveEntry[][]): EntryId[] {
    return presentIds(ids).filter((id) => {
      const entry = findIn(among, id)
      return !entry || !isSpecialFolder(entry, nav.currentFolder.value, nav.breadcrumbs.value)
    })
  }
  const dropCache = (id: Id) => lists.folderEntriesCache.value.delete(keyOf(id))
  const without = (listing: Listing, ids: readonly Id[]): Listing => ({
    folders: withoutIds(listing.folders, ids),
    files: withoutIds(listing.files, ids),
  })
  const showWithout = (ids: readonly Id[]) =>
    lists.show(without({ folders: folders.value, files: files.value }, ids))

  /** A new folder; `vault` puts it in the vault (at the vault's root when there is no parent). */
  async function createFolder(
    name: string,
    parentId?: Id,
    folderType?: string | null,
    vault?: boolean,
  ): Promise<DriveEntry | null> {
    const parent = parentId !== undefined ? parentId : (nav.currentFolder.value.id ?? null)
    dropCache(parent)
    let record: DriveEntry
    try {
      const body: Record<string, unknown> = { name, parent_id: toRequestId(parent ?? null) }
      if (folderType) body.folder_type = folderType
      if (vault) body.is_vault = true
      const { data } = await apiClient.post(apiEndpoints.DRIVE.FOLDERS, body)
      record = folderRecordOf(data, parent ?? null)
    } catch (error) {
      fail('Creating a folder', error)
      return null
    }
    if (sameId(parent, nav.currentFolder.value.id)) await lists.fetchFolders(parent, false)
    await lists.fetchTree()
    return record
  }

  async function moveEntries(ids: readonly Id[], targetId: Id, vault?: boolean): Promise<boolean> {
    const sent = withoutSpecials(ids, [folders.value, listings.value.drive.folders])
    if (sent.length === 0) return false
    try {
      const body: Record<string, unknown> = {
        ids: requestIds(sent),
        parent_id: toRequestId(targetId ?? null),
      }
      if (vault !== undefined) body.is_vault = vault
      await apiClient.post(apiEndpoints.DRIVE.MOVE, body)
    } catch (error) {
      return fail('Moving entries', error)
    }
    showWithout(sent)
    listings.value.drive = without(listings.value.drive, sent)
    dropCache(nav.currentFolder.value.id)
    if (targetId !== undefined) dropCache(targetId)
    void lists.fetchTree()
    if (vault || nav.currentSection.value === 'vault') void lists.fetchTree(true)
    selection.clearSelection()
    return true
  }

  async function deleteEntries(ids: readonly Id[], permanent = false): Promise<boolean> {
    const held = listings.value
    const sent = withoutSpecials(ids, [folders.value, held.drive.folders, held.trash.folders])
    if (sent.length === 0) return false
    try {
      await apiClient.delete(apiEndpoints.DRIVE.ENTRIES, {
        data: { ids: requestIds(sent), permanent },
      })
    } catch (error) {
      return fail('Deleting entries', error)
    }
    showWithout(sent)
    for (const section of ['drive', 'favorites', 'recent', 'trash'] as const) {
      listings.value[section] = without(listings.value[section], sent)
    }
    hooks.writeFavoritesCache()
    lists.writeRecentCache()
    dropCache(nav.currentFolder.value.id)
    for (const id of sent) dropCache(id)
    void lists.fetchTree()
    // The trash as the service now holds it: the sidebar's count follows what went there.
    void lists.fetchTrash(false)
    selection.clearSelection()
    return true
  }

  const deleteEntry = (id: Id, permanent = false) => deleteEntries([id], permanent)

  async function restoreEntries(ids: readonly Id[]): Promise<boolean> {
    const sent = presentIds(ids)
    if (sent.length === 0) return false
    try {
      await apiClient.post(apiEndpoints.DRIVE.RESTORE, { ids: requestIds(sent) })
    } catch (error) {
      return fail('Restoring entries', error)
    }
    listings.value.trash = without(listings.value.trash, sent)
    lists.showIfCurrent('trash')
    selection.clearSelection()
    return true
  }

  async function emptyTrash(): Promise<boolean> {
    try {
      await apiClient.delete(apiEndpoints.DRIVE.EMPTY_TRASH)
    } catch (error) {
      return fail('Emptying the trash', error)
    }
    listings.value.trash = { folders: [], files: [] }
    lists.showIfCurrent('trash')
    selection.clearSelection()
    return true
  }

  async function batchRename(items: readonly { id: EntryId; name: string }[]): Promise<boolean> {
    const kept = withoutSpecials(
      items.map((i) => i.id),
      [folders.value, listings.value.drive.folders],
    )
    const sent = items.filter((item) => kept.some((id) => sameId(id, item.id)))
    if (sent.length === 0) return false
    try {
      await apiClient.post(apiEndpoints.DRIVE.BATCH_RENAME, {
        items: sent.map((item) => ({ id: toRequestId(item.id), name: item.name })),
      })
    } catch (error) {
      return fail('Renaming entries', error)
    }
    const renamed = (list: DriveEntry[]) =>
      list.map((entry) => {
        const item = sent.find((i) => sameId(i.id, entry.id))
        return item ? { ...entry, name: item.name } : entry
      })
    lists.show({ folders: renamed(folders.value), files: renamed(files.value) })
    const { favorites, recent } = listings.value
    listings.value.favorites = {
      folders: renamed(favorites.folders),
      files: renamed(favorites.files),
    }
    listings.value.recent = { folders: recent.folders, files: renamed(recent.files) }
    hooks.writeFavoritesCache()
    lists.writeRecentCache()
    dropCache(nav.currentFolder.value.id)
    void lists.fetchTree()
    return true
  }

  return {
    withoutSpecials,
    createFolder,
    moveEntries,
    deleteEntries,
    deleteEntry,
    restoreEntries,
    emptyTrash,
    batchRename,
  }
}
