// The drive browser's keyboard: the shortcut table, the keyboard cursor with its arrows, and the
// click and select-all rules of the selection that share the cursor. Mod is the Command or the
// Control key on every platform. The first row whose keys match wins, even when its condition
// does not hold; a key's default action is prevented only when its row's action runs (never for
// Escape), so a key that does nothing here keeps its default; Enter and Space on a focused button
// or link stay its own.
import { sameId } from '@vantory/capabilities'
import { useDesktopTour } from '@vantory/tour'
import type { DriveEntry, EntryId } from '@vantory/types'
import { onBeforeUnmount, onMounted, ref, type Ref } from 'vue'
import { closeTopDialog, dialogRequest, openDialog, type DriveDialogKind } from './driveDialogs'
import { openSettingsOnLastTab } from './settingsTab'

type Id = EntryId | null | undefined

export type DriveCommand =
  | 'escape'
  | 'quick-look'
  | 'new-folder'
  | 'upload-folder'
  | 'upload-files'
  | 'storage-analyzer'
  | 'transfers'
  | 'batch-rename'
  | 'grid'
  | 'list'
  | 'settings'
  | 'refresh'
  | 'select-all'
  | 'delete'
  | 'go-up'
  | 'open'
  | 'cursor'

/** What a key press carries that the table reads. */
export interface KeyPress {
  key: string
  code: string
  ctrlKey: boolean
  metaKey: boolean
  shiftKey: boolean
  altKey: boolean
}

/** What the conditions of the table read. */
export interface ShortcutState {
  mac: boolean
  /** Entries selected in the store. */
  selectedCount: number
  /** Selected entries among the shown ones. */
  shownSelectedCount: number
  /** Exactly one entry is selected and it is a shown file. */
  singleShownFile: boolean
}

interface Row {
  command: DriveCommand
  keys(press: KeyPress, mod: boolean, mac: boolean): boolean
  when?(press: KeyPress, state: ShortcutState, mod: boolean): boolean
}

const letter = (press: KeyPress, wanted: string) => press.key.toLowerCase() === wanted
const ARROWS = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']

const ROWS: Row[] = [
  { command: 'escape', keys: (p) => p.key === 'Escape' },
  { command: 'quick-look', keys: (p) => p.code === 'Space', when: (_, s) => s.singleShownFile },
  { command: 'new-folder', keys: (p, mod) => mod && p.shiftKey && letter(p, 'n') },
  { command: 'upload-folder', keys: (p, mod) => mod && p.shiftKey && letter(p, 'o') },
  { command: 'upload-files', keys: (p, mod) => mod && letter(p, 'o'), when: (p) => !p.shiftKey },
  { command: 'storage-analyzer', keys: (p, mod) => mod && p.shiftKey && letter(p, 's') },
  { command: 'transfers', keys: (p, mod) => mod && letter(p, 't'), when: (p) => !p.shiftKey },
  {
    command: 'batch-rename',
    keys: (p, mod) => mod && p.shiftKey && letter(p, 'r'),
    when: (_, s) => s.shownSelectedCount > 0,
  },
  { command: 'grid', keys: (p, mod) => mod && p.key === '1' },
  { command: 'list', keys: (p, mod) => mod && p.key === '2' },
  { command: 'settings', keys: (p, mod) => mod && p.key === ',' },
  { command: 'refresh', keys: (p, mod) => mod && letter(p, 'r'), when: (p) => !p.shiftKey },
  { command: 'select-all', keys: (p, mod) => mod && letter(p, 'a') },
  {
    command: 'delete',
    keys: (p, mod) => p.key === 'Delete' || (mod && p.key === 'Backspace'),
    when: (_, s) => s.selectedCount > 0,
  },
  { command: 'go-up', keys: (p, mod) => mod && p.key === 'ArrowUp' },
  {
    command: 'open',
    keys: (p, mod) => mod && p.key === 'ArrowDown',
    when: (_, s) => s.selectedCount === 1,
  },
  { command: 'go-up', keys: (p) => p.altKey && p.key === 'ArrowUp', when: (_, __, mod) => !mod },
  {
    command: 'cursor',
    keys: (p) => ARROWS.includes(p.key),
    when: (p, _, mod) => !mod && !p.altKey,
  },
  { command: 'batch-rename', keys: (p) => p.key === 'F2', when: (_, s) => s.selectedCount > 0 },
  // On macOS, Enter without Mod renames; everywhere else Enter opens.
  {
    command: 'batch-rename',
    keys: (p, mod, mac) => mac && !mod && p.key === 'Enter',
    when: (_, s) => s.selectedCount > 0,
  },
  { command: 'open', keys: (p) => p.key === 'Enter', when: (_, s) => s.selectedCount === 1 },
]

export interface Resolved {
  command: DriveCommand
  /** The row's condition holds: its action runs. */
  runs: boolean
}

/** The row a key press resolves to, or null when no row's keys match. */
export function resolveShortcut(press: KeyPress, state: ShortcutState): Resolved | null {
  const mod = press.ctrlKey || press.metaKey
  const row = ROWS.find((r) => r.keys(press, mod, state.mac))
  if (!row) return null
  return { command: row.command, runs: row.when?.(press, state, mod) ?? true }
}

/** The position an arrow moves to: one step sideways, a row of `step` up or down, clamped. */
export function arrowTarget(from: number, key: string, step: number, count: number): number {
  const delta = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: step, ArrowUp: -step }[key] ?? 0
  return Math.min(count - 1, Math.max(0, from + delta))
}

/** Entries in the grid per row, as the arrows count them. */
export const GRID_STEP = 4

export const isMacUserAgent = (agent: string) => /Macintosh|Mac OS X/.test(agent)

/** Typing into a field, a text area or editable text: the drive's keys stay out of it. */
export function isEditingTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null
  return !!el && (el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName))
}

/** A focused control that Enter or Space presses: those keys stay its own. */
export function isPressableTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null
  if (!el?.tagName) return false
  const role = el.getAttribute('role') ?? ''
  return (
    ['BUTTON', 'A', 'SUMMARY'].includes(el.tagName) || ['button', 'link', 'menuitem'].includes(role)
  )
}

/** The dialogs Escape closes. */
const ESCAPE_CLOSES: DriveDialogKind[] = [
  'delete',
  'new-folder',
  'move',
  'settings',
  'share',
  'batch-rename',
  'rename',
  'storage-analyzer',
  'duplicates',
  'quick-look',
]

/** The part of the drive store the keyboard reads and moves. */
export interface KeyboardDrive {
  selectedIds: Set<EntryId>
  lastSelectedId: EntryId | null
  selectedCount: number
  currentSection: string
  currentFolder: DriveEntry
  canNavigateUp: boolean
  isSelected(id: Id): boolean
  selectSingle(id: Id): void
  toggleSelection(id: Id, additive?: boolean): void
  selectAll(ids: readonly Id[]): void
  selectRange(id: Id, ordered: readonly Id[], additive?: boolean): void
  clearSelection(): void
  navigateUp(): void
}

/** What the browser lends the keyboard: its shown entries and its operations. */
export interface DriveBrowserOps {
  drive: KeyboardDrive
  displayedFolders: Readonly<Ref<DriveEntry[]>>
  displayedFiles: Readonly<Ref<DriveEntry[]>>
  /** The shown entries that are selected, folders first. */
  selectedItems: Readonly<Ref<DriveEntry[]>>
  viewMode: Ref<'grid' | 'list'>
  refresh(): unknown
  uploadFiles(): unknown
  uploadFolder(): unknown
  triggerDeleteSelection(): void
  /** A folder opens, a file opens in quick look. */
  openEntry(entry: DriveEntry): void
  closeMenu(): void
  setActiveView(view: 'drive' | 'transfers'): unknown
}

export function useDriveKeyboard(ops: DriveBrowserOps, userAgent = () => navigator.userAgent) {
  const { drive } = ops
  /** The entry the arrows move from. */
  const cursorId = ref<EntryId | null>(null)

  const orderedIds = (): EntryId[] => [
    ...ops.displayedFolders.value.map((f) => f.id as EntryId),
    ...ops.displayedFiles.value.map((f) => f.id as EntryId),
  ]
  const shownEntry = (id: Id) =>
    [...ops.displayedFolders.value, ...ops.displayedFiles.value].find((e) => sameId(e.id, id))
  const onlySelected = () => (drive.selectedCount === 1 ? [...drive.selectedIds][0] : undefined)

  function handleItemClick(event: MouseEvent, entry: DriveEntry) {
    cursorId.value = entry.id ?? null
    const mod = event.ctrlKey || event.metaKey
    if (event.shiftKey) {
      window.getSelection()?.removeAllRanges()
      drive.selectRange(entry.id, orderedIds(), mod)
    } else if (mod) {
      drive.toggleSelection(entry.id, true)
    } else {
      drive.selectSingle(entry.id)
    }
  }

  function toggleSelectAll() {
    const ids = orderedIds()
    if (ids.length > 0 && ids.every((id) => drive.isSelected(id))) {
      drive.clearSelection()
      cursorId.value = null
    } else {
      drive.selectAll(ids)
      cursorId.value = ids[0] ?? null
    }
  }

  function moveCursor(key: string, extend: boolean) {
    const ids = orderedIds()
    if (ids.length === 0) return
    const selectFirst = () => {
      drive.selectSingle(ids[0])
      cursorId.value = ids[0]
    }
    if (drive.selectedCount === 0) return selectFirst()
    const indexOf = (id: Id) => ids.findIndex((candidate) => sameId(candidate, id))
    let current: Id = cursorId.value
    if (indexOf(current) < 0) {
      current = drive.isSelected(drive.lastSelectedId)
        ? drive.lastSelectedId
        : [...drive.selectedIds][0]
    }
    const from = indexOf(current)
    if (from < 0) return selectFirst()
    const step = ops.viewMode.value === 'grid' ? GRID_STEP : 1
    const next = ids[arrowTarget(from, key, step, ids.length)]
    cursorId.value = next
    if (extend) drive.selectRange(next, ids)
    else drive.selectSingle(next)
  }

  function openOnlySelected() {
    const entry = shownEntry(onlySelected())
    if (entry) ops.openEntry(entry)
  }

  function run(command: DriveCommand, event: KeyboardEvent) {
    switch (command) {
      case 'escape':
        if (drive.selectedCount > 0) drive.clearSelection()
        ops.closeMenu()
        if (dialogRequest.value && ESCAPE_CLOSES.includes(dialogRequest.value.kind))
          closeTopDialog()
        break
      case 'quick-look':
      case 'open':
        openOnlySelected()
        break
      case 'new-folder':
        openDialog('new-folder', { target: drive.currentFolder })
        break
      case 'upload-folder':
        void ops.uploadFolder()
        break
      case 'upload-files':
        void ops.uploadFiles()
        break
      case 'storage-analyzer':
        openDialog('storage-analyzer')
        break
      case 'transfers':
        void ops.setActiveView('transfers')
        break
      case 'batch-rename':
        if (ops.selectedItems.value.length > 0) {
          openDialog('batch-rename', { entries: [...ops.selectedItems.value] })
        }
        break
      case 'grid':
      case 'list':
        ops.viewMode.value = command
        break
      case 'settings':
        openSettingsOnLastTab()
        break
      case 'refresh':
        void ops.refresh()
        break
      case 'select-all':
        toggleSelectAll()
        break
      case 'delete':
        ops.triggerDeleteSelection()
        break
      case 'go-up':
        // Only the drive's folders have a trail to climb.
        if (drive.currentSection === 'drive' && drive.canNavigateUp) drive.navigateUp()
        break
      case 'cursor':
        moveCursor(event.key, event.shiftKey)
        break
    }
  }

  const tour = useDesktopTour()

  function onKeydown(event: KeyboardEvent) {
    if (isEditingTarget(event.target)) return
    // The guided tour takes the keys while it is open (its arrows step, Escape ends it).
    if (tour.isTourOpen.value) return
    if ((event.key === 'Enter' || event.code === 'Space') && isPressableTarget(event.target)) return
    const only = onlySelected()
    const resolved = resolveShortcut(event, {
      mac: isMacUserAgent(userAgent()),
      selectedCount: drive.selectedCount,
      shownSelectedCount: ops.selectedItems.value.length,
      singleShownFile:
        only !== undefined && ops.displayedFiles.value.some((f) => sameId(f.id, only)),
    })
    if (!resolved?.runs) return
    if (resolved.command !== 'escape') event.preventDefault()
    run(resolved.command, event)
  }

  // In the capture phase, so the browser reads the keys before a dialog's own listener acts: an
  // Escape that closes a dialog shown over another must not also close the one below.
  onMounted(() => window.addEventListener('keydown', onKeydown, true))
  onBeforeUnmount(() => window.removeEventListener('keydown', onKeydown, true))

  return { cursorId, onKeydown, handleItemClick, toggleSelectAll }
}
