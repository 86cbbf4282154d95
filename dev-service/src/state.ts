// All in-memory state of one running service, made in one place: `createState` builds it when a
// server starts (from a saved world, when one is given), and every handler reaches it as
// `ctx.state`.
import { rmSync } from 'node:fs'
import { join } from 'node:path'
import { Accounts, DEMO_EMAIL, type AccountsSnapshot } from './accounts.js'
import { DriveRegistry, type DrivesSnapshot } from './drive.js'
import { FaultList } from './faults.js'
import { DEFAULT_STORAGE_HOST, ObjectStore } from './objectStore.js'
import { RemoteDownloads } from './remoteDownloads.js'
import { RequestLog } from './requestLog.js'
import { FileRequests, Shares, type FileRequestsSnapshot, type SharesSnapshot } from './shares.js'
import { DEV_SIGNING_KEY, SignatureChecker } from './signing.js'
import { Uploads } from './uploads.js'
import { WebImportCredentials } from './webImport.js'
import { AnalyticsSink } from './realtime/analyticsSink.js'
import { ChangeFeed } from './realtime/changeFeed.js'
import { PusherServer } from './realtime/pusherServer.js'

/** What GET /api/client/v1/settings answers: the fields at the top level, in this order. */
export interface ClientSettings {
  registration_enabled: boolean
  social_google_enabled: boolean
  social_apple_enabled: boolean
  social_facebook_enabled: boolean
  social_twitter_enabled: boolean
  social_google_client_id: string | null
  /** "none", "snow", "hearts", "leaves", "fireworks", "halloween", "eggs", "presents" or "spring". */
  active_seasonal_effect: string
  maintenance_mode: boolean
  maintenance_message: string | null
  broadcast: BroadcastConfig | null
  posthog_api_key: string | null
  posthog_host: string | null
}

export interface BroadcastDriver {
  app_key: string
  host: string
  port: number
  scheme: 'http' | 'https'
  cluster?: string
}

export interface BroadcastConfig {
  enabled: boolean
  driver: 'pusher' | 'ably' | 'reverb'
  pusher?: BroadcastDriver
  ably?: BroadcastDriver
  reverb?: BroadcastDriver
}

// Broadcast and the analytics fields stay null until a test or a flag switches them on
// (`PUT /__admin/realtime`, `PUT /__admin/analytics`; README.md).
export function defaultClientSettings(): ClientSettings {
  return {
    registration_enabled: true,
    social_google_enabled: false,
    social_apple_enabled: false,
    social_facebook_enabled: false,
    social_twitter_enabled: false,
    social_google_client_id: null,
    active_seasonal_effect: 'none',
    maintenance_mode: false,
    maintenance_message: null,
    broadcast: null,
    posthog_api_key: null,
    posthog_host: null,
  }
}

/** The test update feed: what `GET /updates/...` serves (set through `PUT /__admin/update`). */
export interface UpdateFeed {
  /** The manifest `GET /updates/latest.json` answers; null answers 204 (no update). */
  manifest: unknown
  /** Package bytes by file name, served at `/updates/<name>`. */
  files: Map<string, Buffer>
  /** Names answered with a 302 to the given address instead. */
  redirects: Map<string, string>
}

export interface ServiceState {
  settings: ClientSettings
  requests: RequestLog
  updates: UpdateFeed
  /** The service's clock, in milliseconds since the epoch. */
  now: () => number
  signatures: SignatureChecker
  accounts: Accounts
  faults: FaultList
  /** How the stand-in's social provider answers, and whose account it signs in to. */
  social: { outcome: 'approve' | 'deny'; email: string }
  /** Each account's drive; contents on disk under `drives.root`. */
  drives: DriveRegistry
  /** The object store (its own server, started with the service's). */
  storage: ObjectStore
  /** Upload sessions and their settings. */
  uploads: Uploads
  /** Imports the service runs itself (remote downloads). */
  remoteDownloads: RemoteDownloads
  /** Public links to entries, and public upload links (SHARES.md). */
  shares: Shares
  fileRequests: FileRequests
  /** Sessions with outside sites that web imports use. */
  webImport: WebImportCredentials
  /** The broadcast socket and the feed of drive and account changes it announces. */
  realtime: { socket: PusherServer; feed: ChangeFeed }
  /** What reached the stand-in analytics ingestion host. */
  analytics: AnalyticsSink
  /** The service's own address once it listens (`http://localhost:PORT`). */
  url: string | null
}

export interface StateOptions {
  /** The request-signing key shared with the client (the development key by default). */
  signingKey?: string
  now?: () => number
  /** The object store's host name in the addresses it hands out. */
  storageHost?: string
  /** The broadcast socket's app key and secret (a development key, a random secret). */
  realtimeKey?: string
  realtimeSecret?: string
  /** A kept folder for the drives' contents (a temporary one by default). */
  contentsRoot?: string
  /** A world saved by an earlier run, whose drives' contents are under `contentsRoot`. */
  saved?: SavedParts
}

/** What a saved world (savedWorld.ts) restores. */
export interface SavedParts {
  accounts: AccountsSnapshot
  drives: DrivesSnapshot
  shares: SharesSnapshot
  file_requests: FileRequestsSnapshot
}

export function createState(
  settings: Partial<ClientSettings> = {},
  {
    signingKey = DEV_SIGNING_KEY,
    now = Date.now,
    storageHost = DEFAULT_STORAGE_HOST,
    realtimeKey = DEV_REALTIME_KEY,
    realtimeSecret,
    contentsRoot,
    saved,
  }: StateOptions = {},
): ServiceState {
  const accounts = new Accounts(now, saved?.accounts)
  const drives = new DriveRegistry(now, accounts.findByEmail(DEMO_EMAIL)?.id, {
    root: contentsRoot,
    saved: saved?.drives,
  })
  // What uploads and the object store held belongs to sessions of an earlier run.
  for (const part of ['storage', 'chunks', 'incoming']) {
    rmSync(join(drives.root, part), { recursive: true, force: true })
  }
  const storage = new ObjectStore(join(drives.root, 'storage'), now, storageHost)
  const socket = new PusherServer(realtimeKey, realtimeSecret)
  return {
    settings: { ...defaultClientSettings(), ...settings },
    requests: new RequestLog(),
    updates: { manifest: null, files: new Map(), redirects: new Map() },
    now,
    signatures: new SignatureChecker(signingKey, now),
    accounts,
    faults: new FaultList(),
    social: { outcome: 'approve', email: DEMO_EMAIL },
    drives,
    storage,
    uploads: new Uploads(drives.root, storage, now),
    remoteDownloads: new RemoteDownloads(now),
    shares: new Shares(now, saved?.shares),
    fileRequests: new FileRequests(now, saved?.file_requests),
    webImport: new WebImportCredentials(now),
    realtime: { socket, feed: new ChangeFeed(socket, drives, accounts) },
    analytics: new AnalyticsSink(),
    url: null,
  }
}

/** The broadcast socket's app key unless one is given (not a secret: clients are handed it). */
export const DEV_REALTIME_KEY = 'vantory-dev-realtime'
