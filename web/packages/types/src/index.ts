// Records shared across the front end. The service's JSON is snake_case; these keep its keys.

/** An entry id as the service sends it; compared as text everywhere. */
export type EntryId = number | string

/** What the signed-in user may do with an entry; a missing flag counts as false. */
export interface EntryCapabilities {
  /** Rename and move. */
  can_edit?: boolean
  can_delete?: boolean
  /** Folders: accept new files. */
  can_upload?: boolean
}

export type FolderKind = 'camera_uploads' | 'screenshots' | 'downloads'

/** A file or folder of the drive. Every field is optional; the root has no id. */
export interface DriveEntry {
  id?: EntryId | null
  name?: string
  /** "folder" for folders; any other present value is a file. */
  type?: string
  folder_type?: string | null
  parent_id?: EntryId | null
  parent_name?: string
  size?: number
  files_count?: number
  folders_count?: number
  items_count?: number
  extension?: string
  mime?: string
  slug?: string
  hash?: string
  share_url?: string
  has_thumbnail?: boolean
  thumbnail_url?: string
  thumbnail_version?: number
  preview_url?: string
  stream_url?: string
  transcode_status?: string
  download_url?: string
  created_at?: string
  updated_at?: string
  is_favorite?: boolean
  is_vault?: boolean
  capabilities?: EntryCapabilities | null
  /** Set by the front end on every entry of the trash listing. */
  trashed?: boolean
  [field: string]: unknown
}

export interface DriveListing {
  folders: DriveEntry[]
  files: DriveEntry[]
  /** For a cached listing: the folder it belongs to. */
  currentFolder?: DriveEntry | null
}

export interface FolderTreeNode {
  id?: EntryId | null
  name: string
  children?: FolderTreeNode[]
}

export interface FolderCrumb {
  id: EntryId | null
  name: string
}

/** Where an entry is judged: the view, the folder shown, its trail and the selection. */
export interface CapabilityContext {
  view?: string | null
  currentFolder?: DriveEntry | null
  ancestors?: readonly (FolderCrumb | DriveEntry)[] | null
  selectedEntries?: readonly DriveEntry[] | null
}

/** The signed-in person as the service describes them. */
export interface User {
  id: number
  name: string
  first_name?: string | null
  last_name?: string | null
  email: string
  avatar_url?: string | null
  abilities?: { access_admin?: boolean } & Record<string, unknown>
  seasonal_effects_enabled?: boolean
  used_storage?: number
  storage_limit?: number
  has_camera_uploads?: boolean
  [field: string]: unknown
}

/** The realtime channel's settings, passed on to it as the service sends them. */
export type BroadcastConfig = Record<string, unknown>

/** The service's settings for this client, from the public settings endpoint. */
export interface ClientSettings {
  registration_enabled: boolean
  social_google_enabled: boolean
  social_apple_enabled: boolean
  social_facebook_enabled: boolean
  social_twitter_enabled: boolean
  social_google_client_id: string | null
  active_seasonal_effect?: string
  maintenance_mode?: boolean
  maintenance_message?: string | null
  broadcast?: BroadcastConfig | null
  posthog_api_key?: string | null
  posthog_host?: string | null
}
