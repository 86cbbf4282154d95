// The drive browser's sidebar, header, workspace, file card and selection bar over the real drive
// store, their rules as tables: which entries and badges the sidebar shows, the header's
// controls per section, the empty state chosen for each place, the vault gate, a list row's
// buttons by the entry's capabilities, when a folder card or row is dragged, dropped on and opens
// its menu, when the workspace asks for the next page, the card's link copy and when the
// selection bar shows.
import type { DriveEntry } from '@vantory/types'
import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { fakeApi, resetFakeApi } from '@/testing/fakeApi'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { useAuthStore } from '@/features/session/authStore'
import { useDriveStore } from '@/features/drive/driveStore'
import DriveBreadcrumbs from './DriveBreadcrumbs.vue'
import DriveCard from './DriveCard.vue'
import DriveHeader from './DriveHeader.vue'
import DriveListRow from './DriveListRow.vue'
import DriveSelectionBar from './DriveSelectionBar.vue'
import DriveSidebar from './DriveSidebar.vue'
import { closeDialog, dialogRequest } from './driveDialogs'
import { mountInBrowser, mountWorkspace } from './mountInBrowser'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

type Drive = ReturnType<typeof useDriveStore>
const folder = (id: number, name: string, extra: Partial<DriveEntry> = {}): DriveEntry => ({
  id,
  name,
  type: 'folder',
  ...extra,
})
const file = (id: number, name: string, extra: Partial<DriveEntry> = {}): DriveEntry => ({
  id,
  name,
  type: 'file',
  ...extra,
})
const camera = (extra: Partial<DriveEntry> = {}) =>
  folder(50, 'Camera Uploads', { folder_type: 'camera_uploads', parent_id: null, ...extra })

let bridge: FakeBridge
beforeEach(() => {
  localStorage.clear()
  resetFakeApi()
  closeDialog()
  fakeApi.apiClient.get.mockResolvedValue({ data: { folders: [], files: [] } })
  bridge = installFakeBridge({
    'plugin:biometric|status': () => ({ isAvailable: false, biometryType: 0 }),
  })
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  bridge.uninstall()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const has = (wrapper: { find(s: string): { exists(): boolean } }, id: string) =>
  wrapper.find(`[data-testid="${id}"]`).exists()

describe('the sidebar', () => {
  const sidebar = () =>
    mountInBrowser(DriveSidebar, {
      props: { collapsed: false, refreshing: false, activeView: 'drive' },
    })

  it.each<[string, (drive: Drive, auth: ReturnType<typeof useAuthStore>) => void, boolean]>([
    ['nothing of camera uploads', () => {}, false],
    [
      'an empty camera-uploads folder',
      (d) => (d.listings.drive.folders = [camera({ files_count: 0 })]),
      false,
    ],
    [
      'a camera-uploads folder with files',
      (d) => (d.listings.drive.folders = [camera({ files_count: 2 })]),
      true,
    ],
    [
      'a camera-uploads node of the tree with items',
      (d) =>
        (d.folderTree = [
          { id: null, name: 'My Drive', children: [{ ...camera(), items_count: 1, children: [] }] },
        ] as never),
      true,
    ],
    [
      'a user who has camera uploads',
      (_d, a) => (a.user = { id: 1, name: 'A', email: 'a@b.c', has_camera_uploads: true }),
      true,
    ],
    [
      'the camera-uploads folder shown',
      (d) => ((d.currentSection = 'drive'), (d.currentFolder = camera())),
      true,
    ],
  ])('with %s shows camera uploads: %s', async (_name, arrange, shown) => {
    const { wrapper } = sidebar()
    arrange(useDriveStore(), useAuthStore())
    await nextTick()
    expect(has(wrapper, 'nav-camera-uploads')).toBe(shown)
  })

  it.each([
    ['no favourites and an empty trash', [], [], null, null],
    [
      'two favourites and three trashed',
      [folder(1, 'a'), file(2, 'b')],
      [file(3, 'c'), file(4, 'd'), folder(5, 'e')],
      '2',
      '3',
    ],
  ])(
    'with %s shows the badges %s and %s',
    async (_name, favorites, trashed, favBadge, trashBadge) => {
      const { wrapper } = sidebar()
      const drive = useDriveStore()
      drive.listings.favorites = {
        folders: favorites.filter((e) => e.type === 'folder'),
        files: favorites.filter((e) => e.type !== 'folder'),
      }
      drive.listings.trash = {
        folders: trashed.filter((e) => e.type === 'folder'),
        files: trashed.filter((e) => e.type !== 'folder'),
      }
      await nextTick()
      const text = (id: string) =>
        has(wrapper, id) ? wrapper.find(`[data-testid="${id}"]`).text() : null
      expect([text('favorites-badge'), text('trash-badge')]).toEqual([favBadge, trashBadge])
    },
  )

  it.each([
    [false, 'Locked'],
    [true, 'Open'],
  ])('names the vault unlocked: %s as %s', async (unlocked, badge) => {
    const { wrapper } = sidebar()
    useDriveStore().vaultUnlocked = unlocked
    await nextTick()
    expect(wrapper.find('[data-testid="nav-vault"]').text()).toContain(badge)
    expect(wrapper.find('[data-testid="nav-vault"]').attributes('title')).toBe(
      `Secure Vault (${badge})`,
    )
  })
})

describe('the header', () => {
  const header = () =>
    mountInBrowser(DriveHeader, {
      props: {
        collapsed: false,
        activeView: 'drive',
        sortKey: 'name',
        sortDirection: 'asc',
        viewMode: 'grid',
        selectedCount: 0,
      },
    })
  const CONTROLS = [
    'upload-files',
    'upload-folder',
    'new-folder',
    'open-web-import',
    'open-web-import-settings',
    'header-restore',
    'empty-trash',
    'lock-vault',
    'vault-upload',
    'vault-unlock',
    'shared-with_me',
    'sort-menu-button',
    'view-grid',
  ]
  it.each<[string, (drive: Drive) => void, string[]]>([
    [
      'the drive root',
      () => {},
      [
        'upload-files',
        'upload-folder',
        'new-folder',
        'open-web-import',
        'sort-menu-button',
        'view-grid',
      ],
    ],
    [
      'the downloads folder',
      (d) =>
        (d.currentFolder = folder(60, 'Downloads', { folder_type: 'downloads', parent_id: null })),
      ['open-web-import', 'open-web-import-settings', 'sort-menu-button', 'view-grid'],
    ],
    [
      'the camera-uploads folder',
      (d) => (d.currentFolder = camera()),
      ['open-web-import', 'sort-menu-button', 'view-grid'],
    ],
    [
      'the trash',
      (d) => (d.currentSection = 'trash'),
      ['header-restore', 'empty-trash', 'sort-menu-button', 'view-grid'],
    ],
    ['favourites', (d) => (d.currentSection = 'favorites'), ['sort-menu-button', 'view-grid']],
    [
      'the locked vault',
      (d) => (d.currentSection = 'vault'),
      ['vault-unlock', 'sort-menu-button', 'view-grid'],
    ],
    [
      'the open vault',
      (d) => ((d.currentSection = 'vault'), (d.vaultUnlocked = true)),
      ['lock-vault', 'vault-upload', 'sort-menu-button', 'view-grid'],
    ],
    [
      'shared',
      (d) => (d.currentSection = 'shared'),
      ['shared-with_me', 'sort-menu-button', 'view-grid'],
    ],
  ])('in %s offers exactly its controls', async (_name, arrange, shown) => {
    const { wrapper } = header()
    arrange(useDriveStore())
    await nextTick()
    expect(CONTROLS.filter((id) => has(wrapper, id))).toEqual(shown)
  })

  it('disables the restore button without a selection, and the sort in the recent section', async () => {
    const { wrapper } = header()
    const drive = useDriveStore()
    drive.currentSection = 'trash'
    await nextTick()
    expect(wrapper.find('[data-testid="header-restore"]').attributes('disabled')).toBeDefined()
    await wrapper.setProps({ selectedCount: 2 })
    expect(wrapper.find('[data-testid="header-restore"]').attributes('disabled')).toBeUndefined()
    drive.currentSection = 'recent'
    await nextTick()
    expect(wrapper.find('[data-testid="sort-menu-button"]').attributes('disabled')).toBeDefined()
    expect(wrapper.find('[data-testid="sort-menu-button"]').text()).toContain('Date')
    expect(wrapper.find('[data-testid="sort-direction"]').attributes('disabled')).toBeDefined()
  })
})

describe('the workspace', () => {
  it.each<[string, (drive: Drive) => void, string]>([
    ['favourites', (d) => (d.currentSection = 'favorites'), 'favorites'],
    ['recent', (d) => (d.currentSection = 'recent'), 'recent'],
    ['the trash', (d) => (d.currentSection = 'trash'), 'trash'],
    ['the open vault', (d) => ((d.currentSection = 'vault'), (d.vaultUnlocked = true)), 'vault'],
    [
      'the shared root',
      (d) => ((d.currentSection = 'shared'), (d.currentFolder = { id: null, name: 'Shared' })),
      'shared',
    ],
    [
      'the shared root, shared by me',
      (d) => (
        (d.currentSection = 'shared'),
        (d.currentFolder = { id: null, name: 'Shared' }),
        (d.sharedFilter = 'by_me')
      ),
      'shared_by_me',
    ],
    ['the camera-uploads folder', (d) => (d.currentFolder = camera()), 'camera_uploads'],
    [
      'screenshots below camera uploads',
      (d) => (
        (d.currentFolder = folder(51, 'Screenshots', {
          folder_type: 'screenshots',
          parent_id: 50,
        })),
        (d.breadcrumbs = [
          { id: null, name: 'My Drive' },
          camera(),
          { id: 51, name: 'Screenshots' },
        ] as never)
      ),
      'screenshots',
    ],
    [
      'the downloads folder',
      (d) =>
        (d.currentFolder = folder(60, 'Downloads', { folder_type: 'downloads', parent_id: null })),
      'remote_downloads',
    ],
    ['a plain folder', (d) => (d.currentFolder = folder(7, 'Work', { parent_id: null })), 'drive'],
  ])('empty in %s shows the %s state', async (_name, arrange, kind) => {
    const { wrapper } = mountWorkspace()
    arrange(useDriveStore())
    await flushPromises()
    expect(wrapper.find('[data-testid="drive-empty"]').attributes('data-empty-kind')).toBe(kind)
    expect(has(wrapper, 'drive-empty-action')).toBe(kind === 'remote_downloads')
  })

  it('shows the gate instead of the vault while it is locked', async () => {
    const { wrapper } = mountWorkspace({ files: [file(1, 'secret.txt')] })
    const drive = useDriveStore()
    drive.currentSection = 'vault'
    await flushPromises()
    expect([has(wrapper, 'vault-gate'), has(wrapper, 'drive-entries')]).toEqual([true, false])
    await wrapper.find('[data-testid="vault-gate-unlock"]').trigger('click')
    expect(dialogRequest.value?.kind).toBe('vault-lock')
    drive.vaultUnlocked = true
    await flushPromises()
    expect([has(wrapper, 'vault-gate'), has(wrapper, 'drive-entries')]).toEqual([false, true])
  })

  it.each<[string, string, Partial<DriveEntry>, string[]]>([
    [
      'a folder one may edit',
      'drive',
      { capabilities: { can_edit: true } },
      ['row-move', 'row-delete'],
    ],
    [
      'a folder one may not edit',
      'drive',
      { capabilities: { can_edit: false, can_delete: true } },
      [],
    ],
    [
      'a trashed folder one may edit',
      'trash',
      { capabilities: { can_edit: true } },
      ['row-delete'],
    ],
  ])('a list row of %s in the %s, its buttons', async (_name, section, extra, buttons) => {
    const { wrapper } = mountWorkspace({ folders: [folder(3, 'Work', extra)], viewMode: 'list' })
    useDriveStore().currentSection = section as Drive['currentSection']
    await flushPromises()
    const row = wrapper.find('[data-testid="folder-row"]')
    await row.trigger('mouseenter')
    expect(
      ['row-move', 'row-delete'].filter((id) => row.find(`[data-testid="${id}"]`).exists()),
    ).toEqual(buttons)
  })

  it.each([
    [{ can_delete: true }, true],
    [{ can_delete: false }, false],
    [undefined, false],
  ])('a file row with the capabilities %j can be deleted: %s', async (capabilities, deletable) => {
    const { wrapper } = mountWorkspace({
      files: [file(4, 'a.txt', { capabilities })],
      viewMode: 'list',
    })
    await flushPromises()
    await wrapper.find('[data-testid="file-row"]').trigger('mouseenter')
    expect(wrapper.find('[data-testid="file-row"] [data-testid="row-delete"]').exists()).toBe(
      deletable,
    )
  })
})

describe('the next page', () => {
  /**
   * An intersection observer over a page sentinel in view while `inView`: like the browser's, it
   * tells of a target when it starts watching it and when the target enters or leaves the view.
   */
  class SentinelObserver {
    static inView = true
    static all: SentinelObserver[] = []
    targets = new Set<Element>()
    constructor(readonly callback: IntersectionObserverCallback) {
      SentinelObserver.all.push(this)
    }
    /** The sentinel scrolled into view. */
    static enter() {
      SentinelObserver.inView = true
      for (const o of SentinelObserver.all) for (const t of o.targets) o.tell(t)
    }
    observe(target: Element) {
      this.targets.add(target)
      queueMicrotask(() => this.tell(target))
    }
    unobserve(target: Element) {
      this.targets.delete(target)
    }
    disconnect() {
      this.targets.clear()
    }
    takeRecords() {
      return []
    }
    tell(target: Element) {
      if (!this.targets.has(target)) return
      const entry = { target, isIntersecting: SentinelObserver.inView }
      this.callback([entry] as never, this as never)
    }
  }
  /** The root folder in `count` pages of two files; a page in `failing` fails while listed. */
  function pages(count: number, failing = new Set<number>()) {
    const asked: number[] = []
    fakeApi.apiClient.get.mockImplementation(
      async (_path: string, config?: { params?: { page?: number } }) => {
        const page = config?.params?.page ?? 1
        asked.push(page)
        if (failing.has(page)) throw new Error('Network Error')
        const files = [1, 2].map((n) => file(page * 10 + n, `p${page}-${n}.txt`))
        return { data: { folders: [], files, has_more: page < count } }
      },
    )
    return asked
  }
  beforeEach(() => {
    SentinelObserver.inView = true
    SentinelObserver.all = []
    vi.stubGlobal('IntersectionObserver', SentinelObserver)
  })
  afterEach(() => vi.unstubAllGlobals())
  const until = (check: () => void) => vi.waitFor(check, { timeout: 15_000 })

  it.each([
    ['a page arrives', true],
    ['more pages are known only after the sentinel came into view', false],
  ])(
    'is asked again while the sentinel stays in view after %s, to the end',
    async (_name, entersAfterFirstPage) => {
      const asked = pages(4)
      const { wrapper } = mountWorkspace()
      const drive = useDriveStore()
      SentinelObserver.inView = !entersAfterFirstPage
      await flushPromises()
      await drive.fetchFolders(null)
      if (entersAfterFirstPage) SentinelObserver.enter()
      await until(() => expect([drive.currentPage, drive.hasMorePages]).toEqual([4, false]))
      expect(asked).toEqual([1, 2, 3, 4])
      wrapper.unmount()
    },
  )

  it('is not asked again while the sentinel is out of view', async () => {
    const asked = pages(4)
    mountWorkspace()
    const drive = useDriveStore()
    SentinelObserver.inView = false
    await drive.fetchFolders(null)
    await flushPromises()
    expect([asked, drive.currentPage]).toEqual([[1], 1])
  })

  it('that failed is asked again after a pause, never in a loop', async () => {
    vi.useFakeTimers()
    const failing = new Set([2])
    const asked = pages(3, failing)
    const drive = useDriveStore
    mountWorkspace()
    SentinelObserver.inView = false
    await drive().fetchFolders(null)
    const flush = async () => {
      for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(0)
    }
    SentinelObserver.enter()
    await flush()
    expect(asked).toEqual([1, 2])
    // Failing every time: a few asks a minute.
    await vi.advanceTimersByTimeAsync(60_000)
    const inAMinute = asked.length - 2
    expect(inAMinute).toBeGreaterThan(0)
    expect(inAMinute).toBeLessThan(10)
    failing.clear()
    await vi.advanceTimersByTimeAsync(60_000)
    await flush()
    expect([drive().currentPage, drive().hasMorePages]).toEqual([3, false])
  })
})

describe('a folder in the grid and in the list', () => {
  const plain = (extra: Partial<DriveEntry> = {}) =>
    folder(3, 'Work', { parent_id: null, capabilities: { can_upload: true }, ...extra })
  it.each<[string, string, DriveEntry, { draggable: boolean; menu: boolean; drops: boolean }]>([
    ['a plain folder', 'drive', plain(), { draggable: true, menu: true, drops: true }],
    [
      'a folder that takes no uploads',
      'drive',
      plain({ capabilities: { can_upload: false } }),
      { draggable: true, menu: true, drops: false },
    ],
    [
      'the camera-uploads folder',
      'drive',
      camera({ capabilities: { can_upload: true } }),
      { draggable: false, menu: false, drops: false },
    ],
    ['a trashed folder', 'trash', plain(), { draggable: false, menu: true, drops: false }],
  ])(
    '%s in the %s is dragged, dropped on and opens its menu as the rules allow',
    async (_name, section, entry, expected) => {
      for (const viewMode of ['grid', 'list'] as const) {
        const { wrapper, browser } = mountWorkspace({ folders: [entry], viewMode })
        useDriveStore().currentSection = section as Drive['currentSection']
        await flushPromises()
        const item = wrapper.find(
          `[data-testid="${viewMode === 'grid' ? 'folder-card' : 'folder-row'}"]`,
        )
        await item.trigger('contextmenu')
        await item.trigger('dragover')
        await item.trigger('drop')
        expect({
          viewMode,
          draggable: item.attributes('draggable') === 'true',
          menu: browser.openContextMenu.mock.calls.length > 0,
          drops: [browser.drag.onFolderDragOver, browser.drag.onFolderDrop].map(
            (handler) => vi.mocked(handler).mock.calls.length,
          ),
        }).toEqual({
          viewMode,
          draggable: expected.draggable,
          menu: expected.menu,
          drops: expected.drops ? [1, 1] : [0, 0],
        })
        wrapper.unmount()
      }
    },
  )
})

describe('the file card', () => {
  it('copies a shared link and shows the check mark for 2000 ms, for that entry only; without a link opens the share dialog', async () => {
    vi.useFakeTimers()
    const writeText = vi.fn(async () => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    const shared = file(8, 'a.txt', { share_url: 'https://drive.example.test/s/abc' })
    const { wrapper } = mountInBrowser(DriveCard, {
      props: { file: shared, selected: false, trash: false },
    })
    await wrapper.trigger('mouseenter')
    await wrapper.find('[data-testid="card-share"]').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(writeText).toHaveBeenCalledWith('https://drive.example.test/s/abc')
    const copied = () => wrapper.find('[data-testid="card-share"]').attributes('data-copied')
    expect(copied()).toBe('true')
    await vi.advanceTimersByTimeAsync(1999)
    expect(copied()).toBe('true')
    await vi.advanceTimersByTimeAsync(1)
    expect(copied()).toBe('false')
    await wrapper.find('[data-testid="card-share"]').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(copied()).toBe('true')
    // Given another entry while marked (the workspace reuses its cards), the mark goes.
    await wrapper.setProps({ file: file(9, 'b.txt') })
    expect(copied()).toBe('false')
    await wrapper.find('[data-testid="card-share"]').trigger('click')
    expect(dialogRequest.value).toMatchObject({ kind: 'share', entries: [{ id: 9 }] })
  })
})

describe('hover controls', () => {
  const deletable = { capabilities: { can_delete: true } }
  it.each([
    ['a card', DriveCard, { file: file(8, 'a.txt'), selected: false, trash: false }, 'card-share'],
    [
      'a list row',
      DriveListRow,
      { entry: file(8, 'a.txt', deletable), kind: 'file', selected: false, trash: false },
      'row-delete',
    ],
  ])(
    '%s has them while the pointer is over it or the focus is in it',
    async (_name, component, props, control) => {
      const { wrapper } = mountInBrowser(component as typeof DriveCard, {
        props: props as never,
        attachTo: document.body,
      })
      const shown = async () => {
        await flushPromises()
        return wrapper.find(`[data-testid="${control}"]`).exists()
      }
      expect(await shown()).toBe(false)
      await wrapper.trigger('mouseenter')
      expect(await shown()).toBe(true)
      await wrapper.trigger('mouseleave')
      expect(await shown()).toBe(false)
      // From the keyboard: the item takes the focus, then one of its controls, then it leaves.
      const item = wrapper.element as HTMLElement
      item.focus()
      expect(await shown()).toBe(true)
      // Tabbing on, the focus is nowhere between leaving the item and reaching the control (the
      // page's microtasks run in between): the control must still be there to take it.
      const next = wrapper.find(`[data-testid="${control}"]`).element as HTMLElement
      item.blur()
      item.dispatchEvent(new FocusEvent('focusout', { bubbles: true, relatedTarget: next }))
      expect(await shown()).toBe(true)
      next.focus()
      expect(await shown()).toBe(true)
      expect(document.activeElement?.getAttribute('data-testid')).toBe(control)
      await wrapper.trigger('mouseenter')
      await wrapper.trigger('mouseleave')
      expect(await shown()).toBe(true)
      ;(document.activeElement as HTMLElement).blur()
      expect(await shown()).toBe(false)
      wrapper.unmount()
    },
  )
})

describe('names with bidirectional controls', () => {
  it('the file card shows an override, never obeys it', async () => {
    const spoof = file(10, 'invoice\u202Efdp.exe')
    const { wrapper } = mountInBrowser(DriveCard, {
      props: { file: spoof, selected: false, trash: false },
    })
    const shown = wrapper.get('[data-testid="entry-name"]')
    expect(shown.text()).toBe('invoice[U+202E]fdp.exe')
    expect(shown.attributes('title')).toBe('invoice[U+202E]fdp.exe')
  })
})

describe('the selection bar', () => {
  const BUTTONS = [
    'selection-download',
    'selection-zip',
    'selection-batch-rename',
    'selection-move',
    'selection-restore',
    'selection-delete',
  ]
  it.each<[string, DriveEntry[], boolean, string[] | null]>([
    ['nothing selected', [], false, null],
    ['a single entry', [file(1, 'a')], false, null],
    [
      'two entries',
      [file(1, 'a'), folder(2, 'b')],
      false,
      [
        'selection-download',
        'selection-zip',
        'selection-batch-rename',
        'selection-move',
        'selection-delete',
      ],
    ],
    [
      'two trashed entries',
      [file(1, 'a'), file(2, 'b')],
      true,
      ['selection-restore', 'selection-delete'],
    ],
  ])('with %s, its buttons', (_name, items, trash, buttons) => {
    const { wrapper } = mountInBrowser(DriveSelectionBar, { props: { items, trash } })
    if (buttons === null) {
      expect(has(wrapper, 'selection-bar')).toBe(false)
      return
    }
    expect(BUTTONS.filter((id) => has(wrapper, id))).toEqual(buttons)
    expect(wrapper.find('[data-testid="selection-count"]').text()).toBe(
      `${items.length} items selected`,
    )
    expect(wrapper.find('[data-testid="selection-delete"]').text()).toBe(
      trash ? 'Delete Permanently' : 'Move to Trash',
    )
  })
})

describe('the breadcrumbs', () => {
  it.each([
    [3, ['My Drive', 'a', 'b'], false],
    [5, ['My Drive', '…', 'c', 'd'], true],
  ])('a trail of %s crumbs shows %j', async (length, shown, folded) => {
    const { wrapper } = mountInBrowser(DriveBreadcrumbs, {
      props: { folderCount: 0, fileCount: 0 },
    })
    const names = ['My Drive', 'a', 'b', 'c', 'd'].slice(0, length)
    useDriveStore().breadcrumbs = names.map((name, i) => ({
      id: i === 0 ? null : i,
      name,
    })) as never
    await nextTick()
    const strip = wrapper
      .findAll('[data-testid="crumb"], [data-testid="crumb-more"]')
      .map((b) => (b.attributes('data-testid') === 'crumb-more' ? '…' : b.text()))
    expect(strip).toEqual(shown)
    expect(has(wrapper, 'crumb-more')).toBe(folded)
  })

  it('a shown crumb and a folded one both take drops for their own place in the trail', async () => {
    const { wrapper, browser } = mountInBrowser(DriveBreadcrumbs, {
      props: { folderCount: 0, fileCount: 0 },
    })
    useDriveStore().breadcrumbs = ['My Drive', 'a', 'b', 'c', 'd'].map((name, i) => ({
      id: i === 0 ? null : i,
      name,
    })) as never
    await nextTick()
    await wrapper.find('[data-testid="crumb-more"]').trigger('click')
    const targets = [
      ...wrapper.findAll('[data-testid="crumb"]'),
      ...wrapper.findAll('[data-testid="crumb-hidden"]'),
    ]
    const indexes = targets.map((t) => Number(t.attributes('data-drive-crumb-idx')))
    expect(indexes.sort()).toEqual([0, 1, 2, 3, 4])
    for (const target of targets) {
      const index = Number(target.attributes('data-drive-crumb-idx'))
      await target.trigger('dragover')
      await target.trigger('dragleave')
      await target.trigger('drop')
      for (const handler of ['onBreadcrumbDragOver', 'onBreadcrumbDragLeave', 'onBreadcrumbDrop']) {
        expect(browser.drag[handler as 'onBreadcrumbDrop']).toHaveBeenLastCalledWith(
          index,
          expect.anything(),
        )
      }
    }
  })
})
