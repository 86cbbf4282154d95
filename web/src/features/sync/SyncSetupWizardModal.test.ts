import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, getActivePinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import { useSettingsStore } from '@/features/settings/settingsStore'
import { SyncEngine } from './engine/engine'
import { createNodeHost } from './engine/harness/nodeHost'
import { createDefaultManifest } from './engine/manifest'
import { SYNC_MANIFEST_KEY } from '@/shared/persisted'
import SyncSetupWizardModal from './SyncSetupWizardModal.vue'
import { useSyncStore } from './syncStore'

const current = vi.hoisted(() => ({ engine: null as SyncEngine | null }))
vi.mock('./mainEngine', () => ({ mainSyncEngine: () => current.engine }))

const drive = vi.hoisted(() => ({
  store: null as null | {
    folders: { id: number | null; name: string; files_count?: number }[]
    vaultHasPin: boolean
    error: string | null
    fetchFolders: ReturnType<typeof vi.fn>
    setupVault: ReturnType<typeof vi.fn>
  },
}))
vi.mock('@/features/drive/driveStore', () => ({ useDriveStore: () => drive.store }))

const bio = vi.hoisted(() => ({
  status: { isAvailable: false, biometryType: 0, label: 'Biometrics', isEnrolled: false },
  enable: null as null | ReturnType<typeof vi.fn>,
}))
vi.mock('@/features/drive/vault/vaultBiometrics', () => ({
  BiometryType: { None: 0 },
  getBiometricLabel: () => 'Biometrics',
  checkBiometrics: async () => bio.status,
  enableBiometricUnlock: (pin: string) => bio.enable!(pin),
}))

let engine: SyncEngine
let wrapper: VueWrapper | null = null

beforeEach(() => {
  setActivePinia(createPinia())
  localStorage.clear()
  const host = createNodeHost({ storage: new Map() })
  host.remote.listFolder = async () => {
    throw new Error('no cloud in these tests')
  }
  engine = new SyncEngine(host)
  // No pass runs in these tests.
  engine.triggerReconcile = vi.fn(async () => {})
  current.engine = engine
  drive.store = reactive({
    folders: [],
    vaultHasPin: false,
    error: null,
    fetchFolders: vi.fn(async () => true),
    setupVault: vi.fn(async () => true),
  })
  bio.status = { isAvailable: false, biometryType: 0, label: 'Biometrics', isEnrolled: false }
  bio.enable = vi.fn(async () => true)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  getActivePinia()?._s.forEach((store) => store.$dispose())
  engine.destroy()
  current.engine = null
})

async function open(isRequired = true) {
  const settings = useSettingsStore()
  settings.setDownloadPath('/home/u/Downloads/Vantory')
  useSyncStore()
  wrapper = mount(SyncSetupWizardModal, { props: { isRequired } })
  await flushPromises()
  return wrapper
}
const w = () => wrapper!
const stepText = () => w().find('[data-testid="setup-wizard-step"]').text()
const next = async () => {
  await w().find('[data-testid="wizard-next"]').trigger('click')
  await flushPromises()
}
/** Completes from the summary; resolves once the wizard ended or shows why it did not. */
async function finish() {
  await next()
  await vi.waitFor(
    () => {
      const ended = useSettingsStore().isInitialSetupCompleted
      expect(ended || w().find('[data-testid="wizard-error"]').exists()).toBe(true)
    },
    { timeout: 10_000 },
  )
}
async function goTo(kind: string) {
  for (let i = 0; i < 6 && w().find(`[data-step="${kind}"]`).exists() === false; i++) await next()
  expect(w().find(`[data-step="${kind}"]`).exists()).toBe(true)
}

describe('the setup wizard', () => {
  it.each([
    ['enabling', 'enable', 5, '4. Personal Vault & Biometrics'],
    ['declining', 'decline', 4, '3. Personal Vault & Biometrics'],
  ])('%s has %s steps', async (_what, choice, total, vaultTitle) => {
    await open()
    expect(stepText()).toBe('Step 1 of 5')
    await next()
    await w().find(`[data-testid="wizard-${choice}"]`).setValue(true)
    expect(stepText()).toBe(`Step 2 of ${total}`)
    expect(w().findAll('[data-testid="setup-wizard-dot"]')).toHaveLength(total)
    await goTo('vault')
    expect(stepText()).toBe(`Step ${total - 1} of ${total}`)
    expect(w().find('[data-testid="wizard-vault-title"]').text()).toContain(vaultTitle)
  })

  it.each([
    ['123', '123', 'Please enter a 4-digit numeric Vault PIN.'],
    ['12a4', '12a4', 'Vault PIN must be exactly 4 numeric digits (0-9).'],
    ['1234', '4321', 'PINs do not match. Please verify your PIN.'],
    ['1234', '1234', null],
  ])('the PIN %s / %s gives %s', async (pin, again, error) => {
    await open()
    await goTo('vault')
    await w().find('[data-testid="wizard-pin"]').setValue(pin)
    await w().find('[data-testid="wizard-pin-again"]').setValue(again)
    await next()
    const shown = w().find('[data-testid="wizard-error"]')
    if (error) {
      expect(shown.text()).toBe(error)
      expect(w().find('[data-step="vault"]').exists()).toBe(true)
    } else {
      expect(shown.exists()).toBe(false)
      expect(w().find('[data-step="summary"]').exists()).toBe(true)
    }
  })

  it('never checks a PIN when the vault is skipped', async () => {
    await open()
    await goTo('vault')
    await w().find('[data-testid="wizard-vault-skip"]').setValue(true)
    await next()
    expect(w().find('[data-step="summary"]').exists()).toBe(true)
    expect(w().find('[data-testid="wizard-summary-vault"]').text()).toBe(
      'Skipped (Set up later in Settings)',
    )
  })

  it.each([
    ['/home/u/Downloads/Vantory/', true],
    ['/home/u/Downloads/Vantory\\', true],
    ['/home/u/Vantory', false],
    ['/home/u/downloads/vantory', false],
  ])('the sync folder %s overlaps the downloads: %s', async (folder, shown) => {
    await open()
    await goTo('scope')
    await w().find('[data-testid="wizard-sync-folder"]').setValue(folder)
    expect(w().find('[data-testid="wizard-overlap"]').exists()).toBe(shown)
  })

  it('offers a filter above five folders, and Select All ignores it', async () => {
    drive.store!.folders = [1, 2, 3, 4, 5].map((id) => ({ id, name: `F${id}`, files_count: id }))
    await open()
    await goTo('scope')
    await w().find('[data-testid="wizard-scope-selective"]').setValue(true)
    expect(w().find('[data-testid="wizard-folder-filter"]').exists()).toBe(false)
    drive.store!.folders.push({ id: 6, name: 'Other' }, { id: null, name: 'No id' })
    await flushPromises()
    await w().find('[data-testid="wizard-folder-filter"]').setValue('other')
    expect(
      w()
        .findAll('[data-testid="wizard-folder"]')
        .map((r) => r.text()),
    ).toEqual([expect.stringContaining('Other')])
    await w().find('[data-testid="wizard-select-all"]').trigger('click')
    expect(w().find('[data-testid="wizard-select-count"]').text()).toBe('Select Folders (6/7)')
    await w().find('[data-testid="wizard-folder-filter"]').setValue('zzz')
    expect(w().find('[data-testid="wizard-no-folders"]').text()).toBe('No matching folders')
  })

  it('lists a folder name with its bidirectional controls made visible', async () => {
    drive.store!.folders = [
      { id: 1, name: 'Bills\u202Efdp.exe', files_count: 1 },
      { id: 2, name: 'שלום' },
    ]
    await open()
    await goTo('scope')
    await w().find('[data-testid="wizard-scope-selective"]').setValue(true)
    const rows = w().findAll('[data-testid="wizard-folder"]')
    expect(rows.map((r) => r.text())).toEqual([
      expect.stringContaining('Bills[U+202E]fdp.exe'),
      expect.stringContaining('שלום'),
    ])
    expect(w().find('[data-step="scope"]').html()).not.toContain('\u202E')
  })

  it.each([
    ['an empty local folder adds no pair', '  ', 'Photos', []],
    [
      'a pair is always upload only',
      '/media/ssd/Archive',
      ' Archive ',
      [
        {
          localPath: '/media/ssd/Archive',
          remoteFolderName: 'Archive',
          syncDirection: 'upload_only',
          enabled: true,
        },
      ],
    ],
    [
      'a cloud folder path is kept as typed, for the engine to find or make',
      '/media/ssd/Archive',
      'Documents/Archive',
      [{ localPath: '/media/ssd/Archive', remoteFolderName: 'Documents/Archive' }],
    ],
    [
      'an empty cloud name takes the default',
      '/media/ssd/Archive',
      '',
      [
        {
          localPath: '/media/ssd/Archive',
          remoteFolderName: 'Archived Folder',
          syncDirection: 'upload_only',
        },
      ],
    ],
  ])('%s', async (_what, local, remote, pairs) => {
    await open()
    await goTo('scope')
    await w().find('[data-testid="wizard-sync-folder"]').setValue('/home/u/Vantory')
    await w().find('[data-testid="wizard-pair"]').setValue(true)
    await w().find('[data-testid="wizard-pair-local"]').setValue(local)
    await w().find('[data-testid="wizard-pair-remote"]').setValue(remote)
    await goTo('vault')
    await w().find('[data-testid="wizard-vault-skip"]').setValue(true)
    await goTo('summary')
    await finish()
    expect(engine.getFolderPairs()).toEqual(pairs.map((p) => expect.objectContaining(p)))
  })

  describe('folders that overlap', () => {
    const ARCHIVE = '/media/ssd/Archive'
    beforeEach(() => {
      engine.addFolderPair({
        id: 'p1',
        localPath: ARCHIVE,
        remoteFolderId: null,
        remoteFolderName: 'Archive',
        syncDirection: 'upload_only',
        enabled: true,
        lastSyncedAt: null,
        status: 'idle',
        itemCount: 0,
        errorMessage: null,
      })
    })

    it.each([
      [
        '/media/ssd',
        null,
        'wizard-sync-folder',
        `“/media/ssd” contains “${ARCHIVE}”, which is already synced as a folder pair. Choose a folder that does not contain it.`,
      ],
      [
        `${ARCHIVE}/Sync`,
        null,
        'wizard-sync-folder',
        `“${ARCHIVE}/Sync” is inside “${ARCHIVE}”, which is already synced as a folder pair. Choose a folder outside it.`,
      ],
      [
        '/home/u/Vantory',
        '/home/u/Vantory/Sub/',
        'wizard-pair-local',
        '“/home/u/Vantory/Sub” is inside the sync folder “/home/u/Vantory”. Choose a folder outside it.',
      ],
      [
        '/home/u/Vantory',
        `${ARCHIVE}/./`,
        'wizard-pair-local',
        `“${ARCHIVE}” is already synced with a cloud folder as a folder pair. Choose another folder.`,
      ],
    ])(
      'the sync folder %s with the extra folder %s is refused under %s',
      async (root, local, field, text) => {
        await open()
        await goTo('scope')
        await w().find('[data-testid="wizard-sync-folder"]').setValue(root)
        if (local) {
          await w().find('[data-testid="wizard-pair"]').setValue(true)
          await w().find('[data-testid="wizard-pair-local"]').setValue(local)
        }
        expect(w().find(`[data-testid="${field}-error"]`).text()).toBe(text)
        expect(w().find(`[data-testid="${field}"]`).attributes('aria-invalid')).toBe('true')
        await next()
        expect(w().find('[data-step="scope"]').exists()).toBe(true)
        expect(w().findAll('[role="alert"]')).toHaveLength(1)
      },
    )

    it('stops on the summary with the reason when the engine refuses the folder then', async () => {
      await open()
      await goTo('scope')
      // The folder is fine when chosen; a pair stored since, not yet shown, lies in it.
      await w().find('[data-testid="wizard-sync-folder"]').setValue('/home/u/Vantory')
      await goTo('vault')
      await w().find('[data-testid="wizard-vault-skip"]').setValue(true)
      await goTo('summary')
      engine.manifestManager.addFolderPair({
        ...engine.getFolderPair('p1')!,
        id: 'p2',
        localPath: '/home/u/Vantory/Sub',
      })
      await finish()
      expect(w().find('[data-testid="wizard-error"]').text()).toBe(
        '“/home/u/Vantory” contains “/home/u/Vantory/Sub”, which is already synced as a folder pair. Choose a folder that does not contain it.',
      )
      expect(engine.getSyncRoot()).toBeNull()
      expect(engine.getWizardCompleted()).toBe(false)
      expect(useSettingsStore().isInitialSetupCompleted).toBe(false)
    })

    it('takes a sync folder and an extra folder beside the pair’s, whose names share its start', async () => {
      await open()
      await goTo('scope')
      await w().find('[data-testid="wizard-sync-folder"]').setValue(`${ARCHIVE}-sync`)
      await w().find('[data-testid="wizard-pair"]').setValue(true)
      await w().find('[data-testid="wizard-pair-local"]').setValue(`${ARCHIVE}-sync-extra`)
      expect(w().findAll('[role="alert"]')).toHaveLength(0)
      await goTo('vault')
      await w().find('[data-testid="wizard-vault-skip"]').setValue(true)
      await goTo('summary')
      await finish()
      expect(engine.getSyncRoot()).toBe(`${ARCHIVE}-sync`)
      expect(engine.getFolderPairs().map((p) => p.localPath)).toEqual([
        ARCHIVE,
        `${ARCHIVE}-sync-extra`,
      ])
    })
  })

  it('asks for the sync folder again when the stored settings could not be read', async () => {
    const root = '/nonexistent/vantory-cut/Vantory'
    const text = JSON.stringify(createDefaultManifest(root))
    engine.destroy()
    const storage = new Map([[SYNC_MANIFEST_KEY, text.slice(0, text.length / 2)]])
    engine = new SyncEngine(createNodeHost({ storage }))
    engine.triggerReconcile = vi.fn(async () => {})
    current.engine = engine
    await open(false)
    await vi.waitFor(() => expect(useSyncStore().isWizardOpen).toBe(true))
    await flushPromises()
    await next()
    expect(w().find('[data-testid="wizard-settings-unreadable"]').text()).toContain(
      'the sync settings could not be read',
    )
    expect(w().find('[data-testid="wizard-other-account"]').exists()).toBe(false)
    await goTo('scope')
    const field = w().find('[data-testid="wizard-sync-folder"]').element as HTMLInputElement
    expect(field.value).toBe(root)
    await goTo('vault')
    await w().find('[data-testid="wizard-vault-skip"]').setValue(true)
    await goTo('summary')
    await finish()
    expect(engine.getSyncRoot()).toBe(root)
    expect(engine.settingsUnreadable).toBeNull()
    expect(useSyncStore().settingsUnreadable).toBeNull()
  })

  it('sets the sync folder and scope before it switches sync on, then completes', async () => {
    const order: string[] = []
    const setRoot = engine.setSyncRoot.bind(engine)
    vi.spyOn(engine, 'setSyncRoot').mockImplementation(async (path) => {
      order.push(`root ${path}`)
      await setRoot(path)
    })
    vi.spyOn(engine, 'setSyncMode').mockImplementation((mode) => void order.push(`mode ${mode}`))
    vi.spyOn(engine, 'setSyncEnabled').mockImplementation((on) => {
      order.push(`enabled ${on} with root ${engine.getSyncRoot()}`)
    })
    await open()
    await goTo('scope')
    await w().find('[data-testid="wizard-sync-folder"]').setValue(' /home/u/Vantory ')
    await goTo('vault')
    await w().find('[data-testid="wizard-vault-skip"]').setValue(true)
    await goTo('summary')
    await finish()
    expect(order).toEqual([
      'root /home/u/Vantory',
      'mode all',
      'enabled true with root /home/u/Vantory',
    ])
    expect(engine.getWizardCompleted()).toBe(true)
    expect(useSettingsStore().isInitialSetupCompleted).toBe(true)
    expect(useSettingsStore().defaultDownloadPath).toBe('/home/u/Downloads/Vantory')
  })

  it('shows a vault that could not be set up, enrols nothing and completes nothing', async () => {
    bio.status = { isAvailable: true, biometryType: 1, label: 'Windows Hello', isEnrolled: false }
    drive.store!.setupVault = vi.fn(async () => {
      drive.store!.error = 'The vault service is down'
      return false
    })
    await open()
    await goTo('vault')
    await w().find('[data-testid="wizard-pin"]').setValue('2580')
    await w().find('[data-testid="wizard-pin-again"]').setValue('2580')
    await goTo('summary')
    expect(w().find('[data-testid="wizard-summary-vault"]').text()).toBe(
      'Configured (PIN + Windows Hello)',
    )
    await finish()
    expect(drive.store!.setupVault).toHaveBeenCalledWith('2580')
    expect(bio.enable).not.toHaveBeenCalled()
    expect(w().find('[data-testid="wizard-error"]').text()).toBe('The vault service is down')
    expect(useSettingsStore().isInitialSetupCompleted).toBe(false)
    expect(engine.getWizardCompleted()).toBe(false)

    drive.store!.setupVault = vi.fn(async () => true)
    drive.store!.error = null
    await next()
    await vi.waitFor(() => expect(useSettingsStore().isInitialSetupCompleted).toBe(true), {
      timeout: 10_000,
    })
    expect(bio.enable).toHaveBeenCalledWith('2580')
    expect(useSettingsStore().isInitialSetupCompleted).toBe(true)
  })

  it('declining turns sync off, clears the folder and pauses', async () => {
    await useSyncStore().setSyncRoot('/home/u/Old')
    await open()
    await next()
    await w().find('[data-testid="wizard-decline"]').setValue(true)
    await goTo('vault')
    await w().find('[data-testid="wizard-vault-skip"]').setValue(true)
    await goTo('summary')
    await finish()
    expect(engine.getSyncEnabled()).toBe(false)
    expect(engine.getSyncRoot()).toBeNull()
    expect(engine.isPaused).toBe(true)
    expect(engine.getWizardCompleted()).toBe(true)
  })

  it.each([
    ['download', 'wizard-browse-downloads', 'wizard-download-folder', '/media/picked'],
    ['scope', 'wizard-browse-sync', 'wizard-sync-folder', '/media/picked'],
    ['scope', 'wizard-browse-pair', 'wizard-pair-local', '/media/picked'],
  ])('on the %s step, %s puts the folder picked into %s', async (step, button, field, picked) => {
    await open()
    const settings = useSettingsStore()
    vi.spyOn(settings, 'browseDownloadPath').mockImplementation(async () => {
      settings.setDownloadPath(picked)
    })
    vi.spyOn(useSyncStore(), 'browseFolder').mockResolvedValue(picked)
    await goTo(step)
    if (button === 'wizard-browse-pair')
      await w().find('[data-testid="wizard-pair"]').setValue(true)
    await w().find(`[data-testid="${button}"]`).trigger('click')
    await flushPromises()
    const input = w().find(`[data-testid="${field}"]`).element as HTMLInputElement
    expect(input.value).toBe(picked)
  })

  it('required, it has no close and ignores its backdrop; otherwise it closes', async () => {
    await open(true)
    expect(w().find('[data-testid="setup-wizard-close"]').exists()).toBe(false)
    await w().find('[data-testid="setup-wizard-backdrop"]').trigger('click')
    expect(w().find('[data-testid="setup-wizard"]').exists()).toBe(true)
    wrapper!.unmount()

    const store = useSyncStore()
    store.openSetupWizard()
    await open(false)
    await w().find('[data-testid="setup-wizard-backdrop"]').trigger('click')
    expect(store.isWizardOpen).toBe(false)
    expect(w().find('[data-testid="setup-wizard"]').exists()).toBe(false)
  })
})
