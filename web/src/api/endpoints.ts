// Every API path of the service. Entries taking an argument insert it as one path segment.
import { API_PREFIX as P } from './config'

/** An entry id, share token or provider name. */
export type PathValue = string | number

const seg = (value: PathValue) => encodeURIComponent(String(value))

export const apiEndpoints = {
  AUTH: {
    LOGIN: `${P}login`,
    REGISTER: `${P}register`,
    SOCIAL_EXCHANGE: `${P}social/exchange`,
    USER: `${P}user`,
    LOGOUT: `${P}logout`,
  },
  DRIVE: {
    ENTRIES: `${P}drive/entries`,
    FAVORITES: `${P}drive/favorites`,
    RECENT: `${P}drive/recent`,
    TRASH: `${P}drive/trash`,
    RESTORE: `${P}drive/restore`,
    EMPTY_TRASH: `${P}drive/trash/empty`,
    BATCH_RENAME: `${P}drive/batch-rename`,
    SEARCH: `${P}drive/search`,
    TREE: `${P}drive/tree`,
    FOLDERS: `${P}drive/folders`,
    DOWNLOADS_FOLDER: `${P}drive/folders/downloads`,
    INDEX: `${P}drive/entries`,
    NEW_FOLDER: `${P}drive/folders`,
    DELETE_ENTRIES: `${P}drive/entries`,
    UPLOAD_SINGLE: `${P}drive/upload`,
    DIRECT_DOWNLOAD: `${P}drive/download`,
    MOVE: `${P}drive/move`,
    FAVORITE: `${P}drive/favorite`,
    FAVORITE_ENTRY: (id: PathValue) => `${P}drive/entries/${seg(id)}/favorite`,
    SHARE: `${P}drive/share`,
    SHARES: (id: PathValue) => `${P}drive/entries/${seg(id)}/shares`,
    SHARE_ITEM: (id: PathValue) => `${P}drive/share/${seg(id)}`,
    SHARE_REROLL: (id: PathValue) => `${P}drive/share/${seg(id)}/reroll`,
    SAVE_SHARED_TO_DRIVE: (token: PathValue) => `${P}share/${seg(token)}/save-to-drive`,
    UPLOAD: `${P}drive/upload`,
    UPLOAD_INIT: `${P}drive/upload/init`,
    UPLOAD_FINALIZE: `${P}drive/upload/finalize`,
    DOWNLOAD: `${P}drive/download`,
    DOWNLOAD_URLS: `${P}drive/download-urls`,
    ENTRY: (id: PathValue) => `${P}drive/entries/${seg(id)}`,
    PREVIEW: (id: PathValue) => `${P}drive/entries/${seg(id)}/preview`,
    REQUESTS: {
      INDEX: `${P}drive/requests`,
      ITEM: (id: PathValue) => `${P}drive/requests/${seg(id)}`,
    },
    DUPLICATES: {
      INDEX: `${P}drive/duplicates`,
      KEEP_OLDEST: `${P}drive/duplicates/keep-oldest`,
      DELETE_NEWEST: `${P}drive/duplicates/delete-newest`,
      PURGE: `${P}drive/duplicates/purge`,
      KEEP_ONLY: `${P}drive/duplicates/keep-only`,
      BATCH: `${P}drive/duplicates/batch`,
    },
  },
  VAULT: {
    SETUP: `${P}drive/vault/setup`,
    UNLOCK: `${P}drive/vault/unlock`,
    LOCK: `${P}drive/vault/lock`,
    CHANGE_PIN: `${P}drive/vault/change-pin`,
    MOVE_IN: `${P}drive/vault/move-in`,
    MOVE_OUT: `${P}drive/vault/move-out`,
  },
  REMOTE_DOWNLOAD: {
    CAPABILITIES: `${P}drive/remote-downloads/capabilities`,
    CREDENTIALS: `${P}drive/remote-downloads/credentials`,
    SYNC_CREDENTIAL: (provider: PathValue) =>
      `${P}drive/remote-downloads/credentials/${seg(provider)}`,
    DELETE_CREDENTIAL: (provider: PathValue) =>
      `${P}drive/remote-downloads/credentials/${seg(provider)}`,
    INSPECT: `${P}drive/remote-downloads/inspect`,
    START: `${P}drive/remote-downloads`,
    LIST: `${P}drive/remote-downloads`,
    STATUS: (id: PathValue) => `${P}drive/remote-downloads/${seg(id)}/status`,
    CANCEL: (id: PathValue) => `${P}drive/remote-downloads/${seg(id)}/cancel`,
    RETRY: (id: PathValue) => `${P}drive/remote-downloads/${seg(id)}/retry`,
    DELETE: (id: PathValue) => `${P}drive/remote-downloads/${seg(id)}`,
  },
  SETTINGS: `${P}settings`,
} as const

export type ApiEndpoints = typeof apiEndpoints
