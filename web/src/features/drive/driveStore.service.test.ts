// The drive store against the real stand-in service (a child process), signed in as the demo
// account, each test on a drive seeded through the admin endpoint.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { startStandIn, type StandIn } from '@/testing/standIn'

type Store = ReturnType<typeof import('./driveStore').useDriveStore>
interface SeedEntry {
  name: string
  content?: string
  is_vault?: boolean
  is_favorite?: boolean
  children?: SeedEntry[]
}
interface SeededNode {
  id: number
  name: string
}

let service: StandIn
let useDriveStore: typeof import('./driveStore').useDriveStore
let store: Store
let token = ''
// Generous: the stand-in shares the machine with the other test files.
const settled = (check: () => void) => vi.waitFor(check, { timeout: 15_000 })

const DRIVE_API = '/api/client/v1/drive'
const files = (count: number, prefix = 'f') =>
  Array.from({ length: count }, (_, i) => ({ name: `${prefix}${i + 1}.txt`, content: String(i) }))
const names = (list: { name?: string }[]) => list.map((e) => e.name)

async function seed(entries: SeedEntry[], pageSize?: number): Promise<Map<string, number>> {
  const drive = (await service.admin('PUT', 'drive', { entries, page_size: pageSize })) as {
    entries: SeededNode[]
  }
  return new Map(drive.entries.map((e) => [e.name, e.id]))
}

beforeAll(async () => {
  service = await startStandIn()
  ;(window as { __VANTORY_IPC__?: unknown }).__VANTORY_IPC__ = { serviceUrl: service.url }
  vi.resetModules()
  const api = await import('@/api')
  // happy-dom's XMLHttpRequest sends no body with DELETE; its fetch does, as the web view does.
  api.apiClient.defaults.adapter = 'fetch'
  const { data } = await api.apiClient.post(api.apiEndpoints.AUTH.LOGIN, {
    email: 'demo@vantory.test',
    password: 'vantory-demo',
    device_name: 'Vantory Desktop (Linux)',
    device_type: 'desktop',
    device_id: 'drive-test',
  })
  token = data.token
  useDriveStore = (await import('./driveStore')).useDriveStore
}, 30_000)

afterAll(async () => {
  delete (window as { __VANTORY_IPC__?: unknown }).__VANTORY_IPC__
  await service?.stop()
})

beforeEach(async () => {
  localStorage.clear()
  localStorage.setItem('vantory_auth_token', token)
  await service.admin('DELETE', 'faults')
  const { createPinia, setActivePinia } = await import('pinia')
  setActivePinia(createPinia())
  store = useDriveStore()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('drive store against the stand-in', () => {
  it('pages a folder to its last page', async () => {
    const ids = await seed([{ name: 'Big', children: files(5) }], 2)
    store.selectFolder({ id: ids.get('Big'), name: 'Big', type: 'folder' })
    await settled(() => expect(store.files).toHaveLength(2))
    expect(store.hasMorePages).toBe(true)
    await store.fetchNextPage()
    await store.fetchNextPage()
    expect(names(store.files)).toEqual(['f1.txt', 'f2.txt', 'f3.txt', 'f4.txt', 'f5.txt'])
    expect([store.currentPage, store.hasMorePages]).toEqual([3, false])
    await store.fetchNextPage()
    expect(store.currentPage).toBe(3)
  })

  it('drops a page answer that arrives after the user left the folder', async () => {
    const ids = await seed(
      [
        { name: 'A', children: files(3, 'a') },
        { name: 'B', children: files(1, 'b') },
      ],
      2,
    )
    const [a, b] = [ids.get('A')!, ids.get('B')!]
    store.selectFolder({ id: a, name: 'A', type: 'folder' })
    await settled(() => expect(names(store.files)).toEqual(['a1.txt', 'a2.txt']))
    await service.admin('POST', 'drive/listing-faults', { parent_id: a, delay_ms: 400, times: 1 })
    const late = store.fetchNextPage()
    store.selectFolder({ id: String(b), name: 'B', type: 'folder' })
    await settled(() => expect(names(store.files)).toEqual(['b1.txt']))
    await late
    expect(names(store.files)).toEqual(['b1.txt'])
    expect(names(store.folderEntriesCache.get(String(b))!.files)).toEqual(['b1.txt'])
    expect(names(store.folderEntriesCache.get(String(a))!.files)).toEqual(['a1.txt', 'a2.txt'])
    expect(store.currentPage).toBe(1)
  })

  it('puts a favourite back everywhere when the request fails', async () => {
    await seed([{ name: 'keep.txt', is_favorite: true }, { name: 'heart.txt' }])
    await Promise.all([store.fetchFolders(null), store.fetchFavorites(false)])
    const heart = store.files.find((f) => f.name === 'heart.txt')!
    const before = JSON.stringify(store.listings.favorites.files)
    await service.admin('POST', 'faults', {
      kind: 'maintenance',
      path: `${DRIVE_API}/favorite`,
      method: 'POST',
      times: 1,
    })
    const request = store.toggleFavorite(heart.id!)
    // Changed at once, before the service answers.
    expect(store.isFavorite(heart.id)).toBe(true)
    expect(names(store.listings.favorites.files)).toEqual(['heart.txt', 'keep.txt'])
    await request
    expect(store.isFavorite(heart.id)).toBe(false)
    expect(store.files.find((f) => f.name === 'heart.txt')!.is_favorite).toBe(false)
    expect(JSON.stringify(store.listings.favorites.files)).toBe(before)
    expect(JSON.parse(localStorage.getItem('vantory_favorite_ids')!)).toEqual([])
    expect(
      names(JSON.parse(localStorage.getItem('vantory_cached_favorite_entries')!).files),
    ).toEqual(['keep.txt'])
    // A second try goes through and sticks.
    await store.toggleFavorite(String(heart.id))
    const favorites = (await service.admin('GET', 'drive')) as {
      entries: (SeededNode & { is_favorite: boolean })[]
    }
    expect(favorites.entries.find((e) => e.name === 'heart.txt')!.is_favorite).toBe(true)
  })

  it('deletes into the trash and restores from it', async () => {
    await seed([{ name: 'gone.txt' }, { name: 'stays.txt' }])
    await store.fetchFolders(null)
    const gone = store.files.find((f) => f.name === 'gone.txt')!
    store.selectSingle(gone.id)
    expect(await store.deleteEntries([String(gone.id)])).toBe(true)
    expect(names(store.files)).toEqual(['stays.txt'])
    expect(store.selectedCount).toBe(0)
    store.setSection('trash')
    await settled(() => expect(names(store.files)).toEqual(['gone.txt']))
    expect(store.files[0]!.trashed).toBe(true)
    expect(await store.restoreEntries([gone.id])).toBe(true)
    expect(store.files).toEqual([])
    store.setSection('drive')
    await settled(() => expect(names(store.files)).toEqual(['gone.txt', 'stays.txt']))
  })

  it('counts the trash as the service holds it, before it is opened and after deletes', async () => {
    const trashed = () => store.listings.trash.folders.length + store.listings.trash.files.length
    const ids = await seed([...files(6), { name: 'Old', children: files(3, 'o') }])
    // Deleted elsewhere (another window, the sync) before this window asked.
    const { apiClient, apiEndpoints } = await import('@/api')
    await apiClient.delete(apiEndpoints.DRIVE.ENTRIES, {
      data: { ids: [ids.get('f1.txt'), ids.get('f2.txt')], permanent: false },
    })
    await store.prefetchSections()
    expect(trashed()).toBe(2)
    await store.fetchFolders(null)
    expect(await store.deleteEntries(['f3.txt', 'f4.txt', 'Old'].map((n) => ids.get(n)!))).toBe(
      true,
    )
    // The folder counts once, as the trash lists it, not its three files.
    await settled(() => expect(trashed()).toBe(5))
    expect(store.currentSection).toBe('drive')
    store.setSection('trash')
    await settled(() => expect(names([...store.folders, ...store.files])).toHaveLength(5))
    expect(await store.deleteEntries([ids.get('f1.txt')!], true)).toBe(true)
    await settled(() => expect(trashed()).toBe(4))
  })

  it('shows a link made while the entries shared by the user are held', async () => {
    const ids = await seed([{ name: 'plan.txt' }, { name: 'notes.txt' }])
    // Not listed before it is loaded: nothing to ask for.
    expect(await store.sharedLinksChanged()).toBe(true)
    expect(store.sectionsLoaded.shared).toBe(false)
    store.setSharedFilter('by_me')
    store.setSection('shared')
    await settled(() => expect(store.sectionsLoaded.shared).toBe(true))
    expect(names(store.files)).toEqual([])
    const { createShareLink } = await import('@/api/shares')
    await createShareLink(ids.get('plan.txt')!, 'view')
    expect(await store.sharedLinksChanged()).toBe(true)
    expect(names(store.files)).toEqual(['plan.txt'])
    expect(names(store.listings.shared.files)).toEqual(['plan.txt'])
  })

  it('searches and clears the search on navigation', async () => {
    await seed([{ name: 'Docs', children: [{ name: 'Notes.txt' }] }, { name: 'notebook.md' }])
    await store.search('  note ')
    expect(names(store.searchResults!.files)).toEqual(['notebook.md', 'Notes.txt'])
    store.setSection('recent')
    expect(store.searchResults).toBeNull()
  })

  it('opens a nested folder with the trail of the tree, then of the answer', async () => {
    const ids = await seed([
      { name: 'A', children: [{ name: 'B', children: [{ name: 'C', children: [] }] }] },
    ])
    await store.fetchTree()
    store.selectFolder({ id: ids.get('C'), name: 'C', type: 'folder' })
    const trail = [null, ids.get('A'), ids.get('B'), ids.get('C')]
    expect(store.breadcrumbs.map((c) => c.id)).toEqual(trail)
    await settled(() => expect(store.currentFolder.capabilities).toBeTruthy())
    expect(store.breadcrumbs.map((c) => c.id)).toEqual(trail)
    expect(store.canNavigateUp).toBe(true)
  })

  it('counts a vault listing refused while locked as a locked vault', async () => {
    await seed([{ name: 'secret.txt', is_vault: true }])
    store.vaultUnlocked = true
    store.listings.vault.files = [{ id: 1, name: 'stale.txt' }]
    await store.fetchVaultEntries()
    expect([store.vaultUnlocked, store.listings.vault.files, store.sectionsLoaded.vault]).toEqual([
      false,
      [],
      false,
    ])
    expect(await store.unlockVault('1234')).toBe(false)
    expect(store.error).toContain('Set up the vault PIN first.')
    expect(await store.setupVault('1234')).toBe(true)
    expect(names(store.listings.vault.files)).toEqual(['secret.txt'])
    expect(store.listings.vault.files[0]!.is_vault).toBe(true)
  })
})
