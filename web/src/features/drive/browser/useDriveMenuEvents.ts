// The native menus' commands in the main window's drive browser: one listener per menu event,
// registered while the browser is mounted. A listener that cannot be registered is left out.
import { sameId } from '@vantory/capabilities'
import type { DriveEntry, EntryId } from '@vantory/types'
import { onBeforeUnmount, onMounted } from 'vue'
import { listen, type UnlistenFn } from '@/platform'
import { useDriveStore } from '@/features/drive/driveStore'
import { useSyncStore } from '@/features/sync/syncStore'
import { openDialog } from './driveDialogs'
import { openSettingsOnLastTab } from './settingsTab'
import type { SortKey } from './sorting'
import type { DriveBrowserOps } from './useDriveKeyboard'

/** The sort keys a menu may choose. */
const MENU_SORT_KEYS: SortKey[] = ['name', 'date', 'size', 'type']

export interface MenuEventOps extends Omit<DriveBrowserOps, 'drive'> {
  /** The sort in use; a menu sets its key alone and stores nothing. */
  sort: { key: SortKey }
}

type ShowFilePayload = EntryId | { id?: EntryId; file?: DriveEntry | null } | null | undefined

export function useDriveMenuEvents(ops: MenuEventOps) {
  const drive = useDriveStore()
  const sync = useSyncStore()

  const findHeld = (id: EntryId) =>
    [...drive.listings.recent.files, ...drive.listings.drive.files, ...drive.files].find((f) =>
      sameId(f.id, id),
    )

  /** A file of the tray's list: the recent section, the file alone selected, in quick look. */
  async function showFile(payload: ShowFilePayload, askService: boolean) {
    void ops.setActiveView('drive')
    const asObject = payload !== null && typeof payload === 'object' ? payload : undefined
    const id: EntryId | null | undefined = asObject ? asObject.id : (payload as EntryId | null)
    let file = asObject?.file ?? undefined
    if (!file && id !== null && id !== undefined) {
      file = findHeld(id)
      if (!file && askService) {
        await drive.fetchRecent(false)
        file = drive.listings.recent.files.find((f) => sameId(f.id, id))
      }
    }
    if (!file) return
    drive.showRecentFile(file)
    const shown = file
    const others = ops.displayedFiles.value.filter((f) => !sameId(f.id, shown.id))
    openDialog('quick-look', { entries: [shown, ...others], files: ops.displayedFiles.value })
  }

  const handlers: Record<string, (payload: unknown) => unknown> = {
    'menu-open-drive': () => ops.setActiveView('drive'),
    'menu-new-folder': () => openDialog('new-folder', { target: drive.currentFolder }),
    'menu-upload-files': () => ops.uploadFiles(),
    'menu-upload-folder': () => ops.uploadFolder(),
    'menu-open-transfers': () => ops.setActiveView('transfers'),
    'menu-open-storage-analyzer': () => openDialog('storage-analyzer'),
    'menu-open-settings': () => openSettingsOnLastTab(),
    'menu-refresh-drive': () => ops.refresh(),
    'menu-view-mode': (mode) => {
      if (mode === 'grid' || mode === 'list') ops.viewMode.value = mode
    },
    'menu-sort-by': (key) => {
      if (MENU_SORT_KEYS.includes(key as SortKey)) ops.sort.key = key as SortKey
    },
    'menu-delete-selected': () => ops.triggerDeleteSelection(),
    'menu-batch-rename': () => {
      const items = ops.selectedItems.value
      if (items.length > 0) openDialog('batch-rename', { entries: [...items] })
    },
    'menu-sync-now': () => sync.triggerSyncNow(),
    'menu-open-sync-settings': () => openDialog('settings', { tab: 'sync' }),
    'menu-open-grabber': () => openDialog('web-import', { target: drive.currentFolder }),
    'menu-open-sync-wizard': () => sync.openSetupWizard(),
    'menu-show-file': (payload) => showFile(payload as ShowFilePayload, true),
    'menu-select-file': (payload) => showFile(payload as ShowFilePayload, false),
  }

  const unlisteners: UnlistenFn[] = []
  onMounted(() => {
    for (const [event, handle] of Object.entries(handlers)) {
      try {
        unlisteners.push(listen(event, (e) => void handle(e.payload)))
      } catch (error) {
        console.debug(`No listener for ${event}:`, error)
      }
    }
  })
  onBeforeUnmount(() => {
    for (const unlisten of unlisteners.splice(0)) unlisten()
  })

  return { showFile }
}
