// Relative paths of the sync: keys of the manifest and of both views.
export { lastSegment } from '@/shared/paths'

/**
 * Backslashes to "/", leading and trailing "/" dropped. Blanks are kept: a name that begins or
 * ends with one is another name than the one without (see `isSafeName`).
 */
export function normalizeRelPath(path: string): string {
  return path.replace(/\\/g, '/').replace(/^\/+/, '').replace(/\/+$/, '')
}

/** The folder part of a relative path; "" at the top. */
export const folderPart = (path: string) =>
  path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : ''

/** An absolute folder joined with a relative path by "/". */
export const joinPath = (folder: string, relative: string) =>
  relative ? `${folder.replace(/[/\\]+$/, '')}/${relative}` : folder.replace(/[/\\]+$/, '')

/** Whether `path` is `prefix` or lies below it. */
export const isAtOrBelow = (path: string, prefix: string) =>
  path === prefix || path.startsWith(`${prefix}/`)
