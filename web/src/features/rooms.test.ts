// A feature is reached from another only through its store, a view at the top of its folder or
// its public entry (index.ts); what two features share lives in shared/ or api/.
import { describe, expect, it } from 'vitest'

const sources = import.meta.glob<string>(
  ['./**/*.ts', './**/*.vue', '!./**/*.test.ts', '!./**/*.bench.ts', '!./sync/engine/harness/**'],
  { query: '?raw', import: 'default', eager: true },
)

/** Imports another feature may name: `<name>Store.ts`, `<Name>.vue` at the top, or `index.ts`. */
const PUBLIC = [/^$/, /^index(\.ts)?$/, /^[a-z]\w*Store(\.ts)?$/, /^[A-Z]\w*\.vue$/]

const SPECIFIER =
  /\bfrom\s*['"]([^'"]+)['"]|\bimport\s*\(\s*['"]([^'"]+)['"]|\bimport\s+['"]([^'"]+)['"]/g

/** The specifiers a source imports or re-exports, static and dynamic. */
function importsOf(text: string): string[] {
  return [...text.matchAll(SPECIFIER)].map((m) => m[1] ?? m[2] ?? m[3]!)
}

/** The path below features/ that `specifier` names from `file` (itself below features/), or null. */
function featurePath(file: string, specifier: string): string | null {
  if (specifier.startsWith('@/features/')) return specifier.slice('@/features/'.length)
  if (specifier === '@/features') return ''
  if (!specifier.startsWith('.')) return null
  const parts = file.split('/').slice(0, -1)
  for (const part of specifier.split('/')) {
    if (part === '..') {
      if (parts.length === 0) return null
      parts.pop()
    } else if (part !== '.') parts.push(part)
  }
  return parts.join('/')
}

/** Why `specifier` in `file` breaks the rule, or null when it keeps to it. */
function trespass(file: string, specifier: string): string | null {
  const target = featurePath(file, specifier)
  if (target === null) return null
  const [feature, ...inner] = target.split('/')
  if (feature === file.split('/')[0]) return null
  if (inner.length <= 1 && PUBLIC.some((name) => name.test(inner[0] ?? ''))) return null
  return `${file} imports '${specifier}', a file inside the ${feature} feature`
}

const files = Object.entries(sources).map(([key, text]) => ({ file: key.slice(2), text }))

describe('the features keep to their rooms', () => {
  it('reads the features', () => {
    expect(files.length).toBeGreaterThan(100)
    expect(files.some(({ file }) => file.startsWith('sync/engine/harness/'))).toBe(false)
    expect(files.some(({ file }) => file.endsWith('.test.ts'))).toBe(false)
  })

  it.each([
    ['tray/View.vue', '@/features/sync/syncStore', null],
    ['tray/View.vue', '@/features/session/authStore.ts', null],
    ['tray/View.vue', '@/features/sync/SyncTaskList.vue', null],
    ['tray/View.vue', '@/features/sync', null],
    ['tray/View.vue', '@/features/sync/index', null],
    ['tray/View.vue', '@/features/tray/syncedEntries', null],
    ['tray/View.vue', './syncedEntries', null],
    ['drive/share/ShareModal.vue', '../dialogs/ModalFrame.vue', null],
    ['tray/View.vue', '@/shared/components/ModalFrame.vue', null],
    ['tray/View.vue', '@/features/sync/notSynced', 'sync'],
    ['tray/View.vue', '@/features/sync/engine/manifest', 'sync'],
    ['tray/View.vue', '@/features/drive/browser/AdminCrownIcon.vue', 'drive'],
    ['tray/View.vue', '@/features/sync/engine/index', 'sync'],
    ['tray/View.vue', '@/features/sync/engine/syncStore', 'sync'],
    ['tray/View.vue', '../sync/notSynced', 'sync'],
    ['drive/vault/VaultLockModal.vue', '../../sync/SyncTaskList.vue', null],
    ['drive/vault/VaultLockModal.vue', '../../sync/engine/engine', 'sync'],
  ])('%s importing %s reaches inside the feature: %s', (file, specifier, feature) => {
    const found = trespass(file, specifier)
    if (feature === null) expect(found).toBeNull()
    else expect(found).toBe(`${file} imports '${specifier}', a file inside the ${feature} feature`)
  })

  it('finds static, dynamic, type-only and re-exporting imports', () => {
    const text = [
      "import { a } from '@/features/a/x'",
      "import type { B } from '../b/y'",
      "export { c } from '@/features/c/z'",
      "const d = () => import('@/features/d/w')",
      "import '@/features/e/side'",
      'import {\n  f,\n  g,\n} from "@/features/f/v"',
    ].join('\n')
    expect(importsOf(text)).toEqual([
      '@/features/a/x',
      '../b/y',
      '@/features/c/z',
      '@/features/d/w',
      '@/features/e/side',
      '@/features/f/v',
    ])
  })

  it('has no import of a file inside another feature', () => {
    const found: string[] = []
    for (const { file, text } of files) {
      for (const specifier of importsOf(text)) {
        const why = trespass(file, specifier)
        if (why !== null) found.push(why)
      }
    }
    expect(found).toEqual([])
  })
})
