// What other features use of sync besides its store and its views: the records a pass and the
// manifest hold, the manifest's reader, and the words for what a pass did not sync.
export type { PassResult, SyncEngine, SyncTask } from './engine/engine'
export {
  parseManifest,
  type ConflictStrategy,
  type FolderPair,
  type SyncDirection,
  type SyncManifestEntry,
} from './engine/manifest'
export { notSyncedReason } from './notSynced'
