// What the drive browser's right-click menu offers, per kind of menu and place, and where it
// opens. Pure: the component draws the entries and hands their actions back.
import {
  canDelete,
  canMove,
  canRename,
  isCameraUploadsFolder,
  isScreenshotsFolder,
  isSpecialFolder,
  type CapabilityStore,
} from '@vantory/capabilities'
import type { DriveEntry } from '@vantory/types'
import { translate } from '@/locales/i18n'

export type MenuType = 'file' | 'folder' | 'batch' | 'workspace'

export type MenuAction =
  | 'quick-look'
  | 'download-file'
  | 'download-folder'
  | 'download-zip'
  | 'share'
  | 'move'
  | 'toggle-favorite'
  | 'rename-one'
  | 'batch-rename'
  | 'delete-one'
  | 'delete-selection'
  | 'restore-one'
  | 'restore-selection'
  | 'open-folder'
  | 'sync-folder'
  | 'create-upload-request'
  | 'new-folder'
  | 'upload-files'
  | 'upload-folder'
  | 'toggle-select-all'
  | 'refresh'

export interface MenuEntry {
  action: MenuAction
  label: string
  hint?: string
  danger?: boolean
  /** The favourite entry of a favourite: a filled heart. */
  filled?: boolean
  spinning?: boolean
}
export type MenuItem = MenuEntry | 'separator'

export interface MenuState {
  type: MenuType
  /** The trash section is shown. */
  trash: boolean
  /** The current folder takes uploads in this section. */
  canUploadHere: boolean
  selectedCount: number
  allSelected: boolean
  refreshing: boolean
  isFavorite: (id: DriveEntry['id']) => boolean
  entry?: DriveEntry | null
  /** The drive store's place: section, current folder, trail. */
  store: CapabilityStore
}

export const MENU_WIDTH = 220
export const MENU_HEIGHT = 280
export const MENU_MARGIN = 10

/** Where the menu opens: at the pointer, kept inside the window. */
export const menuPosition = (x: number, y: number, width: number, height: number) => ({
  x: Math.min(x, width - MENU_WIDTH - MENU_MARGIN),
  y: Math.min(y, height - MENU_HEIGHT - MENU_MARGIN),
})

const t = translate
const entry = (action: MenuAction, label: string, extra: Partial<MenuEntry> = {}): MenuEntry => ({
  action,
  label,
  ...extra,
})

function favoriteEntry(state: MenuState): MenuEntry[] {
  const e = state.entry
  if (!e || !canMove(e, { currentSection: state.store.currentSection })) return []
  const on = state.isFavorite(e.id) || e.is_favorite === true
  return [
    entry('toggle-favorite', t(on ? 'context_menu.unfavorite' : 'context_menu.favorite'), {
      filled: on,
    }),
  ]
}

const trashEntries = (): MenuItem[] => [
  entry('restore-one', t('context_menu.restore')),
  'separator',
  entry('delete-one', t('context_menu.delete_permanently'), { danger: true }),
]

export function menuItems(state: MenuState): MenuItem[] {
  const e = state.entry
  const withCount = (key: string) => `${t(key)} (${state.selectedCount})`
  switch (state.type) {
    case 'file': {
      if (!e) return []
      if (state.trash) return trashEntries()
      const items: MenuItem[] = [
        entry('quick-look', t('context_menu.quick_look'), { hint: t('common.key_space') }),
        entry('download-file', t('common.download')),
        entry('share', t('context_menu.share_link')),
      ]
      if (canRename(e)) items.push(entry('move', t('context_menu.move_to')))
      items.push(...favoriteEntry(state))
      if (canRename(e)) items.push(entry('rename-one', t('common.rename')))
      if (canDelete(e)) {
        items.push(
          'separator',
          entry('delete-one', t('context_menu.move_to_trash'), { danger: true }),
        )
      }
      return items
    }
    case 'folder': {
      if (!e) return []
      const { currentFolder, breadcrumbs } = state.store
      if (isSpecialFolder(e, currentFolder, breadcrumbs as DriveEntry[] | undefined)) return []
      if (state.trash) return trashEntries()
      const items: MenuItem[] = [
        entry('open-folder', t('common.open')),
        entry('download-folder', t('common.download')),
        entry('sync-folder', t('sync.actions.configure_pairs')),
        entry('download-zip', t('common.download_zip')),
        entry('create-upload-request', `${t('nav.file_requests')}...`),
      ]
      if (canRename(e, state.store)) items.push(entry('move', t('context_menu.move_to')))
      items.push(...favoriteEntry(state))
      if (canRename(e, state.store)) items.push(entry('rename-one', t('common.rename')))
      if (canDelete(e, state.store)) {
        items.push(
          'separator',
          entry('delete-one', t('context_menu.move_to_trash'), { danger: true }),
        )
      }
      return items
    }
    case 'batch':
      if (state.trash) {
        return [
          entry('restore-selection', withCount('drive.selection_bar.restore')),
          'separator',
          entry('delete-selection', withCount('drive.selection_bar.delete_permanently'), {
            danger: true,
          }),
        ]
      }
      return [
        entry('download-zip', t('common.download_zip')),
        entry('batch-rename', t('modals.batch_rename.title')),
        entry('move', t('drive.selection_bar.move')),
        'separator',
        entry('delete-selection', withCount('context_menu.move_to_trash'), { danger: true }),
      ]
    case 'workspace': {
      const items: MenuItem[] = []
      if (state.canUploadHere) {
        const { currentFolder, breadcrumbs } = state.store
        const places = [currentFolder, ...((breadcrumbs ?? []) as DriveEntry[])]
        const noNewFolder = places.some((p) => isCameraUploadsFolder(p) || isScreenshotsFolder(p))
        if (!noNewFolder) items.push(entry('new-folder', t('header.new_folder')))
        items.push(
          entry('upload-files', t('header.upload_files')),
          entry('upload-folder', t('header.upload_folder')),
          'separator',
        )
      }
      items.push(
        state.allSelected
          ? entry('toggle-select-all', t('drive.selection_bar.clear_selection'))
          : entry('toggle-select-all', `${t('common.select')} ${t('common.all')}`, { hint: '⌘A' }),
        entry('refresh', t('common.refresh'), { spinning: state.refreshing }),
      )
      return items
    }
  }
}
