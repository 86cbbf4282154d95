import { describe, expect, it } from 'vitest'
import { globToRegExp, isIgnoredPath } from './ignore'
import { normalizeRelPath } from './paths'

describe('ignore rules', () => {
  it.each([
    ['Photos/IMG_1.TMP', [], true],
    ['build.tmp/inner/file.txt', [], true],
    ['a/b/node_modules/x.js', [], true],
    ['.vantory_sync/manifest.json', [], true],
    ['deep/Thumbs.db', [], true],
    ['src/gen/x.ts', ['src/gen/**'], true],
    ['lib/src/gen/x.ts', ['src/gen/**'], false],
    ['a/gen/x', ['**/gen/**'], false],
    ['x/build/y.txt', ['build'], true],
    ['build', ['build'], true],
    ['x/docs/draft.txt', ['docs/draft.txt'], true],
    ['a.tip', ['*.t?p'], false],
    ['a.t?p', ['*.t?p'], true],
    ['a/report-01.pdf', ['report-??.pdf'], true],
    ['a/b', ['a/**/b'], true],
    ['a/x/y/b', ['a/**/b'], true],
    ['c/a/b', ['a/**/b'], false],
    ['notes.txt', ['#notes.txt', '   '], false],
    ['keep.txt', [], false],
  ])('%s with %j: %s', (path, patterns, ignored) => {
    expect(isIgnoredPath(path, patterns)).toBe(ignored)
  })

  it('translates globs with literal specials', () => {
    expect(globToRegExp('a+b(1).txt')!.test('A+B(1).TXT')).toBe(true)
    expect(globToRegExp('*.md')!.test('x/y.md')).toBe(false)
  })

  it.each([
    ['\\Photos\\2024\\', 'Photos/2024'],
    ['//a/b//', 'a/b'],
    // Blanks are part of a name: " a" is another name than "a".
    [' /a/ ', ' /a/ '],
  ])('normalises %j to %j', (raw, normal) => {
    expect(normalizeRelPath(raw)).toBe(normal)
  })
})
