export {
  formatBytes,
  formatBytesPrecise,
  formatEta,
  formatItemCount,
  formatRelativeTime,
} from './format'
export { appPackageInfo, type AppPackageInfo } from './packageInfo'
