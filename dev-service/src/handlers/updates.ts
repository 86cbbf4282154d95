import type { Handler } from '../context.js'
import { isObject, jsonDocument } from '../body.js'
import { badRequest, json, notFound } from '../reply.js'

const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/

/**
 * Replaces the update feed. Body: `{ manifest: object | null, files?: { name: base64 },
 * redirects?: { name: address } }`.
 */
export const putUpdate: Handler = (ctx) => {
  const feed = jsonDocument(ctx)
  if ('reply' in feed) return feed.reply
  const { manifest = null, files = {}, redirects = {} } = feed.fields
  if (manifest !== null && !isObject(manifest))
    return badRequest('manifest must be an object or null')
  if (!isObject(files)) return badRequest('files must be an object')
  if (!isObject(redirects)) return badRequest('redirects must be an object')
  const packages = new Map<string, Buffer>()
  for (const [name, data] of Object.entries(files)) {
    if (typeof data !== 'string' || data.length % 4 !== 0 || !BASE64.test(data)) {
      return badRequest(`files.${name} must be base64 text`)
    }
    packages.set(name, Buffer.from(data, 'base64'))
  }
  const moved = new Map<string, string>()
  for (const [name, target] of Object.entries(redirects)) {
    if (typeof target !== 'string') return badRequest(`redirects.${name} must be an address`)
    moved.set(name, target)
  }
  ctx.state.updates = { manifest, files: packages, redirects: moved }
  return { status: 204 }
}

export const deleteUpdate: Handler = ({ state }) => {
  state.updates = { manifest: null, files: new Map(), redirects: new Map() }
  return { status: 204 }
}

export const getManifest: Handler = ({ state }) =>
  state.updates.manifest === null ? { status: 204 } : json(200, state.updates.manifest)

export const getPackage: Handler = ({ state, params }) => {
  const name = params.file ?? ''
  const target = state.updates.redirects.get(name)
  if (target !== undefined) return { status: 302, headers: { Location: target } }
  const bytes = state.updates.files.get(name)
  if (!bytes) return notFound()
  return { status: 200, headers: { 'Content-Type': 'application/octet-stream' }, body: bytes }
}
