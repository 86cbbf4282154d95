import { describe, expect, it } from 'vitest'
import { collapseTrail, crumbLabel } from './crumbs'

const trail = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ id: i || null, name: `${i + 1}` }))
const names = (list: { name: string }[]) => list.map((c) => c.name)

describe('the folded trail', () => {
  it.each<[number, string[], string[], string[]]>([
    [1, ['1'], [], []],
    [4, ['1', '2', '3', '4'], [], []],
    [5, ['1'], ['2', '3'], ['4', '5']],
    [7, ['1'], ['2', '3', '4', '5'], ['6', '7']],
  ])('%i crumbs', (n, head, hidden, tail) => {
    const folded = collapseTrail(trail(n))
    expect([names(folded.head), names(folded.hidden), names(folded.tail)]).toEqual([
      head,
      hidden,
      tail,
    ])
  })
  it('keeps each crumb\u2019s place in the trail', () => {
    const folded = collapseTrail(trail(5))
    expect(folded.hidden.map((c) => c.index)).toEqual([1, 2])
    expect(folded.tail.map((c) => c.index)).toEqual([3, 4])
  })
})

describe('crumb labels', () => {
  it.each([
    [{ id: null, name: 'My Drive' }, 0, 'My Drive'],
    [{ id: null, name: 'Shared' }, 0, 'Shared'],
    [{ id: 4, name: ' web imports ' }, 1, 'Web Imports'],
    [{ id: 5, name: 'Kamera-Uploads' }, 1, 'Camera Uploads'],
    [{ id: 6, name: '<b>Plans</b>' }, 2, '<b>Plans</b>'],
  ])('%j at %i reads %j', (crumb, index, expected) => {
    expect(crumbLabel(crumb, index)).toBe(expected)
  })
})
