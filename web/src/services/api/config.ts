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

/**
 * Object-storage and CDN hosts, matched as plain endings of the host name: Wasabi, Amazon S3,
 * Backblaze B2, Google Cloud Storage, Bunny storage and Bunny CDN.
 */
export const STORAGE_HOST_SUFFIXES = [
  'wasabisys.com',
  's3.amazonaws.com',
  'backblazeb2.com',
  'storage.googleapis.com',
  'storage.bunnycdn.com',
  'b-cdn.net',
] as const
/** Host fragments of storage and CDN hosts, anywhere in the name. */
export const STORAGE_HOST_FRAGMENTS = ['.s3.', '.s3-', '.cdn.'] as const
export const STORAGE_HOST_PREFIX = 'cdn.'
/** Hosts that are never external. */
export const LOCAL_HOSTS = ['localhost', '127.0.0.1'] as const
