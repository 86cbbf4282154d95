// The upload engine of the front end: transfer requests and their failures, resume records,
// tuning and progress, and `uploadFile`. The app hands in what it needs once, through
// `configureUploadHost`.
export {
  configureUploadHost,
  DEFAULT_UPLOAD_LIMITS,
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
  transferRequest,
  type HttpRequestOptions,
  type HttpResult,
  type RequestHeaders,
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
  readLocalChunk,
  readSourceRange,
  relativeDirOf,
  type UploadSource,
  type UploadSourceRecord,
} from './source'
export {
  chunkedRecordOf,
  multipartRecordOf,
  restoreResume,
  type CollisionBehavior,
  type UploadJob,
  type UploadMethod,
  type UploadOptions,
  type UploadResult,
  type UploadStatus,
} from './job'
export {
  finalizeUpload,
  FORM_FALLBACK_MAX_BYTES,
  runWorkerPool,
  type UploadContext,
  uploadChunked,
  uploadFile,
  uploadS3Direct,
  uploadS3Multipart,
  uploadViaForm,
} from './engine'
