// The update check and installation of this window. The state lives here, one copy per window;
// views read it through the read-only refs and change it only through the functions below.
import { readonly, ref, shallowReadonly, shallowRef } from 'vue'
import { translate } from '@/locales/i18n'
import { invoke, opener, process, updater, type DownloadEvent, type Update } from '@/platform'
import { getApiBaseUrl } from '@/api/urls'

export interface AvailableUpdate {
  version: string
  /** The release's notes from the manifest; empty when it has none. */
  notes: string
  date: string
}

/** How long the "latest version" text stays after a visible check that found nothing. */
export const UP_TO_DATE_MESSAGE_MS = 5000

export const LINUX_PACKAGES_PATH = '/apps#linux-packages'

/** Linux installs come from the distribution packages, not from the self-update. */
export const isLinux =
  typeof navigator !== 'undefined' && navigator.userAgent.toLowerCase().includes('linux')

const checking = ref(false)
const available = ref(false)
const downloading = ref(false)
const installing = ref(false)
const progress = ref(0)
const statusText = ref('')
const upToDate = ref<string | null>(null)
const info = ref<AvailableUpdate | null>(null)
const error = ref<string | null>(null)
const checkFailed = ref(false)
// The updater's handle is kept as it is, not made reactive.
const pending = shallowRef<Update | null>(null)

export const isCheckingForUpdate = readonly(checking)
export const isUpdateAvailable = readonly(available)
export const isDownloadingUpdate = readonly(downloading)
export const isInstallingUpdate = readonly(installing)
/** Download percentage, 0 to 100. */
export const updateProgress = readonly(progress)
export const updateStatusText = readonly(statusText)
export const upToDateMessage = readonly(upToDate)
/** The release found by the last successful check. */
export const updateInfo = readonly(info)
export const updateError = readonly(error)
/** The last visible check failed (its text is in `updateError`); shown until closed. */
export const updateCheckFailed = readonly(checkFailed)
export const pendingUpdate = shallowReadonly(pending)

// The service's own site; the root view binds it to the session's server address.
let servicePagesBase: () => string = getApiBaseUrl

/** Where the service's own pages live: an address, or a function read at each use. */
export function setServicePagesBase(base: string | (() => string)): void {
  servicePagesBase = typeof base === 'string' ? () => base : base
}

/** The service's page of Linux packages. */
export function linuxPackagesUrl(): string {
  return servicePagesBase().trim().replace(/\/+$/, '') + LINUX_PACKAGES_PATH
}

/**
 * Asks for a newer release. A visible check (`silent` false) shows the "latest version" text
 * when there is none, and the error when the check fails. Resolves true when a release was
 * found; never rejects. Refused (false) while a check, download or install is under way.
 */
export async function checkForUpdates(silent = true): Promise<boolean> {
  if (checking.value || downloading.value || installing.value) return false
  checking.value = true
  error.value = null
  checkFailed.value = false
  upToDate.value = null
  try {
    const update = await updater.checkUpdate()
    if (update) {
      pending.value = update
      available.value = true
      info.value = { version: update.version, notes: update.body ?? '', date: update.date ?? '' }
      return true
    }
    available.value = false
    pending.value = null
    if (!silent) {
      upToDate.value = translate('updates.latest_version')
      // Not restarted by a second check: the text goes 5 s after the first.
      setTimeout(() => (upToDate.value = null), UP_TO_DATE_MESSAGE_MS)
    }
    return false
  } catch (reason) {
    console.warn('Update check failed (expected in dev mode or unconfigured CDN):', reason)
    if (!silent) {
      error.value = messageOf(reason) ?? translate('updates.check_failed')
      checkFailed.value = true
    }
    return false
  } finally {
    checking.value = false
  }
}

/**
 * Downloads and installs the found release, then restarts the program. On Linux opens the
 * service's Linux packages page instead. Never rejects; a failure ends in `updateError`.
 */
export async function installUpdate(): Promise<void> {
  if (isLinux) {
    await openLinuxPackages()
    dismissUpdatePrompt()
    return
  }

  if (error.value) {
    error.value = null
    await checkForUpdates(true)
  }
  const update = pending.value
  if (!update || downloading.value || installing.value) return

  downloading.value = true
  installing.value = false
  progress.value = 0
  statusText.value = translate('updates.starting')
  error.value = null
  checkFailed.value = false

  try {
    await update.download(trackDownload())
    downloading.value = false
    installing.value = true
    statusText.value = translate('updates.verifying')
    // On Windows the installer ends the process here; what follows runs where install returns.
    await update.install()
  } catch (reason) {
    console.error('Failed to download or install update:', reason)
    error.value = installErrorText(reason)
    downloading.value = false
    installing.value = false
    statusText.value = ''
    return
  }

  statusText.value = translate('updates.applied_restarting')
  try {
    await invoke('prepare_for_exit')
  } catch (reason) {
    console.warn('Could not notify prepare_for_exit:', reason)
  }
  try {
    await process.relaunch()
  } catch (reason) {
    console.log('Relaunch triggered or handled by updater installer:', reason)
    // The process is on its way out; nothing is left to tell.
    await process.exit(0).catch(() => {})
  }
}

/** Hides the prompt; the found release is kept, so a later `installUpdate` still works. */
export function dismissUpdatePrompt(): void {
  available.value = false
}

export function dismissUpToDateMessage(): void {
  upToDate.value = null
}

/** Hides the failure of a visible check; `updateError` keeps its text. */
export function dismissUpdateCheckFailure(): void {
  checkFailed.value = false
}

function trackDownload(): (event: DownloadEvent) => void {
  let received = 0
  let total = 0
  return (event) => {
    switch (event.event) {
      case 'Started':
        total = event.data.contentLength ?? 0
        statusText.value = translate('updates.downloading')
        break
      case 'Progress':
        received += event.data.chunkLength
        if (total > 0) {
          progress.value = Math.min(100, Math.round((received * 100) / total))
          statusText.value = translate('updates.downloading_percent', { percent: progress.value })
        } else {
          statusText.value = translate('updates.downloading')
        }
        break
      case 'Finished':
        progress.value = 100
        statusText.value = translate('updates.download_complete')
        break
    }
  }
}

async function openLinuxPackages(): Promise<void> {
  const url = linuxPackagesUrl()
  try {
    await opener.openUrl(url)
  } catch {
    try {
      window.open(url, '_blank')
    } catch {
      // Nothing else can open it.
    }
  }
}

/** The `message` of an error object, when it has a non-empty one. */
function messageOf(reason: unknown): string | null {
  if (typeof reason !== 'object' || reason === null) return null
  const message = (reason as { message?: unknown }).message
  return typeof message === 'string' && message !== '' ? message : null
}

/** The shell's error text as it is, else the error's message, else its text form, else ours. */
function installErrorText(reason: unknown): string {
  if (typeof reason === 'string' && reason !== '') return reason
  const message = messageOf(reason)
  if (message) return message
  if (reason !== null && reason !== undefined) {
    try {
      const text = String(reason)
      if (text !== '' && text !== '[object Object]') return text
    } catch {
      // An object without a text form.
    }
  }
  return translate('updates.install_failed')
}
