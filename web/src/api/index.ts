// The door to the Vantory service: the signed API client, its endpoints and addresses, and the
// maintenance signal it reports.
export { apiClient, describeError } from './client'
export { EarlierSessionAnswer, isEarlierSessionAnswer } from './earlierSession'
export { API_PREFIX, AUTH_TOKEN_KEY, defaultBaseUrl, SERVER_URL_KEY } from './config'
export { apiEndpoints, type ApiEndpoints, type PathValue } from './endpoints'
export {
  emitMaintenanceSignal,
  onMaintenanceSignal,
  type MaintenanceListener,
  type MaintenanceSignal,
} from './maintenance'
export { safeStorage } from './safeStorage'
export {
  bytesToHex,
  hmacSha256Hex,
  makeNonce,
  sha256Hex,
  signRequest,
  type SignatureHeaders,
} from './signing'
export {
  getApiBaseUrl,
  isExternalStorageUrl,
  isExternalUrl,
  isServiceUrl,
  normalizeBaseUrl,
  toPublicLinkUrl,
  withMediaToken,
} from './urls'
