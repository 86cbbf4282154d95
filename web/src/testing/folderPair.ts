// For tests: a folder pair as a new one is added, never synced yet.
import type { FolderPair } from '@/features/sync/engine/manifest'

/** Pair `p1` of `localPath` with the cloud folder `Paired`, both ways, never synced yet. */
export const pairAt = (localPath: string, changes: Partial<FolderPair> = {}): FolderPair => ({
  id: 'p1',
  localPath,
  remoteFolderId: null,
  remoteFolderName: 'Paired',
  syncDirection: 'two_way',
  enabled: true,
  lastSyncedAt: null,
  status: 'idle',
  itemCount: 0,
  errorMessage: null,
  ...changes,
})
