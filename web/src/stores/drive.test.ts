// The drive store with the client's methods mocked: the selection, answers that arrive after
// the user moved on, and favourites put back after a failed request.
import type { DriveEntry } from '@vantory/types'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { useDriveStore } from './drive'
import { fakeApi, httpError, resetFakeApi } from './testing/fakeApi'

vi.mock('@/services/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('./testing/fakeApi')).fakeApi.apiClient,
}))

const { get, post } = fakeApi.apiClient

beforeEach(() => {
  localStorage.clear()
  resetFakeApi()
  setActivePinia(createPinia())
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

const deferred = <T>() => {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 0))
const names = (list: { name?: string }[]) => list.map((e) => e.name)
const folder = (id: number, name: string, extra: Partial<DriveEntry> = {}) => ({
  id,
  name,
  type: 'folder',
  ...extra,
})
const file = (id: number, name: string) => ({ id, name, type: 'file' })
const answer = (data: unknown) => ({ data })
/** Answers GET requests by the listing asked for: "root", "shared", "favorites" and so on. */
function listings(byKind: Record<string, unknown>) {
  get.mockImplementation(async (path: string, config?: { params?: Record<string, unknown> }) => {
    const params = config?.params ?? {}
    const kind = path.endsWith('/favorites')
      ? 'favorites'
      : params.view
        ? String(params.view)
        : `${params.parent_id ?? 'root'}:${params.page ?? 1}`
    const reply = byKind[kind]
    if (reply === undefined) throw httpError(404)
    return reply instanceof Promise ? reply : answer(reply)
  })
}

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

describe('a listing that arrives after the section changed', () => {
  const shared = { folders: [folder(30, 'From Bob')], files: [file(31, 'bob.pdf')] }
  const mine = { folders: [folder(10, 'Mine')], files: [file(11, 'mine.txt')] }

  it.each([
    ['the first page', 1],
    ['a later page', 2],
  ])('%s of the drive root is dropped once the shared root shows', async (_name, page) => {
    const late = deferred<{ data: unknown }>()
    listings({
      'root:1': page === 1 ? late.promise : { ...mine, has_more: true },
      'root:2': late.promise,
      shared,
    })
    const store = useDriveStore()
    const request =
      page === 1
        ? store.fetchFolders(null)
        : store.fetchFolders(null).then(() => store.fetchNextPage())
    await vi.waitFor(() => expect(get).toHaveBeenCalledTimes(page))

    store.setSection('shared')
    await vi.waitFor(() => expect(names(store.files)).toEqual(['bob.pdf']))
    late.resolve(answer({ folders: [folder(12, 'Late')], files: [file(13, 'late.txt')] }))
    await request
    await settle()

    expect([names(store.folders), names(store.files)]).toEqual([['From Bob'], ['bob.pdf']])
    expect(store.currentSection).toBe('shared')
    expect(store.currentFolder.name).toBe('Shared')
    expect(store.breadcrumbs).toEqual([{ id: null, name: 'Shared' }])
    expect([store.currentPage, store.hasMorePages]).toEqual([1, false])
  })
})
