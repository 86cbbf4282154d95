// The app's side of the upload engine: the signed API client, local files through the native
// file commands, the native byte mover that sends their ranges, and the upload endpoints, handed
// to `@vantory/upload-core` once at import. App code imports uploads from here.
import axios from 'axios'
import { configureUploadHost, transferResultOf } from '@vantory/upload-core'
import { fs } from '@/platform'
import { computeFileChecksum } from '@/platform/fileCommands'
import { apiClient, apiEndpoints } from '@/api'
import { nativeAdapter, serviceAdapter } from './nativeTransport'

configureUploadHost({
  apiClient,
  // In the shell the engine's JSON requests go over the mover's kept connections too: the web
  // view's own request costs the page several times the CPU, twice for every small file.
  apiAdapter: serviceAdapter,
  // The request goes through its client as any other (token and signature for the service);
  // only its bytes go natively.
  async putRange({ method, url, headers, range, form, signal, onProgress, raw }) {
    const response = await (raw ? axios : apiClient).request({
      url,
      method,
      headers,
      signal,
      adapter: nativeAdapter,
      localSource: { ...range, ...(form ? { form } : {}) },
      onUploadProgress: (event) => onProgress?.(event.loaded ?? 0, event.total ?? 0),
    })
    return transferResultOf(response)
  },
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
