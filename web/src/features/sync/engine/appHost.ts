// The engine's host in the app: the shell's file system and file commands, the signed API
// client and the transfer services, local storage, the badge commands and the global timers.
import { fs } from '@/platform'
import { hostPlatform } from '@/platform/bridge'
import { computeFileChecksum } from '@/platform/fileCommands'
import { registerOsSyncRoot, setFileSyncBadge, unregisterOsSyncRoot } from '@/platform/syncBadges'
import { safeStorage } from '@/api'
import { createApiRemote } from './apiRemote'
import { systemClock, type SyncHost } from './host'

export interface AppHostOptions {
  isUnderMaintenance: () => boolean
  accountId: () => string | null
  signedIn: () => boolean
}

export function createAppHost(options: AppHostOptions): SyncHost {
  return {
    disk: {
      // Windows and macOS file systems ignore letter case by default.
      caseInsensitive: ['windows', 'macos'].includes(hostPlatform()),
      readDir: async (path) =>
        (await fs.readDir(path)).map(({ ino, ...entry }) =>
          typeof ino === 'number' ? { ...entry, inode: ino } : entry,
        ),
      stat: async (path) => {
        const { ino, ...info } = await fs.stat(path)
        return typeof ino === 'number' ? { ...info, inode: ino } : info
      },
      exists: (path) => fs.exists(path),
      mkdir: (path) => fs.mkdir(path, { recursive: true }),
      remove: (path, recursive) => fs.remove(path, { recursive }),
      rename: (from, to) => fs.rename(from, to),
      readText: (path) => fs.readTextFile(path),
      writeText: (path, text) => fs.writeTextFile(path, text),
      checksum: (path) => computeFileChecksum(path),
    },
    remote: createApiRemote(),
    storage: {
      get: (key) => safeStorage.getItem(key),
      set(key, value) {
        try {
          window.localStorage.setItem(key, value)
          return true
        } catch {
          return false
        }
      },
    },
    badges: { setFileSyncBadge, registerOsSyncRoot, unregisterOsSyncRoot },
    clock: systemClock,
    isUnderMaintenance: options.isUnderMaintenance,
    accountId: options.accountId,
    signedIn: options.signedIn,
    randomId: () =>
      typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function'
        ? crypto.randomUUID()
        : `${Date.now()}-${Math.random().toString(36).slice(2, 9)}`,
  }
}
