import { describe, expect, it } from 'vitest'
import { sameId, sameKnownId, shownName } from './names'

describe('shownName', () => {
  it.each([
    ['invoice\u202Efdp.exe', 'invoice[U+202E]fdp.exe'],
    ['a\u202Ab\u202Bc\u202Cd\u202De', 'a[U+202A]b[U+202B]c[U+202C]d[U+202D]e'],
    ['\u2066x\u2067y\u2068z\u2069', '[U+2066]x[U+2067]y[U+2068]z[U+2069]'],
    ['l\u200Er\u200Fa\u061C', 'l[U+200E]r[U+200F]a[U+061C]'],
    ['مرحبا.txt', 'مرحبا.txt'],
    ['plain name.pdf', 'plain name.pdf'],
    [undefined, ''],
  ])('shows %j as %j', (name, shown) => {
    expect(shownName(name)).toBe(shown)
  })
})

describe('sameId and sameKnownId', () => {
  it.each([
    ['1', 1, true, true],
    ['1', '2', false, false],
    [null, undefined, true, false],
    [null, null, true, false],
    ['1', null, false, false],
    [undefined, 0, false, false],
  ] as const)('%j and %j: sameId %j, sameKnownId %j', (a, b, same, known) => {
    expect(sameId(a, b)).toBe(same)
    expect(sameKnownId(a, b)).toBe(known)
    expect(sameKnownId(b, a)).toBe(known)
  })
})
