// The settings dialog's tab last chosen in this window ("downloads" at first): the menu command
// and the shortcut open the settings there.
import { watch } from 'vue'
import { dialogRequest, openDialog } from './driveDialogs'

export const FIRST_SETTINGS_TAB = 'downloads'

let lastTab = FIRST_SETTINGS_TAB

watch(
  dialogRequest,
  (request) => {
    if (request?.kind === 'settings' && request.tab) lastTab = request.tab
  },
  { flush: 'sync' },
)

export function openSettingsOnLastTab() {
  openDialog('settings', { tab: lastTab })
}

/** Back to the first tab, as a fresh window starts. */
export function resetSettingsTab() {
  lastTab = FIRST_SETTINGS_TAB
}
