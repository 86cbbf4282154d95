// Every section's listing, one map entry per section; the listing shown; the folder listings
// met so far; the folder trees; loading flags; search. All listing requests of the drive browser
// go through here, with one paging helper.
import { isCameraUploadsFolder, isDownloadsFolder, toRequestId } from '@vantory/capabilities'
import type { DriveEntry, DriveListing, FolderTreeNode } from '@vantory/types'
import { computed, ref, shallowRef, toRaw } from 'vue'
import { apiClient, apiEndpoints } from '@/api'
import { folderListingContext, folderTreeOf, hasMorePages, normalizeListing } from '@/api/listings'
import { CACHED_RECENT_KEY, CACHED_ROOT_KEY, CACHED_TREE_KEY, writeJson } from '@/shared/persisted'
import {
  loadCachedFavorites,
  loadCachedRecent,
  loadCachedRootEntries,
  loadCachedTree,
  rootTreeNode,
} from './driveCache'
import type { Failures } from './failures'
import {
  isRootFolder,
  keyOf,
  type Id,
  type ListedSection,
  type NavigationState,
} from './navigationState'
import { createPaging, type Listing } from './paging'

export interface CachedListing extends Listing {
  currentFolder: DriveEntry | null
}

export const LISTED_SECTIONS: ListedSection[] = [
  'drive',
  'shared',
  'favorites',
  'recent',
  'trash',
  'vault',
]
/** Entries the listings of folders left behind may hold together (the newest kept first). */
export const MAX_CACHED_ENTRIES = 20000

const sectionFlags = (value = false) =>
  Object.fromEntries(LISTED_SECTIONS.map((s) => [s, value])) as Record<ListedSection, boolean>
const emptyListings = (): Record<ListedSection, Listing> => ({
  drive: { folders: [], files: [] },
  shared: { folders: [], files: [] },
  favorites: { folders: [], files: [] },
  recent: { folders: [], files: [] },
  trash: { folders: [], files: [] },
  vault: { folders: [], files: [] },
})
const withoutRootSpecials = (list: DriveEntry[]) =>
  list.filter((f) => !isCameraUploadsFolder(f) && !isDownloadsFolder(f))

export interface ListingHooks {
  isFavorite(id: Id): boolean
  /** The vault state a folder listing reports. */
  vaultReported(state: { unlocked: boolean; hasPin: boolean }): void
}

export function createListings(nav: NavigationState, failures: Failures, hooks: ListingHooks) {
  const { fail } = failures
  const cachedRoot = loadCachedRootEntries()
  const cachedFavorites = loadCachedFavorites()
  const cachedRecent = loadCachedRecent()
  const rootCached =
    cachedRoot.folders.length > 0 || cachedRoot.files.length > 0 || !!cachedRoot.currentFolder
  if (cachedRoot.currentFolder) nav.currentFolder.value = cachedRoot.currentFolder

  const listings = ref(emptyListings())
  listings.value.drive = { folders: [...cachedRoot.folders], files: [...cachedRoot.files] }
  listings.value.favorites = cachedFavorites
  listings.value.recent = { folders: [], files: cachedRecent.files }
  // The listing shown is only ever replaced, never changed in place: its entries are not made
  // reactive one by one (a folder may hold tens of thousands).
  const folders = shallowRef<DriveEntry[]>([...cachedRoot.folders])
  const files = shallowRef<DriveEntry[]>([...cachedRoot.files])
  const folderTree = ref<FolderTreeNode[]>(loadCachedTree())
  const vaultFolderTree = ref<FolderTreeNode[]>([])
  const sectionsLoaded = ref({
    ...sectionFlags(),
    drive: cachedRoot.folders.length + cachedRoot.files.length > 0,
    favorites: cachedFavorites.folders.length + cachedFavorites.files.length > 0,
    recent: cachedRecent.files.length > 0,
  })
  const sectionLoading = ref(sectionFlags())
  const globalLoading = ref(false)
  const isSearching = ref(false)
  const searchResults = ref<DriveListing | null>(null)
  const folderEntriesCache = ref(new Map<string, CachedListing>())
  if (rootCached) {
    folderEntriesCache.value.set('root', {
      folders: cachedRoot.folders,
      files: cachedRoot.files,
      currentFolder: cachedRoot.currentFolder ?? null,
    })
  }
  const paging = createPaging()

  const isLoading = computed({
    get: () =>
      globalLoading.value ||
      (nav.currentSection.value !== 'requests' && sectionLoading.value[nav.currentSection.value]),
    set(value: boolean) {
      globalLoading.value = value
      const section = nav.currentSection.value
      if (section !== 'requests') sectionLoading.value[section] = value
    },
  })

  const show = (listing: Listing) => {
    folders.value = toRaw(listing.folders)
    files.value = toRaw(listing.files)
  }
  /** Keeps a folder's listing for a later visit; the oldest go past `MAX_CACHED_ENTRIES`. */
  const remember = (key: string, listing: CachedListing) => {
    const cache = folderEntriesCache.value
    cache.delete(key)
    cache.set(key, listing)
    let held = 0
    for (const l of cache.values()) held += l.folders.length + l.files.length
    for (const [old, l] of cache) {
      if (held <= MAX_CACHED_ENTRIES || old === key) break
      held -= l.folders.length + l.files.length
      cache.delete(old)
    }
  }
  /** Shows a section's held listing if that section is the one shown. */
  const showIfCurrent = (section: ListedSection) => {
    if (nav.currentSection.value === section) show(listings.value[section])
  }
  const setLoading = (section: ListedSection, value: boolean) =>
    (sectionLoading.value[section] = value)
  const parse = (data: unknown) => normalizeListing(data, hooks.isFavorite)

  /** A section's listing request with its loading flag; false when it failed. */
  async function loading(section: ListedSection, shown: boolean, run: () => Promise<boolean>) {
    if (shown) setLoading(section, true)
    try {
      return await run()
    } finally {
      if (shown) setLoading(section, false)
    }
  }

  async function fetchFolders(id: Id = null, showLoading = true, page = 1): Promise<boolean> {
    const key = keyOf(id)
    const nothingShown = folders.value.length === 0 && files.value.length === 0
    const blocking = page === 1 && showLoading && !folderEntriesCache.value.has(key) && nothingShown
    const section = nav.currentSection.value
    // The user has left the folder or the section: its answers are dropped, never shown or
    // cached under the folder now current.
    const left = () =>
      nav.currentSection.value !== section || keyOf(nav.currentFolder.value.id) !== key
    const ask = async (n: number) => {
      const params: Record<string, unknown> = { page: n }
      if (key !== 'root') params.parent_id = toRequestId(id)
      return (await apiClient.get(apiEndpoints.DRIVE.ENTRIES, { params })).data
    }
    return loading('drive', blocking, () =>
      paging.load(page, async () => {
        let got: unknown[]
        try {
          got = await paging.answers(page, ask, hasMorePages, () => section === 'drive' && !left())
        } catch (error) {
          return fail('Loading drive entries', error)
        }
        if (left()) return true
        const data = got[0]
        const context = folderListingContext(data)
        const pages = got.map(parse)
        const listing = paging.joinPages(pages)
        if (context.currentFolder) nav.currentFolder.value = context.currentFolder
        else if (key === 'root') nav.currentFolder.value = nav.sectionRoot()
        if (key === 'root' && section === 'drive') {
          listing.folders = withoutRootSpecials(listing.folders)
        }
        const held = paging.merge(listings.value.drive, listing, page)
        listings.value.drive = held
        const cached: CachedListing = { ...held, currentFolder: nav.currentFolder.value }
        remember(key, cached)
        sectionsLoaded.value.drive = true
        if (section === 'drive') {
          show(held)
          paging.shownThrough(page, got, hasMorePages)
        }
        if (context.vault) hooks.vaultReported(context.vault)
        if (key === 'root' && page === 1 && section === 'drive') {
          writeJson(CACHED_ROOT_KEY, {
            folders: withoutRootSpecials(pages[0]!.folders),
            files: pages[0]!.files,
            currentFolder: nav.currentFolder.value,
          })
        }
        nav.breadcrumbs.value = isRootFolder(nav.currentFolder.value)
          ? [nav.sectionCrumb()]
          : [nav.sectionCrumb(), ...context.ancestors, nav.crumbOf(nav.currentFolder.value)]
        return true
      }),
    )
  }

  async function fetchShared(
    showLoading = true,
    filter = nav.sharedFilter.value,
    page = 1,
  ): Promise<boolean> {
    const view = filter === 'by_me' ? 'shared-by-me' : 'shared'
    const ask = async (n: number) =>
      (await apiClient.get(apiEndpoints.DRIVE.INDEX, { params: { view, page: n } })).data
    const shown = () =>
      nav.currentSection.value === 'shared' &&
      isRootFolder(nav.currentFolder.value) &&
      filter === nav.sharedFilter.value
    return loading('shared', page === 1 && showLoading, () =>
      paging.load(page, async () => {
        let got: unknown[]
        try {
          got = await paging.answers(page, ask, hasMorePages, shown)
        } catch (error) {
          showIfCurrent('shared')
          return fail('Loading shared entries', error)
        }
        // An answer for the other filter, or a later page after the section was left, is dropped.
        const left = page > 1 && nav.currentSection.value !== 'shared'
        if (filter !== nav.sharedFilter.value || left) return true
        const listing = paging.joinPages(got.map(parse))
        listings.value.shared = paging.merge(listings.value.shared, listing, page)
        sectionsLoaded.value.shared = true
        if (shown()) {
          show(listings.value.shared)
          paging.shownThrough(page, got, hasMorePages)
        }
        return true
      }),
    )
  }

  async function fetchRecent(showLoading = true, page = 1): Promise<boolean> {
    const ask = async (n: number) =>
      (await apiClient.get(apiEndpoints.DRIVE.RECENT, { params: { page: n, type: 'files' } })).data
    const more = (answer: unknown) => hasMorePages(answer, true)
    const shown = () => nav.currentSection.value === 'recent'
    return loading('recent', page === 1 && showLoading, () =>
      paging.load(page, async () => {
        let got: unknown[]
        try {
          got = await paging.answers(page, ask, more, shown)
        } catch (error) {
          showIfCurrent('recent')
          return fail('Loading recent entries', error)
        }
        if (page > 1 && !shown()) return true
        const pages = got.map(parse)
        const { files: held } = paging.merge(listings.value.recent, paging.joinPages(pages), page)
        listings.value.recent = { folders: [], files: held }
        sectionsLoaded.value.recent = true
        if (page === 1) writeJson(CACHED_RECENT_KEY, { files: pages[0]!.files })
        if (shown()) {
          show(listings.value.recent)
          paging.shownThrough(page, got, more)
        }
        return true
      }),
    )
  }

  const writeRecentCache = () =>
    writeJson(CACHED_RECENT_KEY, { files: listings.value.recent.files })

  async function fetchTrash(showLoading = true): Promise<boolean> {
    return loading('trash', showLoading, async () => {
      let data: unknown
      try {
        data = (await apiClient.get(apiEndpoints.DRIVE.TRASH)).data
      } catch (error) {
        // The held trash stays.
        return fail('Loading the trash', error)
      }
      const listing = parse(data)
      listings.value.trash = {
        folders: listing.folders.map((e) => ({ ...e, trashed: true })),
        files: listing.files.map((e) => ({ ...e, trashed: true })),
      }
      sectionsLoaded.value.trash = true
      showIfCurrent('trash')
      return true
    })
  }

  async function fetchTree(vault = false): Promise<boolean> {
    let data: unknown
    try {
      data = (
        await apiClient.get(apiEndpoints.DRIVE.TREE, {
          params: vault ? { is_vault: 1 } : undefined,
        })
      ).data
    } catch (error) {
      // The held tree stays.
      return fail('Loading the folder tree', error)
    }
    const tree = folderTreeOf(data)
    if (!tree) return true
    if (vault) vaultFolderTree.value = tree
    else {
      folderTree.value = tree
      writeJson(CACHED_TREE_KEY, tree)
    }
    return true
  }

  const clearSearch = () => {
    searchResults.value = null
    isSearching.value = false
  }

  async function search(query: string): Promise<boolean> {
    const trimmed = query.trim()
    if (!trimmed) {
      clearSearch()
      return true
    }
    isSearching.value = true
    try {
      const params = { query: trimmed }
      const { data } = await apiClient.get(apiEndpoints.DRIVE.SEARCH, { params })
      searchResults.value = parse(data)
      return true
    } catch (error) {
      searchResults.value = { folders: [], files: [] }
      return fail('Search', error)
    } finally {
      isSearching.value = false
    }
  }

  /** Every held listing, the trees and the caches back to a signed-out window's. */
  function reset() {
    listings.value = emptyListings()
    show({ folders: [], files: [] })
    folderTree.value = [rootTreeNode()]
    vaultFolderTree.value = []
    sectionsLoaded.value = sectionFlags()
    sectionLoading.value = sectionFlags()
    globalLoading.value = false
    paging.reset()
    clearSearch()
    folderEntriesCache.value = new Map()
  }

  return {
    listings,
    folders,
    files,
    folderTree,
    vaultFolderTree,
    sectionsLoaded,
    sectionLoading,
    globalLoading,
    isLoading,
    isSearching,
    searchResults,
    folderEntriesCache,
    paging,
    show,
    showIfCurrent,
    loading,
    parse,
    fetchFolders,
    fetchShared,
    fetchRecent,
    fetchTrash,
    fetchTree,
    writeRecentCache,
    clearSearch,
    search,
    reset,
  }
}

export type Listings = ReturnType<typeof createListings>
