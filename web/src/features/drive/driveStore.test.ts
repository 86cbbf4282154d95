// The drive store with the client's methods mocked: the selection, answers that arrive after
// the user moved on, favourites put back after a failed request, and a refresh that keeps every
// page loaded.
import type { DriveEntry } from '@vantory/types'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { isProxy, toRaw, watch } from 'vue'
import { AxiosError, AxiosHeaders } from 'axios'
import { EarlierSessionAnswer } from '@/api/earlierSession'
import { useDriveStore } from './driveStore'
import { MAX_CACHED_ENTRIES } from './listings'
import { fakeApi, httpError, resetFakeApi } from '@/testing/fakeApi'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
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
// Generous: the machine may be busy.
const until = (check: () => void) => vi.waitFor(check, { timeout: 15_000 })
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
    await until(() => expect(get).toHaveBeenCalledTimes(page))

    store.setSection('shared')
    await until(() => expect(names(store.files)).toEqual(['bob.pdf']))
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

describe('a folder favourite whose request fails', () => {
  // "Keep" is a favourite already; "Photos" and "Music" are not.
  function arrange() {
    localStorage.setItem('vantory_favorite_ids', JSON.stringify(['9']))
    listings({
      'root:1': {
        folders: [folder(5, 'Photos'), folder(6, 'Music'), folder(9, 'Keep')],
        files: [],
      },
      favorites: { folders: [folder(9, 'Keep')], files: [] },
    })
    return useDriveStore()
  }
  const picture = (store: ReturnType<typeof useDriveStore>) => ({
    ids: localStorage.getItem('vantory_favorite_ids'),
    cached: localStorage.getItem('vantory_cached_favorite_entries'),
    favorites: JSON.stringify(store.listings.favorites.folders),
    shown: store.folders.map((f) => [f.name, f.is_favorite]),
    drive: store.listings.drive.folders.map((f) => [f.name, f.is_favorite]),
    hearts: [5, 6, 9].map((id) => store.isFavorite(id)),
  })

  it.each<[string, 'drive' | 'favorites', number]>([
    ['added in the drive', 'drive', 5],
    ['removed in the drive', 'drive', 9],
    ['removed in the favourites', 'favorites', 9],
  ])('%s is put back everywhere', async (_name, section, id) => {
    const store = arrange()
    await Promise.all([store.fetchFolders(null), store.fetchFavorites(false)])
    if (section === 'favorites') store.setSection('favorites')
    const before = picture(store)
    const refused = deferred<never>()
    post.mockReturnValue(refused.promise)

    const request = store.toggleFavorite(id)
    // Changed at once, before the service answers.
    expect(store.isFavorite(id)).toBe(id === 5)
    expect(store.listings.favorites.folders.some((f) => f.id === id)).toBe(id === 5)
    expect(picture(store)).not.toEqual(before)
    refused.reject(httpError(500))
    await request
    await settle()

    expect(picture(store)).toEqual(before)
    expect(post).toHaveBeenCalledWith('/api/client/v1/drive/favorite', {
      id,
      is_favorite: id === 5,
    })
  })

  it('is put back without undoing another favourite set meanwhile', async () => {
    const store = arrange()
    await Promise.all([store.fetchFolders(null), store.fetchFavorites(false)])
    const replies = new Map<unknown, ReturnType<typeof deferred<unknown>>>()
    post.mockImplementation((_path: string, body: { id: unknown }) => {
      const reply = deferred<unknown>()
      replies.set(body.id, reply)
      return reply.promise
    })

    const photos = store.toggleFavorite(5)
    const music = store.toggleFavorite(6)
    replies.get(6)!.resolve(answer({}))
    await music
    replies.get(5)!.reject(httpError(500))
    await photos

    expect([5, 6, 9].map((id) => store.isFavorite(id))).toEqual([false, true, true])
    expect(JSON.parse(localStorage.getItem('vantory_favorite_ids')!)).toEqual(['9', '6'])
    expect(names(store.listings.favorites.folders)).toEqual(['Music', 'Keep'])
    const cached = JSON.parse(localStorage.getItem('vantory_cached_favorite_entries')!)
    expect(names(cached.folders)).toEqual(['Music', 'Keep'])
    expect(store.folders.map((f) => f.is_favorite)).toEqual([false, true, true])
  })
})

describe('a request that fails', () => {
  type Store = ReturnType<typeof useDriveStore>
  const refused = (status: number, message: string) =>
    new AxiosError(
      'Request failed',
      'ERR_BAD_REQUEST',
      undefined,
      {},
      {
        status,
        statusText: '',
        headers: {},
        config: { headers: new AxiosHeaders() },
        data: { message },
      },
    )
  it.each<[string, unknown, string | null]>([
    [
      'a refused session',
      refused(401, 'Unauthenticated.'),
      'Your session has ended. Sign in again to see your files.',
    ],
    [
      'no answer',
      new AxiosError('Network Error', 'ERR_NETWORK'),
      'The Vantory service could not be reached. Check your connection and try again.',
    ],
    ["the service's reason", refused(422, 'The name is taken.'), 'The name is taken.'],
    ['an answer for an earlier session', new EarlierSessionAnswer(), null],
  ])('shows %s in the words meant for it', async (_name, cause, shown) => {
    get.mockRejectedValue(cause)
    const store = useDriveStore()
    await expect(store.fetchFolders(null)).resolves.toBe(false)
    expect(store.error).toBe(shown)
  })

  it.each<[string, false | null, (store: Store) => Promise<unknown>]>([
    ['fetchFolders', false, (s) => s.fetchFolders(null)],
    ['fetchShared', false, (s) => s.fetchShared()],
    ['fetchRecent', false, (s) => s.fetchRecent()],
    ['fetchTrash', false, (s) => s.fetchTrash()],
    ['fetchFavorites', false, (s) => s.fetchFavorites()],
    ['fetchVaultEntries', false, (s) => s.fetchVaultEntries()],
    ['fetchTree', false, (s) => s.fetchTree()],
    ['search', false, (s) => s.search('note')],
    ['createFolder', null, (s) => s.createFolder('New')],
    ['openDownloadsFolder', null, (s) => s.openDownloadsFolder()],
    ['moveEntries', false, (s) => s.moveEntries([1], 2)],
    ['deleteEntries', false, (s) => s.deleteEntries([1])],
    ['restoreEntries', false, (s) => s.restoreEntries([1])],
    ['emptyTrash', false, (s) => s.emptyTrash()],
    ['batchRename', false, (s) => s.batchRename([{ id: 1, name: 'n' }])],
    ['toggleFavorite', false, (s) => s.toggleFavorite(1)],
    ['unlockVault', false, (s) => s.unlockVault('1234')],
    ['setupVault', false, (s) => s.setupVault('1234')],
    ['changeVaultPin', false, (s) => s.changeVaultPin('1', '2', '2')],
    ['moveToVault', false, (s) => s.moveToVault([1])],
    ['moveFromVault', false, (s) => s.moveFromVault([1])],
  ])('%s resolves to %s with the reason in `error`', async (_name, failed, act) => {
    const store = useDriveStore()
    await expect(act(store)).resolves.toBe(failed)
    expect(store.error).toBe('Network Error')
    store.clearError()
    expect(store.error).toBeNull()
  })
})

describe('the listings of folders left behind', () => {
  const many = (from: number, count: number) =>
    Array.from({ length: count }, (_, i) => file(from + i, `f${from + i}.txt`))

  it('are kept, newest first, up to a bound on the entries they hold together', async () => {
    listings({
      'root:1': { folders: [folder(1, 'A'), folder(2, 'B'), folder(3, 'C')], files: [] },
      '1:1': { folders: [], files: many(1000, 15000), current_folder: folder(1, 'A') },
      '2:1': { folders: [], files: many(20000, 4000), current_folder: folder(2, 'B') },
      '3:1': { folders: [], files: many(30000, 2000), current_folder: folder(3, 'C') },
    })
    const store = useDriveStore()
    await store.fetchFolders(null)
    const held = () => [...store.folderEntriesCache.keys()]
    for (const [id, name] of [
      [1, 'A'],
      [2, 'B'],
      [3, 'C'],
    ] as const) {
      await store.selectFolder(folder(id, name))
      await until(() => expect(store.files.length).toBeGreaterThan(0))
    }
    // The root's three, 15,000, 4,000 and 2,000 pass 20,000: the oldest go, the root's and A's.
    await until(() => expect(held()).toEqual(['2', '3']))
    expect(store.folderEntriesCache.get('3')!.files).toHaveLength(2000)
  })

  // Each row: the entries of folders 1 to 4 (the root lists all four), then the folders visited
  // in turn with the listings held, oldest first, once the visit's answer is in.
  it.each<[string, Record<number, number>, [number, string[]][]]>([
    [
      'a folder visited again goes after those visited since',
      { 1: 5000, 2: 5000, 3: 5000, 4: 8000 },
      [
        [1, ['root', '1']],
        [2, ['root', '1', '2']],
        [3, ['root', '1', '2', '3']],
        [1, ['root', '2', '3', '1']],
        // 23,004 entries: the root's and then 2's go, not 1's.
        [4, ['3', '1', '4']],
      ],
    ],
    [
      'a folder over the bound alone is kept only while it is the newest',
      { 1: 100, 2: 100, 3: MAX_CACHED_ENTRIES + 1 },
      [
        [1, ['root', '1']],
        // The listing shown holds its entries anyway: the others go, and it goes once left.
        [3, ['3']],
        [2, ['2']],
      ],
    ],
    [
      'a folder that meets the bound with one other keeps it',
      { 1: 100, 3: MAX_CACHED_ENTRIES - 100 },
      [
        [1, ['root', '1']],
        [3, ['1', '3']],
      ],
    ],
  ])('%s', async (_name, sizes, visits) => {
    const numbers = [1, 2, 3, 4]
    listings({
      'root:1': { folders: numbers.map((id) => folder(id, `F${id}`)), files: [] },
      ...Object.fromEntries(
        numbers.map((id) => [
          `${id}:1`,
          {
            folders: [],
            files: many(id * 100000, sizes[id] ?? 1),
            current_folder: folder(id, `F${id}`),
          },
        ]),
      ),
    })
    const store = useDriveStore()
    await store.fetchFolders(null)
    const held = () => [...store.folderEntriesCache.keys()]
    expect(held()).toEqual(['root'])
    for (const [id, after] of visits) {
      await store.selectFolder(folder(id, `F${id}`))
      await until(() => expect(held()).toEqual(after))
    }
  })
})

describe('a refresh of a listing scrolled into its later pages', () => {
  type Store = ReturnType<typeof useDriveStore>
  const PAGE = 2
  // What the service holds now, by listing: pages of PAGE entries, more while some are left.
  let held: Record<string, DriveEntry[]>
  const entries = (kind: string) =>
    Array.from({ length: 6 }, (_, i) => file(i + 1, `${kind}${i + 1}`))
  function serve(pending: Map<number, ReturnType<typeof deferred<void>>> = new Map()) {
    get.mockImplementation(async (path: string, config?: { params?: Record<string, unknown> }) => {
      if (path.endsWith('/tree')) return answer({ tree: [] })
      const params = config?.params ?? {}
      const kind = path.endsWith('/recent') ? 'recent' : params.view ? 'shared' : 'drive'
      const page = Number(params.page ?? 1)
      await pending.get(page)?.promise
      const all = held[kind]!
      const more = page * PAGE < all.length
      return answer({
        folders: [],
        files: all.slice((page - 1) * PAGE, page * PAGE),
        has_more: more,
      })
    })
  }
  beforeEach(() => {
    held = { drive: entries('d'), shared: entries('s'), recent: entries('r') }
    serve()
  })
  /** Opens the section's listing and pages it to its end. */
  async function scrolledToEnd(section: 'drive' | 'shared' | 'recent') {
    const store = useDriveStore()
    if (section === 'drive') await store.fetchFolders(null)
    else store.setSection(section)
    await until(() => expect(store.files).toHaveLength(2))
    await store.fetchNextPage()
    await store.fetchNextPage()
    expect([store.files.length, store.currentPage, store.hasMorePages]).toEqual([6, 3, false])
    return store
  }

  it.each<'drive' | 'shared' | 'recent'>(['drive', 'shared', 'recent'])(
    'pages the %s listing into plain entries, shown and held',
    async (section) => {
      const store = await scrolledToEnd(section)
      const held = toRaw(store.listings)[section]
      expect([...store.files, ...held.files].filter((e) => isProxy(e))).toEqual([])
    },
  )

  it.each<[string, 'drive' | 'shared' | 'recent', (store: Store) => Promise<unknown>]>([
    ['the refresh button', 'drive', (s) => s.refresh(false)],
    ['a realtime or polled refresh', 'drive', (s) => s.fetchFolders(s.currentFolder.id)],
    ['the refresh after uploads', 'drive', (s) => s.fetchFolders(s.currentFolder.id, false)],
    ['the refresh button', 'shared', (s) => s.refresh(false)],
    ['the refresh button', 'recent', (s) => s.refresh(false)],
    ['the menu refresh', 'recent', (s) => s.fetchRecent(false)],
  ])('by %s in the %s keeps every page loaded, brought up to date', async (_n, section, act) => {
    const store = await scrolledToEnd(section)
    store.selectSingle(6)
    const kind = section[0]!
    // Renamed on page 1, one gone from page 2, one come at the end.
    held[section] = [
      file(1, `${kind}1 renamed`),
      ...held[section]!.slice(1).filter((e) => e.id !== 3),
      file(7, `${kind}7`),
    ]
    const shown: number[] = []
    const stop = watch(
      () => store.files,
      (list) => shown.push(list.length),
      { flush: 'sync' },
    )

    await act(store)
    stop()

    expect(names(store.files)).toEqual(names(held[section]!))
    // Swapped in at once: never the first page alone on the way.
    expect(shown).toEqual([6])
    expect([store.currentPage, store.hasMorePages]).toEqual([3, false])
    expect([...store.selectedIds]).toEqual([6])
  })

  it('whose later page fails keeps the listing shown', async () => {
    const store = await scrolledToEnd('drive')
    const shown = store.files
    get.mockImplementation(async (_path: string, config?: { params?: { page?: number } }) => {
      if ((config?.params?.page ?? 1) > 1) throw httpError(500)
      return answer({ folders: [], files: [file(1, 'd1 renamed')], has_more: true })
    })
    await expect(store.fetchFolders(null, false)).resolves.toBe(false)
    expect(store.files).toBe(shown)
    expect([store.currentPage, store.hasMorePages]).toEqual([3, false])
  })

  it('takes in a page that arrives while the refresh runs, and opening a folder starts anew', async () => {
    held.drive = Array.from({ length: 8 }, (_, i) => file(i + 1, `d${i + 1}`))
    const store = useDriveStore()
    await store.fetchFolders(null)
    await store.fetchNextPage()
    const third = deferred<void>()
    serve(new Map([[3, third]]))
    const next = store.fetchNextPage()
    const refreshed = store.fetchFolders(null, false)
    await settle()
    third.resolve()
    await Promise.all([next, refreshed])
    expect(names(store.files)).toEqual(names(held.drive.slice(0, 6)))
    expect([store.currentPage, store.hasMorePages]).toEqual([3, true])

    store.selectFolder(folder(40, 'Elsewhere'))
    await until(() => expect(store.files).toHaveLength(2))
    expect([store.currentPage, store.hasMorePages]).toEqual([1, true])
  })
})
