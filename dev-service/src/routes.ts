import { clearRequests, listRequests, patchSettings } from './handlers/admin.js'
import { getClientSettings } from './handlers/settings.js'
import type { Rule } from './router.js'

/** Paths under this prefix are for tests; their requests are not logged. */
export const ADMIN_PREFIX = '/__admin/'

export const routes: readonly Rule[] = [
  { method: 'GET', path: '/api/client/v1/settings', handler: getClientSettings },

  { method: 'GET', path: '/__admin/requests', handler: listRequests },
  { method: 'DELETE', path: '/__admin/requests', handler: clearRequests },
  { method: 'PATCH', path: '/__admin/settings', handler: patchSettings },
]
