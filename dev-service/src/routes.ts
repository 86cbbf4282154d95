import { clearRequests, listRequests, patchSettings } from './handlers/admin.js'
import { listSessions, setSocialOutcome } from './handlers/adminAccounts.js'
import { addFault, clearFaults, listFaults, removeFault } from './handlers/adminFaults.js'
import { getUser, login, logout, putUser, register, socialExchange } from './handlers/auth.js'
import { forgotPasswordPage, forgotPasswordSent, socialRedirect } from './handlers/pages.js'
import { getClientSettings } from './handlers/settings.js'
import { deleteUpdate, getManifest, getPackage, putUpdate } from './handlers/updates.js'
import {
  batchRename,
  createFolder,
  deleteEntries,
  downloadsFolder,
  emptyTrash,
  listEntries,
  listFavorites,
  listRecent,
  listTrash,
  moveEntries,
  restoreEntries,
  search,
  setFavorite,
  tree,
} from './handlers/drive.js'
import {
  addListingFault,
  clearListingFaults,
  inspectDrive,
  seedDrive,
} from './handlers/adminDrive.js'
import { heldContents, liveEntries } from './handlers/adminDriveView.js'
import {
  changeVaultPin,
  lockVault,
  moveIntoVault,
  moveOutOfVault,
  setupVault,
  unlockVault,
} from './handlers/vault.js'
import {
  chunkedAbort,
  chunkedFinalize,
  chunkedStatus,
  finalizeDirect,
  formUpload,
  initUpload,
  multipartAbort,
  multipartFinalize,
  multipartPart,
  multipartStatus,
  uploadChunk,
} from './handlers/uploads.js'
import { download, downloadUrls } from './handlers/downloads.js'
import { preview } from './handlers/previews.js'
import {
  addStorageFault,
  clearStorageFaults,
  clearStorageRequests,
  expireUpload,
  listStorageFaults,
  listStorageRequests,
  listUploads,
  patchUploadSettings,
} from './handlers/adminUploads.js'
import {
  cancelRemoteDownload,
  clearStatusFault,
  deleteRemoteDownload,
  inspectRemoteDownloads,
  listRemoteDownloads,
  patchRemoteDownloads,
  remoteCapabilities,
  remoteDownloadStatus,
  resetRemoteDownloads,
  retryRemoteDownload,
  setStatusFault,
  startRemoteDownloads,
} from './handlers/remoteDownloads.js'
import {
  createShare,
  listShares,
  rerollShare,
  revokeShare,
  shareDownload,
  sharePage,
  sharePassword,
  updateShare,
} from './handlers/shares.js'
import {
  createRequest,
  deleteRequest,
  listRequests as listFileRequests,
  requestPage,
  requestUpload,
  updateRequest,
} from './handlers/fileRequests.js'
import {
  batchDuplicates,
  deleteNewest,
  keepOldest,
  keepOnly,
  listDuplicates,
  purgeGroup,
} from './handlers/duplicates.js'
import {
  deleteCredential,
  inspectLink,
  inspectWebImport,
  listCredentials,
  resetWebImport,
  saveInstagramCredential,
  seedWebImport,
} from './handlers/webImport.js'
import {
  broadcastingAuth,
  clearAnalytics,
  dropSockets,
  inspectAnalytics,
  inspectRealtime,
  putAnalytics,
  putRealtime,
  sendEvent,
  uploadFromElsewhere,
} from './handlers/realtime.js'
import type { Rule } from './router.js'

/** Paths under this prefix are for tests; their requests are not logged. */
export const ADMIN_PREFIX = '/__admin/'

export const routes: readonly Rule[] = [
  { method: 'GET', path: '/api/client/v1/settings', handler: getClientSettings },
  // The test update feed; latest.json before the file rule.
  { method: 'GET', path: '/updates/latest.json', handler: getManifest },
  { method: 'GET', path: '/updates/:file', handler: getPackage },

  { method: 'GET', path: '/__admin/requests', handler: listRequests },
  { method: 'DELETE', path: '/__admin/requests', handler: clearRequests },
  { method: 'PATCH', path: '/__admin/settings', handler: patchSettings },
  { method: 'PUT', path: '/__admin/update', handler: putUpdate },
  { method: 'DELETE', path: '/__admin/update', handler: deleteUpdate },

  // The account side.
  { method: 'POST', path: '/api/client/v1/login', handler: login },
  { method: 'POST', path: '/api/client/v1/register', handler: register },
  { method: 'POST', path: '/api/client/v1/social/exchange', handler: socialExchange },
  { method: 'GET', path: '/api/client/v1/user', handler: getUser },
  { method: 'PUT', path: '/api/client/v1/user', handler: putUser },
  { method: 'POST', path: '/api/client/v1/logout', handler: logout },
  // Pages the client opens in the system browser.
  { method: 'GET', path: '/auth/:provider/redirect', handler: socialRedirect },
  { method: 'GET', path: '/forgot-password', handler: forgotPasswordPage },
  { method: 'POST', path: '/forgot-password', handler: forgotPasswordSent },

  { method: 'GET', path: '/__admin/sessions', handler: listSessions },
  { method: 'PUT', path: '/__admin/social', handler: setSocialOutcome },
  { method: 'GET', path: '/__admin/faults', handler: listFaults },
  { method: 'POST', path: '/__admin/faults', handler: addFault },
  { method: 'DELETE', path: '/__admin/faults', handler: clearFaults },
  { method: 'DELETE', path: '/__admin/faults/:id', handler: removeFault },

  // The drive (DRIVE.md).
  { method: 'GET', path: '/api/client/v1/drive/entries', handler: listEntries },
  { method: 'DELETE', path: '/api/client/v1/drive/entries', handler: deleteEntries },
  { method: 'GET', path: '/api/client/v1/drive/favorites', handler: listFavorites },
  { method: 'POST', path: '/api/client/v1/drive/favorite', handler: setFavorite },
  { method: 'GET', path: '/api/client/v1/drive/recent', handler: listRecent },
  { method: 'GET', path: '/api/client/v1/drive/trash', handler: listTrash },
  { method: 'DELETE', path: '/api/client/v1/drive/trash/empty', handler: emptyTrash },
  { method: 'POST', path: '/api/client/v1/drive/restore', handler: restoreEntries },
  { method: 'POST', path: '/api/client/v1/drive/batch-rename', handler: batchRename },
  { method: 'GET', path: '/api/client/v1/drive/search', handler: search },
  { method: 'GET', path: '/api/client/v1/drive/tree', handler: tree },
  { method: 'POST', path: '/api/client/v1/drive/folders', handler: createFolder },
  { method: 'GET', path: '/api/client/v1/drive/folders/downloads', handler: downloadsFolder },
  { method: 'POST', path: '/api/client/v1/drive/move', handler: moveEntries },
  { method: 'POST', path: '/api/client/v1/drive/vault/setup', handler: setupVault },
  { method: 'POST', path: '/api/client/v1/drive/vault/unlock', handler: unlockVault },
  { method: 'POST', path: '/api/client/v1/drive/vault/lock', handler: lockVault },
  { method: 'POST', path: '/api/client/v1/drive/vault/change-pin', handler: changeVaultPin },
  { method: 'POST', path: '/api/client/v1/drive/vault/move-in', handler: moveIntoVault },
  { method: 'POST', path: '/api/client/v1/drive/vault/move-out', handler: moveOutOfVault },
  // Duplicate files (DRIVE.md).
  { method: 'GET', path: '/api/client/v1/drive/duplicates', handler: listDuplicates },
  { method: 'POST', path: '/api/client/v1/drive/duplicates/keep-oldest', handler: keepOldest },
  { method: 'POST', path: '/api/client/v1/drive/duplicates/delete-newest', handler: deleteNewest },
  { method: 'POST', path: '/api/client/v1/drive/duplicates/purge', handler: purgeGroup },
  { method: 'POST', path: '/api/client/v1/drive/duplicates/keep-only', handler: keepOnly },
  { method: 'POST', path: '/api/client/v1/drive/duplicates/batch', handler: batchDuplicates },
  // Uploads and downloads (UPLOADS.md).
  { method: 'POST', path: '/api/client/v1/drive/upload', handler: formUpload },
  { method: 'POST', path: '/api/client/v1/drive/upload/init', handler: initUpload },
  { method: 'POST', path: '/api/client/v1/drive/upload/finalize', handler: finalizeDirect },
  { method: 'POST', path: '/api/client/v1/drive/upload/multipart/part', handler: multipartPart },
  {
    method: 'POST',
    path: '/api/client/v1/drive/upload/multipart/status',
    handler: multipartStatus,
  },
  {
    method: 'POST',
    path: '/api/client/v1/drive/upload/multipart/finalize',
    handler: multipartFinalize,
  },
  { method: 'POST', path: '/api/client/v1/drive/upload/multipart/abort', handler: multipartAbort },
  { method: 'POST', path: '/api/client/v1/drive/upload/chunked/chunk', handler: uploadChunk },
  { method: 'POST', path: '/api/client/v1/drive/upload/chunked/status', handler: chunkedStatus },
  {
    method: 'POST',
    path: '/api/client/v1/drive/upload/chunked/finalize',
    handler: chunkedFinalize,
  },
  { method: 'POST', path: '/api/client/v1/drive/upload/chunked/abort', handler: chunkedAbort },
  { method: 'POST', path: '/api/client/v1/drive/download-urls', handler: downloadUrls },
  { method: 'POST', path: '/api/client/v1/drive/download', handler: download },
  {
    method: 'GET',
    path: '/api/client/v1/drive/entries/:hash/preview',
    handler: preview,
    mediaToken: true,
  },
  // Remote downloads (README.md); capabilities before the id rules.
  {
    method: 'GET',
    path: '/api/client/v1/drive/remote-downloads/capabilities',
    handler: remoteCapabilities,
  },
  // The web import's inspection and credentials (README.md), before the id rules.
  { method: 'POST', path: '/api/client/v1/drive/remote-downloads/inspect', handler: inspectLink },
  {
    method: 'GET',
    path: '/api/client/v1/drive/remote-downloads/credentials',
    handler: listCredentials,
  },
  {
    method: 'POST',
    path: '/api/client/v1/drive/remote-downloads/credentials/instagram',
    handler: saveInstagramCredential,
  },
  {
    method: 'DELETE',
    path: '/api/client/v1/drive/remote-downloads/credentials/:provider',
    handler: deleteCredential,
  },
  { method: 'GET', path: '/__admin/web-import', handler: inspectWebImport },
  { method: 'PUT', path: '/__admin/web-import', handler: seedWebImport },
  { method: 'DELETE', path: '/__admin/web-import', handler: resetWebImport },
  { method: 'POST', path: '/api/client/v1/drive/remote-downloads', handler: startRemoteDownloads },
  { method: 'GET', path: '/api/client/v1/drive/remote-downloads', handler: listRemoteDownloads },
  {
    method: 'GET',
    path: '/api/client/v1/drive/remote-downloads/:id/status',
    handler: remoteDownloadStatus,
  },
  {
    method: 'POST',
    path: '/api/client/v1/drive/remote-downloads/:id/cancel',
    handler: cancelRemoteDownload,
  },
  {
    method: 'POST',
    path: '/api/client/v1/drive/remote-downloads/:id/retry',
    handler: retryRemoteDownload,
  },
  {
    method: 'DELETE',
    path: '/api/client/v1/drive/remote-downloads/:id',
    handler: deleteRemoteDownload,
  },
  { method: 'GET', path: '/__admin/remote-downloads', handler: inspectRemoteDownloads },
  { method: 'PATCH', path: '/__admin/remote-downloads', handler: patchRemoteDownloads },
  { method: 'DELETE', path: '/__admin/remote-downloads', handler: resetRemoteDownloads },
  { method: 'PUT', path: '/__admin/remote-downloads/status-fault', handler: setStatusFault },
  { method: 'DELETE', path: '/__admin/remote-downloads/status-fault', handler: clearStatusFault },
  // Share links and file requests (SHARES.md), with their public pages.
  { method: 'GET', path: '/api/client/v1/drive/entries/:id/shares', handler: listShares },
  { method: 'POST', path: '/api/client/v1/drive/share', handler: createShare },
  { method: 'PUT', path: '/api/client/v1/drive/share/:id', handler: updateShare },
  { method: 'DELETE', path: '/api/client/v1/drive/share/:id', handler: revokeShare },
  { method: 'POST', path: '/api/client/v1/drive/share/:id/reroll', handler: rerollShare },
  { method: 'GET', path: '/api/client/v1/drive/requests', handler: listFileRequests },
  { method: 'POST', path: '/api/client/v1/drive/requests', handler: createRequest },
  { method: 'PUT', path: '/api/client/v1/drive/requests/:id', handler: updateRequest },
  { method: 'DELETE', path: '/api/client/v1/drive/requests/:id', handler: deleteRequest },
  { method: 'GET', path: '/s/:token', handler: sharePage },
  { method: 'POST', path: '/s/:token', handler: sharePassword },
  { method: 'GET', path: '/s/:token/download', handler: shareDownload },
  { method: 'GET', path: '/request/:slug', handler: requestPage },
  { method: 'POST', path: '/request/:slug', handler: requestUpload },
  { method: 'GET', path: '/__admin/drive', handler: inspectDrive },
  { method: 'PUT', path: '/__admin/drive', handler: seedDrive },
  { method: 'GET', path: '/__admin/drive/live', handler: liveEntries },
  { method: 'POST', path: '/__admin/drive/contents', handler: heldContents },
  { method: 'POST', path: '/__admin/drive/listing-faults', handler: addListingFault },
  { method: 'DELETE', path: '/__admin/drive/listing-faults', handler: clearListingFaults },
  { method: 'GET', path: '/__admin/uploads', handler: listUploads },
  { method: 'PATCH', path: '/__admin/uploads/settings', handler: patchUploadSettings },
  { method: 'POST', path: '/__admin/uploads/expire', handler: expireUpload },
  { method: 'GET', path: '/__admin/storage/requests', handler: listStorageRequests },
  { method: 'DELETE', path: '/__admin/storage/requests', handler: clearStorageRequests },
  { method: 'GET', path: '/__admin/storage/faults', handler: listStorageFaults },
  { method: 'POST', path: '/__admin/storage/faults', handler: addStorageFault },
  { method: 'DELETE', path: '/__admin/storage/faults', handler: clearStorageFaults },
  // The broadcast socket and the analytics sink (README.md, "Realtime and analytics").
  { method: 'POST', path: '/api/client/v1/broadcasting/auth', handler: broadcastingAuth },
  { method: 'GET', path: '/__admin/realtime', handler: inspectRealtime },
  { method: 'PUT', path: '/__admin/realtime', handler: putRealtime },
  { method: 'POST', path: '/__admin/realtime/drop', handler: dropSockets },
  { method: 'POST', path: '/__admin/realtime/events', handler: sendEvent },
  { method: 'POST', path: '/__admin/drive/files', handler: uploadFromElsewhere },
  { method: 'GET', path: '/__admin/analytics', handler: inspectAnalytics },
  { method: 'PUT', path: '/__admin/analytics', handler: putAnalytics },
  { method: 'DELETE', path: '/__admin/analytics', handler: clearAnalytics },
]
