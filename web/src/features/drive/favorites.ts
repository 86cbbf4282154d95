// Favourites: the ids marked (kept in local storage apart from the listings), the favourites
// listing, and a toggle that shows at once and puts back only its own change when refused.
import { canMove, sameId, toRequestId } from '@vantory/capabilities'
import type { DriveEntry, EntryId } from '@vantory/types'
import { shallowRef } from 'vue'
import { apiClient, apiEndpoints } from '@/api'
import { normalizeListing } from '@/api/listings'
import { CACHED_FAVORITES_KEY, FAVORITE_IDS_KEY, writeJson } from '@/shared/persisted'
import { loadFavoriteIds } from './driveCache'
import type { Failures } from './failures'
import type { Listings } from './listings'
import type { Id, NavigationState } from './navigationState'

/** `list` with the entries of `id` as `old` had them, each at its old position. */
function putBack(list: DriveEntry[], old: DriveEntry[], id: EntryId): DriveEntry[] {
  const kept = list.filter((e) => !sameId(e.id, id))
  old.forEach((e, position) => {
    if (sameId(e.id, id)) kept.splice(Math.min(position, kept.length), 0, e)
  })
  return kept
}

export function createFavoriteIds() {
  const favoriteIds = shallowRef(loadFavoriteIds())
  const isFavorite = (id: Id) =>
    id !== null && id !== undefined && favoriteIds.value.has(String(id))
  return { favoriteIds, isFavorite }
}

export function createFavorites(
  nav: NavigationState,
  lists: Listings,
  failures: Failures,
  { favoriteIds, isFavorite }: ReturnType<typeof createFavoriteIds>,
) {
  const { listings } = lists
  const writeFavoritesCache = () => writeJson(CACHED_FAVORITES_KEY, listings.value.favorites)

  async function fetchFavorites(showLoading = true): Promise<boolean> {
    return lists.loading('favorites', showLoading, async () => {
      try {
        const { data } = await apiClient.get(apiEndpoints.DRIVE.FAVORITES)
        listings.value.favorites = normalizeListing(data, () => true)
        lists.sectionsLoaded.value.favorites = true
        writeFavoritesCache()
        return true
      } catch (error) {
        // The held favourites stay shown.
        return failures.fail('Loading favourites', error)
      } finally {
        lists.showIfCurrent('favorites')
      }
    })
  }

  async function toggleFavorite(id: EntryId): Promise<boolean> {
    const { folders, files } = lists
    const vault = listings.value.vault
    const entry = [files.value, folders.value, vault.files, vault.folders]
      .map((list) => list.find((e) => sameId(e.id, id)))
      .find(Boolean)
    if (entry && !canMove(entry, { currentSection: nav.currentSection.value })) return false
    const was = isFavorite(id)
    const now = !was
    const old = listings.value.favorites
    const setIds = (ids: Set<string>) => {
      favoriteIds.value = ids
      writeJson(FAVORITE_IDS_KEY, [...ids])
    }
    const next = new Set(favoriteIds.value)
    if (now) next.add(String(id))
    else next.delete(String(id))
    setIds(next)

    const firstIn = (candidates: DriveEntry[][]) =>
      candidates.map((list) => list.find((e) => sameId(e.id, id))).find(Boolean)
    const { drive, recent, favorites } = listings.value
    const file = firstIn([files.value, drive.files, recent.files, favorites.files])
    const folder = firstIn([folders.value, drive.folders, favorites.folders])
    const flagged = [file, folder].filter((e): e is DriveEntry => !!e)
    const oldFlags = flagged.map((e) => e.is_favorite)
    for (const e of flagged) e.is_favorite = now

    if (now) {
      const present = (list: DriveEntry[]) => list.some((e) => sameId(e.id, id))
      const held = listings.value.favorites
      listings.value.favorites = {
        folders:
          folder && !present(held.folders)
            ? [{ ...folder, is_favorite: true }, ...held.folders]
            : held.folders,
        files:
          file && !present(held.files)
            ? [{ ...file, is_favorite: true }, ...held.files]
            : held.files,
      }
    } else {
      const held = listings.value.favorites
      listings.value.favorites = {
        folders: held.folders.filter((e) => !sameId(e.id, id)),
        files: held.files.filter((e) => !sameId(e.id, id)),
      }
    }
    lists.showIfCurrent('favorites')
    writeFavoritesCache()

    try {
      await apiClient.post(apiEndpoints.DRIVE.FAVORITE, { id: toRequestId(id), is_favorite: now })
      return true
    } catch (error) {
      // Put back what this change touched, unless a later toggle of the id changed it again;
      // changes of other ids made meanwhile stay.
      if (isFavorite(id) === now) {
        const ids = new Set(favoriteIds.value)
        if (was) ids.add(String(id))
        else ids.delete(String(id))
        setIds(ids)
        flagged.forEach((e, i) => (e.is_favorite = oldFlags[i]))
        const held = listings.value.favorites
        listings.value.favorites = {
          folders: putBack(held.folders, old.folders, id),
          files: putBack(held.files, old.files, id),
        }
        writeFavoritesCache()
        lists.showIfCurrent('favorites')
      }
      if (nav.currentSection.value === 'favorites') void fetchFavorites(false)
      return failures.fail('Updating a favourite', error)
    }
  }

  return { favoriteIds, isFavorite, fetchFavorites, toggleFavorite, writeFavoritesCache }
}
