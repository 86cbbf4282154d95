// The service client's constants: build settings, storage keys, API prefixes and the hosts of
// object storage.
import { serviceUrlOverride } from '@/platform'

/**
 * The service's base address: the build's (VITE_VANTORY_SERVICE_URL), or the address the
 * desktop shell was started with in development and tests. The same site serves the API and
 * the pages the client opens (sign-in, password reset, shared links, file requests).
 */
export const defaultBaseUrl: string =
  serviceUrlOverride() || import.meta.env.VITE_VANTORY_SERVICE_URL

/** The HMAC key shared with the service (VITE_VANTORY_SIGNING_KEY). */
export const requestSigningKey: string = import.meta.env.VITE_VANTORY_SIGNING_KEY

/** Local-storage key of an optional base address, read only as a fallback. */
export const SERVER_URL_KEY = 'vantory_server_url'
/** Local-storage key of the session token. */
export const AUTH_TOKEN_KEY = 'vantory_auth_token'

export const API_PREFIX = '/api/client/v1/'
/** The older prefix, still recognised when signing. */
export const LEGACY_API_PREFIX = '/api/v1/'

/** Requests that never carry the session token. */
export const TOKEN_FREE_PATHS = [
  `${API_PREFIX}login`,
  `${API_PREFIX}register`,
  `${API_PREFIX}social/exchange`,
] as const

/** Hosts that are never external. */
export const LOCAL_HOSTS = ['localhost', '127.0.0.1'] as const
