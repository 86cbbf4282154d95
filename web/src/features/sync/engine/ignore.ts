// The ignore rules of the sync: the built-in patterns and the user's pattern language, applied to
// normalised relative paths on both sides.
import { normalizeRelPath } from './paths'

export const defaultIgnorePatterns: readonly string[] = [
  '.DS_Store',
  'Thumbs.db',
  'desktop.ini',
  '*.tmp',
  '*.crdownload',
  '*.part',
  '.vantory_trash/**',
  '.vantory_sync/**',
  '.git/**',
  'node_modules/**',
]

/** Whether the trimmed pattern is one of the built-in ones (exactly, case-sensitive). */
export const isBuiltInPattern = (pattern: string) => defaultIgnorePatterns.includes(pattern.trim())

/** A glob over whole paths: "**\/", "**", "*" and "?" are wildcards, all else literal. */
export function globToRegExp(glob: string): RegExp | null {
  let source = ''
  for (let i = 0; i < glob.length; i++) {
    const c = glob[i]!
    if (c === '*' && glob[i + 1] === '*') {
      if (glob[i + 2] === '/') {
        source += '(?:.*/)?'
        i += 2
      } else {
        source += '.*'
        i += 1
      }
    } else if (c === '*') source += '[^/]*'
    else if (c === '?') source += '[^/]'
    else source += c.replace(/[.+^${}()|[\]\\]/g, '\\$&')
  }
  try {
    return new RegExp(`^${source}$`, 'i')
  } catch {
    return null
  }
}

function matches(rawPattern: string, path: string, name: string, segments: string[]): boolean {
  const pattern = rawPattern.trim().toLowerCase()
  if (pattern === '' || pattern.startsWith('#')) return false
  if (pattern.startsWith('*.')) {
    const suffix = pattern.slice(1)
    return (
      path.endsWith(suffix) || name.endsWith(suffix) || segments.some((s) => s.endsWith(suffix))
    )
  }
  if (pattern.endsWith('/**')) {
    const prefix = pattern.slice(0, -3)
    return path === prefix || path.startsWith(`${prefix}/`) || segments.includes(prefix)
  }
  if (path === pattern || segments.includes(pattern) || path.endsWith(`/${pattern}`)) return true
  const glob = globToRegExp(pattern)
  return glob !== null && (glob.test(path) || glob.test(name))
}

/** Whether a relative path matches a built-in or one of the user's patterns. */
export function isIgnoredPath(relativePath: string, userPatterns: readonly string[] = []): boolean {
  const path = normalizeRelPath(relativePath).toLowerCase()
  const segments = path.split('/')
  const name = segments[segments.length - 1] ?? ''
  for (const pattern of [...defaultIgnorePatterns, ...userPatterns]) {
    if (matches(pattern, path, name, segments)) return true
  }
  return false
}
