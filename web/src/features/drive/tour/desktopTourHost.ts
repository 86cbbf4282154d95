// The guided tour bound to this window: whether it was finished is kept in the settings, its
// texts come from the catalogs.
import { configureDesktopTour } from '@vantory/tour'
import { translate } from '@/locales/i18n'
import { useSettingsStore } from '@/features/settings/settingsStore'

export function bindDesktopTour() {
  configureDesktopTour({
    hasCompleted: () => useSettingsStore().hasCompletedDesktopTour,
    markCompleted: () => useSettingsStore().markDesktopTourCompleted(),
    reset: () => useSettingsStore().resetDesktopTour(),
    translate: (key, values) => translate(key, values ?? {}),
  })
}
