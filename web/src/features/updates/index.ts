// What other features use of the updates besides their views: the check and its state.
export {
  checkForUpdates,
  isCheckingForUpdate,
  isDownloadingUpdate,
  isInstallingUpdate,
} from './updater'
