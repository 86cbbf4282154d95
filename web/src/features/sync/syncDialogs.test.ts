import { mount } from '@vue/test-utils'
import { createPinia, getActivePinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { installFakeBridge, type FakeBridge } from '@/testing/fakeBridge'
import { SyncEngine, type SyncConflict, type SyncTask } from './engine/engine'
import { createNodeHost } from './engine/harness/nodeHost'
import { createDefaultManifest } from './engine/manifest'
import { SYNC_MANIFEST_KEY } from '@/shared/persisted'
import SyncConflictsModal from './SyncConflictsModal.vue'
import SyncSafetyBrakeModal from './SyncSafetyBrakeModal.vue'
import SyncStatusPill from './SyncStatusPill.vue'
import SyncActivityModal from './SyncActivityModal.vue'
import { SYNC_STATE_EVENT } from './syncMirror'
import { useSyncStore } from './syncStore'
import { pairAt } from '@/testing/folderPair'

const current = vi.hoisted(() => ({ engine: null as SyncEngine | null }))
vi.mock('./mainEngine', () => ({ mainSyncEngine: () => current.engine }))

let bridge: FakeBridge | null = null

function newEngine() {
  const engine = new SyncEngine(createNodeHost({ storage: new Map() }))
  current.engine = engine
  return engine
}

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
})
afterEach(() => {
  getActivePinia()?._s.forEach((store) => store.$dispose())
  current.engine?.destroy()
  current.engine = null
  bridge?.uninstall()
  bridge = null
})

const task = (id: string, speed = 0): SyncTask => ({
  id,
  relativePath: `${id}.txt`,
  direction: 'download',
  progress: 40,
  totalBytes: 10,
  transferredBytes: 4,
  speedBytesPerSec: speed,
  speedFormatted: '',
  status: 'syncing',
  retryCount: 0,
})

const conflict = (path: string): SyncConflict => ({
  id: `conflict-${path}`,
  pairId: null,
  relativePath: path,
  remoteId: 1,
  remoteName: path,
  remoteSize: 10,
  remoteUpdatedAt: '2024-01-01T00:00:00Z',
  localPath: `/r/${path}`,
  localSize: 12,
  localMtime: 1,
  conflictedLocalPath: null,
  detectedAt: 1,
})

describe('the status pill', () => {
  it.each([
    ['syncing with a speed', { tasks: [task('a', 2048)] }, '2 KB/s'],
    ['syncing without a speed', { tasks: [task('a', 0)] }, null],
    ['idle after a pass', { last: true }, 'Last synced'],
    ['idle before any pass', {}, null],
    ['paused after a pass', { last: true, paused: true }, null],
    ['with a conflict after a pass', { last: true, conflicts: 1 }, null],
  ])(
    '%s',
    async (
      _what,
      state: { tasks?: SyncTask[]; last?: boolean; paused?: boolean; conflicts?: number },
      line,
    ) => {
      const engine = newEngine()
      for (const t of state.tasks ?? []) engine.activeTasks.set(t.id, t)
      if (state.last) engine.manifestManager.markFullSync(Date.now() - 5 * 60_000)
      engine.isPaused = state.paused === true
      for (let i = 0; i < (state.conflicts ?? 0); i++)
        engine.conflicts.set(`c${i}`, conflict(`c${i}`))
      useSyncStore().refreshNow()
      const wrapper = mount(SyncStatusPill)
      const detail = wrapper.find('[data-testid="sync-pill-detail"]')
      if (line === null) expect(detail.exists()).toBe(false)
      else expect(detail.text()).toContain(line)
    },
  )

  it('opens the conflicts when there are some, else the activity; its buttons do not', async () => {
    const engine = newEngine()
    const store = useSyncStore()
    const wrapper = mount(SyncStatusPill)
    const pass = vi.spyOn(engine, 'triggerReconcile').mockResolvedValue()
    await wrapper.find('[data-testid="sync-pill-sync-now"]').trigger('click')
    await wrapper.find('[data-testid="sync-pill-pause"]').trigger('click')
    expect(pass).toHaveBeenCalledTimes(1)
    expect(engine.isPaused).toBe(true)
    expect(wrapper.find('[data-testid="sync-pill-pause"]').attributes('aria-label')).toBe(
      'Resume Sync',
    )
    expect(wrapper.emitted()).not.toHaveProperty('openSyncActivity')
    await wrapper.find('[data-testid="sync-pill-main"]').trigger('click')
    engine.conflicts.set('c', conflict('c'))
    store.refreshNow()
    await nextTick()
    await wrapper.find('[data-testid="sync-pill-main"]').trigger('click')
    expect(Object.keys(wrapper.emitted()).filter((e) => e.startsWith('open'))).toEqual([
      'openSyncActivity',
      'openConflicts',
    ])
  })
})

describe('the activity dialog', () => {
  it('lists the running transfers and reveals the sync folder', async () => {
    bridge = installFakeBridge({ show_in_folder: () => null })
    const engine = newEngine()
    engine.manifestManager.getManifest().syncRootPath = '/home/u/Vantory'
    engine.activeTasks.set('a', task('a', 1024))
    useSyncStore().refreshNow()
    const wrapper = mount(SyncActivityModal, { props: { isOpen: true } })
    expect(wrapper.findAll('[data-testid="sync-activity-task"]')).toHaveLength(1)
    expect(wrapper.text()).toContain('a.txt')
    expect(wrapper.text()).toContain('40%')
    await wrapper.find('[data-testid="sync-activity-open-folder"]').trigger('click')
    expect(bridge.calls).toContainEqual(
      expect.objectContaining({ cmd: 'show_in_folder', args: { path: '/home/u/Vantory' } }),
    )
    await wrapper.find('[data-testid="sync-activity-backdrop"]').trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(1)
  })

  it.each([
    {
      row: 'a transfer that failed says so, not how far it got',
      status: 'failed',
      shows: 'Failed',
    },
    { row: 'near miss: one running shows its progress', status: 'syncing', shows: '100%' },
  ] as const)('$row', ({ status, shows }) => {
    const engine = newEngine()
    engine.activeTasks.set('a', { ...task('a'), progress: 100, status })
    useSyncStore().refreshNow()
    const wrapper = mount(SyncActivityModal, { props: { isOpen: true } })
    const row = wrapper.find('[data-testid="sync-activity-task"]')
    expect(row.text()).toContain(shows)
    expect(row.text().includes('100%')).toBe(status !== 'failed')
  })
})

describe('a failed pass', () => {
  it('shows the failure and its text in the pill and the activity dialog until a pass ends well', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const engine = newEngine()
    // A root that holds synced entries but is gone: the pass stops and records why.
    await engine.setSyncRoot('/nonexistent/vantory-unmounted/Vantory')
    engine.manifestManager.setEntry({
      relativePath: 'a.txt',
      remoteId: 1,
      remoteParentId: null,
      isFolder: false,
      localMtime: 1,
      localSize: 1,
      status: 'synced',
    })
    engine.manifestManager.markFullSync(1)
    await engine.triggerReconcile()
    const store = useSyncStore()
    store.refreshNow()
    const pill = mount(SyncStatusPill)
    const activity = mount(SyncActivityModal, { props: { isOpen: true } })
    expect(pill.find('[data-testid="sync-pill-label"]').text()).toBe('Sync Failed')
    expect(pill.find('[data-testid="sync-pill-detail"]').text()).toContain(
      'Sync folder is missing or not mounted',
    )
    expect(pill.find('[data-mark="failed"]').exists()).toBe(true)
    expect(activity.find('[data-testid="sync-activity-failed"]').text()).toContain(
      'The last sync did not finish',
    )
    expect(activity.find('[data-testid="sync-activity-error"]').text()).toContain(
      '/nonexistent/vantory-unmounted/Vantory',
    )
    expect(activity.text()).not.toContain('Everything is up to date')

    engine.lastPassError = null
    store.refreshNow()
    await nextTick()
    expect(pill.find('[data-testid="sync-pill-label"]').text()).toBe('Up to date')
    expect(activity.text()).toContain('Everything is up to date')
  })
})

describe('a pass that did not sync everything', () => {
  const failed = {
    path: 'Docs/report\u202Efdp.exe',
    pairId: null,
    direction: 'download' as const,
    error: 'ENOSPC: no space left on device',
  }
  const clash = { path: 'Docs/A.txt', side: 'cloud' as const, reason: 'case-clash' as const }
  const link = { path: 'Docs/link', side: 'local' as const, reason: 'link' as const }
  const inPair = { path: 'x:y', side: 'local' as const, reason: 'unsafe-name' as const }

  it.each([
    {
      state: 'a failed download',
      result: { failed: [failed], leftAlone: [] },
      label: '1 item not synced',
      mark: 'not-synced',
      tone: 'text-rose-400',
      items: ['Docs/report[U+202E]fdp.exe|Download failed: ENOSPC: no space left on device'],
    },
    {
      state: 'removals and folders that failed, each said with what failed',
      result: {
        failed: (
          [
            ['removeCloud', 'Docs/gone.txt', 'Network Error'],
            ['removeLocal', 'Docs/kept.txt', 'EACCES'],
            ['localFolder', 'Made', 'EACCES'],
            ['cloudFolder', 'New', 'Request failed'],
          ] as const
        ).map(([direction, path, error]) => ({ path, pairId: null, direction, error })),
        leftAlone: [],
      },
      label: '4 items not synced',
      mark: 'not-synced',
      tone: 'text-rose-400',
      items: [
        'Docs/gone.txt|Removal from the drive failed: Network Error',
        'Docs/kept.txt|Removal from this computer failed: EACCES',
        'Made|The folder could not be made on this computer: EACCES',
        'New|The folder could not be made in the drive: Request failed',
      ],
    },
    {
      state: 'items left alone, one in a pair',
      result: {
        failed: [],
        leftAlone: [
          { ...clash, pairId: null },
          { ...inPair, pairId: 'p1' },
        ],
      },
      label: '2 items not synced',
      mark: 'not-synced',
      tone: 'text-amber-400',
      items: [
        'Docs/A.txt|In the drive|Another item in the drive has this name in other letter case',
        'x:y|On this computer · Folder pair /home/u/Pair|Name not allowed on this computer or in the drive',
      ],
    },
    {
      state: 'only a link left alone',
      result: { failed: [], leftAlone: [{ ...link, pairId: null }] },
      label: 'Up to date',
      mark: 'idle',
      tone: 'text-slate-300',
      items: [],
    },
  ])('$state: the pill says $label, the activity lists it', async (row) => {
    const engine = newEngine()
    engine.manifestManager.addFolderPair(pairAt('/home/u/Pair', { remoteFolderName: 'Pair' }))
    vi.spyOn(engine, 'getLastPassResult').mockReturnValue({
      sides: [],
      counts: { uploaded: 0, downloaded: 0, removedHere: 0, removedInCloud: 0, foldersMade: 0 },
      error: null,
      ...row.result,
    })
    useSyncStore().refreshNow()
    const pill = mount(SyncStatusPill)
    const activity = mount(SyncActivityModal, { props: { isOpen: true } })
    const label = pill.find('[data-testid="sync-pill-label"]')
    expect(label.text()).toBe(row.label)
    expect(label.classes()).toContain(row.tone)
    expect(pill.find(`[data-mark="${row.mark}"]`).exists()).toBe(true)
    const items = activity
      .findAll('[data-testid="sync-activity-not-synced-item"]')
      .map((li) =>
        [
          li.get('[data-testid="sync-path"]'),
          ...li
            .findAll('p, span')
            .filter((part) => !part.element.closest('[data-testid="sync-path"]')),
        ]
          .map((part) => part.text())
          .join('|'),
      )
    expect(items).toEqual(row.items)
    // "Everything is up to date" only when it is.
    expect(activity.find('[data-testid="sync-activity-idle"]').exists()).toBe(
      row.items.length === 0,
    )
    await pill.find('[data-testid="sync-pill-main"]').trigger('click')
    expect(pill.emitted('openSyncActivity')).toHaveLength(1)
  })
})

describe('a sync folder of another account', () => {
  it('opens the setup wizard once when the engine holds sync for it', () => {
    const engine = newEngine()
    const store = useSyncStore()
    store.refreshNow()
    expect(store.isWizardOpen).toBe(false)
    engine.accountMismatch = { root: '/home/u/Vantory', accountId: 'first' }
    store.refreshNow()
    expect(store.isWizardOpen).toBe(true)
    store.closeSetupWizard()
    store.refreshNow()
    expect(store.isWizardOpen).toBe(false)
  })
})

describe('sync settings that could not be read', () => {
  const ROOT = '/nonexistent/vantory-cut/Vantory'
  const stored = JSON.stringify(createDefaultManifest(ROOT))

  it.each([
    {
      row: 'cut short, and no mirror to take',
      text: stored.slice(0, stored.length / 2),
      asked: { root: ROOT },
    },
    { row: 'cut before the root it names', text: stored.slice(0, 20), asked: { root: null } },
    { row: 'whole', text: stored, asked: null },
  ])('stored $row: the wizard asks for the folder: $asked', async ({ text, asked }) => {
    const engine = new SyncEngine(createNodeHost({ storage: new Map([[SYNC_MANIFEST_KEY, text]]) }))
    current.engine = engine
    const store = useSyncStore()
    await engine.getManifestManager().ready
    store.refreshNow()
    expect(store.isWizardOpen).toBe(asked !== null)
    expect(store.settingsUnreadable).toEqual(asked)
    expect(store.hasFailed).toBe(asked !== null)
    expect(store.syncRoot).toBe(asked ? null : ROOT)
  })
})

describe('the conflicts dialog', () => {
  it('resolves a bulk choice one conflict after another and closes after the last', async () => {
    const engine = newEngine()
    for (const path of ['a.txt', 'b.txt', 'c.txt'])
      engine.conflicts.set(`conflict-${path}`, conflict(path))
    const order: string[] = []
    let running = 0
    vi.spyOn(engine, 'resolveConflict').mockImplementation(async (id, choice) => {
      running++
      expect(running).toBe(1)
      order.push(`${id} ${choice}`)
      await new Promise((resolve) => setTimeout(resolve, 0))
      engine.conflicts.delete(id)
      running--
    })
    useSyncStore().refreshNow()
    const wrapper = mount(SyncConflictsModal, { props: { isOpen: true } })
    expect(wrapper.text()).toContain('Bulk Resolve (3 files):')
    await wrapper.find('[data-testid="sync-conflicts-all-cloud"]').trigger('click')
    await vi.waitFor(() => expect(wrapper.emitted('close')).toHaveLength(1))
    expect(order).toEqual(['conflict-a.txt cloud', 'conflict-b.txt cloud', 'conflict-c.txt cloud'])
  })

  it.each<[string, string, string]>([
    ['keep local', '[data-testid="sync-conflict"] [data-choice="local"]', 'local'],
    ['keep cloud', '[data-testid="sync-conflict"] [data-choice="cloud"]', 'cloud'],
    ['keep both', '[data-testid="sync-conflict"] [data-choice="both"]', 'both'],
    ['keep local for all', '[data-testid="sync-conflicts-all-local"]', 'local'],
    ['keep cloud for all', '[data-testid="sync-conflicts-all-cloud"]', 'cloud'],
    ['keep both for all', '[data-testid="sync-conflicts-all-both"]', 'both'],
  ])('hands "%s" to the engine as its own choice', async (_, button, choice) => {
    const engine = newEngine()
    for (const path of ['a.txt', 'b.txt']) engine.conflicts.set(`conflict-${path}`, conflict(path))
    const resolve = vi.spyOn(engine, 'resolveConflict').mockImplementation(async (id) => {
      engine.conflicts.delete(id)
    })
    useSyncStore().refreshNow()
    const wrapper = mount(SyncConflictsModal, { props: { isOpen: true } })
    await wrapper.find(button).trigger('click')
    await vi.waitFor(() => expect(resolve).toHaveBeenCalled())
    const all = button.includes('-all-')
    await vi.waitFor(() => expect(resolve).toHaveBeenCalledTimes(all ? 2 : 1))
    expect(resolve.mock.calls).toEqual(
      (all ? ['a.txt', 'b.txt'] : ['a.txt']).map((path) => [`conflict-${path}`, choice]),
    )
  })

  it('closes after the last single answer, not before', async () => {
    const engine = newEngine()
    for (const path of ['a.txt', 'b.txt']) engine.conflicts.set(`conflict-${path}`, conflict(path))
    vi.spyOn(engine, 'resolveConflict').mockImplementation(async (id) => {
      engine.conflicts.delete(id)
    })
    useSyncStore().refreshNow()
    const wrapper = mount(SyncConflictsModal, { props: { isOpen: true } })
    const answer = async (choice: string) => {
      await wrapper.find(`[data-testid="sync-conflict"] [data-choice="${choice}"]`).trigger('click')
      await vi.waitFor(() => expect(engine.resolveConflict).toHaveBeenCalled())
      await nextTick()
    }
    await answer('local')
    await vi.waitFor(() => expect(wrapper.findAll('[data-testid="sync-conflict"]')).toHaveLength(1))
    expect(wrapper.emitted('close')).toBeUndefined()
    expect(wrapper.find('[data-testid="sync-conflicts-bulk"]').exists()).toBe(false)
    await answer('both')
    await vi.waitFor(() => expect(wrapper.emitted('close')).toHaveLength(1))
  })
})

describe('names in the sync dialogs', () => {
  // A bidirectional control in a path is shown as the drive shows it, never as the control.
  const spoof = 'Bills/invoice\u202Efdp.exe'
  const shown = 'Bills/invoice[U+202E]fdp.exe'

  it('shows them with their controls made visible in the activity, the conflicts and the brake', async () => {
    const engine = newEngine()
    engine.activeTasks.set('t', { ...task('t'), relativePath: spoof })
    engine.conflicts.set(`conflict-${spoof}`, conflict(spoof))
    engine.activeMassDeletionAlert = {
      id: 'safety-alert-1',
      count: 1,
      totalBefore: 20,
      deletedPaths: [spoof],
      targetRoot: '/home/u/Vantory',
      detectedAt: 1,
      direction: 'cloud',
      pairId: null,
    }
    engine.isPaused = true
    useSyncStore().refreshNow()
    for (const wrapper of [
      mount(SyncActivityModal, { props: { isOpen: true } }),
      mount(SyncConflictsModal, { props: { isOpen: true } }),
      mount(SyncSafetyBrakeModal),
    ]) {
      expect(wrapper.text()).toContain(shown)
      expect(wrapper.html()).not.toContain('\u202E')
      wrapper.unmount()
    }
  })
})

describe('the safety brake dialog', () => {
  const alert = (count: number, direction: 'cloud' | 'local' = 'cloud') => ({
    id: 'safety-alert-1',
    count,
    totalBefore: 20,
    deletedPaths: Array.from({ length: count }, (_, i) => `Bulk/file-${i}.txt`),
    targetRoot: '/home/u/Vantory',
    detectedAt: 1,
    direction,
    pairId: null,
  })

  // Each direction says where the files vanished, with its own hint over the list and never the
  // other's, and what each button does there; the red button always confirms the deletions the
  // alert lists, the other keeps the files.
  it.each([
    {
      direction: 'cloud' as const,
      texts: [
        'Vantory paused sync to prevent accidental cloud data loss',
        '12 files were removed from your local folder:',
        'Missing Local Files (12)',
        'Unmounted drive or intentional deletion?',
        'If you unmounted an external disk, choose Keep Cloud Files to prevent deleting your cloud backups. If you intentionally deleted these files, choose Delete on Cloud.',
      ],
      buttons: ['Delete on Cloud', 'Keep Cloud Files (Re-download)'],
      // The other direction's list hint.
      not: 'Deleted on the web or on another device?',
    },
    {
      direction: 'local' as const,
      texts: [
        'Vantory paused sync to prevent accidental loss of your local files',
        '12 files were removed from the cloud; their copies in this folder would be deleted:',
        'Missing Cloud Files (12)',
        'Deleted on the web or on another device?',
        'If these files should still be in the cloud, choose Keep Local Files to keep them on this computer and upload them again. If they were deleted on purpose, choose Delete Local Files.',
      ],
      buttons: ['Delete Local Files', 'Keep Local Files (Re-upload)'],
      not: 'Unmounted drive or intentional deletion?',
    },
  ])('the $direction direction says what happened and what each button does', async (row) => {
    const engine = newEngine()
    engine.activeMassDeletionAlert = alert(12, row.direction)
    engine.isPaused = true
    const confirm = vi.spyOn(engine, 'confirmMassDeletion').mockResolvedValue()
    const cancel = vi.spyOn(engine, 'cancelMassDeletion').mockResolvedValue()
    useSyncStore().refreshNow()
    const wrapper = mount(SyncSafetyBrakeModal)
    const text = wrapper.text().replace(/\s+/g, ' ')
    for (const expected of row.texts) expect(text).toContain(expected)
    expect(text).not.toContain(row.not)
    expect(wrapper.findAll('button').map((b) => b.text())).toEqual(row.buttons)

    await wrapper.find('[data-testid="sync-brake-delete"]').trigger('click')
    await vi.waitFor(() => expect(confirm).toHaveBeenCalledWith('safety-alert-1'))
    expect(cancel).not.toHaveBeenCalled()
    const keep = wrapper.find('[data-testid="sync-brake-keep"]')
    await vi.waitFor(() => expect(keep.attributes('disabled')).toBeUndefined())
    await keep.trigger('click')
    await vi.waitFor(() => expect(cancel).toHaveBeenCalledWith('safety-alert-1'))
    expect(confirm).toHaveBeenCalledTimes(1)
    wrapper.unmount()
  })

  it('cannot be dismissed, and goes once answered', async () => {
    const engine = newEngine()
    engine.activeMassDeletionAlert = alert(12)
    engine.isPaused = true
    const cancel = vi.spyOn(engine, 'cancelMassDeletion').mockImplementation(async () => {
      engine.activeMassDeletionAlert = null
      engine.isPaused = false
    })
    useSyncStore().refreshNow()
    const wrapper = mount(SyncSafetyBrakeModal, { attachTo: document.body })
    const dialog = () => wrapper.find('[data-testid="sync-safety-brake"]')
    expect(dialog().text()).toContain('Mass-Deletion Safety Pause')
    expect(dialog().text()).toContain('12 files were removed from your local folder:')
    expect(dialog().text()).toContain('Missing Local Files (12)')
    expect(dialog().text()).toContain('🗑️ Bulk/file-0.txt')
    expect(wrapper.findAll('button').map((b) => b.text())).toEqual([
      'Delete on Cloud',
      'Keep Cloud Files (Re-download)',
    ])
    await wrapper.find('[data-testid="sync-brake-backdrop"]').trigger('click')
    await wrapper.find('[data-testid="sync-brake-backdrop"]').trigger('keydown', { key: 'Escape' })
    expect(dialog().exists()).toBe(true)

    await wrapper.find('[data-testid="sync-brake-keep"]').trigger('click')
    await vi.waitFor(() => expect(cancel).toHaveBeenCalledWith('safety-alert-1'))
    await nextTick()
    expect(dialog().exists()).toBe(false)
    wrapper.unmount()
  })

  it('uses the singular for one file', () => {
    const engine = newEngine()
    engine.activeMassDeletionAlert = alert(1)
    useSyncStore().refreshNow()
    const wrapper = mount(SyncSafetyBrakeModal)
    expect(wrapper.text()).toContain('1 file was removed from your local folder:')
  })

  it('is not shown in the tray window', async () => {
    bridge = installFakeBridge({}, { windowLabel: 'tray' })
    const store = useSyncStore()
    bridge.deliver(SYNC_STATE_EVENT, { ...store.$state, massDeletionAlert: alert(12) })
    expect(store.hasMassDeletionAlert).toBe(true)
    const wrapper = mount(SyncSafetyBrakeModal)
    expect(wrapper.find('[data-testid="sync-safety-brake"]').exists()).toBe(false)
  })
})
