// What other features use of the transfers besides their store and their views: the queue's
// records, an upload through the upload engine's host, a download to a local path, the
// download addresses of many files in one request and the adapter the service's requests that go
// with transfers take.
export { makeTransferId, type RemoteDownload, type TransferItem } from './transferItem'
export { uploadFile } from './uploadHost'
export { downloadToPath, fetchDownloadUrls } from './download'
export { serviceAdapter } from './nativeTransport'
