// Camera uploads, screenshots and downloads ("Web Imports"): known by `folder_type`, else by
// name (in any of the app's languages) where the kind may live.
import type { DriveEntry, FolderCrumb } from '@vantory/types'

const CAMERA_UPLOADS_NAMES = new Set([
  'camera uploads',
  'subidas de cámara',
  "téléversements d'appareil photo",
  'kamera-uploads',
  'caricamenti fotocamera',
  'envios da câmera',
  'カメラアップロード',
  '相机上传',
])
const SCREENSHOTS_NAMES = new Set([
  'screenshots',
  'capturas de pantalla',
  "captures d'écran",
  'bildschirmfotos',
  'schermate',
  'capturas de tela',
  'capturas de ecrã',
  'スクリーンショット',
  '屏幕截图',
])
const WEB_IMPORTS_NAMES = new Set(['web imports'])

export const SPECIAL_FOLDER_KINDS = ['camera_uploads', 'screenshots', 'downloads'] as const

type Named = Pick<DriveEntry, 'name' | 'type' | 'folder_type' | 'parent_id'> | FolderCrumb

const inList = (list: Set<string>, name: unknown) =>
  typeof name === 'string' && list.has(name.trim().toLowerCase())

export const isCameraUploadsName = (name?: string | null) => inList(CAMERA_UPLOADS_NAMES, name)
export const isScreenshotsName = (name?: string | null) => inList(SCREENSHOTS_NAMES, name)
export const isWebImportsName = (name?: string | null) => inList(WEB_IMPORTS_NAMES, name)

const field = (entry: Named, key: 'type' | 'folder_type' | 'parent_id') =>
  (entry as Record<string, unknown>)[key]
const isFile = (entry: Named) => {
  const type = field(entry, 'type')
  return type !== undefined && type !== null && type !== 'folder'
}
const hasKind = (entry: Named) => {
  const kind = field(entry, 'folder_type')
  return kind !== undefined && kind !== null
}
const hasParent = (entry: Named) => {
  const parent = field(entry, 'parent_id')
  return parent !== undefined && parent !== null
}

/** The camera-uploads folder: its kind, else its name at the root. */
export function isCameraUploadsFolder(entry?: Named | null): boolean {
  if (!entry || isFile(entry)) return false
  if (hasKind(entry)) return field(entry, 'folder_type') === 'camera_uploads'
  return !hasParent(entry) && isCameraUploadsName(entry.name)
}

/** A screenshots folder at any level (special only inside camera uploads). */
export function isScreenshotsFolder(entry?: Named | null): boolean {
  if (!entry || isFile(entry)) return false
  if (hasKind(entry)) return field(entry, 'folder_type') === 'screenshots'
  return isScreenshotsName(entry.name)
}

/** The downloads folder, shown as "Web Imports": its kind, else its name at the root. */
export function isDownloadsFolder(entry?: Named | null): boolean {
  if (!entry || isFile(entry)) return false
  if (hasKind(entry)) return field(entry, 'folder_type') === 'downloads'
  return !hasParent(entry) && isWebImportsName(entry.name)
}

/** One of the special folders, judged with its parent and ancestors for screenshots. */
export function isSpecialFolder(
  entry?: Named | null,
  parent?: Named | null,
  ancestors?: readonly Named[] | null,
): boolean {
  if (!entry) return false
  if (hasKind(entry)) {
    return (SPECIAL_FOLDER_KINDS as readonly unknown[]).includes(field(entry, 'folder_type'))
  }
  if (isCameraUploadsFolder(entry) || isDownloadsFolder(entry)) return true
  if (!isScreenshotsFolder(entry)) return false
  return isCameraUploadsFolder(parent) || (ancestors ?? []).some((a) => isCameraUploadsFolder(a))
}

/** `isSpecialFolder` without the parent's context. */
export const isSpecialEntry = (entry?: Named | null) => isSpecialFolder(entry)
