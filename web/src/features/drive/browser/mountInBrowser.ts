// Mounts one of the drive browser's views as the browser does: a fresh pinia with the real drive
// store (its requests answered by the fake client of each test), and the browser context with
// every action recorded.
import type { DriveEntry } from '@vantory/types'
import { mount, type ComponentMountingOptions } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { vi } from 'vitest'
import { ref, type Component } from 'vue'
import { DRIVE_BROWSER, type DriveBrowserContext } from './browserContext'
import DriveWorkspace from './DriveWorkspace.vue'
import type { DriveDragDrop } from './useDriveDragDrop'

const DRAG_HANDLERS = [
  'onDragStart',
  'onDragEnd',
  'onWorkspaceDragOver',
  'onWorkspaceDragLeave',
  'onWorkspaceDrop',
  'onFolderDragOver',
  'onFolderDragLeave',
  'onFolderDrop',
  'onBreadcrumbDragOver',
  'onBreadcrumbDragLeave',
  'onBreadcrumbDrop',
  'onTreeDrop',
  'onWindowDrop',
  'handleNativeDragDrop',
] as const

export function fakeBrowserContext() {
  return {
    drag: {
      isWorkspaceDragging: ref(false),
      isInternalItemDragging: ref(false),
      internalDragItemIds: ref([]),
      dragOverFolderId: ref(null),
      dragOverCrumbIdx: ref(null),
      ...Object.fromEntries(DRAG_HANDLERS.map((name) => [name, vi.fn()])),
    } as unknown as DriveDragDrop,
    openContextMenu: vi.fn(),
    clickEntry: vi.fn(),
    openEntry: vi.fn(),
    showDriveView: vi.fn(),
  } satisfies DriveBrowserContext
}

export function mountInBrowser<C extends Component>(
  component: C,
  options: ComponentMountingOptions<C> = {},
) {
  setActivePinia(createPinia())
  const browser = fakeBrowserContext()
  const wrapper = mount(component, {
    ...options,
    global: { ...options.global, provide: { [DRIVE_BROWSER as symbol]: browser } },
  } as ComponentMountingOptions<C>)
  return { wrapper, browser }
}

/** The workspace in the browser, sorted by name with nothing selected, as a fresh browser shows it. */
export function mountWorkspace(
  props: Partial<{ folders: DriveEntry[]; files: DriveEntry[]; viewMode: 'grid' | 'list' }> = {},
  options: Omit<ComponentMountingOptions<typeof DriveWorkspace>, 'props'> = {},
) {
  return mountInBrowser(DriveWorkspace, {
    ...options,
    props: {
      folders: [],
      files: [],
      viewMode: 'grid',
      sortKey: 'name',
      sortDirection: 'asc',
      allSelected: false,
      partlySelected: false,
      canUploadHere: true,
      ...props,
    },
  })
}
