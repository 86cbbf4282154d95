// The channel authorisation the client's socket library asks for, and the admin endpoints of the
// broadcast socket and of the analytics sink (README.md, "Realtime and analytics").
import type { Handler, RequestContext } from '../context.js'
import { isObject, jsonObject } from '../body.js'
import { badRequest, isReply, json } from '../reply.js'
import type { BroadcastConfig, ServiceState } from '../state.js'
import { ANALYTICS_PREFIX } from '../realtime/analyticsSink.js'
import { userChannel } from '../realtime/changeFeed.js'
import type { RealtimeFaults } from '../realtime/pusherServer.js'
import { adminDrive } from './adminDrive.js'
import { currentSession, unauthenticated } from './auth.js'

const SOCKET_ID = /^\d{1,12}\.\d{1,12}$/

/**
 * POST /api/client/v1/broadcasting/auth { socket_id, channel_name } (JSON or a form): the
 * signature for the bearer's own private channel, "private-user.<id>"; any other channel is 403.
 */
export const broadcastingAuth: Handler = (ctx) => {
  const current = currentSession(ctx)
  if (!current) return unauthenticated()
  const type = String(ctx.headers['content-type'] ?? '')
  let socketId: unknown
  let channel: unknown
  if (/^application\/x-www-form-urlencoded/i.test(type)) {
    const form = new URLSearchParams(ctx.body.toString('utf8'))
    socketId = form.get('socket_id')
    channel = form.get('channel_name')
  } else {
    const body = jsonObject(ctx)
    if ('reply' in body) return body.reply
    socketId = body.fields.socket_id
    channel = body.fields.channel_name
  }
  if (typeof socketId !== 'string' || !SOCKET_ID.test(socketId)) {
    return badRequest('socket_id must be a socket id')
  }
  const { socket } = ctx.state.realtime
  if (socket.faults.refuse_auth) return json(403, { message: 'Channel authorisation refused.' })
  if (channel !== userChannel(current.user.id)) {
    return json(403, { message: 'This channel is not yours.' })
  }
  return json(200, { auth: socket.sign(socketId, channel) })
}

/** The client settings' broadcast block for this stand-in's own socket. */
export function ownBroadcast(state: ServiceState): BroadcastConfig {
  const port = Number(new URL(state.url ?? 'http://localhost:80').port || 80)
  return {
    enabled: true,
    driver: 'reverb',
    reverb: {
      app_key: state.realtime.socket.appKey,
      host: 'localhost',
      port,
      scheme: state.url?.startsWith('https:') ? 'https' : 'http',
    },
  }
}

/** Points the client settings at this stand-in's analytics sink. */
export function ownAnalytics(state: ServiceState, key = DEV_ANALYTICS_KEY) {
  state.settings.posthog_api_key = key
  state.settings.posthog_host = `${state.url}${ANALYTICS_PREFIX.replace(/\/$/, '')}`
}

/** The sink's project key: the vendor's key form, "phc_" and 44 letters and digits. */
export const DEV_ANALYTICS_KEY = 'phc_VantoryStandInAnalyticsSink00000000000000000'

function realtimeView(state: ServiceState) {
  const { socket } = state.realtime
  return {
    broadcast: state.settings.broadcast,
    app_key: socket.appKey,
    activity_timeout: socket.activityTimeout,
    faults: socket.faults,
    upgrades_total: socket.upgradesTotal,
    connects_total: socket.connectsTotal,
    connections: socket.connections(),
    events: socket.events,
  }
}

/** GET /__admin/realtime: the socket's settings, faults, live connections and the events sent. */
export const inspectRealtime: Handler = ({ state }) => json(200, realtimeView(state))

const FAULT_KEYS: (keyof RealtimeFaults)[] = ['refuse_connections', 'refuse_auth', 'silent']

/**
 * PUT /__admin/realtime { enabled?, refuse_connections?, refuse_auth?, silent?, activity_timeout? }:
 * `enabled` puts this socket in the client settings' `broadcast` (false: null); the faults stay
 * until set false.
 */
export const putRealtime: Handler = (ctx) => {
  const body = jsonObject(ctx)
  if ('reply' in body) return body.reply
  const f = body.fields
  for (const key of Object.keys(f)) {
    if (key !== 'enabled' && key !== 'activity_timeout' && !FAULT_KEYS.includes(key as never)) {
      return badRequest(`Unknown field: ${key}`)
    }
    if (key !== 'activity_timeout' && typeof f[key] !== 'boolean') {
      return badRequest(`${key} must be true or false`)
    }
  }
  const timeout = f.activity_timeout
  if (timeout !== undefined && !(Number.isInteger(timeout) && (timeout as number) >= 1)) {
    return badRequest('activity_timeout must be a whole number of seconds')
  }
  const { socket } = ctx.state.realtime
  if (f.enabled !== undefined) {
    ctx.state.settings.broadcast = f.enabled ? ownBroadcast(ctx.state) : null
  }
  for (const key of FAULT_KEYS) if (f[key] !== undefined) socket.faults[key] = f[key] as boolean
  if (timeout !== undefined) socket.activityTimeout = timeout as number
  return json(200, realtimeView(ctx.state))
}

/** POST /__admin/realtime/drop: every socket is closed at once; answers { dropped }. */
export const dropSockets: Handler = ({ state }) =>
  json(200, { dropped: state.realtime.socket.dropAll() })

/**
 * POST /__admin/realtime/events { email?, event, data? }: sends `App\Events\<event>` to the
 * account's channel as the service would; answers { delivered }.
 */
export const sendEvent: Handler = (ctx) => {
  const body = jsonObject(ctx)
  if ('reply' in body) return body.reply
  const { email, event, data } = body.fields
  if (typeof event !== 'string' || !/^[A-Za-z]+$/.test(event)) {
    return badRequest('event must be an event name')
  }
  if (data !== undefined && !isObject(data)) return badRequest('data must be an object')
  const user = findUser(ctx, email)
  if (!user) return json(404, { message: 'No such account' })
  return json(200, { delivered: ctx.state.realtime.feed.emit(user.id, event, data ?? {}) })
}

function findUser(ctx: RequestContext, email: unknown) {
  const wanted = typeof email === 'string' ? email : (ctx.query.get('email') ?? undefined)
  return wanted === undefined ? ctx.state.accounts.byId(1) : ctx.state.accounts.findByEmail(wanted)
}

/**
 * POST /__admin/drive/files { email?, parent_id, name, content }: a file uploaded by another
 * device of the account; answers the new entry. Its realtime event follows like any change's.
 */
export const uploadFromElsewhere: Handler = (ctx) => {
  const body = jsonObject(ctx)
  if ('reply' in body) return body.reply
  const { email, parent_id, name, content } = body.fields
  if (typeof name !== 'string' || !name || name.includes('/')) {
    return badRequest('name must be a file name')
  }
  if (typeof content !== 'string') return badRequest('content must be text')
  const drive = adminDrive(ctx, email)
  if (isReply(drive)) return drive
  const parent = parent_id ?? null
  if (parent !== null) {
    const folder = Number.isInteger(parent) ? drive.nodes.get(parent as number) : undefined
    if (!folder || folder.type !== 'folder' || drive.isTrashed(folder)) {
      return json(404, { message: 'Folder not found.' })
    }
  }
  const node = drive.addFile(name, parent as number | null, content, {
    ...(parent !== null ? { is_vault: drive.nodes.get(parent as number)!.is_vault } : {}),
  })
  return json(201, node)
}

/** GET /__admin/analytics: { requests, events } that reached the sink, oldest first. */
export const inspectAnalytics: Handler = ({ state }) =>
  json(200, { requests: state.analytics.requests, events: state.analytics.events })

/** DELETE /__admin/analytics: forgets what the sink received. */
export const clearAnalytics: Handler = ({ state }) => {
  state.analytics.clear()
  return { status: 204 }
}

/** PUT /__admin/analytics { enabled, key? }: points the client settings at the sink (or not). */
export const putAnalytics: Handler = (ctx) => {
  const body = jsonObject(ctx)
  if ('reply' in body) return body.reply
  const { enabled, key } = body.fields
  if (typeof enabled !== 'boolean') return badRequest('enabled must be true or false')
  if (key !== undefined && typeof key !== 'string') return badRequest('key must be text')
  if (enabled) ownAnalytics(ctx.state, (key as string | undefined) ?? DEV_ANALYTICS_KEY)
  else {
    ctx.state.settings.posthog_api_key = null
    ctx.state.settings.posthog_host = null
  }
  return json(200, ctx.state.settings)
}
