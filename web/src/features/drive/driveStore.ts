// The drive browser's state in this window: the section and folder shown, every section's
// listing, the folder trees, paging, selection, favourites and the vault's lock state. All drive
// requests of the browser go through here; local-storage caches let the window show the last
// known drive before the first answer.
import {
  canMove,
  findTreePath,
  isCameraUploadsFolder,
  isDownloadsFolder,
  isSpecialFolder,
  sameId,
  toRequestId,
} from '@vantory/capabilities'
import type { DriveEntry, DriveListing, EntryId, FolderCrumb, FolderTreeNode } from '@vantory/types'
import { isAxiosError } from 'axios'
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { translate } from '@/locales/i18n'
import { apiClient, apiEndpoints, describeError, safeStorage } from '@/api'
import { isObject } from '@/shared/json'
import {
  CACHED_FAVORITES_KEY,
  CACHED_RECENT_KEY,
  CACHED_ROOT_KEY,
  CACHED_TREE_KEY,
  FAVORITE_IDS_KEY,
  writeJson,
} from '@/shared/persisted'
import {
  loadCachedFavorites,
  loadCachedRecent,
  loadCachedRootEntries,
  loadCachedTree,
  loadFavoriteIds,
  normalizeListing,
  rootTreeNode,
} from '@/api/listings'

export type DriveSection =
  'drive' | 'shared' | 'favorites' | 'recent' | 'trash' | 'vault' | 'requests'
export type SharedFilter = 'with_me' | 'by_me'
type ListedSection = Exclude<DriveSection, 'requests'>
type Id = EntryId | null | undefined

interface CachedListing {
  folders: DriveEntry[]
  files: DriveEntry[]
  currentFolder: DriveEntry | null
}

type Raw = Record<string, unknown>

const SECTIONS: ListedSection[] = ['drive', 'shared', 'favorites', 'recent', 'trash', 'vault']
const sectionFlags = (value = false) =>
  Object.fromEntries(SECTIONS.map((s) => [s, value])) as Record<ListedSection, boolean>

const keyOf = (id: Id) => (id === null || id === undefined ? 'root' : String(id))
const driveRoot = (): DriveEntry => ({ id: null, name: translate('nav.my_drive'), parent_id: null })
const sharedRoot = (): DriveEntry => ({ id: null, name: translate('nav.shared'), parent_id: null })
const crumbOf = (entry: DriveEntry): FolderCrumb => ({
  id: entry.id ?? null,
  name: entry.name ?? '',
})
const isRootFolder = (entry?: DriveEntry | null) =>
  !entry || entry.id === null || entry.id === undefined
const withoutRootSpecials = (list: DriveEntry[]) =>
  list.filter((f) => !isCameraUploadsFolder(f) && !isDownloadsFolder(f))

/** Entries of `more` whose ids are not in `list` yet, appended. */
function appendNew(list: DriveEntry[], more: DriveEntry[]): DriveEntry[] {
  const seen = new Set(list.map((e) => String(e.id)))
  return [...list, ...more.filter((e) => !seen.has(String(e.id)))]
}

/** `list` with the entries of `id` as `old` had them, each at its old position. */
function putBack(list: DriveEntry[], old: DriveEntry[], id: EntryId): DriveEntry[] {
  const kept = list.filter((e) => !sameId(e.id, id))
  old.forEach((e, position) => {
    if (sameId(e.id, id)) kept.splice(Math.min(position, kept.length), 0, e)
  })
  return kept
}

/** More pages: `next_page_url` or a smaller `current_page` inside `entries`, or `has_more`. */
function hasMore(answer: unknown, topLevelUrl = false): boolean {
  if (!isObject(answer)) return false
  const entries = isObject(answer.entries) ? answer.entries : {}
  const current = entries.current_page
  const last = entries.last_page
  return (
    !!entries.next_page_url ||
    (current !== undefined &&
      current !== null &&
      last !== undefined &&
      last !== null &&
      Number(current) < Number(last)) ||
    !!answer.has_more ||
    (topLevelUrl && !!answer.next_page_url)
  )
}

/** The record under `data`, else the answer itself. */
const recordOf = (answer: unknown): Raw => {
  if (isObject(answer) && isObject(answer.data)) return answer.data
  return isObject(answer) ? answer : {}
}

/** The service's `message`, else the error's own. */
function messageOf(error: unknown, fallback?: string): string {
  const data = isAxiosError(error) ? error.response?.data : undefined
  if (isObject(data) && typeof data.message === 'string' && data.message) return data.message
  if (error instanceof Error && error.message) return error.message
  return fallback ?? String(error)
}

const statusOf = (error: unknown) => (isAxiosError(error) ? error.response?.status : undefined)
const requestIds = (ids: readonly Id[]) => ids.map((id) => toRequestId(id))

export const useDriveStore = defineStore('drive', () => {
  const cachedRoot = loadCachedRootEntries()
  const cachedFavorites = loadCachedFavorites()
  const cachedRecent = loadCachedRecent()
  const rootCached =
    cachedRoot.folders.length > 0 || cachedRoot.files.length > 0 || !!cachedRoot.currentFolder

  const currentSection = ref<DriveSection>('drive')
  const currentFolder = ref<DriveEntry>(cachedRoot.currentFolder ?? driveRoot())
  const breadcrumbs = ref<FolderCrumb[]>([crumbOf(driveRoot())])
  const folders = ref<DriveEntry[]>([...cachedRoot.folders])
  const files = ref<DriveEntry[]>([...cachedRoot.files])
  const driveFolders = ref<DriveEntry[]>([...cachedRoot.folders])
  const driveFiles = ref<DriveEntry[]>([...cachedRoot.files])
  const sharedFolders = ref<DriveEntry[]>([])
  const sharedFiles = ref<DriveEntry[]>([])
  const sharedFilter = ref<SharedFilter>('with_me')
  const favoriteFolders = ref<DriveEntry[]>(cachedFavorites.folders)
  const favoriteFiles = ref<DriveEntry[]>(cachedFavorites.files)
  const recentFolders = ref<DriveEntry[]>([])
  const recentFiles = ref<DriveEntry[]>(cachedRecent.files)
  const trashFolders = ref<DriveEntry[]>([])
  const trashFiles = ref<DriveEntry[]>([])
  const vaultFolders = ref<DriveEntry[]>([])
  const vaultFiles = ref<DriveEntry[]>([])
  const vaultUnlocked = ref(false)
  const vaultHasPin = ref(false)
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
  const currentPage = ref(1)
  const hasMorePages = ref(false)
  const isLoadingMore = ref(false)
  const isSearching = ref(false)
  const searchResults = ref<DriveListing | null>(null)
  const selectedIds = ref(new Set<EntryId>())
  const lastSelectedId = ref<EntryId | null>(null)
  const favoriteIds = shallowRef(loadFavoriteIds())
  const folderEntriesCache = ref(new Map<string, CachedListing>())
  if (rootCached) {
    folderEntriesCache.value.set('root', {
      folders: cachedRoot.folders,
      files: cachedRoot.files,
      currentFolder: cachedRoot.currentFolder ?? null,
    })
  }

  const isLoading = computed({
    get: () =>
      globalLoading.value ||
      (currentSection.value !== 'requests' && sectionLoading.value[currentSection.value]),
    set(value: boolean) {
      globalLoading.value = value
      if (currentSection.value !== 'requests') sectionLoading.value[currentSection.value] = value
    },
  })
  const canNavigateUp = computed(() => breadcrumbs.value.length > 1)
  const selectedCount = computed(() => selectedIds.value.size)
  const selectedItems = computed(() =>
    [...folders.value, ...files.value].filter((entry) => isSelected(entry.id)),
  )

  const show = (shownFolders: DriveEntry[], shownFiles: DriveEntry[]) => {
    folders.value = shownFolders
    files.value = shownFiles
  }
  const setLoading = (section: ListedSection, value: boolean) =>
    (sectionLoading.value[section] = value)
  const sectionCrumb = () => crumbOf(currentSection.value === 'shared' ? sharedRoot() : driveRoot())

  // ---- Selection --------------------------------------------------------------------------
  function isSelected(id: Id): boolean {
    if (id === null || id === undefined) return false
    for (const selected of selectedIds.value) if (sameId(selected, id)) return true
    return false
  }
  function selectSingle(id: Id) {
    if (id === null || id === undefined) return clearSelection()
    selectedIds.value = new Set([id])
    lastSelectedId.value = id
  }
  function toggleSelection(id: Id, additive = false) {
    if (!additive) return selectSingle(id)
    if (id === null || id === undefined) return
    const next = new Set(selectedIds.value)
    if (isSelected(id)) {
      for (const selected of next) if (sameId(selected, id)) next.delete(selected)
      selectedIds.value = next
      lastSelectedId.value = [...next].at(-1) ?? null
    } else {
      next.add(id)
      selectedIds.value = next
      lastSelectedId.value = id
    }
  }
  function selectAll(ids: readonly Id[]) {
    const kept = ids.filter((id): id is EntryId => id !== null && id !== undefined)
    selectedIds.value = new Set(kept)
    lastSelectedId.value = kept.at(-1) ?? null
  }
  function selectRange(id: Id, ordered: readonly Id[], additive = false) {
    const position = (wanted: Id) => ordered.findIndex((candidate) => sameId(candidate, wanted))
    let anchor: Id = lastSelectedId.value
    if (position(anchor) < 0 && selectedIds.value.size > 0) {
      const first = ordered.findIndex((candidate) => isSelected(candidate))
      if (first >= 0) anchor = ordered[first]
    }
    const from = position(anchor)
    const to = position(id)
    if (anchor === null || anchor === undefined || from < 0 || to < 0) return selectSingle(id)
    const range = ordered
      .slice(Math.min(from, to), Math.max(from, to) + 1)
      .filter((v): v is EntryId => v !== null && v !== undefined)
    const next = additive ? new Set(selectedIds.value) : new Set<EntryId>()
    for (const member of range) if (!additive || !isSelected(member)) next.add(member)
    selectedIds.value = next
    if (lastSelectedId.value === null) lastSelectedId.value = anchor ?? id ?? null
  }
  function clearSelection() {
    selectedIds.value = new Set()
    lastSelectedId.value = null
  }

  const clearSearch = () => {
    searchResults.value = null
    isSearching.value = false
  }

  // ---- Listings ---------------------------------------------------------------------------
  const isFavorite = (id: Id) =>
    id !== null && id !== undefined && favoriteIds.value.has(String(id))

  async function fetchFolders(id: Id = null, showLoading = true, page = 1): Promise<void> {
    const key = keyOf(id)
    const nothingShown = folders.value.length === 0 && files.value.length === 0
    const blocking = page === 1 && showLoading && !folderEntriesCache.value.has(key) && nothingShown
    if (blocking) setLoading('drive', true)
    if (page > 1) isLoadingMore.value = true
    const section = currentSection.value
    try {
      const params: Raw = { page }
      if (key !== 'root') params.parent_id = toRequestId(id)
      const { data } = await apiClient.get(apiEndpoints.DRIVE.ENTRIES, { params })
      // The user has left the folder or the section: the answer is dropped, never shown or
      // cached under the folder now current.
      if (currentSection.value !== section || keyOf(currentFolder.value.id) !== key) return
      const answer = isObject(data) ? data : {}
      const listing = normalizeListing(data, isFavorite)
      if (isObject(answer.current_folder)) currentFolder.value = answer.current_folder as DriveEntry
      else if (key === 'root')
        currentFolder.value = section === 'shared' ? sharedRoot() : driveRoot()
      if (key === 'root' && section === 'drive')
        listing.folders = withoutRootSpecials(listing.folders)
      if (page === 1) {
        driveFolders.value = listing.folders
        driveFiles.value = listing.files
      } else {
        driveFolders.value = appendNew(driveFolders.value, listing.folders)
        driveFiles.value = appendNew(driveFiles.value, listing.files)
      }
      const cached: CachedListing = {
        folders: driveFolders.value,
        files: driveFiles.value,
        currentFolder: currentFolder.value,
      }
      folderEntriesCache.value.set(key, cached)
      sectionsLoaded.value.drive = true
      if (section === 'drive') {
        show(driveFolders.value, driveFiles.value)
        currentPage.value = page
        hasMorePages.value = hasMore(data)
      }
      if (isObject(answer.vault)) {
        vaultUnlocked.value = answer.vault.is_unlocked === true
        vaultHasPin.value = answer.vault.has_pin === true
      }
      if (key === 'root' && page === 1 && section === 'drive') writeJson(CACHED_ROOT_KEY, cached)
      const ancestors = Array.isArray(answer.ancestors) ? (answer.ancestors as Raw[]) : []
      breadcrumbs.value = isRootFolder(currentFolder.value)
        ? [sectionCrumb()]
        : [
            sectionCrumb(),
            ...ancestors.map((a) => ({
              id: (a.id as EntryId) ?? null,
              name: String(a.name ?? ''),
            })),
            crumbOf(currentFolder.value),
          ]
    } catch (error) {
      console.error('Failed to load drive entries:', describeError(error))
    } finally {
      if (blocking) setLoading('drive', false)
      if (page > 1) isLoadingMore.value = false
    }
  }

  async function fetchShared(
    showLoading = true,
    filter: SharedFilter = sharedFilter.value,
    page = 1,
  ) {
    if (page === 1 && showLoading) setLoading('shared', true)
    if (page > 1) isLoadingMore.value = true
    try {
      const view = filter === 'by_me' ? 'shared-by-me' : 'shared'
      const { data } = await apiClient.get(apiEndpoints.DRIVE.INDEX, { params: { view, page } })
      // An answer for the other filter, or a later page after the section was left, is dropped.
      if (filter !== sharedFilter.value || (page > 1 && currentSection.value !== 'shared')) return
      const listing = normalizeListing(data, isFavorite)
      sharedFolders.value =
        page === 1 ? listing.folders : appendNew(sharedFolders.value, listing.folders)
      sharedFiles.value = page === 1 ? listing.files : appendNew(sharedFiles.value, listing.files)
      sectionsLoaded.value.shared = true
      if (currentSection.value === 'shared' && isRootFolder(currentFolder.value)) {
        show(sharedFolders.value, sharedFiles.value)
        currentPage.value = page
        hasMorePages.value = hasMore(data)
      }
    } catch (error) {
      console.error('Failed to fetch shared entries:', describeError(error))
      if (currentSection.value === 'shared') show(sharedFolders.value, sharedFiles.value)
    } finally {
      if (page === 1 && showLoading) setLoading('shared', false)
      if (page > 1) isLoadingMore.value = false
    }
  }

  async function fetchRecent(showLoading = true, page = 1) {
    if (page === 1 && showLoading) setLoading('recent', true)
    if (page > 1) isLoadingMore.value = true
    try {
      const { data } = await apiClient.get(apiEndpoints.DRIVE.RECENT, {
        params: { page, type: 'files' },
      })
      if (page > 1 && currentSection.value !== 'recent') return
      const listing = normalizeListing(data, isFavorite)
      recentFolders.value = []
      recentFiles.value = page === 1 ? listing.files : appendNew(recentFiles.value, listing.files)
      sectionsLoaded.value.recent = true
      if (page === 1) writeJson(CACHED_RECENT_KEY, { files: recentFiles.value })
      if (currentSection.value === 'recent') {
        show([], recentFiles.value)
        currentPage.value = page
        hasMorePages.value = hasMore(data, true)
      }
    } catch (error) {
      console.error('Failed to fetch recent entries:', describeError(error))
      if (currentSection.value === 'recent') show([], recentFiles.value)
    } finally {
      if (page === 1 && showLoading) setLoading('recent', false)
      if (page > 1) isLoadingMore.value = false
    }
  }

  const writeFavoritesCache = () =>
    writeJson(CACHED_FAVORITES_KEY, { folders: favoriteFolders.value, files: favoriteFiles.value })

  async function fetchFavorites(showLoading = true) {
    if (showLoading) setLoading('favorites', true)
    try {
      const { data } = await apiClient.get(apiEndpoints.DRIVE.FAVORITES)
      const listing = normalizeListing(data, () => true)
      favoriteFolders.value = listing.folders
      favoriteFiles.value = listing.files
      sectionsLoaded.value.favorites = true
      writeFavoritesCache()
    } catch {
      // The held favourites stay shown.
    } finally {
      if (currentSection.value === 'favorites') show(favoriteFolders.value, favoriteFiles.value)
      if (showLoading) setLoading('favorites', false)
    }
  }

  async function fetchTrash(showLoading = true) {
    if (showLoading) setLoading('trash', true)
    try {
      const { data } = await apiClient.get(apiEndpoints.DRIVE.TRASH)
      const listing = normalizeListing(data, isFavorite)
      trashFolders.value = listing.folders.map((e) => ({ ...e, trashed: true }))
      trashFiles.value = listing.files.map((e) => ({ ...e, trashed: true }))
      sectionsLoaded.value.trash = true
      if (currentSection.value === 'trash') show(trashFolders.value, trashFiles.value)
    } catch {
      // Ignored: the held trash stays.
    } finally {
      if (showLoading) setLoading('trash', false)
    }
  }

  async function fetchVaultEntries(showLoading = true) {
    if (showLoading) setLoading('vault', true)
    try {
      const { data } = await apiClient.get(apiEndpoints.DRIVE.INDEX, { params: { view: 'vault' } })
      const listing = normalizeListing(data, isFavorite)
      vaultFolders.value = listing.folders.map((e) => ({ ...e, is_vault: true }))
      vaultFiles.value = listing.files.map((e) => ({ ...e, is_vault: true }))
      sectionsLoaded.value.vault = true
      vaultUnlocked.value = true
      if (currentSection.value === 'vault') show(vaultFolders.value, vaultFiles.value)
    } catch (error) {
      if (statusOf(error) === 403 || /locked/i.test(messageOf(error))) {
        vaultUnlocked.value = false
        vaultFolders.value = []
        vaultFiles.value = []
        sectionsLoaded.value.vault = false
        if (currentSection.value === 'vault') show([], [])
      } else {
        console.error('Failed to fetch vault entries:', describeError(error))
      }
    } finally {
      if (showLoading) setLoading('vault', false)
    }
  }

  async function fetchTree(vault = false): Promise<FolderTreeNode[]> {
    const held = () => (vault ? vaultFolderTree.value : folderTree.value)
    try {
      const { data } = await apiClient.get(apiEndpoints.DRIVE.TREE, {
        params: vault ? { is_vault: 1 } : undefined,
      })
      if (data === undefined || data === null || data === '') return []
      const tree = isObject(data) ? (data.tree ?? data.data) : data
      if (!Array.isArray(tree)) return []
      if (vault) vaultFolderTree.value = tree as FolderTreeNode[]
      else {
        folderTree.value = tree as FolderTreeNode[]
        writeJson(CACHED_TREE_KEY, tree)
      }
      return tree as FolderTreeNode[]
    } catch {
      return held()
    }
  }

  async function fetchNextPage() {
    if (isLoading.value || isLoadingMore.value || isSearching.value || !hasMorePages.value) return
    const next = currentPage.value + 1
    if (currentSection.value === 'drive') await fetchFolders(currentFolder.value.id, false, next)
    else if (currentSection.value === 'shared') await fetchShared(false, sharedFilter.value, next)
    else if (currentSection.value === 'recent') await fetchRecent(false, next)
  }

  async function prefetchSections() {
    await Promise.allSettled([fetchFavorites(false), fetchRecent(false)])
  }

  async function refresh(showLoading = true) {
    if (showLoading) globalLoading.value = true
    const bySection: Partial<Record<DriveSection, () => Promise<unknown>>> = {
      drive: () => fetchFolders(currentFolder.value.id, false),
      shared: () => fetchShared(false, sharedFilter.value, 1),
      favorites: () => fetchFavorites(false),
      recent: () => fetchRecent(false),
      trash: () => fetchTrash(false),
      vault: async () => vaultUnlocked.value && fetchVaultEntries(false),
    }
    try {
      await Promise.allSettled([fetchTree(), bySection[currentSection.value]?.()])
    } finally {
      if (showLoading) globalLoading.value = false
    }
  }

  // ---- Sections and navigation ----------------------------------------------------------
  function setSection(section: DriveSection) {
    currentSection.value = section
    currentPage.value = 1
    hasMorePages.value = false
    clearSelection()
    clearSearch()
    const heldOrFetch = (
      key: ListedSection,
      held: () => [DriveEntry[], DriveEntry[]],
      fetch: (loading: boolean) => Promise<unknown>,
    ) => {
      const loaded = sectionsLoaded.value[key]
      if (loaded) show(...held())
      else show([], [])
      void fetch(!loaded)
    }
    switch (section) {
      case 'drive':
        currentFolder.value = driveRoot()
        breadcrumbs.value = [crumbOf(driveRoot())]
        show(driveFolders.value, driveFiles.value)
        void fetchFolders(null, true)
        break
      case 'shared':
        currentFolder.value = sharedRoot()
        breadcrumbs.value = [crumbOf(sharedRoot())]
        heldOrFetch(
          'shared',
          () => [sharedFolders.value, sharedFiles.value],
          (l) => fetchShared(l),
        )
        break
      case 'favorites':
        heldOrFetch('favorites', () => [favoriteFolders.value, favoriteFiles.value], fetchFavorites)
        break
      case 'trash':
        heldOrFetch('trash', () => [trashFolders.value, trashFiles.value], fetchTrash)
        break
      case 'recent':
        heldOrFetch(
          'recent',
          () => [[], recentFiles.value],
          (l) => fetchRecent(l),
        )
        break
      case 'vault':
        show(vaultFolders.value, vaultFiles.value)
        if (vaultUnlocked.value) void fetchVaultEntries(!sectionsLoaded.value.vault)
        break
      default:
        break
    }
  }

  /** Shows a cached listing at once and refreshes it quietly, else empties and loads. */
  function showFolder(id: Id) {
    const cached = folderEntriesCache.value.get(keyOf(id))
    if (cached) {
      show(cached.folders, cached.files)
      if (cached.currentFolder) currentFolder.value = cached.currentFolder
      void fetchFolders(id, false)
    } else {
      show([], [])
      void fetchFolders(id, true)
    }
  }

  function selectFolder(folder: DriveEntry) {
    const sharedRootAsked = currentSection.value === 'shared' && isRootFolder(folder)
    if (!sharedRootAsked) currentSection.value = 'drive'
    currentFolder.value = folder
    currentPage.value = 1
    hasMorePages.value = false
    clearSelection()
    clearSearch()
    if (sharedRootAsked) {
      breadcrumbs.value = [crumbOf(sharedRoot())]
      void fetchShared(true, sharedFilter.value, 1)
      return
    }
    breadcrumbs.value =
      findTreePath(folderTree.value, folder.id ?? null) ??
      (isRootFolder(folder) ? [crumbOf(driveRoot())] : [crumbOf(driveRoot()), crumbOf(folder)])
    showFolder(folder.id)
  }

  function navigateToBreadcrumb(index: number) {
    const crumb = breadcrumbs.value[index]
    if (!crumb) return
    if (index === 0 && currentSection.value === 'shared') return setSharedFilter(sharedFilter.value)
    currentFolder.value = { id: crumb.id, name: crumb.name, parent_id: null }
    breadcrumbs.value = breadcrumbs.value.slice(0, index + 1)
    currentPage.value = 1
    hasMorePages.value = false
    clearSelection()
    clearSearch()
    showFolder(crumb.id)
  }

  function navigateUp() {
    if (breadcrumbs.value.length >= 2) navigateToBreadcrumb(breadcrumbs.value.length - 2)
  }

  function setSharedFilter(filter: SharedFilter) {
    sharedFilter.value = filter
    if (currentSection.value !== 'shared') return
    currentFolder.value = sharedRoot()
    breadcrumbs.value = [crumbOf(sharedRoot())]
    currentPage.value = 1
    hasMorePages.value = false
    void fetchShared(true, filter, 1)
  }

  function findCameraInTree(nodes: FolderTreeNode[], parentId: Id): DriveEntry | undefined {
    for (const node of nodes) {
      const isRoot = node.id === null || node.id === undefined
      const entry: DriveEntry = {
        id: node.id,
        name: node.name,
        type: 'folder',
        parent_id: parentId ?? null,
      }
      if (!isRoot && isCameraUploadsFolder(entry)) return entry
      const below = findCameraInTree(node.children ?? [], isRoot ? null : node.id)
      if (below) return below
    }
    return undefined
  }

  async function openCameraUploadsFolder(): Promise<DriveEntry | undefined> {
    let found =
      driveFolders.value.find((f) => isCameraUploadsFolder(f)) ??
      folders.value.find((f) => isCameraUploadsFolder(f))
    if (!found) {
      const treeEmpty =
        !folderTree.value.some((n) => n.id !== null && n.id !== undefined) &&
        folderTree.value.every((n) => !n.children?.length)
      if (treeEmpty) await fetchTree()
      found = findCameraInTree(folderTree.value, null)
    }
    found ??= await createFolder('Camera Uploads', null)
    if (found) selectFolder(found)
    return found
  }

  const folderRecord = (raw: Raw, parentId: Id): DriveEntry => ({
    id: raw.id as EntryId,
    name: raw.name as string,
    type: 'folder',
    parent_id: (raw.parent_id as EntryId | null | undefined) ?? parentId ?? null,
    parent_name: (raw.parent_name as string | undefined) || translate('nav.my_drive'),
    updated_at: raw.updated_at as string | undefined,
    files_count: Number(raw.files_count ?? 0),
    folders_count: Number(raw.folders_count ?? 0),
    items_count: Number(raw.items_count ?? 0),
  })

  async function openDownloadsFolder(): Promise<DriveEntry | undefined> {
    try {
      const { data } = await apiClient.get(apiEndpoints.DRIVE.DOWNLOADS_FOLDER)
      const raw = recordOf(data)
      const folder: DriveEntry = {
        ...folderRecord(raw, null),
        folder_type: (raw.folder_type as string | undefined) ?? 'downloads',
      }
      selectFolder(folder)
      return folder
    } catch (error) {
      console.error('Failed to open Downloads folder', describeError(error))
      return undefined
    }
  }

  // ---- Favourites -------------------------------------------------------------------------
  async function toggleFavorite(id: EntryId): Promise<void> {
    const entry = [files, folders, vaultFiles, vaultFolders]
      .map((list) => list.value.find((e) => sameId(e.id, id)))
      .find(Boolean)
    if (entry && !canMove(entry, { currentSection: currentSection.value })) return
    const was = isFavorite(id)
    const now = !was
    const oldFavoriteFolders = favoriteFolders.value
    const oldFavoriteFiles = favoriteFiles.value
    const setIds = (ids: Set<string>) => {
      favoriteIds.value = ids
      writeJson(FAVORITE_IDS_KEY, [...ids])
    }
    const next = new Set(favoriteIds.value)
    if (now) next.add(String(id))
    else next.delete(String(id))
    setIds(next)

    const firstIn = (lists: DriveEntry[][]) =>
      lists.map((list) => list.find((e) => sameId(e.id, id))).find(Boolean)
    const file = firstIn([files.value, driveFiles.value, recentFiles.value, favoriteFiles.value])
    const folder = firstIn([folders.value, driveFolders.value, favoriteFolders.value])
    const flagged = [file, folder].filter((e): e is DriveEntry => !!e)
    const oldFlags = flagged.map((e) => e.is_favorite)
    for (const e of flagged) e.is_favorite = now

    if (now) {
      const present = (list: DriveEntry[]) => list.some((e) => sameId(e.id, id))
      if (folder && !present(favoriteFolders.value)) {
        favoriteFolders.value = [{ ...folder, is_favorite: true }, ...favoriteFolders.value]
      }
      if (file && !present(favoriteFiles.value)) {
        favoriteFiles.value = [{ ...file, is_favorite: true }, ...favoriteFiles.value]
      }
    } else {
      favoriteFolders.value = favoriteFolders.value.filter((e) => !sameId(e.id, id))
      favoriteFiles.value = favoriteFiles.value.filter((e) => !sameId(e.id, id))
    }
    const showFavorites = () => {
      if (currentSection.value === 'favorites') show(favoriteFolders.value, favoriteFiles.value)
    }
    showFavorites()
    writeFavoritesCache()

    try {
      await apiClient.post(apiEndpoints.DRIVE.FAVORITE, { id: toRequestId(id), is_favorite: now })
    } catch (error) {
      console.error('Failed to update favorite:', describeError(error))
      // Put back what this change touched, unless a later toggle of the id changed it again;
      // changes of other ids made meanwhile stay.
      if (isFavorite(id) === now) {
        const ids = new Set(favoriteIds.value)
        if (was) ids.add(String(id))
        else ids.delete(String(id))
        setIds(ids)
        flagged.forEach((e, i) => (e.is_favorite = oldFlags[i]))
        favoriteFolders.value = putBack(favoriteFolders.value, oldFavoriteFolders, id)
        favoriteFiles.value = putBack(favoriteFiles.value, oldFavoriteFiles, id)
        writeFavoritesCache()
        showFavorites()
      }
      if (currentSection.value === 'favorites') void fetchFavorites(false)
    }
  }

  // ---- Entry actions ----------------------------------------------------------------------
  /** Drops the ids of special folders (judged in the current folder's context). */
  function withoutSpecials(ids: readonly Id[], lists: DriveEntry[][]): EntryId[] {
    return ids.filter((id): id is EntryId => {
      if (id === null || id === undefined) return false
      const entry = lists.map((list) => list.find((e) => sameId(e.id, id))).find(Boolean)
      return !entry || !isSpecialFolder(entry, currentFolder.value, breadcrumbs.value)
    })
  }
  const without = (list: DriveEntry[], ids: readonly Id[]) =>
    list.filter((e) => !ids.some((id) => sameId(e.id, id)))
  const dropCache = (id: Id) => folderEntriesCache.value.delete(keyOf(id))

  async function createFolder(name: string, parentId?: Id, folderType?: string | null) {
    const parent = parentId !== undefined ? parentId : (currentFolder.value.id ?? null)
    dropCache(parent)
    try {
      const body: Raw = { name, parent_id: toRequestId(parent ?? null) }
      if (folderType) body.folder_type = folderType
      const { data } = await apiClient.post(apiEndpoints.DRIVE.FOLDERS, body)
      const record = folderRecord(recordOf(data), parent)
      if (sameId(parent, currentFolder.value.id)) await fetchFolders(parent, false)
      await fetchTree()
      return record
    } catch (error) {
      console.error('Failed to create folder:', describeError(error))
      return undefined
    }
  }

  async function moveEntries(ids: readonly Id[], targetId: Id, vault?: boolean): Promise<boolean> {
    const sent = withoutSpecials(ids, [folders.value, driveFolders.value])
    if (sent.length === 0) return false
    try {
      const body: Raw = { ids: requestIds(sent), parent_id: toRequestId(targetId ?? null) }
      if (vault !== undefined) body.is_vault = vault
      await apiClient.post(apiEndpoints.DRIVE.MOVE, body)
    } catch (error) {
      console.error('Failed to move entries:', describeError(error))
      return false
    }
    folders.value = without(folders.value, sent)
    files.value = without(files.value, sent)
    driveFolders.value = without(driveFolders.value, sent)
    driveFiles.value = without(driveFiles.value, sent)
    dropCache(currentFolder.value.id)
    if (targetId !== undefined) dropCache(targetId)
    void fetchTree()
    if (vault || currentSection.value === 'vault') void fetchTree(true)
    clearSelection()
    return true
  }

  async function deleteEntries(ids: readonly Id[], permanent = false): Promise<boolean> {
    const sent = withoutSpecials(ids, [folders.value, driveFolders.value, trashFolders.value])
    if (sent.length === 0) return false
    try {
      await apiClient.delete(apiEndpoints.DRIVE.ENTRIES, {
        data: { ids: requestIds(sent), permanent },
      })
    } catch (error) {
      console.error('Failed to delete entries:', describeError(error))
      return false
    }
    for (const list of [
      folders,
      files,
      driveFolders,
      driveFiles,
      favoriteFolders,
      favoriteFiles,
      recentFolders,
      recentFiles,
      trashFolders,
      trashFiles,
    ]) {
      list.value = without(list.value, sent)
    }
    writeFavoritesCache()
    writeJson(CACHED_RECENT_KEY, { files: recentFiles.value })
    dropCache(currentFolder.value.id)
    for (const id of sent) dropCache(id)
    void fetchTree()
    clearSelection()
    return true
  }

  const deleteEntry = (id: Id, permanent = false) => deleteEntries([id], permanent)

  async function restoreEntries(ids: readonly Id[]): Promise<boolean> {
    const sent = ids.filter((id): id is EntryId => id !== null && id !== undefined)
    if (sent.length === 0) return false
    try {
      await apiClient.post(apiEndpoints.DRIVE.RESTORE, { ids: requestIds(sent) })
    } catch (error) {
      console.error('Failed to restore entries:', describeError(error))
      return false
    }
    trashFolders.value = without(trashFolders.value, sent)
    trashFiles.value = without(trashFiles.value, sent)
    if (currentSection.value === 'trash') show(trashFolders.value, trashFiles.value)
    clearSelection()
    return true
  }

  async function emptyTrash(): Promise<boolean> {
    try {
      await apiClient.delete(apiEndpoints.DRIVE.EMPTY_TRASH)
    } catch (error) {
      console.error('Failed to empty trash:', describeError(error))
      return false
    }
    trashFolders.value = []
    trashFiles.value = []
    if (currentSection.value === 'trash') show([], [])
    clearSelection()
    return true
  }

  async function batchRename(items: readonly { id: EntryId; name: string }[]): Promise<boolean> {
    const kept = withoutSpecials(
      items.map((i) => i.id),
      [folders.value, driveFolders.value],
    )
    const sent = items.filter((item) => kept.some((id) => sameId(id, item.id)))
    if (sent.length === 0) return false
    try {
      await apiClient.post(apiEndpoints.DRIVE.BATCH_RENAME, {
        items: sent.map((item) => ({ id: toRequestId(item.id), name: item.name })),
      })
    } catch (error) {
      console.error('Failed to batch rename:', describeError(error))
      return false
    }
    for (const list of [folders, files, favoriteFolders, favoriteFiles, recentFiles]) {
      list.value = list.value.map((entry) => {
        const item = sent.find((i) => sameId(i.id, entry.id))
        return item ? { ...entry, name: item.name } : entry
      })
    }
    writeFavoritesCache()
    writeJson(CACHED_RECENT_KEY, { files: recentFiles.value })
    dropCache(currentFolder.value.id)
    void fetchTree()
    return true
  }

  async function search(query: string): Promise<void> {
    const trimmed = query.trim()
    if (!trimmed) return clearSearch()
    isSearching.value = true
    try {
      const { data } = await apiClient.get(apiEndpoints.DRIVE.SEARCH, {
        params: { query: trimmed },
      })
      searchResults.value = normalizeListing(data, isFavorite)
    } catch (error) {
      console.error('Search failed:', describeError(error))
      searchResults.value = { folders: [], files: [] }
    } finally {
      isSearching.value = false
    }
  }

  // ---- Vault ------------------------------------------------------------------------------
  async function vaultRequest(path: string, body: unknown, fallback: string) {
    try {
      const { data } = await apiClient.post(path, body)
      return data
    } catch (error) {
      throw new Error(messageOf(error, fallback))
    }
  }
  const confirmed = (data: unknown) =>
    isObject(data) && (data.unlocked === true || data.success === true)

  async function openVault(data: unknown): Promise<boolean> {
    if (!confirmed(data)) return false
    vaultUnlocked.value = true
    vaultHasPin.value = true
    await fetchVaultEntries(false)
    return true
  }

  const unlockVault = async (pin: string) =>
    openVault(await vaultRequest(apiEndpoints.VAULT.UNLOCK, { pin }, 'Invalid Vault PIN'))
  const setupVault = async (pin: string) =>
    openVault(await vaultRequest(apiEndpoints.VAULT.SETUP, { pin }, 'Failed to setup Vault PIN'))

  async function changeVaultPin(current: string, next: string, confirmation: string) {
    await vaultRequest(
      apiEndpoints.VAULT.CHANGE_PIN,
      { current_pin: current, new_pin: next, new_pin_confirmation: confirmation },
      'Failed to change Vault PIN',
    )
    return true
  }

  async function lockVault(): Promise<boolean> {
    try {
      await apiClient.post(apiEndpoints.VAULT.LOCK)
    } catch {
      // Locked here all the same.
    }
    vaultUnlocked.value = false
    vaultFolders.value = []
    vaultFiles.value = []
    vaultFolderTree.value = []
    sectionsLoaded.value.vault = false
    if (currentSection.value === 'vault') {
      currentSection.value = 'drive'
      show([], [])
    }
    return true
  }

  async function moveToVault(ids: readonly Id[]): Promise<boolean> {
    const sent = withoutSpecials(ids, [folders.value, driveFolders.value])
    if (sent.length === 0) return false
    await vaultRequest(
      apiEndpoints.VAULT.MOVE_IN,
      { ids: requestIds(sent) },
      'Failed moving items to Vault',
    )
    folders.value = without(folders.value, sent)
    files.value = without(files.value, sent)
    driveFolders.value = without(driveFolders.value, sent)
    driveFiles.value = without(driveFiles.value, sent)
    clearSelection()
    void fetchTree()
    return true
  }

  async function moveFromVault(ids: readonly Id[]): Promise<boolean> {
    const sent = ids.filter((id): id is EntryId => id !== null && id !== undefined)
    if (sent.length === 0) return false
    await vaultRequest(
      apiEndpoints.VAULT.MOVE_OUT,
      { ids: requestIds(sent) },
      'Failed moving items out of Vault',
    )
    vaultFolders.value = without(vaultFolders.value, sent)
    vaultFiles.value = without(vaultFiles.value, sent)
    if (currentSection.value === 'vault') show(vaultFolders.value, vaultFiles.value)
    clearSelection()
    void fetchTree()
    return true
  }

  // ---- Sign-out ---------------------------------------------------------------------------
  function reset() {
    currentSection.value = 'drive'
    currentFolder.value = driveRoot()
    breadcrumbs.value = [crumbOf(driveRoot())]
    for (const list of [
      folders,
      files,
      driveFolders,
      driveFiles,
      sharedFolders,
      sharedFiles,
      favoriteFolders,
      favoriteFiles,
      recentFolders,
      recentFiles,
      trashFolders,
      trashFiles,
      vaultFolders,
      vaultFiles,
    ]) {
      list.value = []
    }
    folderTree.value = [rootTreeNode()]
    vaultFolderTree.value = []
    vaultUnlocked.value = false
    vaultHasPin.value = false
    sectionsLoaded.value = sectionFlags()
    sectionLoading.value = sectionFlags()
    globalLoading.value = false
    currentPage.value = 1
    hasMorePages.value = false
    isLoadingMore.value = false
    clearSearch()
    folderEntriesCache.value = new Map()
    safeStorage.removeItem(CACHED_FAVORITES_KEY)
    safeStorage.removeItem(CACHED_RECENT_KEY)
    clearSelection()
  }

  return {
    currentSection,
    currentFolder,
    breadcrumbs,
    folders,
    files,
    driveFolders,
    driveFiles,
    sharedFolders,
    sharedFiles,
    sharedFilter,
    favoriteFolders,
    favoriteFiles,
    recentFolders,
    recentFiles,
    trashFolders,
    trashFiles,
    vaultFolders,
    vaultFiles,
    vaultUnlocked,
    vaultHasPin,
    folderTree,
    vaultFolderTree,
    sectionsLoaded,
    sectionLoading,
    isLoading,
    currentPage,
    hasMorePages,
    isLoadingMore,
    isSearching,
    searchResults,
    selectedIds,
    selectedCount,
    selectedItems,
    lastSelectedId,
    canNavigateUp,
    folderEntriesCache,
    fetchFolders,
    fetchShared,
    fetchFavorites,
    fetchRecent,
    fetchTrash,
    fetchVaultEntries,
    fetchTree,
    fetchNextPage,
    prefetchSections,
    refresh,
    setSection,
    selectFolder,
    navigateToBreadcrumb,
    navigateUp,
    setSharedFilter,
    openCameraUploadsFolder,
    openDownloadsFolder,
    clearSearch,
    search,
    reset,
    isSelected,
    toggleSelection,
    selectSingle,
    selectAll,
    selectRange,
    clearSelection,
    isFavorite,
    toggleFavorite,
    createFolder,
    moveEntries,
    deleteEntries,
    deleteEntry,
    restoreEntries,
    emptyTrash,
    batchRename,
    unlockVault,
    setupVault,
    lockVault,
    changeVaultPin,
    moveToVault,
    moveFromVault,
  }
})
