import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, getActivePinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import { applyLocale } from '@/locales/i18n'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { SYNC_MANIFEST_KEY } from '@/shared/persisted'
import TrayPopupView from './TrayPopupView.vue'

const drive = vi.hoisted(() => ({ store: null as null | Record<string, unknown> }))
vi.mock('@/features/drive/driveStore', () => ({ useDriveStore: () => drive.store }))
const auth = vi.hoisted(() => ({ store: null as null | Record<string, unknown> }))
vi.mock('@/features/session/authStore', () => ({ useAuthStore: () => auth.store }))

let bridge: FakeBridge
let wrapper: VueWrapper | null = null
const exists = new Set<string>()

const recent = { id: 42, name: 'plan.txt', size: 12, created_at: '2026-12-01T10:00:00Z' }

beforeEach(() => {
  localStorage.clear()
  exists.clear()
  bridge = installFakeBridge(
    {
      show_main_window: () => null,
      hide_tray_window: () => null,
      show_in_folder: () => null,
      'plugin:fs|exists': (args) => exists.has(String(args?.path)),
      set_auth_state: () => null,
    },
    { windowLabel: 'tray' },
  )
  setActivePinia(createPinia())
  auth.store = reactive({
    isAuthenticated: false,
    isAdmin: false,
    user: null,
    token: null,
    userInitials: 'AD',
    fullAvatarUrl: null,
    fetchUser: vi.fn(async () => true),
  })
  drive.store = reactive({
    listings: { recent: { files: [recent] }, drive: { files: [] } },
    files: [],
    fetchRecent: vi.fn(async () => true),
  })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  getActivePinia()?._s.forEach((store) => store.$dispose())
  bridge.uninstall()
})

async function mountSignedIn() {
  Object.assign(auth.store!, {
    isAuthenticated: true,
    token: 'tok',
    user: { id: 1, name: 'Ada', email: 'ada@example.test' },
  })
  wrapper = mount(TrayPopupView)
  await flushPromises()
  return wrapper
}

const commands = () => bridge.calls.map((c) => c.cmd)

describe('the tray popup', () => {
  it('opens a cloud row in the main window, which is told the file', async () => {
    const w = await mountSignedIn()
    await w.find('[data-row-id="cloud-42"]').trigger('click')
    await flushPromises()
    expect(commands()).toContain('show_main_window')
    expect(bridge.emitted).toContainEqual({
      event: 'menu-show-file',
      payload: { id: 42, file: recent },
    })
  })

  it('reveals a synced file of a folder pair in the pair folder', async () => {
    localStorage.setItem(
      SYNC_MANIFEST_KEY,
      JSON.stringify({
        syncRootPath: '/home/u/Vantory',
        folderPairs: [{ id: '7', localPath: '/work/docs', remoteFolderId: 3 }],
        entries: {
          'pair:7:a.txt': {
            relativePath: 'pair:7:a.txt',
            isFolder: false,
            localSize: 5,
            status: 'synced',
            lastSyncedAt: Date.now(),
          },
        },
      }),
    )
    exists.add('/work/docs/a.txt')
    const w = await mountSignedIn()
    await w.find('[data-row-id="sync-pair:7:a.txt"]').trigger('click')
    await flushPromises()
    expect(bridge.calls.find((c) => c.cmd === 'show_in_folder')?.args).toEqual({
      path: '/work/docs/a.txt',
    })
    expect(commands()).not.toContain('show_main_window')
  })

  it('words a row’s age in the window’s language', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date('2026-12-01T13:00:00Z'))
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['de-DE'])
    try {
      await applyLocale('de')
      const w = await mountSignedIn()
      await vi.waitFor(
        () => expect(w.find('[data-row-id="cloud-42"]').text()).toContain('vor 3 Std.'),
        { timeout: 15_000 },
      )
    } finally {
      vi.useRealTimers()
      vi.restoreAllMocks()
      await applyLocale('en')
    }
  })

  it('refreshes the recent files each time the popup is shown', async () => {
    await mountSignedIn()
    const fetchRecent = drive.store!.fetchRecent as ReturnType<typeof vi.fn>
    const before = fetchRecent.mock.calls.length
    bridge.deliver('tray-shown', null)
    await flushPromises()
    expect(fetchRecent.mock.calls.length).toBe(before + 1)
    expect(fetchRecent).toHaveBeenLastCalledWith(false)
  })

  it('signed out, sends the user to the main window and listens to nothing', async () => {
    wrapper = mount(TrayPopupView)
    await flushPromises()
    expect(commands()).toEqual(expect.arrayContaining(['hide_tray_window', 'show_main_window']))
    expect(bridge.listenerCount('tray-shown')).toBe(0)
  })

  it('sync now asks both windows', async () => {
    const w = await mountSignedIn()
    await w.find('[data-testid="tray-sync-pill"]').trigger('click')
    await flushPromises()
    expect(bridge.emitted.map((e) => [e.target ?? '*', e.event])).toEqual(
      expect.arrayContaining([
        ['main', 'sync-command'],
        ['*', 'menu-sync-now'],
      ]),
    )
  })
})

describe("the tray's sync state", () => {
  const snapshot = (result: object | null, notSyncedCount: number, stats: object = {}) => ({
    syncEnabled: true,
    syncRoot: '/home/u/Vantory',
    syncMode: 'all',
    selectedFolderIds: [],
    folderPairs: [],
    conflictStrategy: 'keep_both',
    ignorePatterns: [],
    maxConcurrentTransfers: 3,
    safetyBrake: { enabled: true, maxDeletedFilesThreshold: 10, maxDeletedPercentThreshold: 50 },
    wizardCompleted: true,
    activeTasks: [],
    conflicts: [],
    stats,
    massDeletionAlert: null,
    lastFullSyncAt: 5,
    lastPassResult: result,
    notSyncedCount,
  })
  const pass = (items: object) => ({
    sides: [],
    counts: {},
    failed: [],
    leftAlone: [],
    error: null,
    ...items,
  })

  it.each([
    {
      state: 'a failed upload',
      result: pass({
        failed: [{ path: 'a.txt', pairId: null, direction: 'upload', error: 'Upload refused' }],
      }),
      count: 1,
      pill: '1 item not synced',
      items: ['a.txt — Upload failed: Upload refused'],
    },
    {
      state: 'many left alone, the first listed',
      result: pass({
        leftAlone: [
          { path: 'x.txt', side: 'both', reason: 'file-and-folder', pairId: null },
          { path: 'y', side: 'local', reason: 'temporary', pairId: null },
          { path: 'z', side: 'local', reason: 'temporary', pairId: null },
        ],
      }),
      count: 30,
      pill: '30 items not synced',
      items: [
        'x.txt — A file on one side, a folder on the other',
        'y — Named like a temporary file of an earlier Vantory version',
      ],
    },
    {
      state: 'a failed upload while paused',
      result: pass({
        failed: [{ path: 'a.txt', pairId: null, direction: 'upload', error: 'Upload refused' }],
      }),
      count: 1,
      stats: { isPaused: true },
      pill: 'Sync Paused',
      shown: 'Sync Paused',
      items: ['a.txt — Upload failed: Upload refused'],
    },
    { state: 'a clean pass', result: pass({}), count: 0, pill: 'Up to date', items: [] },
  ])('$state: the pill says $pill and the popup what it is', async (row) => {
    const w = await mountSignedIn()
    bridge.deliver('sync-state', snapshot(row.result, row.count, row.stats))
    await flushPromises()
    const pill = w.get('[data-testid="tray-sync-pill"]')
    expect(pill.attributes('aria-label')).toBe(row.pill)
    // The box spells out a count that is the sync's state: the pill shows only its number.
    expect(pill.text()).toBe(row.shown ?? (row.count > 0 ? String(row.count) : row.pill))
    // Each item's path over its reason, both in its tooltip.
    const items = w.findAll('[data-testid="tray-not-synced-item"]')
    expect(items.map((li) => li.attributes('title'))).toEqual(row.items)
    expect(
      items.map((li) => `${li.get('[data-testid="sync-path"]').text()} — ${li.get('p').text()}`),
    ).toEqual(row.items)
    expect(w.find('[data-testid="tray-not-synced"]').exists()).toBe(row.count > 0)
  })
})
