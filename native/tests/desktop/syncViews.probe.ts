// The sync views that the drive browser mounts (the status pill, the activity and conflicts
// dialogs), for syncSetup.test.mjs: bundled with the app's build settings and mounted in the real
// page over a sync store of their own, filled with the state a test gives.
// The same module files the app's own imports of vue and pinia resolve to: this file lies outside
// the web folder, where bare package names are not found.
import { createPinia } from '../../../web/node_modules/pinia/dist/pinia.js'
import { createApp, h } from '../../../web/node_modules/vue/dist/vue.runtime.esm-bundler.js'
import SyncActivityModal from '@/features/sync/SyncActivityModal.vue'
import SyncConflictsModal from '@/features/sync/SyncConflictsModal.vue'
import SyncStatusPill from '@/features/sync/SyncStatusPill.vue'
import { useSyncStore } from '@/features/sync/syncStore'

type View = 'pill' | 'activity' | 'conflicts'

let hide: (() => void) | null = null

function show(view: View, state: Record<string, unknown>) {
  hide?.()
  const host = document.createElement('div')
  document.body.appendChild(host)
  const pinia = createPinia()
  const app = createApp({
    render: () =>
      view === 'pill'
        ? h('div', { class: 'fixed top-20 left-6 z-[70] w-72 rounded-2xl bg-slate-900 p-3' }, [
            h(SyncStatusPill),
          ])
        : h(view === 'activity' ? SyncActivityModal : SyncConflictsModal, { isOpen: true }),
  })
  app.use(pinia)
  const store = useSyncStore(pinia)
  store.$patch((s) => Object.assign(s, state))
  app.mount(host)
  hide = () => {
    app.unmount()
    host.remove()
    hide = null
  }
}

Object.assign(window, { __vantorySyncViews: { show, hide: () => hide?.() } })
