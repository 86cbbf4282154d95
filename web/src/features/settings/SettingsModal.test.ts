import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, getActivePinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import { SyncEngine } from '@/features/sync/engine/engine'
import { createNodeHost } from '@/features/sync/engine/harness/nodeHost'
import type { FolderPair } from '@/features/sync/engine/manifest'
import { useSyncStore } from '@/features/sync/syncStore'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { fakeApi, resetFakeApi } from '@/testing/fakeApi'
import { brakeThreshold, foldersOverlap, lastNameSegment, rootFolders } from './settingsRules'
import SettingsModal from './SettingsModal.vue'

vi.mock('@/api', async () => (await import('@/testing/fakeApi')).fakeApi)

const current = vi.hoisted(() => ({ engine: null as SyncEngine | null }))
vi.mock('@/features/sync/mainEngine', () => ({ mainSyncEngine: () => current.engine }))

const stores = vi.hoisted(() => ({
  drive: null as null | Record<string, unknown>,
  auth: null as null | Record<string, unknown>,
}))
vi.mock('@/features/drive/driveStore', () => ({ useDriveStore: () => stores.drive }))
vi.mock('@/features/session/authStore', () => ({ useAuthStore: () => stores.auth }))

const ROOT = [
  { id: 1, name: 'Photos', type: 'folder', files_count: 2, folders_count: 1 },
  { id: 2, name: 'Work', type: 'folder' },
]

let bridge: FakeBridge
let engine: SyncEngine
let wrapper: VueWrapper | null = null
let confirmAnswer = true
/** The folder the folder picker answers with. */
let picked: string | null = null

beforeEach(() => {
  localStorage.clear()
  resetFakeApi()
  setActivePinia(createPinia())
  rootFolders.value = []
  confirmAnswer = true
  picked = null
  bridge = installFakeBridge({
    'plugin:dialog|message': () => (confirmAnswer ? 'Yes' : 'No'),
    'plugin:dialog|open': () => picked,
    'plugin:path|resolve_directory': () => '/home/u',
    'plugin:fs|mkdir': () => null,
    'plugin:app|version': () => '9.9.9',
    'plugin:biometric|status': () => ({ isAvailable: false, biometryType: 0 }),
    is_autostart_enabled: () => false,
    update_autostart: (args) => Boolean(args?.enable),
    set_auth_state: () => null,
  })
  // The cloud's root holds two folders; any other folder is empty.
  fakeApi.apiClient.get.mockImplementation(
    async (_path: string, options?: { params?: Record<string, unknown> }) => ({
      data: options?.params?.parent_id === undefined ? { data: ROOT } : { data: [] },
    }),
  )
  engine = new SyncEngine(createNodeHost({ storage: new Map() }))
  engine.triggerReconcile = vi.fn(async () => {})
  current.engine = engine
  stores.drive = reactive({
    // The browser shows a folder two levels down.
    folders: [{ id: 77, name: 'Deep inside', type: 'folder' }],
    vaultHasPin: false,
    vaultUnlocked: false,
    error: null,
    fetchFolders: vi.fn(async () => true),
  })
  stores.auth = reactive({
    user: { email: 'ada@example.test', name: 'Ada' },
    token: 't',
    logout: vi.fn(),
  })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  getActivePinia()?._s.forEach((store) => store.$dispose())
  bridge.uninstall()
  engine.destroy()
  current.engine = null
})

async function open(props: Record<string, unknown> = {}) {
  wrapper = mount(SettingsModal, { props: { show: true, ...props }, attachTo: document.body })
  await flushPromises()
  return wrapper
}
const w = () => wrapper!
const byId = (id: string) => w().find(`[data-testid="${id}"]`)
const click = async (id: string) => {
  await byId(id).trigger('click')
  await flushPromises()
}

describe('settings rules', () => {
  it.each([
    ['D:\\Sync\\', 'D:\\Sync', true],
    ['D:\\sync', 'D:\\Sync', false],
    [' /home/u/Sync// ', '/home/u/Sync', true],
    ['', '', false],
    [null, '/x', false],
  ])('sync folder %j and download folder %j overlap: %s', (root, download, expected) => {
    expect(foldersOverlap(root as string | null, download)).toBe(expected)
  })

  it.each([
    ['C:\\Work\\Photos', 'Photos'],
    ['/home/u/Music/', 'Music'],
    ['///', null],
  ])('the last name of %s is %s', (path, name) => {
    expect(lastNameSegment(path)).toBe(name)
  })

  it.each([
    ['2', 3],
    ['500', 500],
    ['', 3],
    ['12', 12],
  ])('a typed brake threshold %j is stored as %s', (typed, stored) => {
    expect(brakeThreshold(typed)).toBe(stored)
  })
})

describe('the settings dialog', () => {
  it.each([
    ['downloads', 'settings-downloads-tab'],
    ['sync', 'settings-sync-tab'],
    ['transfers', 'settings-transfers-tab'],
    ['system', 'settings-system-tab'],
  ])('opens on the %s tab showing it alone', async (tab, shown) => {
    await open({ initialTab: tab })
    for (const id of [
      'settings-downloads-tab',
      'settings-sync-tab',
      'settings-transfers-tab',
      'settings-system-tab',
    ]) {
      const found = byId(id)
      expect(found.exists() && found.isVisible(), id).toBe(id === shown)
    }
  })

  it('shows the placeholder without a download folder, and the stored speed limit alone lit', async () => {
    bridge.uninstall()
    bridge = installFakeBridge({ 'plugin:path|resolve_directory': () => '' })
    await open()
    expect(byId('download-path').text()).toBe('~/Downloads/Vantory')
    expect(byId('download-path-reset').exists()).toBe(false)
    await click('settings-tab-transfers')
    await click('speed-10000')
    const lit = w()
      .findAll('[data-testid^="speed-"]')
      .filter((b) => b.attributes('aria-pressed') === 'true')
    expect(lit.map((b) => b.attributes('data-testid'))).toEqual(['speed-10000'])
  })

  it('switches launch on startup through the native entry with the minimized start', async () => {
    await open({ initialTab: 'system' })
    await click('switch-startup')
    expect(bridge.calls.find((c) => c.cmd === 'update_autostart')?.args).toEqual({
      enable: true,
      startMinimized: true,
    })
  })

  it('opened for a sub-folder, lists that folder in the form and saves it', async () => {
    await open({ initialRemoteFolder: { id: 77, name: 'Deep inside' } })
    const select = byId('pair-remote-folder').element as HTMLSelectElement
    expect(select.value).toBe('77')
    expect(select.selectedOptions[0]!.textContent).toContain('Deep inside')
    await byId('pair-local-path').setValue('/home/u/Deep')
    await click('pair-form-save')
    expect(engine.getFolderPairs()).toMatchObject([
      { remoteFolderId: '77', remoteFolderName: 'Deep inside' },
    ])
  })

  it('opened for a cloud folder, shows a new pair form for it on the folder pairs', async () => {
    await open({ initialRemoteFolder: { id: 2, name: 'Work' } })
    expect(byId('settings-sync-tab').isVisible()).toBe(true)
    expect(byId('pair-form').exists()).toBe(true)
    expect((byId('pair-remote-folder').element as HTMLSelectElement).value).toBe('2')
  })
})

describe('the sync tab', () => {
  async function openSync() {
    await open({ initialTab: 'sync' })
  }

  it('lists the drive root folders for the selective choice, whatever the browser shows', async () => {
    await openSync()
    await click('sync-mode-selective')
    const rows = w().findAll('[data-testid="sync-folder-row"]')
    expect(rows.map((row) => row.attributes('data-folder-id'))).toEqual(['1', '2'])
    expect(rows[0]!.text()).toContain('Photos')
    expect(rows[0]!.text()).toContain('3 items')
    await w().findAll('[data-testid="sync-folder-row"]')[1]!.trigger('click')
    expect(engine.getSelectedFolderIds().map(String)).toEqual(['2'])
  })

  it('asks before clearing a selection, and keeps it on a no', async () => {
    await openSync()
    await click('sync-mode-selective')
    for (const row of w().findAll('[data-testid="sync-folder-row"]')) await row.trigger('click')
    confirmAnswer = false
    await click('sync-clear-all')
    expect(bridge.calls.filter((c) => c.cmd === 'plugin:dialog|message')).toHaveLength(1)
    expect(engine.getSelectedFolderIds()).toEqual([1, 2])
  })

  it('saves no pair without a local folder, and a saved pair starts a pass', async () => {
    await openSync()
    await click('sync-subtab-mappings')
    await click('pair-add')
    await click('pair-form-save')
    expect(byId('pair-form-error').text()).toBe('Choose a local folder first.')
    expect(engine.getFolderPairs()).toHaveLength(0)

    await byId('pair-local-path').setValue('/home/u/Projects')
    await click('pair-form-save')
    expect(engine.getFolderPairs()).toMatchObject([
      { localPath: '/home/u/Projects', remoteFolderId: null, syncDirection: 'upload_only' },
    ])
    expect(engine.triggerReconcile).toHaveBeenCalled()
  })

  it.each([
    ['/home/u/Projects/', 'Projects'],
    ['C:\\Work\\Photos', 'Photos'],
    ['///', 'Vantory'],
  ])('a new pair for %s saved with no cloud name is named %s', async (localPath, name) => {
    await openSync()
    // Without a sync folder: a pair on "/" would hold it.
    await useSyncStore().setSyncRoot(null)
    await click('sync-subtab-mappings')
    await click('pair-add')
    await byId('pair-local-path').setValue(localPath)
    await click('pair-form-save')
    expect(engine.getFolderPairs()).toMatchObject([
      { remoteFolderId: null, remoteFolderName: name },
    ])
  })

  it('goes into cloud folders for a pair, and saves the one chosen with its path', async () => {
    // Work holds Archive, which holds 2024.
    const inside: Record<string, unknown[]> = {
      '2': [{ id: 21, name: 'Archive', type: 'folder' }],
      '21': [{ id: 22, name: '2024', type: 'folder' }],
    }
    fakeApi.apiClient.get.mockImplementation(
      async (_path: string, options?: { params?: Record<string, unknown> }) => {
        const parent = options?.params?.parent_id
        return { data: { data: parent === undefined ? ROOT : (inside[String(parent)] ?? []) } }
      },
    )
    await openSync()
    await click('sync-subtab-mappings')
    await click('pair-add')
    const choice = () => byId('pair-remote-folder')
    const shown = () =>
      choice()
        .findAll('option')
        .map((o) => o.text())
    await choice().setValue('2')
    await click('pair-remote-open')
    expect(shown()).toEqual(['📁 Work', '📁 ↳ Archive'])
    await choice().setValue('21')
    await click('pair-remote-open')
    expect(shown()).toEqual(['📁 Work/Archive', '📁 ↳ 2024'])
    // Back up: the folder left stays chosen; 2024 was only looked at.
    await choice().setValue('22')
    await click('pair-remote-up')
    expect((choice().element as HTMLSelectElement).value).toBe('21')
    expect(byId('pair-remote-up').exists()).toBe(true)
    await byId('pair-local-path').setValue('/home/u/Archive')
    await click('pair-form-save')
    expect(engine.getFolderPairs()).toMatchObject([
      { remoteFolderId: '21', remoteFolderName: 'Work/Archive' },
    ])
  })

  it.each([
    { status: 'error' as const, errorMessage: 'The cloud folder Work could not be made: full' },
    { status: 'idle' as const, errorMessage: null },
  ])("a pair's card with status $status says why it failed", async ({ status, errorMessage }) => {
    await openSync()
    engine.addFolderPair({
      id: 'p1',
      localPath: '/home/u/Work',
      remoteFolderId: null,
      remoteFolderName: 'Work/Archive',
      syncDirection: 'two_way',
      enabled: true,
      lastSyncedAt: null,
      status,
      itemCount: 0,
      errorMessage,
    })
    await click('sync-subtab-mappings')
    expect(byId('pair-card').text()).toContain('Work/Archive')
    expect(byId('pair-dot').attributes('title')).toBe(errorMessage ?? 'idle')
    expect(byId('pair-error').exists() && byId('pair-error').text()).toBe(errorMessage ?? false)
  })

  describe('folders that overlap', () => {
    const ROOT = '/home/u/Vantory'
    const pair = (id: string, localPath: string): FolderPair => ({
      id,
      localPath,
      remoteFolderId: null,
      remoteFolderName: id,
      syncDirection: 'upload_only',
      enabled: true,
      lastSyncedAt: null,
      status: 'idle',
      itemCount: 0,
      errorMessage: null,
    })
    const localField = () => byId('pair-local-path').element as HTMLInputElement
    /** The tab open once the default sync folder is set and shown. */
    async function openWithRoot() {
      await openSync()
      await vi.waitFor(() => expect(useSyncStore().syncRoot).toBe(ROOT))
    }

    it.each([
      [
        `${ROOT}/Sub`,
        `“${ROOT}/Sub” is inside the sync folder “${ROOT}”. Choose a folder outside it.`,
      ],
      [
        '/home/u/',
        `“/home/u” contains the sync folder “${ROOT}”. Choose a folder that does not contain it.`,
      ],
      [`${ROOT}-Sub`, null],
    ])('a new pair on %s is refused under the field with %s', async (localPath, text) => {
      await openWithRoot()
      await click('sync-subtab-mappings')
      await click('pair-add')
      await byId('pair-local-path').setValue(localPath)
      await click('pair-form-save')
      if (text) {
        expect(byId('pair-local-error').text()).toBe(text)
        expect(localField().getAttribute('aria-invalid')).toBe('true')
        expect(byId('pair-form').exists()).toBe(true)
        expect(engine.getFolderPairs()).toEqual([])
      } else {
        expect(byId('pair-local-error').exists()).toBe(false)
        expect(engine.getFolderPairs()).toMatchObject([{ localPath }])
      }
    })

    it('keeps a pair moved onto another pair’s folder where it was', async () => {
      engine.addFolderPair(pair('p1', '/media/ssd/Archive'))
      engine.addFolderPair(pair('p2', '/media/ssd/Photos'))
      await openWithRoot()
      await click('sync-subtab-mappings')
      await w().findAll('[data-testid="pair-edit"]')[1]!.trigger('click')
      await byId('pair-local-path').setValue('/media/ssd/Archive/')
      await click('pair-form-save')
      expect(byId('pair-local-error').text()).toBe(
        '“/media/ssd/Archive” is already synced with a cloud folder as a folder pair. Choose another folder.',
      )
      await byId('pair-local-path').setValue('/media/ssd/Archive-2')
      expect(byId('pair-local-error').exists()).toBe(false)
      await click('pair-form-save')
      expect(engine.getFolderPairs().map((p) => p.localPath)).toEqual([
        '/media/ssd/Archive',
        '/media/ssd/Archive-2',
      ])
    })

    it('shows why a pair stored inside the sync folder is held, and its form says it too', async () => {
      await openWithRoot()
      // Stored as an earlier version let it be.
      engine.manifestManager.addFolderPair(pair('p1', `${ROOT}/Sub`))
      await useSyncStore().syncPairNow('p1')
      const text = `“${ROOT}/Sub” is inside the sync folder “${ROOT}”. Choose a folder outside it.`
      await click('sync-subtab-mappings')
      expect(byId('pair-error').text()).toBe(text)
      await click('pair-edit')
      expect(byId('pair-local-error').text()).toBe(text)
    })

    it('refuses a sync folder that holds a pair’s folder, and takes one beside it', async () => {
      engine.addFolderPair(pair('p1', '/media/ssd/Archive'))
      await openWithRoot()
      picked = '/media'
      await click('sync-root-change')
      expect(byId('sync-root-error').text()).toBe(
        '“/media” contains “/media/ssd/Archive”, which is already synced as a folder pair. Choose a folder that does not contain it.',
      )
      expect(engine.getSyncRoot()).toBe(ROOT)
      picked = '/media/ssd/Archive-sync'
      await click('sync-root-change')
      await vi.waitFor(() => expect(byId('sync-root-path').text()).toBe(picked))
      expect(engine.getSyncRoot()).toBe(picked)
      expect(byId('sync-root-error').exists()).toBe(false)
    })
  })

  describe('a pair card after a pass that did not sync everything', () => {
    const pairOn = (id: string): FolderPair => ({
      id,
      localPath: `/home/u/${id}`,
      remoteFolderId: null,
      remoteFolderName: id,
      syncDirection: 'two_way',
      enabled: true,
      lastSyncedAt: 5,
      status: 'idle',
      itemCount: 0,
      errorMessage: null,
    })
    const failed = (path: string, pairId: string | null) => ({
      path,
      pairId,
      direction: 'upload' as const,
      error: 'Upload refused',
    })
    const left = (path: string, pairId: string | null, reason: 'unsafe-name' | 'link') => ({
      path,
      pairId,
      side: 'local' as const,
      reason,
    })

    it.each([
      {
        state: 'a failure and a name left alone in the pair, others elsewhere',
        failed: [failed('a.txt', 'p1'), failed('root.txt', null), failed('b.txt', 'p2')],
        leftAlone: [left('x:y', 'p1', 'unsafe-name'), left('x:y', null, 'unsafe-name')],
        cards: [
          ['2 items not synced', 'text-rose-400'],
          ['1 item not synced', 'text-rose-400'],
        ],
      },
      {
        state: 'names left alone only',
        failed: [],
        leftAlone: [left('x:y', 'p2', 'unsafe-name'), left('l', 'p1', 'link')],
        cards: [null, ['1 item not synced', 'text-amber-400']],
      },
      {
        state: 'only a link in the pair, a failure on the root',
        failed: [failed('root.txt', null)],
        leftAlone: [left('l', 'p1', 'link')],
        cards: [null, null],
      },
    ])('$state: each card shows its own count', async (row) => {
      engine.addFolderPair(pairOn('p1'))
      engine.addFolderPair(pairOn('p2'))
      vi.spyOn(engine, 'getLastPassResult').mockReturnValue({
        sides: [],
        counts: { uploaded: 0, downloaded: 0, removedHere: 0, removedInCloud: 0, foldersMade: 0 },
        failed: row.failed,
        leftAlone: row.leftAlone,
        error: null,
      })
      await openSync()
      await click('sync-subtab-mappings')
      const shown = w()
        .findAll('[data-testid="pair-card"]')
        .map((card) => {
          const badge = card.find('[data-testid="pair-not-synced"]')
          if (!badge.exists()) return null
          const tone = badge.classes().find((c) => /^text-(rose|amber)-400$/.test(c))
          return [badge.text(), tone]
        })
      expect(shown).toEqual(row.cards)
    })
  })

  it('shows cloud folder names with their bidirectional controls made visible', async () => {
    fakeApi.apiClient.get.mockImplementation(
      async (_path: string, options?: { params?: Record<string, unknown> }) => ({
        data:
          options?.params?.parent_id === undefined
            ? { data: [{ id: 1, name: 'Bills\u202Efdp.exe', type: 'folder' }] }
            : { data: [] },
      }),
    )
    await open({ initialTab: 'sync', initialRemoteFolder: { id: 77, name: 'Deep\u2067inside' } })
    const options = byId('pair-remote-folder')
      .findAll('option')
      .map((option) => option.text())
    expect(options).toEqual([
      expect.any(String),
      '📁 Deep[U+2067]inside',
      '📁 Bills[U+202E]fdp.exe',
    ])
    await byId('pair-local-path').setValue('/home/u/Deep')
    await click('pair-form-save')
    const card = byId('pair-card')
    expect(card.text()).toContain('Deep[U+2067]inside')
    expect(card.find('[title^="Vantory Cloud"]').attributes('title')).toBe(
      'Vantory Cloud / Deep[U+2067]inside',
    )

    await click('sync-subtab-folders')
    await click('sync-mode-selective')
    expect(byId('sync-folder-row').text()).toContain('Bills[U+202E]fdp.exe')
    expect(byId('settings-sync-tab').html()).not.toMatch(/[\u202E\u2067]/)
  })

  it('stores the brake threshold at least 3, and an ignore pattern once', async () => {
    await openSync()
    await click('sync-subtab-advanced')
    await byId('brake-threshold').setValue('2')
    await byId('brake-threshold').trigger('change')
    expect(engine.getSafetyBrake().maxDeletedFilesThreshold).toBe(3)

    for (let i = 0; i < 2; i++) {
      await byId('ignore-input').setValue('*.psd')
      await byId('ignore-input').trigger('keydown.enter')
    }
    expect(engine.getIgnorePatterns()).toEqual(['*.psd'])
    expect((byId('ignore-input').element as HTMLInputElement).value).toBe('*.psd')
  })
})
