import type { DriveEntry, EntryId } from '@vantory/types'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createDragGhost } from './dragGhost'
import {
  INTERNAL_DRAG_TYPE,
  useDriveDragDrop,
  type DragDropDrive,
  type DragDropUploader,
} from './useDriveDragDrop'

function fakeDrive(over: Partial<DragDropDrive> = {}) {
  const selected = new Set<EntryId>()
  const drive: DragDropDrive = {
    currentSection: 'drive',
    currentFolder: { id: 10, name: 'Here' },
    breadcrumbs: [
      { id: null, name: 'My Drive' },
      { id: 10, name: 'Here' },
    ],
    folders: [{ id: 20, name: 'Target', type: 'folder' }],
    selectedIds: selected,
    isSelected: (id) => [...selected].some((s) => String(s) === String(id)),
    selectSingle: (id) => {
      selected.clear()
      if (id !== null && id !== undefined) selected.add(id)
    },
    moveEntries: vi.fn(async () => true),
    ...over,
  }
  return drive
}

const fileEntry = (file: File) => ({
  name: file.name,
  isFile: true,
  isDirectory: false,
  file: (ok: (f: File) => void) => ok(file),
})

/** A drop from the desktop: files only, no entry payload. */
function desktopDrop(files: File[]) {
  return {
    preventDefault: () => {},
    stopPropagation: () => {},
    dataTransfer: {
      types: ['Files'],
      getData: () => '',
      items: files.map((f) => ({ webkitGetAsEntry: () => fileEntry(f), getAsFile: () => f })),
      files,
    },
  } as unknown as DragEvent
}

/** A drag begun on an entry of the browser, with the data it carries. */
function entryDrag() {
  const store = new Map<string, string>()
  return {
    preventDefault: () => {},
    stopPropagation: () => {},
    dataTransfer: {
      types: ['application/json', 'text/plain'],
      setData: (t: string, v: string) => store.set(t, v),
      getData: (t: string) => store.get(t) ?? '',
      setDragImage: vi.fn(),
      effectAllowed: 'none',
      dropEffect: 'none',
      files: [],
      items: [],
    },
  } as unknown as DragEvent
}

function setup(over: Partial<DragDropDrive> = {}, transfers = false) {
  const drive = fakeDrive(over)
  const uploader = {
    addFiles: vi.fn<DragDropUploader['addFiles']>(async () => {}),
    addPaths: vi.fn<DragDropUploader['addPaths']>(async () => {}),
  }
  let now = 1000
  const dd = useDriveDragDrop({
    drive,
    uploader,
    transfersShown: () => transfers,
    now: () => now,
  })
  return { drive, uploader, dd, advance: (ms: number) => (now += ms) }
}

const twoFiles = () => [new File(['a'], 'a.txt'), new File(['bb'], 'b.txt')]
const target: DriveEntry = { id: 20, name: 'Target', type: 'folder' }

beforeEach(() => {
  document.body.innerHTML = ''
})

describe('drops from the desktop', () => {
  it.each<
    [string, (dd: ReturnType<typeof setup>['dd'], e: DragEvent) => Promise<void>, number | null]
  >([
    ['a folder', (dd, e) => dd.onFolderDrop(target, e), 20],
    ['a crumb', (dd, e) => dd.onBreadcrumbDrop(0, e), null],
    ['a tree node', (dd, e) => dd.onTreeDrop(target, e), 20],
  ])(
    'onto %s upload the files and move nothing while entries are selected',
    async (_, drop, id) => {
      const { drive, uploader, dd } = setup()
      drive.selectSingle(7)
      const files = twoFiles()
      await drop(dd, desktopDrop(files))
      expect(drive.moveEntries).not.toHaveBeenCalled()
      expect(uploader.addFiles).toHaveBeenCalledTimes(1)
      expect(uploader.addFiles.mock.calls[0][0]).toEqual(files)
      expect(uploader.addFiles.mock.calls[0][1]).toMatchObject({ id })
    },
  )

  it('queues the same drop once within half a second, and again later', async () => {
    const { uploader, dd, advance } = setup()
    const files = twoFiles()
    await dd.onWorkspaceDrop(desktopDrop(files))
    advance(200)
    await dd.onWorkspaceDrop(desktopDrop(files))
    expect(uploader.addFiles).toHaveBeenCalledTimes(1)
    advance(600)
    await dd.onWorkspaceDrop(desktopDrop(files))
    expect(uploader.addFiles).toHaveBeenCalledTimes(2)
  })

  it('drops nothing outside the drive section or in the transfers view', async () => {
    for (const [over, transfers] of [
      [{ currentSection: 'favorites' }, false],
      [{}, true],
    ] as const) {
      const { uploader, dd } = setup(over, transfers)
      await dd.onWorkspaceDrop(desktopDrop(twoFiles()))
      await dd.onFolderDrop(target, desktopDrop(twoFiles()))
      expect(uploader.addFiles).not.toHaveBeenCalled()
    }
  })
})

describe('dragging entries', () => {
  it('moves the selection onto a folder without the folder itself, and uploads nothing', async () => {
    const { drive, uploader, dd } = setup()
    drive.selectedIds.add(1)
    drive.selectedIds.add(20)
    const drag = entryDrag()
    dd.onDragStart(drag, { id: 1, name: 'a' })
    expect(JSON.parse(drag.dataTransfer!.getData('application/json'))).toEqual({
      type: INTERNAL_DRAG_TYPE,
      ids: [1, 20],
    })
    await dd.onFolderDrop(target, drag)
    expect(drive.moveEntries).toHaveBeenCalledWith([1], 20)
    expect(uploader.addFiles).not.toHaveBeenCalled()
    expect(dd.isInternalItemDragging.value).toBe(false)
  })

  it('makes an unselected entry the only selection', () => {
    const { drive, dd } = setup()
    drive.selectedIds.add(5)
    dd.onDragStart(entryDrag(), { id: 6, name: 'six' })
    expect([...drive.selectedIds]).toEqual([6])
  })

  it('refuses a dragged or selected folder and the last crumb; the root crumb moves to the root', async () => {
    const { drive, dd } = setup()
    const drag = entryDrag()
    dd.onDragStart(drag, { id: 20, name: 'Target' })
    dd.onFolderDragOver(20, drag)
    expect(drag.dataTransfer!.dropEffect).toBe('none')
    expect(dd.dragOverFolderId.value).toBeNull()
    dd.onBreadcrumbDragOver(1, drag)
    expect(drag.dataTransfer!.dropEffect).toBe('none')
    await dd.onBreadcrumbDrop(1, drag)
    expect(drive.moveEntries).not.toHaveBeenCalled()
    dd.onDragStart(drag, { id: 20, name: 'Target' })
    await dd.onBreadcrumbDrop(0, drag)
    expect(drive.moveEntries).toHaveBeenCalledWith([20], null)
  })

  it('does not move entries dropped on the background', async () => {
    const { drive, uploader, dd } = setup()
    const drag = entryDrag()
    dd.onDragStart(drag, { id: 1, name: 'a' })
    await dd.onWorkspaceDrop(drag)
    expect(drive.moveEntries).not.toHaveBeenCalled()
    expect(uploader.addFiles).not.toHaveBeenCalled()
  })

  it('starts no drag outside the drive section', () => {
    const { dd } = setup({ currentSection: 'favorites' })
    const drag = entryDrag()
    const prevent = vi.spyOn(drag, 'preventDefault')
    dd.onDragStart(drag, { id: 1, name: 'a' })
    expect(prevent).toHaveBeenCalled()
    expect(dd.isInternalItemDragging.value).toBe(false)
  })
})

describe('the drag ghost', () => {
  it('shows a name as text, never as markup', () => {
    const name = '<img src=x onerror="alert(1)">'
    const ghost = createDragGhost(1, name)
    expect(ghost.querySelector('img')).toBeNull()
    expect(ghost.textContent).toContain(name)
    expect(ghost.textContent).toContain('Move to Folder...')
    expect(ghost.style.top).toBe('-1000px')
  })
  it('counts several entries', () => {
    expect(createDragGhost(3, 'a').textContent).toContain('3 items')
  })
})
