export {
  formatBytes,
  formatBytesPrecise,
  formatEta,
  formatItemCount,
  formatSpeed,
  formatRelativeTime,
  englishRelativeTimeWords,
  type RelativeTimeWords,
} from './format'
export { isObject } from './json'
export { appPackageInfo, type AppPackageInfo } from './packageInfo'
export {
  isStorageHost,
  STORAGE_HOST_FRAGMENTS,
  STORAGE_HOST_PREFIX,
  STORAGE_HOST_SUFFIXES,
} from './storageHosts'
