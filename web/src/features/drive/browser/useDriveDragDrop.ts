// Drag and drop in the drive browser: entries dragged onto folders, tree nodes and crumbs are
// moved; files dragged in from the desktop are uploaded into the folder they land on. Only a
// drag that started in the browser moves entries: a drop from outside uploads its files even
// while entries are selected.
import type { DriveEntry, EntryId } from '@vantory/types'
import { sameId } from '@vantory/capabilities'
import { collectDroppedFiles } from '@vantory/upload-core'
import { ref } from 'vue'
import { createDragGhost } from './dragGhost'

export const INTERNAL_DRAG_TYPE = 'drive-entries'
export const REPEAT_WINDOW_MS = 500
const GHOST_LIFETIME_MS = 100

type Id = EntryId | null | undefined

/** What the browser needs of the drive store. */
export interface DragDropDrive {
  currentSection: string
  currentFolder: DriveEntry
  breadcrumbs: { id: Id; name: string }[]
  folders: DriveEntry[]
  selectedIds: Set<EntryId>
  isSelected(id: Id): boolean
  selectSingle(id: Id): void
  moveEntries(ids: readonly Id[], targetId: Id): Promise<boolean>
}

export interface DragDropUploader {
  addFiles(files: File[], destination: { id?: Id; name?: string }): Promise<void>
  addPaths(paths: string[], destination: { id?: Id; name?: string }): Promise<void>
}

export interface NativeDragDropEvent {
  type: 'enter' | 'over' | 'leave' | 'drop'
  position?: { x: number; y: number }
  paths?: string[]
}

/** The ids of an entry drag from this browser, read from either payload type. */
export function internalIds(data: DataTransfer | null | undefined): EntryId[] | null {
  if (!data || typeof data.getData !== 'function') return null
  for (const type of ['application/json', 'text/plain']) {
    let raw = ''
    try {
      raw = data.getData(type)
    } catch {
      // The type is not readable in this phase of the drag.
      continue
    }
    if (!raw) continue
    try {
      const parsed = JSON.parse(raw) as { type?: unknown; ids?: unknown }
      if (parsed?.type === INTERNAL_DRAG_TYPE && Array.isArray(parsed.ids)) {
        return parsed.ids as EntryId[]
      }
    } catch {
      // Plain text from elsewhere: not an entry drag.
    }
  }
  return null
}

/** The signature of a file drop: each file's path or name, size and modification time. */
export const fileDropSignature = (files: readonly File[]) =>
  files.map((f) => `${f.webkitRelativePath || f.name}:${f.size}:${f.lastModified}`).join('|')

const toDestination = (folder: { id?: Id; name?: string | null }) => ({
  id: folder.id ?? null,
  name: folder.name ?? undefined,
})

export function useDriveDragDrop(options: {
  drive: DragDropDrive
  uploader: DragDropUploader
  transfersShown: () => boolean
  now?: () => number
}) {
  const { drive, uploader, transfersShown } = options
  const now = options.now ?? (() => Date.now())
  const isWorkspaceDragging = ref(false)
  const isInternalItemDragging = ref(false)
  const internalDragItemIds = ref<EntryId[]>([])
  const dragOverFolderId = ref<Id>(null)
  const dragOverCrumbIdx = ref<number | null>(null)
  let lastDrop = { signature: '', at: -Infinity }

  const inDrive = () => drive.currentSection === 'drive' && !transfersShown()

  /** True when the drop is new; a drop equal to the last accepted within the window is not. */
  function accept(signature: string): boolean {
    const at = now()
    if (signature === lastDrop.signature && at - lastDrop.at < REPEAT_WINDOW_MS) return false
    lastDrop = { signature, at }
    return true
  }

  function clearMarks() {
    isWorkspaceDragging.value = false
    dragOverFolderId.value = null
    dragOverCrumbIdx.value = null
  }
  function endInternalDrag() {
    isInternalItemDragging.value = false
    internalDragItemIds.value = []
  }

  /** The entries a drop moves: those of a drag begun here, none for a drop from outside. */
  function movedIds(event: DragEvent, useRunningDrag: boolean): EntryId[] {
    const fromPayload = internalIds(event.dataTransfer)
    if (fromPayload && fromPayload.length > 0) return fromPayload
    if (useRunningDrag && isInternalItemDragging.value) return [...internalDragItemIds.value]
    return []
  }

  async function uploadDropped(event: DragEvent, target: { id?: Id; name?: string | null }) {
    const files = await collectDroppedFiles(event.dataTransfer)
    if (files.length === 0 || !accept(fileDropSignature(files))) return
    await uploader.addFiles(files, toDestination(target))
  }

  function onDragStart(event: DragEvent, entry: DriveEntry) {
    if (drive.currentSection !== 'drive') {
      event.preventDefault()
      return
    }
    if (!drive.isSelected(entry.id)) drive.selectSingle(entry.id)
    const ids = [...drive.selectedIds]
    isInternalItemDragging.value = true
    internalDragItemIds.value = ids
    const payload = JSON.stringify({ type: INTERNAL_DRAG_TYPE, ids })
    const data = event.dataTransfer
    if (!data) return
    data.setData('application/json', payload)
    data.setData('text/plain', payload)
    data.effectAllowed = 'move'
    const ghost = createDragGhost(ids.length, entry.name ?? '')
    document.body.appendChild(ghost)
    data.setDragImage?.(ghost, 20, 20)
    setTimeout(() => ghost.remove(), GHOST_LIFETIME_MS)
  }

  function onDragEnd() {
    endInternalDrag()
    clearMarks()
  }

  const setEffect = (event: DragEvent, effect: 'move' | 'none' | 'copy') => {
    if (event.dataTransfer) event.dataTransfer.dropEffect = effect
  }

  function onWorkspaceDragOver(event: DragEvent) {
    event.preventDefault()
    if (!inDrive()) return setEffect(event, 'none')
    if (!isInternalItemDragging.value) isWorkspaceDragging.value = true
  }
  function onWorkspaceDragLeave(event: DragEvent) {
    if (event.target === event.currentTarget) isWorkspaceDragging.value = false
  }
  async function onWorkspaceDrop(event: DragEvent) {
    event.preventDefault()
    clearMarks()
    const wasInternal = isInternalItemDragging.value || internalIds(event.dataTransfer) !== null
    endInternalDrag()
    // Entries dropped on the background stay where they are.
    if (!inDrive() || wasInternal) return
    await uploadDropped(event, drive.currentFolder)
  }

  function refusesFolder(folderId: Id) {
    if (!isInternalItemDragging.value) return false
    return (
      internalDragItemIds.value.some((id) => sameId(id, folderId)) || drive.isSelected(folderId)
    )
  }

  function onFolderDragOver(folderId: Id, event: DragEvent) {
    event.preventDefault()
    if (!inDrive() || refusesFolder(folderId)) return setEffect(event, 'none')
    setEffect(event, 'move')
    dragOverFolderId.value = folderId
  }
  function onFolderDragLeave(folderId: Id, event: DragEvent) {
    const to = event.relatedTarget as Node | null
    const from = event.currentTarget as Node | null
    if (to && from && from.contains(to)) return
    if (sameId(dragOverFolderId.value, folderId)) dragOverFolderId.value = null
  }

  async function dropInto(event: DragEvent, target: { id?: Id; name?: string | null }) {
    const ids = movedIds(event, true)
    if (ids.length > 0) {
      endInternalDrag()
      const rest = ids.filter((id) => !sameId(id, target.id))
      if (rest.length > 0) await drive.moveEntries(rest, target.id ?? null)
      return
    }
    endInternalDrag()
    await uploadDropped(event, target)
  }

  async function onFolderDrop(folder: DriveEntry, event: DragEvent) {
    event.preventDefault()
    event.stopPropagation()
    clearMarks()
    if (!inDrive()) return endInternalDrag()
    await dropInto(event, folder)
  }

  const lastCrumb = () => drive.breadcrumbs.length - 1

  function onBreadcrumbDragOver(index: number, event: DragEvent) {
    event.preventDefault()
    if (!inDrive() || index === lastCrumb()) return setEffect(event, 'none')
    setEffect(event, 'move')
    dragOverCrumbIdx.value = index
  }
  function onBreadcrumbDragLeave(index: number, event: DragEvent) {
    const to = event.relatedTarget as Node | null
    const from = event.currentTarget as Node | null
    if (to && from && from.contains(to)) return
    if (dragOverCrumbIdx.value === index) dragOverCrumbIdx.value = null
  }
  async function onBreadcrumbDrop(index: number, event: DragEvent) {
    event.preventDefault()
    event.stopPropagation()
    clearMarks()
    const crumb = drive.breadcrumbs[index]
    if (!inDrive() || !crumb || index === lastCrumb()) return endInternalDrag()
    await dropInto(event, crumb)
  }

  /** A drop on a folder of the sidebar's tree, in any section. */
  async function onTreeDrop(node: { id?: Id; name?: string | null }, event: DragEvent) {
    event.preventDefault()
    event.stopPropagation()
    clearMarks()
    const ids = movedIds(event, false)
    endInternalDrag()
    if (ids.length > 0) {
      const rest = ids.filter((id) => !sameId(id, node.id))
      if (rest.length > 0) await drive.moveEntries(rest, node.id ?? null)
      return
    }
    const files = Array.from(event.dataTransfer?.files ?? [])
    if (files.length > 0 && accept(fileDropSignature(files))) {
      await uploader.addFiles(files, toDestination(node))
    }
  }

  /** A drop anywhere else in the window: its plain files go into the current folder. */
  async function onWindowDrop(event: DragEvent, canUploadHere: boolean) {
    event.preventDefault()
    clearMarks()
    const internal = isInternalItemDragging.value || internalIds(event.dataTransfer) !== null
    endInternalDrag()
    if (internal || !canUploadHere || transfersShown()) return
    const files = Array.from(event.dataTransfer?.files ?? [])
    if (files.length > 0 && accept(fileDropSignature(files))) {
      await uploader.addFiles(files, toDestination(drive.currentFolder))
    }
  }

  /** The shell's own drop events (positions in device pixels). */
  async function handleNativeDragDrop(event: NativeDragDropEvent) {
    if (!inDrive()) return clearMarks()
    const ratio = window.devicePixelRatio || 1
    const at = event.position
    const element = at ? document.elementFromPoint(at.x / ratio, at.y / ratio) : null
    const folderEl = element?.closest<HTMLElement>('[data-drive-folder-id]')
    const crumbEl = element?.closest<HTMLElement>('[data-drive-crumb-idx]')
    const crumbIdx = crumbEl ? Number(crumbEl.dataset.driveCrumbIdx) : null
    switch (event.type) {
      case 'enter':
      case 'over':
        clearMarks()
        if (folderEl) dragOverFolderId.value = folderEl.dataset.driveFolderId
        else if (crumbIdx !== null && crumbIdx !== lastCrumb()) dragOverCrumbIdx.value = crumbIdx
        else isWorkspaceDragging.value = true
        return
      case 'leave':
        return clearMarks()
      case 'drop': {
        const paths = event.paths ?? []
        const markedFolder = dragOverFolderId.value ?? folderEl?.dataset.driveFolderId ?? null
        const markedCrumb = dragOverCrumbIdx.value ?? crumbIdx
        clearMarks()
        if (paths.length === 0 || !accept(paths.join('|'))) return
        const folder = drive.folders.find(
          (f) => markedFolder !== null && sameId(f.id, markedFolder),
        )
        const crumb =
          markedCrumb !== null && markedCrumb !== lastCrumb()
            ? drive.breadcrumbs[markedCrumb]
            : undefined
        await uploader.addPaths(paths, toDestination(folder ?? crumb ?? drive.currentFolder))
        return
      }
    }
  }

  return {
    isWorkspaceDragging,
    isInternalItemDragging,
    internalDragItemIds,
    dragOverFolderId,
    dragOverCrumbIdx,
    onDragStart,
    onDragEnd,
    onWorkspaceDragOver,
    onWorkspaceDragLeave,
    onWorkspaceDrop,
    onFolderDragOver,
    onFolderDragLeave,
    onFolderDrop,
    onBreadcrumbDragOver,
    onBreadcrumbDragLeave,
    onBreadcrumbDrop,
    onTreeDrop,
    onWindowDrop,
    handleNativeDragDrop,
  }
}

export type DriveDragDrop = ReturnType<typeof useDriveDragDrop>
