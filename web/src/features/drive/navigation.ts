// Moving through the drive: sections, folders, the trail, the shared filter, and the two special
// folders (camera uploads, downloads) that are opened by name.
import { findTreePath, isCameraUploadsFolder, sameId } from '@vantory/capabilities'
import type { DriveEntry, FolderTreeNode } from '@vantory/types'
import { apiClient, apiEndpoints } from '@/api'
import { folderRecordOf, recordOf } from '@/api/listings'
import type { Failures } from './failures'
import type { Listings } from './listings'
import {
  crumbOf,
  driveRoot,
  isRootFolder,
  keyOf,
  sharedRoot,
  type DriveSection,
  type Id,
  type ListedSection,
  type NavigationState,
  type SharedFilter,
} from './navigationState'
import type { Selection } from './useSelection'

export interface NavigationHooks {
  fetchFavorites(showLoading: boolean): Promise<boolean>
  fetchVaultEntries(showLoading: boolean): Promise<boolean>
  vaultUnlocked(): boolean
  createFolder(name: string, parentId: Id): Promise<DriveEntry | null>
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

export function createNavigation(
  nav: NavigationState,
  lists: Listings,
  selection: Selection,
  failures: Failures,
  hooks: NavigationHooks,
) {
  const { currentSection, currentFolder, breadcrumbs, sharedFilter } = nav
  const { listings, paging } = lists

  /** A fresh view: first page, nothing selected, no search. */
  function startView() {
    paging.shownAt(1, false)
    selection.clearSelection()
    lists.clearSearch()
  }

  function setSection(section: DriveSection) {
    currentSection.value = section
    startView()
    const heldOrFetch = (key: ListedSection, fetch: (loading: boolean) => Promise<unknown>) => {
      const loaded = lists.sectionsLoaded.value[key]
      lists.show(loaded ? listings.value[key] : { folders: [], files: [] })
      void fetch(!loaded)
    }
    switch (section) {
      case 'drive':
        currentFolder.value = driveRoot()
        breadcrumbs.value = [crumbOf(driveRoot())]
        lists.show(listings.value.drive)
        void lists.fetchFolders(null, true)
        break
      case 'shared':
        currentFolder.value = sharedRoot()
        breadcrumbs.value = [crumbOf(sharedRoot())]
        heldOrFetch('shared', (l) => lists.fetchShared(l))
        break
      case 'favorites':
        heldOrFetch('favorites', hooks.fetchFavorites)
        break
      case 'trash':
        heldOrFetch('trash', lists.fetchTrash)
        break
      case 'recent':
        heldOrFetch('recent', (l) => lists.fetchRecent(l))
        break
      case 'vault':
        lists.show(listings.value.vault)
        if (hooks.vaultUnlocked()) void hooks.fetchVaultEntries(!lists.sectionsLoaded.value.vault)
        break
      default:
        break
    }
  }

  /**
   * The recent section with `file` alone selected, shown from the held recent files at once
   * (with `file` among them), without asking the service.
   */
  function showRecentFile(file: DriveEntry) {
    currentSection.value = 'recent'
    startView()
    const held = listings.value.recent.files
    const files = held.some((f) => sameId(f.id, file.id)) ? held : [file, ...held]
    lists.show({ folders: [], files })
    selection.selectSingle(file.id)
  }

  /** Shows a cached listing at once and refreshes it quietly, else empties and loads. */
  function showFolder(id: Id) {
    const cached = lists.folderEntriesCache.value.get(keyOf(id))
    if (cached) {
      lists.show(cached)
      if (cached.currentFolder) currentFolder.value = cached.currentFolder
      void lists.fetchFolders(id, false)
    } else {
      lists.show({ folders: [], files: [] })
      void lists.fetchFolders(id, true)
    }
  }

  function selectFolder(folder: DriveEntry) {
    const sharedRootAsked = currentSection.value === 'shared' && isRootFolder(folder)
    if (!sharedRootAsked) currentSection.value = 'drive'
    currentFolder.value = folder
    startView()
    if (sharedRootAsked) {
      breadcrumbs.value = [crumbOf(sharedRoot())]
      void lists.fetchShared(true, sharedFilter.value, 1)
      return
    }
    breadcrumbs.value =
      findTreePath(lists.folderTree.value, folder.id ?? null) ??
      (isRootFolder(folder) ? [crumbOf(driveRoot())] : [crumbOf(driveRoot()), crumbOf(folder)])
    showFolder(folder.id)
  }

  function navigateToBreadcrumb(index: number) {
    const crumb = breadcrumbs.value[index]
    if (!crumb) return
    if (index === 0 && currentSection.value === 'shared') return setSharedFilter(sharedFilter.value)
    currentFolder.value = { id: crumb.id, name: crumb.name, parent_id: null }
    breadcrumbs.value = breadcrumbs.value.slice(0, index + 1)
    startView()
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
    paging.shownAt(1, false)
    void lists.fetchShared(true, filter, 1)
  }

  async function openCameraUploadsFolder(): Promise<DriveEntry | null> {
    const tree = lists.folderTree
    let found =
      listings.value.drive.folders.find((f) => isCameraUploadsFolder(f)) ??
      lists.folders.value.find((f) => isCameraUploadsFolder(f))
    if (!found) {
      const treeEmpty =
        !tree.value.some((n) => n.id !== null && n.id !== undefined) &&
        tree.value.every((n) => !n.children?.length)
      if (treeEmpty) await lists.fetchTree()
      found = findCameraInTree(tree.value, null)
    }
    const folder = found ?? (await hooks.createFolder('Camera Uploads', null))
    if (folder) selectFolder(folder)
    return folder
  }

  async function openDownloadsFolder(): Promise<DriveEntry | null> {
    let data: unknown
    try {
      data = (await apiClient.get(apiEndpoints.DRIVE.DOWNLOADS_FOLDER)).data
    } catch (error) {
      failures.fail('Opening the Downloads folder', error)
      return null
    }
    const folder: DriveEntry = {
      ...folderRecordOf(data, null),
      folder_type: (recordOf(data).folder_type as string | undefined) ?? 'downloads',
    }
    selectFolder(folder)
    return folder
  }

  function reset() {
    currentSection.value = 'drive'
    currentFolder.value = driveRoot()
    breadcrumbs.value = [crumbOf(driveRoot())]
  }

  return {
    setSection,
    showRecentFile,
    selectFolder,
    navigateToBreadcrumb,
    navigateUp,
    setSharedFilter,
    openCameraUploadsFolder,
    openDownloadsFolder,
    reset,
  }
}
