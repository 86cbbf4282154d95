// The account endpoints: sign-in, registration, social code exchange, the user, sign-out.
import type { Device, SessionInfo, User } from '../accounts.js'
import type { Handler, RequestContext } from '../context.js'
import { jsonObject, type Fields } from '../body.js'
import { invalid, json, type Reply } from '../reply.js'
import { withUsage } from './storage.js'

const text = (fields: Fields, key: string) =>
  typeof fields[key] === 'string' ? (fields[key] as string) : ''

const label = (key: string) => key.replace(/_/g, ' ')

function required(fields: Fields, keys: string[], errors: Record<string, string[]>) {
  for (const key of keys) {
    if (text(fields, key).trim() === '') errors[key] = [`The ${label(key)} field is required.`]
  }
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/

/** The device fields every sign-in carries; `device_type` is always "desktop". */
function device(fields: Fields, errors: Record<string, string[]>): Device {
  required(fields, ['device_name', 'device_id'], errors)
  if (fields.device_type !== 'desktop') {
    errors.device_type = ['The device type field must be "desktop".']
  }
  return {
    device_id: text(fields, 'device_id'),
    device_name: text(fields, 'device_name'),
    device_type: text(fields, 'device_type'),
  }
}

export const unauthenticated = (): Reply => json(401, { message: 'Unauthenticated.' })

/** The session and user of the request's bearer token, if it is live. */
export function currentSession(
  ctx: RequestContext,
): { session: SessionInfo; user: User } | undefined {
  const header = ctx.headers.authorization
  const token = typeof header === 'string' ? /^Bearer\s+(\S+)$/i.exec(header)?.[1] : undefined
  return token === undefined ? undefined : ctx.state.accounts.authenticate(token)
}

const sessionReply = (ctx: RequestContext, status: number, token: string, user: User): Reply =>
  json(status, { token, user: withUsage(ctx, user) })

export const login: Handler = (ctx) => {
  const body = jsonObject(ctx)
  if ('reply' in body) return body.reply
  const { fields } = body
  const errors: Record<string, string[]> = {}
  required(fields, ['email', 'password'], errors)
  const dev = device(fields, errors)
  if (Object.keys(errors).length > 0) return invalid(errors)
  const user = ctx.state.accounts.verifyPassword(text(fields, 'email'), text(fields, 'password'))
  if (!user) return invalid({ email: ['These credentials do not match our records.'] })
  return sessionReply(ctx, 200, ctx.state.accounts.issueToken(user.id, dev), user)
}

export const register: Handler = (ctx) => {
  if (!ctx.state.settings.registration_enabled) {
    return json(403, { message: 'Registration is disabled.' })
  }
  const body = jsonObject(ctx)
  if ('reply' in body) return body.reply
  const { fields } = body
  const errors: Record<string, string[]> = {}
  required(fields, ['first_name', 'last_name', 'email', 'password'], errors)
  const email = text(fields, 'email').trim()
  const password = text(fields, 'password')
  if (!errors.email && !EMAIL.test(email)) {
    errors.email = ['The email field must be a valid email address.']
  } else if (!errors.email && ctx.state.accounts.findByEmail(email)) {
    errors.email = ['The email has already been taken.']
  }
  if (!errors.password && password.length < 8) {
    errors.password = ['The password field must be at least 8 characters.']
  } else if (!errors.password && text(fields, 'password_confirmation') !== password) {
    errors.password = ['The password field confirmation does not match.']
  }
  const dev = device(fields, errors)
  if (Object.keys(errors).length > 0) return invalid(errors)
  const user = ctx.state.accounts.create({
    first_name: text(fields, 'first_name').trim(),
    last_name: text(fields, 'last_name').trim(),
    email,
    password,
  })
  return sessionReply(ctx, 201, ctx.state.accounts.issueToken(user.id, dev), user)
}

export const socialExchange: Handler = (ctx) => {
  const body = jsonObject(ctx)
  if ('reply' in body) return body.reply
  const { fields } = body
  const errors: Record<string, string[]> = {}
  required(fields, ['code'], errors)
  const dev = device(fields, errors)
  if (Object.keys(errors).length > 0) return invalid(errors)
  const user = ctx.state.accounts.redeemSocialCode(text(fields, 'code').trim())
  if (!user) return invalid({ code: ['The authorization code is invalid or has expired.'] })
  return sessionReply(ctx, 200, ctx.state.accounts.issueToken(user.id, dev), user)
}

export const getUser: Handler = (ctx) => {
  const current = currentSession(ctx)
  return current ? json(200, { data: withUsage(ctx, current.user) }) : unauthenticated()
}

/** Changes the names and the seasonal-effects switch of the signed-in account. */
export const putUser: Handler = (ctx) => {
  const current = currentSession(ctx)
  if (!current) return unauthenticated()
  const body = jsonObject(ctx)
  if ('reply' in body) return body.reply
  const { fields } = body
  const errors: Record<string, string[]> = {}
  for (const key of ['first_name', 'last_name'] as const) {
    if (key in fields && (typeof fields[key] !== 'string' || text(fields, key).trim() === '')) {
      errors[key] = [`The ${label(key)} field must be a non-empty string.`]
    }
  }
  if (
    'seasonal_effects_enabled' in fields &&
    typeof fields.seasonal_effects_enabled !== 'boolean'
  ) {
    errors.seasonal_effects_enabled = ['The seasonal effects enabled field must be true or false.']
  }
  if (Object.keys(errors).length > 0) return invalid(errors)
  const { user } = current
  if ('first_name' in fields) user.first_name = text(fields, 'first_name').trim()
  if ('last_name' in fields) user.last_name = text(fields, 'last_name').trim()
  user.name = `${user.first_name} ${user.last_name}`.trim()
  if (typeof fields.seasonal_effects_enabled === 'boolean') {
    user.seasonal_effects_enabled = fields.seasonal_effects_enabled
  }
  return json(200, { data: withUsage(ctx, user) })
}

/** Revokes the session whose token the request carries. */
export const logout: Handler = (ctx) => {
  const current = currentSession(ctx)
  if (!current) return unauthenticated()
  ctx.state.accounts.revoke(current.session.id)
  return json(200, { message: 'Logged out.' })
}
