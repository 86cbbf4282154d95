import type { Handler } from '../context.js'
import { isObject, jsonDocument } from '../body.js'
import { badRequest, json } from '../reply.js'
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
const objectOrNull: Check = (v) => v === null || isObject(v)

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

/** Merges the JSON object of the body into the client settings and answers the result. */
export const patchSettings: Handler = (ctx) => {
  const body = jsonDocument(ctx)
  if ('reply' in body) return body.reply
  const patch = body.fields
  for (const [key, value] of Object.entries(patch)) {
    if (!Object.hasOwn(SETTING_CHECKS, key)) return badRequest(`Unknown setting: ${key}`)
    if (!SETTING_CHECKS[key as keyof ClientSettings](value)) {
      return badRequest(`Invalid value for ${key}`)
    }
  }
  ctx.state.settings = { ...ctx.state.settings, ...(patch as Partial<ClientSettings>) }
  return json(200, ctx.state.settings)
}
