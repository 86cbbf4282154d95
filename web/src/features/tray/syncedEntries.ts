// The manifest entries the tray lists as synced files. The main window's engine writes them; a
// window with its own engine reads them there, the tray reads the stored manifest, again when
// the storage event says it changed and whenever the popup refreshes.
import { onBeforeUnmount, shallowRef } from 'vue'
import { safeStorage } from '@/api'
import { parseManifest, type SyncEngine, type SyncManifestEntry } from '@/features/sync'
import { SYNC_MANIFEST_KEY } from '@/shared/persisted'

/** What the tray reads of an engine. */
type ManifestReader = Pick<SyncEngine, 'getManifestManager'>

export function useSyncedEntries(engine: () => ManifestReader | null) {
  const entries = shallowRef<Record<string, SyncManifestEntry>>({})

  function read() {
    try {
      const own = engine()
      entries.value = own
        ? { ...own.getManifestManager().getAllEntries() }
        : (parseManifest(safeStorage.getItem(SYNC_MANIFEST_KEY))?.entries ?? {})
    } catch (error) {
      console.warn('Could not read sync manifest entries:', error)
      entries.value = {}
    }
  }

  const onStorage = (event: StorageEvent) => {
    if (event.key === SYNC_MANIFEST_KEY) read()
  }
  if (typeof window !== 'undefined') window.addEventListener('storage', onStorage)
  onBeforeUnmount(() => window.removeEventListener('storage', onStorage))
  read()

  return { entries, read }
}
