import './styles/main.css'
import App from './App.vue'
import { bootstrap } from './bootstrap'
import { startMainWindowSync } from '@/features/sync/mainEngine'
import { startRealtime } from '@/features/realtime'
import { detectLocale, loadCatalog } from '@/locales/i18n'

// Before the root view mounts: it starts the periodic pass through the sync hook.
startMainWindowSync()
startRealtime()
// The window's language is at hand before the first paint (English always is).
void loadCatalog(detectLocale())
  .catch(() => {})
  .finally(() => bootstrap(App))
