// Readers of JSON request bodies.
import type { RequestContext } from './context.js'
import { badRequest, type Reply } from './reply.js'

/** A JSON object's fields. */
export type Fields = Record<string, unknown>

/** A JSON object: not null, not an array. */
export const isObject = (value: unknown): value is Fields =>
  typeof value === 'object' && value !== null && !Array.isArray(value)

type Read = { fields: Fields } | { reply: Reply }

function readObject(
  body: Buffer,
  emptyIsObject: boolean,
  notJson: string,
  notObject: string,
): Read {
  let value: unknown
  try {
    value = emptyIsObject && body.length === 0 ? {} : JSON.parse(body.toString('utf8'))
  } catch {
    return { reply: badRequest(notJson) }
  }
  return isObject(value) ? { fields: value } : { reply: badRequest(notObject) }
}

/** The body's JSON object (an empty body counts as {}), or the 400 answer to send instead. */
export const jsonObject = (ctx: RequestContext): Read =>
  readObject(ctx.body, true, 'The body must be JSON.', 'The body must be a JSON object.')

/**
 * A whole document an admin endpoint takes (settings, the update feed): the body's JSON object,
 * an empty body included in "not JSON", or the 400 answer to send instead.
 */
export const jsonDocument = (ctx: RequestContext): Read =>
  readObject(ctx.body, false, 'Body must be JSON', 'Body must be a JSON object')
