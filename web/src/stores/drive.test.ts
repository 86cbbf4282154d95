// The drive store's selection, which talks to nobody.
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { useDriveStore } from './drive'

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
})

const ids = [1, 2, 3, 4, 5]

describe('selection', () => {
  it.each<[string, (store: ReturnType<typeof useDriveStore>) => void, number[], number | null]>([
    ['a range from the anchor', (s) => (s.selectSingle(2), s.selectRange(4, ids)), [2, 3, 4], 2],
    [
      'a range from the first selected position when the anchor left the list',
      (s) => (s.selectAll([3, 9]), s.selectRange(5, ids)),
      [3, 4, 5],
      9,
    ],
    ['a range with nothing selected selects only the target', (s) => s.selectRange(4, ids), [4], 4],
    [
      'an additive range keeps the selection',
      (s) => (s.selectSingle(1), s.toggleSelection(4, true), s.selectRange(5, ids, true)),
      [1, 4, 5],
      4,
    ],
    [
      'toggling off makes the last remaining id the anchor',
      (s) => (s.selectAll([1, 2, 3]), s.toggleSelection('3', true)),
      [1, 2],
      2,
    ],
  ])('%s', (_name, act, selected, anchor) => {
    const store = useDriveStore()
    act(store)
    expect([...store.selectedIds].map(Number).sort()).toEqual(selected)
    expect(store.lastSelectedId).toBe(anchor)
  })

  it('compares ids as text', () => {
    const store = useDriveStore()
    store.selectSingle(7)
    expect([store.isSelected('7'), store.isSelected(7), store.isSelected('8')]).toEqual([
      true,
      true,
      false,
    ])
  })
})
