// The drive browser's state in this window, as one store composed of its parts: navigation
// (navigation.ts), every section's listing with one paging helper (listings.ts, paging.ts), the
// selection (useSelection.ts), favourites (favorites.ts), the vault (vault.ts) and the entry
// actions (entryActions.ts). Listing answers are read by the API's listing parser; local-storage
// caches let the window show the last known drive before the first answer. Every action follows
// the one failure convention of features/README.md: it resolves, to false or null when it did
// nothing, with the reason of a failed request in `error`.
import { movesAllowedIn } from '@vantory/capabilities'
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { safeStorage } from '@/api'
import { CACHED_FAVORITES_KEY, CACHED_RECENT_KEY } from '@/shared/persisted'
import { createEntryActions } from './entryActions'
import { createFailures } from './failures'
import { createFavoriteIds, createFavorites } from './favorites'
import { createListings } from './listings'
import { createNavigation } from './navigation'
import { createNavigationState, type DriveSection } from './navigationState'
import { useSelection } from './useSelection'
import { createVault } from './vault'

export type { DriveSection, SharedFilter } from './navigationState'

export const useDriveStore = defineStore('drive', () => {
  const failures = createFailures()
  const nav = createNavigationState()
  const selection = useSelection()
  const favoriteIds = createFavoriteIds()
  // The vault is made after the listings it fills; a folder listing reports its state to it.
  let vault: ReturnType<typeof createVault> | undefined
  const lists = createListings(nav, failures, {
    isFavorite: favoriteIds.isFavorite,
    vaultReported: (state) => vault?.takeState(state),
  })
  const favorites = createFavorites(nav, lists, failures, favoriteIds)
  const actions = createEntryActions(nav, lists, selection, failures, {
    writeFavoritesCache: favorites.writeFavoritesCache,
  })
  vault = createVault(nav, lists, failures, {
    movable: (ids) =>
      actions.withoutSpecials(ids, [lists.folders.value, lists.listings.value.drive.folders]),
    moved: () => {
      selection.clearSelection()
      void lists.fetchTree()
    },
  })
  const { vaultUnlocked, fetchVaultEntries } = vault
  const navigation = createNavigation(nav, lists, selection, failures, {
    fetchFavorites: favorites.fetchFavorites,
    fetchVaultEntries,
    vaultUnlocked: () => vaultUnlocked.value,
    createFolder: (name, parentId) => actions.createFolder(name, parentId),
  })

  const { paging, folders, files } = lists
  const canNavigateUp = computed(() => nav.breadcrumbs.value.length > 1)
  const selectedItems = computed(() =>
    selection.selectedCount.value === 0
      ? []
      : [...folders.value, ...files.value].filter((entry) => selection.isSelected(entry.id)),
  )
  /** Whether the entries shown may move (and be made favourites) where the browser is. */
  const movesAllowed = computed(() =>
    movesAllowedIn({
      currentSection: nav.currentSection.value,
      currentFolder: nav.currentFolder.value,
      breadcrumbs: nav.breadcrumbs.value,
      selectedItems: selectedItems.value,
    }),
  )

  async function fetchNextPage(): Promise<boolean> {
    const busy = lists.isLoading.value || paging.isLoadingMore.value || lists.isSearching.value
    if (busy || !paging.hasMorePages.value) return false
    const next = paging.currentPage.value + 1
    const section = nav.currentSection.value
    if (section === 'drive') return lists.fetchFolders(nav.currentFolder.value.id, false, next)
    if (section === 'shared') return lists.fetchShared(false, nav.sharedFilter.value, next)
    if (section === 'recent') return lists.fetchRecent(false, next)
    return false
  }

  async function prefetchSections(): Promise<boolean> {
    const done = await Promise.all([
      favorites.fetchFavorites(false),
      lists.fetchRecent(false),
      // The sidebar counts the trash before it is opened.
      lists.fetchTrash(false),
    ])
    return done.every(Boolean)
  }

  async function refresh(showLoading = true): Promise<boolean> {
    if (showLoading) lists.globalLoading.value = true
    const bySection: Partial<Record<DriveSection, () => Promise<boolean>>> = {
      drive: () => lists.fetchFolders(nav.currentFolder.value.id, false),
      shared: () => lists.fetchShared(false, nav.sharedFilter.value, 1),
      favorites: () => favorites.fetchFavorites(false),
      recent: () => lists.fetchRecent(false),
      trash: () => lists.fetchTrash(false),
      vault: async () => vaultUnlocked.value && fetchVaultEntries(false),
    }
    try {
      const shown = bySection[nav.currentSection.value]?.() ?? Promise.resolve(true)
      const done = await Promise.all([lists.fetchTree(), shown])
      return done.every(Boolean)
    } finally {
      if (showLoading) lists.globalLoading.value = false
    }
  }

  // Bumped when the service says a file request received files; the requests view reloads.
  const fileRequestsVersion = ref(0)
  const markFileRequestsChanged = () => void fileRequestsVersion.value++

  /** A link was made or revoked: a shared listing held is asked for again. */
  async function sharedLinksChanged(): Promise<boolean> {
    if (!lists.sectionsLoaded.value.shared) return true
    return lists.fetchShared(false, nav.sharedFilter.value, 1)
  }

  /** Everything back to a signed-out window's drive. */
  function reset() {
    navigation.reset()
    lists.reset()
    vault?.reset()
    failures.clearError()
    safeStorage.removeItem(CACHED_FAVORITES_KEY)
    safeStorage.removeItem(CACHED_RECENT_KEY)
    selection.clearSelection()
  }

  return {
    // Navigation
    currentSection: nav.currentSection,
    currentFolder: nav.currentFolder,
    breadcrumbs: nav.breadcrumbs,
    sharedFilter: nav.sharedFilter,
    canNavigateUp,
    setSection: navigation.setSection,
    showRecentFile: navigation.showRecentFile,
    selectFolder: navigation.selectFolder,
    navigateToBreadcrumb: navigation.navigateToBreadcrumb,
    navigateUp: navigation.navigateUp,
    setSharedFilter: navigation.setSharedFilter,
    openCameraUploadsFolder: navigation.openCameraUploadsFolder,
    openDownloadsFolder: navigation.openDownloadsFolder,
    // Listings
    listings: lists.listings,
    folders,
    files,
    folderTree: lists.folderTree,
    vaultFolderTree: lists.vaultFolderTree,
    sectionsLoaded: lists.sectionsLoaded,
    sectionLoading: lists.sectionLoading,
    isLoading: lists.isLoading,
    currentPage: paging.currentPage,
    hasMorePages: paging.hasMorePages,
    isLoadingMore: paging.isLoadingMore,
    isSearching: lists.isSearching,
    searchResults: lists.searchResults,
    folderEntriesCache: lists.folderEntriesCache,
    fetchFolders: lists.fetchFolders,
    fetchShared: lists.fetchShared,
    fetchRecent: lists.fetchRecent,
    fetchTrash: lists.fetchTrash,
    fetchTree: lists.fetchTree,
    fetchNextPage,
    prefetchSections,
    refresh,
    clearSearch: lists.clearSearch,
    search: lists.search,
    reset,
    fileRequestsVersion,
    markFileRequestsChanged,
    sharedLinksChanged,
    // Selection
    ...selection,
    selectedItems,
    movesAllowed,
    // Favourites
    isFavorite: favorites.isFavorite,
    fetchFavorites: favorites.fetchFavorites,
    toggleFavorite: favorites.toggleFavorite,
    // Entry actions
    createFolder: actions.createFolder,
    moveEntries: actions.moveEntries,
    deleteEntries: actions.deleteEntries,
    deleteEntry: actions.deleteEntry,
    restoreEntries: actions.restoreEntries,
    emptyTrash: actions.emptyTrash,
    batchRename: actions.batchRename,
    // Vault
    vaultUnlocked,
    vaultHasPin: vault.vaultHasPin,
    fetchVaultEntries,
    unlockVault: vault.unlockVault,
    setupVault: vault.setupVault,
    changeVaultPin: vault.changeVaultPin,
    lockVault: vault.lockVault,
    moveToVault: vault.moveToVault,
    moveFromVault: vault.moveFromVault,
    // Failures
    error: failures.error,
    clearError: failures.clearError,
  }
})
