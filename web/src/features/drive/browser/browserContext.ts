// What the browser's nested views share without passing it down each level: drag and drop, the
// context menu, the click rule of entries and the way back from the transfers view.
import type { DriveEntry } from '@vantory/types'
import { inject, type InjectionKey } from 'vue'
import type { MenuType } from './contextMenu'
import type { DriveDragDrop } from './useDriveDragDrop'

export interface DriveBrowserContext {
  drag: DriveDragDrop
  openContextMenu(event: MouseEvent, type: MenuType, entry?: DriveEntry | null): void
  /** A click on an entry: single, additive (Ctrl or Command) or range (Shift) selection. */
  clickEntry(event: MouseEvent, entry: DriveEntry): void
  /** A double click: a folder opens, a file opens in quick look. */
  openEntry(entry: DriveEntry): void
  showDriveView(): void
}

export const DRIVE_BROWSER: InjectionKey<DriveBrowserContext> = Symbol('drive-browser')

export function useDriveBrowser(): DriveBrowserContext {
  const context = inject(DRIVE_BROWSER)
  if (!context) throw new Error('The drive browser context is missing')
  return context
}
