// The drive's keys: the first row whose keys match wins even when its condition fails, and only
// a running row keeps the key's default from happening; the arrows move a cursor by rows of four
// in the grid, clamped; clicks and select-all share the cursor.
import { useDesktopTour } from '@vantory/tour'
import type { DriveEntry } from '@vantory/types'
import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { computed, defineComponent, h, reactive, ref } from 'vue'
import { useSelection } from '../useSelection'
import { closeDialog, dialogRequest } from './driveDialogs'
import {
  arrowTarget,
  resolveShortcut,
  useDriveKeyboard,
  type KeyPress,
  type ShortcutState,
} from './useDriveKeyboard'

const press = (spec: string, code = ''): KeyPress => {
  const parts = spec.split('+')
  const key = parts.pop()!
  return {
    key,
    code: code || (key === ' ' ? 'Space' : ''),
    ctrlKey: parts.includes('Ctrl'),
    metaKey: parts.includes('Meta'),
    shiftKey: parts.includes('Shift'),
    altKey: parts.includes('Alt'),
  }
}
const state = (over: Partial<ShortcutState> = {}): ShortcutState => ({
  mac: false,
  selectedCount: 0,
  shownSelectedCount: 0,
  singleShownFile: false,
  ...over,
})
const one = { selectedCount: 1, shownSelectedCount: 1 }
const two = { selectedCount: 2, shownSelectedCount: 2 }

describe('resolveShortcut', () => {
  it.each([
    // keys, state, command, runs
    ['Escape', {}, 'escape', true],
    [' ', { ...one, singleShownFile: true }, 'quick-look', true],
    [' ', { ...one, singleShownFile: false }, 'quick-look', false],
    ['Ctrl+Shift+N', {}, 'new-folder', true],
    ['Meta+Shift+n', {}, 'new-folder', true],
    ['Ctrl+Shift+O', {}, 'upload-folder', true],
    ['Ctrl+o', {}, 'upload-files', true],
    ['Meta+O', { mac: true }, 'upload-files', true],
    ['Ctrl+Shift+S', {}, 'storage-analyzer', true],
    ['Ctrl+t', {}, 'transfers', true],
    ['Ctrl+Shift+T', {}, 'transfers', false],
    // Mod+Shift+R comes first: with nothing selected it does nothing, and Mod+R is not reached.
    ['Ctrl+Shift+R', {}, 'batch-rename', false],
    ['Ctrl+Shift+R', two, 'batch-rename', true],
    ['Ctrl+1', {}, 'grid', true],
    ['Meta+2', {}, 'list', true],
    ['Ctrl+,', {}, 'settings', true],
    ['Ctrl+r', {}, 'refresh', true],
    ['Meta+R', { mac: true }, 'refresh', true],
    ['Meta+r', {}, 'refresh', true],
    ['Ctrl+a', {}, 'select-all', true],
    ['Delete', {}, 'delete', false],
    ['Delete', two, 'delete', true],
    ['Ctrl+Backspace', one, 'delete', true],
    ['Ctrl+ArrowUp', {}, 'go-up', true],
    ['Ctrl+ArrowDown', two, 'open', false],
    ['Ctrl+ArrowDown', one, 'open', true],
    ['Alt+ArrowUp', {}, 'go-up', true],
    ['ArrowLeft', {}, 'cursor', true],
    ['Shift+ArrowRight', {}, 'cursor', true],
    ['Alt+ArrowDown', {}, 'cursor', false],
    ['F2', {}, 'batch-rename', false],
    ['F2', one, 'batch-rename', true],
    ['Enter', { ...two, mac: true }, 'batch-rename', true],
    ['Enter', { mac: true }, 'batch-rename', false],
    ['Meta+Enter', { ...one, mac: true }, 'open', true],
    ['Enter', two, 'open', false],
    ['Enter', one, 'open', true],
  ] as const)('%s with %o resolves to %s (runs: %s)', (keys, over, command, runs) => {
    expect(resolveShortcut(press(keys), state(over))).toEqual({ command, runs })
  })

  it('takes Space by its position whatever the key gives, and leaves other keys alone', () => {
    expect(resolveShortcut(press('x', 'Space'), state({ singleShownFile: true }))?.command).toBe(
      'quick-look',
    )
    for (const keys of ['r', 'Shift+A', 'Ctrl+b', 'Ctrl+\\', 'Alt+r', 'a']) {
      expect(resolveShortcut(press(keys), state(two))).toBeNull()
    }
  })
})

describe('arrowTarget', () => {
  it.each([
    // from, key, step, count, to
    [0, 'ArrowDown', 4, 10, 4],
    [5, 'ArrowDown', 4, 10, 9],
    [7, 'ArrowDown', 4, 10, 9],
    [9, 'ArrowDown', 4, 10, 9],
    [6, 'ArrowUp', 4, 10, 2],
    [2, 'ArrowUp', 4, 10, 0],
    [3, 'ArrowRight', 4, 10, 4],
    [9, 'ArrowRight', 4, 10, 9],
    [0, 'ArrowLeft', 4, 10, 0],
    [2, 'ArrowDown', 1, 10, 3],
    [2, 'ArrowUp', 1, 10, 1],
  ])('from %i, %s with step %i over %i entries goes to %i', (from, key, step, count, to) => {
    expect(arrowTarget(from, key, step, count)).toBe(to)
  })
})

const folder = (id: number): DriveEntry => ({ id, name: `d${id}`, type: 'folder' })
const file = (id: number): DriveEntry => ({ id, name: `f${id}.txt`, type: 'file' })

function harness(folders: DriveEntry[], files: DriveEntry[], agent = 'X11; Linux x86_64') {
  const drive = reactive({
    ...useSelection(),
    currentSection: 'drive',
    currentFolder: { id: null, name: 'My Drive' } as DriveEntry,
    canNavigateUp: true,
    navigateUp: vi.fn(),
  })
  const displayedFolders = ref(folders)
  const displayedFiles = ref(files)
  const ops = {
    drive,
    displayedFolders,
    displayedFiles,
    selectedItems: computed(() =>
      [...displayedFolders.value, ...displayedFiles.value].filter((e) => drive.isSelected(e.id)),
    ),
    viewMode: ref<'grid' | 'list'>('grid'),
    refresh: vi.fn(),
    uploadFiles: vi.fn(),
    uploadFolder: vi.fn(),
    triggerDeleteSelection: vi.fn(),
    openEntry: vi.fn(),
    closeMenu: vi.fn(),
    setActiveView: vi.fn(),
  }
  let api!: ReturnType<typeof useDriveKeyboard>
  const wrapper = mount(
    defineComponent({
      setup() {
        api = useDriveKeyboard(ops, () => agent)
        return () => h('div', [h('input', { 'data-testid': 'field' }), h('button', 'Confirm')])
      },
    }),
    { attachTo: document.body },
  )
  const key = (keys: string, target: EventTarget = window) => {
    const p = press(keys)
    const event = new KeyboardEvent('keydown', { ...p, bubbles: true, cancelable: true })
    target.dispatchEvent(event)
    return event
  }
  const selected = () => [...drive.selectedIds].map(Number).sort((a, b) => a - b)
  return { drive, ops, api, wrapper, key, selected }
}

describe('useDriveKeyboard', () => {
  let mounted: { unmount(): void } | undefined
  beforeEach(() => closeDialog())
  afterEach(() => mounted?.unmount())

  const entries = () => ({
    folders: [folder(1), folder(2)],
    files: [3, 4, 5, 6, 7, 8, 9, 10].map(file),
  })

  it('refreshes once on Ctrl+R and keeps the reload from happening only then', () => {
    const { folders, files } = entries()
    const h = harness(folders, files)
    mounted = h.wrapper
    expect(h.key('Ctrl+r').defaultPrevented).toBe(true)
    expect(h.ops.refresh).toHaveBeenCalledTimes(1)
    // Ctrl+Shift+R with nothing selected runs nothing: the browser's own reload stays.
    expect(h.key('Ctrl+Shift+R').defaultPrevented).toBe(false)
    expect(h.key('Ctrl+r', h.wrapper.find('input').element).defaultPrevented).toBe(false)
    expect(h.ops.refresh).toHaveBeenCalledTimes(1)
    expect(dialogRequest.value).toBeNull()
  })

  it('selects everything on Ctrl+A and nothing on the second', () => {
    const { folders, files } = entries()
    const h = harness(folders, files)
    mounted = h.wrapper
    h.drive.selectSingle(3)
    h.key('Ctrl+a')
    expect(h.selected()).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10])
    expect(h.api.cursorId.value).toBe(1)
    h.key('Ctrl+a')
    expect(h.selected()).toEqual([])
    expect(h.api.cursorId.value).toBeNull()
  })

  it('leaves every key to the guided tour while it is open', () => {
    const { folders, files } = entries()
    const h = harness(folders, files)
    mounted = h.wrapper
    const tour = useDesktopTour()
    h.drive.selectSingle(3)
    tour.isTourOpen.value = true
    try {
      for (const keys of ['Ctrl+a', 'Delete', 'ArrowRight', 'Escape', 'Ctrl+r']) {
        expect(h.key(keys).defaultPrevented, keys).toBe(false)
      }
      expect(h.selected()).toEqual([3])
      expect(h.ops.triggerDeleteSelection).not.toHaveBeenCalled()
      expect(h.ops.refresh).not.toHaveBeenCalled()
    } finally {
      tour.isTourOpen.value = false
    }
    h.key('Delete')
    expect(h.ops.triggerDeleteSelection).toHaveBeenCalledTimes(1)
  })

  it('moves the cursor by rows of four in the grid and extends a range with Shift', () => {
    const { folders, files } = entries()
    const h = harness(folders, files)
    mounted = h.wrapper
    h.key('ArrowDown')
    expect(h.selected()).toEqual([1])
    h.key('ArrowDown')
    expect(h.selected()).toEqual([5])
    h.key('ArrowDown')
    h.key('ArrowDown')
    expect(h.selected()).toEqual([10])
    h.key('ArrowUp')
    expect(h.selected()).toEqual([6])
    h.key('Shift+ArrowRight')
    expect(h.selected()).toEqual([6, 7])
    h.key('Shift+ArrowRight')
    expect(h.selected()).toEqual([6, 7, 8])
    h.ops.viewMode.value = 'list'
    h.key('ArrowDown')
    expect(h.selected()).toEqual([9])
  })

  it('starts the cursor at the last pick when the cursor is not shown, else at the first entry', () => {
    const { folders, files } = entries()
    const h = harness(folders, files)
    mounted = h.wrapper
    h.drive.selectSingle(4)
    h.key('ArrowRight')
    expect(h.selected()).toEqual([5])
    h.ops.displayedFiles.value = files.filter((f) => f.id !== 5)
    h.key('ArrowRight')
    // The cursor went; the last pick (5) is selected but no longer shown: the first entry.
    expect(h.selected()).toEqual([1])
  })

  it('does nothing in a text field, and Escape clears and closes without taking the key', () => {
    const { folders, files } = entries()
    const h = harness(folders, files)
    mounted = h.wrapper
    h.drive.selectAll([1, 2])
    const field = h.wrapper.find('input').element
    expect(h.key('Escape', field).defaultPrevented).toBe(false)
    expect(h.key('Delete', field).defaultPrevented).toBe(false)
    expect(h.selected()).toEqual([1, 2])
    expect(h.ops.triggerDeleteSelection).not.toHaveBeenCalled()
    h.key('Delete')
    expect(h.ops.triggerDeleteSelection).toHaveBeenCalledTimes(1)
    h.key('Ctrl+Shift+R')
    expect(dialogRequest.value).toMatchObject({ kind: 'batch-rename', entries: folders })
    const escape = h.key('Escape')
    expect(escape.defaultPrevented).toBe(false)
    expect(h.selected()).toEqual([])
    expect(h.ops.closeMenu).toHaveBeenCalled()
    expect(dialogRequest.value).toBeNull()
  })

  it('opens the one selected entry with Enter off macOS, and renames with Enter on macOS', () => {
    const { folders, files } = entries()
    const h = harness(folders, files)
    mounted = h.wrapper
    h.drive.selectAll([3, 4])
    expect(h.key('Enter').defaultPrevented).toBe(false)
    h.drive.selectSingle(4)
    h.key('Enter')
    h.key('Ctrl+ArrowDown')
    expect(h.ops.openEntry.mock.calls).toEqual([[files[1]], [files[1]]])
    h.key(' ')
    expect(h.ops.openEntry).toHaveBeenCalledTimes(3)
    // A focused button keeps Enter and Space: they press it.
    const button = h.wrapper.find('button').element
    expect(h.key('Enter', button).defaultPrevented).toBe(false)
    expect(h.key(' ', button).defaultPrevented).toBe(false)
    expect(h.ops.openEntry).toHaveBeenCalledTimes(3)
    h.wrapper.unmount()
    const mac = harness(folders, files, 'Macintosh; Intel Mac OS X 14_0')
    mounted = mac.wrapper
    mac.drive.selectAll([3, 4])
    mac.key('Enter')
    expect(dialogRequest.value).toMatchObject({ kind: 'batch-rename' })
    expect(mac.ops.openEntry).not.toHaveBeenCalled()
  })

  it('goes up a folder only in the drive section', () => {
    const h = harness([], [file(1)])
    mounted = h.wrapper
    h.key('Alt+ArrowUp')
    h.drive.currentSection = 'recent'
    h.key('Ctrl+ArrowUp')
    expect(h.drive.navigateUp).toHaveBeenCalledTimes(1)
  })

  it.each([
    // modifiers of the click, selected before, selected after
    ['', [2, 5], [4]],
    ['Ctrl', [2], [2, 4]],
    ['Meta', [2, 4], [2]],
    ['Shift', [2], [2, 3, 4]],
    ['Shift+Ctrl', [7, 2], [2, 3, 4, 7]],
  ] as const)('a %s click on an entry: %o becomes %o', (mods, before, after) => {
    const { folders, files } = entries()
    const h = harness(folders, files)
    mounted = h.wrapper
    h.drive.selectAll([...before])
    const event = new MouseEvent('click', {
      ctrlKey: mods.includes('Ctrl'),
      metaKey: mods.includes('Meta'),
      shiftKey: mods.includes('Shift'),
    })
    h.api.handleItemClick(event, files[1])
    expect(h.selected()).toEqual(after)
    expect(h.api.cursorId.value).toBe(4)
  })
})
