// The user's own preferences of this client, one JSON object in local storage shared by both
// windows, and the two visual ones applied to the page: the colour scheme and the accent.
import { defineStore } from 'pinia'
import {
  computed,
  getCurrentScope,
  onScopeDispose,
  ref,
  watch,
  type WritableComputedRef,
} from 'vue'
import { applyLocale, detectLocale, translate } from '@/locales/i18n'
import { autostart, dialog, fs, path } from '@/platform'
import { showInFolder } from '@/platform/fileManager'
import { isAutostartEnabled, updateAutostart } from '@/platform/launchEntry'
import { apiClient, apiEndpoints, describeError, safeStorage } from '@/api'
import { useAuthStore } from '@/features/session/authStore'
import { isObject } from '@/shared/json'

export const SETTINGS_KEY = 'vantory_app_settings'
export const DOWNLOAD_FOLDER_NAME = 'Vantory'
export const MIN_CONCURRENT_TRANSFERS = 1
export const MAX_CONCURRENT_TRANSFERS = 6

const DARK_QUERY = '(prefers-color-scheme: dark)'

export type ThemeMode = 'dark' | 'light' | 'system'

export interface AppSettings {
  defaultDownloadPath: string | null
  isInitialSetupCompleted: boolean
  hasCompletedDesktopTour: boolean
  askWhereToSave: boolean
  notifyOnComplete: boolean
  autoClearCompleted: boolean
  openFolderAfterDownload: boolean
  launchOnStartup: boolean
  startMinimized: boolean
  globalHotkey: string
  maxConcurrentTransfers: number
  uploadSpeedLimitKbps: number
  downloadSpeedLimitKbps: number
  theme: ThemeMode
  primaryColorTheme: string
  locale: string
  seasonalEffectsEnabled: boolean
}

/** The stored object: the known fields, plus whatever else an entry held (kept as it was). */
type StoredSettings = AppSettings & Record<string, unknown>

/** The defaults, in their stored order; `locale` is detected again when a store is created. */
export const defaultAppSettings: Readonly<AppSettings> = Object.freeze({
  defaultDownloadPath: null,
  isInitialSetupCompleted: false,
  hasCompletedDesktopTour: false,
  askWhereToSave: false,
  notifyOnComplete: true,
  autoClearCompleted: false,
  openFolderAfterDownload: false,
  launchOnStartup: false,
  startMinimized: true,
  globalHotkey: 'CmdOrCtrl+Shift+U',
  maxConcurrentTransfers: 3,
  uploadSpeedLimitKbps: 0,
  downloadSpeedLimitKbps: 0,
  theme: 'dark',
  primaryColorTheme: 'indigo',
  locale: detectLocale(),
  seasonalEffectsEnabled: true,
})

export interface AccentTheme {
  id: string
  /** Shown as it is in every language. */
  name: string
  /** The swatch colour of the settings dialog. */
  color: string
}

export const accentThemes: readonly AccentTheme[] = [
  { id: 'indigo', name: 'Indigo', color: '#6366f1' },
  { id: 'blue', name: 'Ocean Blue', color: '#3b82f6' },
  { id: 'cyan', name: 'Cyber Cyan', color: '#06b6d4' },
  { id: 'teal', name: 'Aqua Teal', color: '#14b8a6' },
  { id: 'emerald', name: 'Emerald', color: '#10b981' },
  { id: 'lime', name: 'Lime', color: '#84cc16' },
  { id: 'amber', name: 'Amber', color: '#f59e0b' },
  { id: 'orange', name: 'Orange', color: '#f97316' },
  { id: 'crimson', name: 'Crimson', color: '#dc2626' },
  { id: 'rose', name: 'Rose', color: '#f43f5e' },
  { id: 'pink', name: 'Pink', color: '#ec4899' },
  { id: 'fuchsia', name: 'Fuchsia', color: '#d946ef' },
  { id: 'purple', name: 'Royal Purple', color: '#a855f7' },
  { id: 'violet', name: 'Violet', color: '#8b5cf6' },
]

const prefersDark = () =>
  typeof window !== 'undefined' &&
  typeof window.matchMedia === 'function' &&
  window.matchMedia(DARK_QUERY).matches

/** Dark for "dark", or for "system" while the system prefers dark; every other value is light. */
export function applyTheme(theme: string): void {
  if (typeof document === 'undefined') return
  const dark = theme === 'dark' || (theme === 'system' && prefersDark())
  const root = document.documentElement
  root.classList.toggle('dark', dark)
  root.classList.toggle('light', !dark)
  root.style.colorScheme = dark ? 'dark' : 'light'
}

/** The style sheet colours the accent from the root element's `data-theme`. */
export function applyAccentTheme(id: string): void {
  if (typeof document === 'undefined') return
  document.documentElement.setAttribute('data-theme', id)
}

// Once per window: a page on "system" follows the operating system's switch at once.
if (typeof window !== 'undefined' && typeof window.matchMedia === 'function') {
  window.matchMedia(DARK_QUERY).addEventListener?.('change', () => {
    const raw = safeStorage.getItem(SETTINGS_KEY)
    if (!raw) return
    try {
      if ((JSON.parse(raw) as Partial<AppSettings> | null)?.theme === 'system') applyTheme('system')
    } catch {
      // An unreadable entry changes nothing here.
    }
  })
}

/** The system downloads folder joined with the product's folder name, always with "/". */
async function systemDefaultPath(): Promise<string | null> {
  const downloads = await path.downloadDir()
  if (!downloads) return null
  return `${downloads.replace(/\/+$/, '')}/${DOWNLOAD_FOLDER_NAME}`
}

export const useSettingsStore = defineStore('settings', () => {
  const defaults = (): StoredSettings => ({ ...defaultAppSettings, locale: detectLocale() })

  const stored = ref<StoredSettings>(defaults())

  function persist() {
    safeStorage.setItem(SETTINGS_KEY, JSON.stringify(stored.value))
  }

  // Loading: a missing entry writes the defaults at once; a stored object is merged shallowly over
  // them (unknown keys kept); an unreadable one leaves the defaults until the first change.
  const raw = safeStorage.getItem(SETTINGS_KEY)
  if (raw === null) {
    persist()
  } else {
    try {
      const parsed: unknown = JSON.parse(raw)
      if (!isObject(parsed)) throw new Error(`not a settings object: ${raw.slice(0, 40)}`)
      stored.value = { ...stored.value, ...parsed } as StoredSettings
      persist()
    } catch (error) {
      console.error('Could not read the stored settings:', error)
    }
  }

  // The other window's writes: its object is taken as it is; a removed entry (or a cleared
  // storage) brings the defaults back. The colour scheme and the accent follow at once, so both
  // windows always look alike.
  function onStorage(event: StorageEvent) {
    if (event.storageArea && event.storageArea !== window.localStorage) return
    if (event.key !== null && event.key !== SETTINGS_KEY) return
    if (event.key === null || event.newValue === null) {
      stored.value = defaults()
      persist()
    } else {
      try {
        const parsed: unknown = JSON.parse(event.newValue)
        if (!isObject(parsed)) return
        stored.value = parsed as StoredSettings
      } catch (error) {
        console.error('Could not read the stored settings:', error)
        return
      }
    }
    applyTheme(theme.value)
    applyAccentTheme(primaryColorTheme.value)
  }
  if (typeof window !== 'undefined') {
    window.addEventListener('storage', onStorage)
    if (getCurrentScope()) onScopeDispose(() => window.removeEventListener('storage', onStorage))
  }

  function write<K extends keyof AppSettings>(key: K, value: AppSettings[K]) {
    stored.value = { ...stored.value, [key]: value }
    persist()
  }

  /** A read-write member; `fallback` stands in for a stored null or a missing key. */
  function field<K extends keyof AppSettings>(
    key: K,
    fallback?: AppSettings[K],
  ): WritableComputedRef<AppSettings[K]> {
    return computed({
      get: () => {
        const value = stored.value[key] as AppSettings[K]
        return fallback !== undefined ? (value ?? fallback) : value
      },
      set: (value) => write(key, value),
    })
  }

  const defaultDownloadPath = field('defaultDownloadPath')
  const isInitialSetupCompleted = field('isInitialSetupCompleted', false)
  const hasCompletedDesktopTour = field('hasCompletedDesktopTour', false)
  const askWhereToSave = field('askWhereToSave')
  const notifyOnComplete = field('notifyOnComplete')
  const autoClearCompleted = field('autoClearCompleted')
  const openFolderAfterDownload = field('openFolderAfterDownload')
  const launchOnStartup = field('launchOnStartup')
  const startMinimized = field('startMinimized', true)
  const globalHotkey = field('globalHotkey')
  const maxConcurrentTransfers = field('maxConcurrentTransfers')
  const uploadSpeedLimitKbps = field('uploadSpeedLimitKbps')
  const downloadSpeedLimitKbps = field('downloadSpeedLimitKbps')
  const theme = field('theme')
  const primaryColorTheme = field('primaryColorTheme', 'indigo')
  const seasonalEffectsEnabled = field('seasonalEffectsEnabled', true)
  // The account's flag wins each time the session takes in a user record (sign-in, refresh).
  const auth = useAuthStore()
  watch(
    () => auth.user,
    (user) => {
      const enabled = user?.seasonal_effects_enabled
      if (typeof enabled === 'boolean') seasonalEffectsEnabled.value = enabled
    },
  )

  /** Always the detected language; writing applies a language to this window only. */
  const locale = computed<string>({
    get: () => detectLocale(),
    set: (code) => applyLocale(code),
  })

  const isAutostartLoading = ref(false)

  const setDownloadPath = (value: string | null) => (defaultDownloadPath.value = value)
  const setAskWhereToSave = (value: boolean) => (askWhereToSave.value = value)
  const setNotifyOnComplete = (value: boolean) => (notifyOnComplete.value = value)
  const setAutoClearCompleted = (value: boolean) => (autoClearCompleted.value = value)
  const setOpenFolderAfterDownload = (value: boolean) => (openFolderAfterDownload.value = value)
  const setIsInitialSetupCompleted = (value: boolean) => (isInitialSetupCompleted.value = value)
  const setGlobalHotkey = (value: string) => (globalHotkey.value = value)
  const setUploadSpeedLimitKbps = (value: number) => (uploadSpeedLimitKbps.value = value)
  const setDownloadSpeedLimitKbps = (value: number) => (downloadSpeedLimitKbps.value = value)
  const clearDownloadPath = () => (defaultDownloadPath.value = null)
  const completeInitialSetup = () => (isInitialSetupCompleted.value = true)
  const markDesktopTourCompleted = () => (hasCompletedDesktopTour.value = true)
  const resetDesktopTour = () => (hasCompletedDesktopTour.value = false)

  function setMaxConcurrentTransfers(count: number) {
    maxConcurrentTransfers.value = Math.min(
      MAX_CONCURRENT_TRANSFERS,
      Math.max(MIN_CONCURRENT_TRANSFERS, count),
    )
  }

  function setTheme(value: ThemeMode) {
    theme.value = value
    applyTheme(value)
  }

  function setPrimaryColorTheme(id: string) {
    primaryColorTheme.value = id
    applyAccentTheme(id)
  }

  const setLocale = (code: string) => applyLocale(code)

  /**
   * Stores the flag; with `pushToAccount` (the default) and a signed-in user, also sends it to the
   * account without waiting.
   */
  function setSeasonalEffectsEnabled(enabled: boolean, pushToAccount = true) {
    seasonalEffectsEnabled.value = enabled
    if (!pushToAccount) return
    if (!auth.token || !auth.user) return
    auth.user.seasonal_effects_enabled = enabled
    apiClient
      .put(apiEndpoints.AUTH.USER, { seasonal_effects_enabled: enabled })
      .catch((error: unknown) =>
        console.warn('[Settings] The seasonal flag stays local:', describeError(error)),
      )
  }

  /** Fills in the default download folder when none is set; never replaces a chosen one. */
  async function initDefaultPath() {
    if (defaultDownloadPath.value) return
    try {
      const folder = await systemDefaultPath()
      if (folder && !defaultDownloadPath.value) defaultDownloadPath.value = folder
    } catch (error) {
      console.warn('Could not auto-detect system download directory:', error)
    }
  }

  async function resetDefaultPath() {
    try {
      const folder = await systemDefaultPath()
      if (folder) {
        defaultDownloadPath.value = folder
        return
      }
    } catch (error) {
      console.error('Could not reset to default Vantory download directory:', error)
    }
    defaultDownloadPath.value = null
  }

  async function browseDownloadPath() {
    try {
      const picked = await dialog.open({
        directory: true,
        multiple: false,
        defaultPath: defaultDownloadPath.value || undefined,
        title: translate('settings.downloads_tab.select_location_title'),
      })
      if (typeof picked === 'string') defaultDownloadPath.value = picked
    } catch (error) {
      console.error('Error selecting download path:', error)
    }
  }

  async function openDownloadsFolder() {
    let folder = defaultDownloadPath.value
    if (!folder) {
      try {
        folder = await systemDefaultPath()
      } catch (error) {
        console.error('Could not resolve system downloads directory:', error)
      }
    }
    if (!folder) return
    try {
      await fs.mkdir(folder, { recursive: true })
    } catch {
      // The file manager reports a missing folder itself.
    }
    try {
      await showInFolder(folder)
    } catch (error) {
      console.error('Failed to open downloads folder in file manager:', error)
    }
  }

  /** Mirrors the system's autostart entry into `launchOnStartup`. */
  async function initAutostart() {
    try {
      launchOnStartup.value = Boolean(await isAutostartEnabled())
    } catch {
      try {
        launchOnStartup.value = Boolean(await autostart.isEnabled())
      } catch (error) {
        console.warn('Could not query autostart status:', error)
      }
    }
  }

  async function setLaunchOnStartup(enable: boolean) {
    isAutostartLoading.value = true
    try {
      launchOnStartup.value = Boolean(await updateAutostart(enable, startMinimized.value))
    } catch {
      try {
        await (enable ? autostart.enable() : autostart.disable())
        launchOnStartup.value = Boolean(await autostart.isEnabled())
      } catch (error) {
        console.error('Failed to update autostart setting:', error)
        launchOnStartup.value = enable
      }
    } finally {
      isAutostartLoading.value = false
    }
  }

  async function setStartMinimized(enable: boolean) {
    startMinimized.value = enable
    if (!launchOnStartup.value) return
    try {
      await updateAutostart(true, enable)
    } catch (error) {
      console.error('Failed to update autostart arguments for startMinimized:', error)
    }
  }

  applyTheme(theme.value)
  applyAccentTheme(primaryColorTheme.value)
  applyLocale(detectLocale())

  return {
    defaultDownloadPath,
    isInitialSetupCompleted,
    hasCompletedDesktopTour,
    askWhereToSave,
    notifyOnComplete,
    autoClearCompleted,
    openFolderAfterDownload,
    launchOnStartup,
    startMinimized,
    globalHotkey,
    maxConcurrentTransfers,
    uploadSpeedLimitKbps,
    downloadSpeedLimitKbps,
    theme,
    primaryColorTheme,
    locale,
    seasonalEffectsEnabled,
    isAutostartLoading,
    setDownloadPath,
    setAskWhereToSave,
    setNotifyOnComplete,
    setAutoClearCompleted,
    setOpenFolderAfterDownload,
    setIsInitialSetupCompleted,
    setGlobalHotkey,
    setUploadSpeedLimitKbps,
    setDownloadSpeedLimitKbps,
    clearDownloadPath,
    completeInitialSetup,
    markDesktopTourCompleted,
    resetDesktopTour,
    setMaxConcurrentTransfers,
    setTheme,
    setPrimaryColorTheme,
    setLocale,
    setSeasonalEffectsEnabled,
    initDefaultPath,
    resetDefaultPath,
    browseDownloadPath,
    openDownloadsFolder,
    initAutostart,
    setLaunchOnStartup,
    setStartMinimized,
  }
})
