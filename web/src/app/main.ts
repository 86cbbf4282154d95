import './styles/main.css'
import App from './App.vue'
import { bootstrap } from './bootstrap'
import { startMainWindowSync } from '@/features/sync/mainEngine'
import { startRealtime } from '@/features/realtime'

// Before the root view mounts: it starts the periodic pass through the sync hook.
startMainWindowSync()
startRealtime()
bootstrap(App)
