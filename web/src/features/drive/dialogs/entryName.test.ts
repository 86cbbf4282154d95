import { describe, expect, it } from 'vitest'
import { MAX_NAME_LENGTH, nameProblem } from './entryName'

describe('entry names', () => {
  it.each<[string, ReturnType<typeof nameProblem>]>([
    ['Reports', null],
    ['  Reports  ', null],
    ['.env', null],
    ['a..b', null],
    ['résumé 2024 — final', null],
    ['', 'empty'],
    ['   ', 'empty'],
    ['a/b', 'invalid'],
    ['a\\b', 'invalid'],
    ['/', 'invalid'],
    ['.', 'invalid'],
    [' .. ', 'invalid'],
    ['x'.repeat(MAX_NAME_LENGTH), null],
    ['x'.repeat(MAX_NAME_LENGTH + 1), 'too_long'],
    // Counted in characters, not in UTF-16 units.
    ['😀'.repeat(MAX_NAME_LENGTH), null],
  ])('%j: %s', (name, problem) => {
    expect(nameProblem(name)).toBe(problem)
  })
})
