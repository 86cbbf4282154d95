import './styles/main.css'
import App from './App.vue'
import { bootstrap } from './bootstrap'
import { startMainWindowSync } from '@/features/sync/mainEngine'

// Before the root view mounts: it starts the periodic pass through the sync hook.
startMainWindowSync()
bootstrap(App)
