import type { Handler } from '../context.js'
import { json, type Reply } from '../reply.js'
import type { ClientSettings } from '../state.js'

export const listRequests: Handler = ({ state }) => json(200, { requests: state.requests.list() })

export const clearRequests: Handler = ({ state }) => {
  state.requests.clear()
  return { status: 204 }
}

type Check = (value: unknown) => boolean
const bool: Check = (v) => typeof v === 'boolean'
const text: Check = (v) => typeof v === 'string'
const textOrNull: Check = (v) => v === null || typeof v === 'string'
const objectOrNull: Check = (v) => v === null || (typeof v === 'object' && !Array.isArray(v))

const SETTING_CHECKS: Record<keyof ClientSettings, Check> = {
  registration_enabled: bool,
  social_google_enabled: bool,
  social_apple_enabled: bool,
  social_facebook_enabled: bool,
  social_twitter_enabled: bool,
  social_google_client_id: textOrNull,
  active_seasonal_effect: text,
  maintenance_mode: bool,
  maintenance_message: textOrNull,
  broadcast: objectOrNull,
  posthog_api_key: textOrNull,
  posthog_host: textOrNull,
}

const badRequest = (message: string): Reply => json(400, { message })

/** Merges the JSON object of the body into the client settings and answers the result. */
export const patchSettings: Handler = ({ state, body }) => {
  let patch: unknown
  try {
    patch = JSON.parse(body.toString('utf8'))
  } catch {
    return badRequest('Body must be JSON')
  }
  if (typeof patch !== 'object' || patch === null || Array.isArray(patch)) {
    return badRequest('Body must be a JSON object')
  }
  for (const [key, value] of Object.entries(patch)) {
    if (!Object.hasOwn(SETTING_CHECKS, key)) return badRequest(`Unknown setting: ${key}`)
    if (!SETTING_CHECKS[key as keyof ClientSettings](value)) {
      return badRequest(`Invalid value for ${key}`)
    }
  }
  state.settings = { ...state.settings, ...(patch as Partial<ClientSettings>) }
  return json(200, state.settings)
}
