// The transfer services of the front end, for transfers.test.mjs and the upload benchmark: bundled with the app's build
// settings and run in the real page.
import { apiClient, apiEndpoints } from '@/api'
import { downloadToPath } from '@/features/transfers/download'
import { nativeAdapter } from '@/features/transfers/nativeTransport'
import { isCancellation, uploadFile } from '@/features/transfers/uploadHost'

Object.assign(window, {
  __vantoryTransfers: {
    uploadFile,
    downloadToPath,
    isCancellation,
    apiClient,
    apiEndpoints,
    nativeAdapter,
  },
})
