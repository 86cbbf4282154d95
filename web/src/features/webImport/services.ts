// The web import's requests: inspections through the daemon or the service, the service's
// capabilities, its remote downloads, and the folder imports go into.
import type { EntryId } from '@vantory/types'
import { isDownloadsFolder } from '@vantory/capabilities'
import { apiClient, apiEndpoints } from '@/api'
import { inspectMediaUrl as inspectThroughDaemon } from '@/platform/mediaDaemon'
import { isObject } from '@/shared/json'
import type { useDriveStore } from '@/features/drive/driveStore'
import type { MediaInspection, ScraperCapabilities } from './links'

export interface ImportOptions {
  quality: string
  limit: number
}

/** A failure's text: the service reply's `message`, else the failure's own, else `fallback`. */
export function failureMessage(error: unknown, fallback: string): string {
  const data = (error as { response?: { data?: unknown } } | null)?.response?.data
  if (isObject(data) && typeof data.message === 'string' && data.message) return data.message
  if (typeof error === 'string' && error) return error
  if (error instanceof Error && error.message) return error.message
  return fallback
}

/** The service reply carried by a failure, if any. */
export const failureReply = (error: unknown): MediaInspection | undefined => {
  const data = (error as { response?: { data?: unknown } } | null)?.response?.data
  return isObject(data) ? (data as MediaInspection) : undefined
}

/** The daemon's inspection of a link. */
export async function inspectMediaUrl(
  url: string,
  options: unknown = {},
): Promise<MediaInspection> {
  const answer = await inspectThroughDaemon(url, options ?? {})
  return (isObject(answer) ? answer : {}) as MediaInspection
}

/** The service's inspection of a link. */
export async function inspectThroughService(
  url: string,
  options: ImportOptions,
): Promise<MediaInspection> {
  const { data } = await apiClient.post(apiEndpoints.REMOTE_DOWNLOAD.INSPECT, { url, options })
  return (isObject(data) ? data : {}) as MediaInspection
}

/** The service's scraper capabilities; null when the request fails or answers nothing usable. */
export async function fetchCapabilities(): Promise<ScraperCapabilities | null> {
  try {
    const { data } = await apiClient.get(apiEndpoints.REMOTE_DOWNLOAD.CAPABILITIES)
    if (!isObject(data)) return null
    return {
      tarvo_available: data.tarvo_available !== false,
      tarvo_hosts: Array.isArray(data.tarvo_hosts)
        ? data.tarvo_hosts.filter((h): h is string => typeof h === 'string')
        : [],
    }
  } catch {
    return null
  }
}

type DriveStore = ReturnType<typeof useDriveStore>

interface TreeNode {
  id?: EntryId | null
  name?: string
  children?: TreeNode[]
}

function findInTree(nodes: TreeNode[] | undefined): TreeNode | null {
  for (const node of nodes ?? []) {
    if (node.id !== undefined && node.id !== null && isDownloadsFolder(node)) return node
    const below = findInTree(node.children)
    if (below) return below
  }
  return null
}

/** The folder of the imports: the given folder, else the drive's downloads folder; null for the root. */
export async function resolveDestination(
  target: { id?: EntryId | null } | null | undefined,
  drive: DriveStore,
): Promise<EntryId | null> {
  if (target?.id !== undefined && target.id !== null) return target.id
  const known =
    drive.folders.find((f) => isDownloadsFolder(f)) ??
    drive.listings.drive.folders.find((f) => isDownloadsFolder(f)) ??
    findInTree(drive.folderTree as TreeNode[])
  if (known?.id !== undefined && known.id !== null) return known.id
  try {
    const { data } = await apiClient.get(apiEndpoints.DRIVE.DOWNLOADS_FOLDER)
    const id = isObject(data) ? (isObject(data.data) ? data.data.id : data.id) : undefined
    return typeof id === 'string' || typeof id === 'number' ? id : null
  } catch (error) {
    console.error('[WebImportModal] Failed to resolve Web Imports folder:', error)
    return null
  }
}
