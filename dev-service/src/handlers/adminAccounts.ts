// Admin endpoints of the account side: the sessions and the stand-in's social sign-in outcome.
import type { Handler } from '../context.js'
import { json } from '../reply.js'
import { jsonObject } from '../body.js'

/** GET /__admin/sessions: every session issued, revoked ones too, without their secrets. */
export const listSessions: Handler = ({ state }) =>
  json(200, { sessions: state.accounts.sessions() })

/**
 * PUT /__admin/social { outcome?: "approve" | "deny", email?: text }: how the next social
 * sign-ins end, and whose account they sign in to (the demo account at first).
 */
export const setSocialOutcome: Handler = (ctx) => {
  const body = jsonObject(ctx)
  if ('reply' in body) return body.reply
  const { outcome = ctx.state.social.outcome, email = ctx.state.social.email } = body.fields
  if (outcome !== 'approve' && outcome !== 'deny') {
    return json(400, { message: 'outcome must be "approve" or "deny"' })
  }
  if (typeof email !== 'string' || !ctx.state.accounts.findByEmail(email)) {
    return json(400, { message: 'email must name an existing account' })
  }
  ctx.state.social = { outcome, email }
  return json(200, ctx.state.social)
}
