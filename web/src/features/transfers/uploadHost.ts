// The app's side of the upload engine: the signed API client, local files through the native
// file commands and the shell's file system, and the upload endpoints, handed to
// `@vantory/upload-core` once at import. App code imports uploads from here.
import { configureUploadHost } from '@vantory/upload-core'
import { fs } from '@/platform'
import { computeFileChecksum, readFileChunk } from '@/platform/fileCommands'
import { apiClient, apiEndpoints } from '@/api'

configureUploadHost({
  apiClient,
  readRange: (path, offset, size) => readFileChunk(path, offset, size),
  readFile: (path) => fs.readFile(path),
  checksum: (path) => computeFileChecksum(path),
  async stat(path) {
    const info = await fs.stat(path)
    if (!info.isFile) throw `${path} is not a file`
    return { size: info.size, mtime: info.mtime }
  },
  endpoints: {
    init: apiEndpoints.DRIVE.UPLOAD_INIT,
    finalize: apiEndpoints.DRIVE.UPLOAD_FINALIZE,
    form: apiEndpoints.DRIVE.UPLOAD_SINGLE,
  },
})

export {
  classifyFailure,
  describeError,
  HttpError,
  HttpNetworkError,
  isCancellation,
  RequestCancelledError,
  TransferError,
  uploadFile,
  type CollisionBehavior,
  type FailureKind,
  type UploadOptions,
  type UploadResult,
  type UploadSource,
  type UploadSourceRecord,
} from '@vantory/upload-core'
