// Hosts of object storage and CDNs: the service hands out their addresses for uploads and
// downloads, and requests to them carry no session token or signature.

/**
 * Matched as plain endings of the host name: Wasabi, Amazon S3, Backblaze B2, Google Cloud
 * Storage, Bunny storage and Bunny CDN.
 */
export const STORAGE_HOST_SUFFIXES = [
  'wasabisys.com',
  's3.amazonaws.com',
  'backblazeb2.com',
  'storage.googleapis.com',
  'storage.bunnycdn.com',
  'b-cdn.net',
] as const
/** Fragments of storage and CDN hosts, anywhere in the name. */
export const STORAGE_HOST_FRAGMENTS = ['.s3.', '.s3-', '.cdn.'] as const
export const STORAGE_HOST_PREFIX = 'cdn.'

/** Whether a lower-cased host name is an object-storage or CDN host. */
export function isStorageHost(host: string): boolean {
  return (
    STORAGE_HOST_SUFFIXES.some((suffix) => host.endsWith(suffix)) ||
    STORAGE_HOST_FRAGMENTS.some((fragment) => host.includes(fragment)) ||
    host.startsWith(STORAGE_HOST_PREFIX)
  )
}
