// The upload engine of the front end: transfer requests and their failures, resume records,
// tuning and progress, and `uploadFile`. The app hands in what it needs once, through
// `configureUploadHost`.
export {
  configureUploadHost,
  DEFAULT_UPLOAD_LIMITS,
  type LocalForm,
  type LocalRange,
  type RangeRequest,
  type UploadHost,
  type UploadLimits,
} from './host'
export { HttpError, HttpNetworkError, isCancellation, RequestCancelledError } from './errors'
export { errorMessageFromData, extractErrorText } from './errorText'
export { classifyFailure, describeError, TransferError, type FailureKind } from './failures'
export { guessMimeType, mimeTypeByExtension } from './mime'
export {
  httpRequest,
  isObjectStorageUrl,
  transferRange,
  transferRequest,
  transferResultOf,
  type HttpRequestOptions,
  type HttpResult,
  type RequestHeaders,
  type TransferRangeOptions,
  type TransferRequestOptions,
  type TransferResult,
} from './requests'
export {
  clearChunkedResume,
  clearMultipartResume,
  getChunkedResume,
  getMultipartResume,
  loadResumeState,
  openResumeDb,
  resumeStorageMode,
  saveChunkedResume,
  saveMultipartResume,
  type ChunkedResumeRecord,
  type MultipartResumeRecord,
  type ResumePart,
  type ResumeStorageMode,
  type UploadResumeRecord,
} from './resumeStore'
export {
  createProgressTracker,
  defaultUploadConfig,
  resolveUploadConcurrency,
  type ProgressFields,
  type UploadConfig,
} from './tuning'
export {
  computeUploadChecksum,
  computeUploadId,
  localRangeOf,
  readSourceRange,
  relativeDirOf,
  type UploadSource,
  type UploadSourceRecord,
} from './source'
export {
  chunkedRecordOf,
  multipartRecordOf,
  restoreResume,
  type ChunkedSession,
  type CollisionBehavior,
  type DirectSession,
  type MultipartSession,
  type UploadDestination,
  type UploadJob,
  type UploadJobFile,
  type UploadMethod,
  type UploadOptions,
  type UploadResult,
  type UploadSession,
  type UploadStatus,
} from './job'
export { finalizeUpload, uploadS3Direct, type UploadContext } from './transport'
export { runWorkerPool, uploadChunked, uploadS3Multipart } from './parts'
export { FORM_FALLBACK_MAX_BYTES, uploadFile, uploadViaForm } from './engine'
export { ConcurrencyLimiter } from './concurrency'
export {
  collectDroppedFiles,
  DROP_LOOKUP_CONCURRENCY,
  DROP_SKIPPED_NAMES,
  dropLimiter,
  type DroppedData,
  type DroppedDirectoryEntry,
  type DroppedDirectoryReader,
  type DroppedEntry,
  type DroppedFileEntry,
} from './droppedFiles'
