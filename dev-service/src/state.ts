import { RequestLog } from './requestLog.js'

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

// No realtime socket and no analytics endpoint yet: broadcast and the analytics key stay null.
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

/** All in-memory state of one running service. */
export interface ServiceState {
  settings: ClientSettings
  requests: RequestLog
}

export function createState(settings: Partial<ClientSettings> = {}): ServiceState {
  return {
    settings: { ...defaultClientSettings(), ...settings },
    requests: new RequestLog(),
  }
}
