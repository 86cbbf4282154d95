// The engine's cloud side through the signed API client: listings, folders, moves, renames,
// and transfers by the upload engine and the download service. In the shell its requests go
// over the byte mover's kept connections, as the transfers' own do.
import { toRequestId } from '@vantory/capabilities'
import type { DriveEntry } from '@vantory/types'
import { apiClient, apiEndpoints } from '@/api'
import { downloadToPath, fetchDownloadUrls, serviceAdapter, uploadFile } from '@/features/transfers'
import type { SyncRemote } from './host'

export function createApiRemote(): SyncRemote {
  return {
    async listFolder(folderId, page) {
      const params: Record<string, unknown> = { page }
      if (folderId !== null) {
        params.parent_id = folderId
        params.folder = folderId
      }
      const { data } = await apiClient.get(apiEndpoints.DRIVE.ENTRIES, {
        params,
        adapter: serviceAdapter(),
      })
      return data
    },
    async createFolder(name, parentId) {
      const body: Record<string, unknown> = { name }
      if (parentId !== null) body.parent_id = toRequestId(parentId)
      const { data } = await apiClient.post(apiEndpoints.DRIVE.FOLDERS, body, {
        adapter: serviceAdapter(),
      })
      return data
    },
    async move(id, parentId) {
      await apiClient.post(
        apiEndpoints.DRIVE.MOVE,
        { ids: [toRequestId(id)], parent_id: parentId === null ? null : toRequestId(parentId) },
        { adapter: serviceAdapter() },
      )
    },
    async rename(id, name) {
      await apiClient.post(
        apiEndpoints.DRIVE.BATCH_RENAME,
        { items: [{ id: toRequestId(id), name }] },
        { adapter: serviceAdapter() },
      )
    },
    async remove(id) {
      await apiClient.delete(apiEndpoints.DRIVE.DELETE_ENTRIES, {
        data: { ids: [toRequestId(id)] },
        adapter: serviceAdapter(),
      })
    },
    async upload(request) {
      const result = await uploadFile({
        source: {
          localPath: request.localPath,
          name: request.name,
          size: request.size,
          relativePath: request.key,
          lastModified: request.lastModified,
          // Read by the scan with the size: the upload need not ask the file system again.
          mtime: request.lastModified,
        },
        targetFolderId: request.targetFolderId,
        // The service's "replace" puts the new content in the place of the file of that name.
        collisionBehavior: request.behavior,
        signal: request.signal,
        onProgress: (sent, total, speed) => request.onProgress(sent, total, speed ?? 0),
        checksum: request.sha256 ?? null,
      })
      const entry = (result as { entry?: DriveEntry }).entry
      return entry ?? null
    },
    async download(request) {
      const { entry } = request
      const result = await downloadToPath({
        targetPath: request.targetPath,
        entryId: entry.id ?? undefined,
        fileData:
          typeof entry.download_url === 'string'
            ? {
                id: entry.id ?? undefined,
                name: String(entry.name ?? ''),
                url: entry.download_url,
                size: entry.size,
              }
            : undefined,
        signal: request.signal,
        onProgress: request.onProgress,
        // The mover hashes the bytes as it writes them: the engine need not read them again.
        sha256: true,
        // The engine made the target's folder.
        folderExists: true,
      })
      return {
        bytes: result.bytesWritten,
        ...(result.sha256 ? { sha256: result.sha256 } : {}),
        ...(typeof result.mtime === 'number' ? { mtime: result.mtime } : {}),
        ...(typeof result.ino === 'number' ? { inode: result.ino } : {}),
      }
    },
    async downloadUrls(ids) {
      const { files } = await fetchDownloadUrls(ids)
      const urls = new Map<string, string>()
      for (const file of files) {
        if (file.id !== undefined && file.id !== null && typeof file.url === 'string' && file.url) {
          urls.set(String(file.id), file.url)
        }
      }
      return urls
    },
  }
}
