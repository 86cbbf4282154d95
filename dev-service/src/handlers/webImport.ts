// The web import's own endpoints under /api/client/v1/drive/remote-downloads (README.md): the
// inspection of a link, and the credentials of outside sites (get, save Instagram's, delete), with
// their admin side.
import type { Handler } from '../context.js'
import { isObject, jsonDocument } from '../body.js'
import { DEMO_EMAIL } from '../accounts.js'
import { badRequest, invalid, json } from '../reply.js'
import { publicCredential } from '../webImport.js'
import { withDrive } from './drive.js'

const PROVIDERS = new Set(['instagram'])

const linkOf = (value: unknown): URL | null => {
  if (typeof value !== 'string') return null
  try {
    const url = new URL(value)
    return url.protocol === 'http:' || url.protocol === 'https:' ? url : null
  } catch {
    return null
  }
}

const RESOLUTIONS = [
  { value: '1080p', label: 'Full HD (1080p)' },
  { value: '720p', label: 'HD (720p)' },
]

/**
 * POST …/inspect { url, options }. Instagram links need an active Instagram credential; a link
 * whose path holds "/archived/" is offline with a mirror offered; "/gone/" cannot be downloaded;
 * "/gallery/" holds three items in two qualities; any other http(s) link is one file.
 */
export const inspectLink = withDrive((drive, ctx, fields) => {
  const url = linkOf(fields.url)
  if (!url) return json(422, { success: false, message: 'Unsupported URL' })
  const host = url.hostname.replace(/^www\./, '')
  const segments = url.pathname.split('/').filter(Boolean)
  const name = decodeURIComponent(segments.at(-1) ?? '') || host
  if (host === 'instagram.com' || host.endsWith('.instagram.com')) {
    const stored = ctx.state.webImport.providers(drive.userId).get('instagram')
    if (!ctx.state.webImport.active(drive.userId, 'instagram')) {
      const expired = stored?.connected === true && stored.status === 'expired'
      return json(403, {
        success: false,
        message: expired
          ? 'Your Instagram session has expired. Reconnect it in Web Import Settings.'
          : 'Instagram profiles like this one require a connected Instagram account.',
        requires_auth_provider: 'instagram',
        auth_status: expired ? 'expired' : 'missing',
      })
    }
  }
  if (segments.includes('archived')) {
    return json(404, {
      success: false,
      message: 'This page is no longer online.',
      replacement: {
        url: `https://web.archive.org/web/${url.href}`,
        host: 'web.archive.org',
        site: 'Wayback Machine',
      },
    })
  }
  if (segments.includes('gone')) {
    return json(200, {
      success: false,
      can_download: false,
      message: 'This media is no longer available.',
    })
  }
  // A fetched link's size is known only once its bytes come; filler's is its item size.
  const { filler, item_bytes } = ctx.state.remoteDownloads.settings
  const size = filler ? item_bytes : null
  const gallery = segments.includes('gallery')
  const items = (gallery ? [1, 2, 3] : [0]).map((n) => {
    const filename = n === 0 ? name : `${name}-${n}.jpg`
    return { filename, title: filename, url: url.href, estimated_size: size, thumbnail_url: null }
  })
  return json(200, {
    success: true,
    can_download: true,
    message: null,
    title: gallery ? `Gallery ${name}` : name,
    site: host,
    creator_name: gallery ? `@${segments[0] ?? host}` : null,
    avatar_url: null,
    total_items: items.length,
    supports_quality: gallery,
    available_resolutions: gallery ? RESOLUTIONS : [],
    items,
    requires_auth_provider: null,
    auth_status: null,
  })
})

/** GET …/credentials: { providers: { name: credential } }, cookies left out. */
export const listCredentials = withDrive((drive, ctx) => {
  const providers: Record<string, unknown> = {}
  for (const [name, credential] of ctx.state.webImport.providers(drive.userId)) {
    providers[name] = publicCredential(credential)
  }
  return json(200, { providers })
})

const textOrNull = (value: unknown) => (typeof value === 'string' && value ? value : null)

/** POST …/credentials/instagram { cookies, account_username, account_avatar_url, provider_user_id } */
export const saveInstagramCredential = withDrive((drive, ctx, fields) => {
  const cookies = fields.cookies
  if (
    !isObject(cookies) ||
    !Object.values(cookies).every((v) => typeof v === 'string') ||
    typeof cookies.sessionid !== 'string' ||
    !cookies.sessionid.trim()
  ) {
    return invalid({ cookies: ['The cookies must hold an Instagram session.'] })
  }
  const credential = ctx.state.webImport.save(drive.userId, 'instagram', {
    cookies: cookies as Record<string, string>,
    account_username: textOrNull(fields.account_username),
    account_avatar_url: textOrNull(fields.account_avatar_url),
    provider_user_id: textOrNull(fields.provider_user_id),
  })
  return json(200, { success: true, credential: publicCredential(credential) })
})

/** DELETE …/credentials/:provider: { success } (false while the admin refuses deletes). */
export const deleteCredential = withDrive((drive, ctx) => {
  const provider = ctx.params.provider ?? ''
  if (!PROVIDERS.has(provider)) return json(404, { message: 'Unknown provider.' })
  if (ctx.state.webImport.refuseDeletes) return json(200, { success: false })
  ctx.state.webImport.providers(drive.userId).delete(provider)
  return json(200, { success: true })
})

// ---- Admin (the demo account)

const demoId = (ctx: Parameters<Handler>[0]) => ctx.state.accounts.findByEmail(DEMO_EMAIL)?.id ?? 0

/** GET /__admin/web-import: the demo account's credentials with their cookie names. */
export const inspectWebImport: Handler = (ctx) => {
  const providers: Record<string, unknown> = {}
  for (const [name, c] of ctx.state.webImport.providers(demoId(ctx))) {
    providers[name] = { ...publicCredential(c), cookie_names: Object.keys(c.cookies).sort() }
  }
  return json(200, { providers, refuse_deletes: ctx.state.webImport.refuseDeletes })
}

/**
 * PUT /__admin/web-import { instagram?: { status, account_username, account_avatar_url,
 * last_verified_at } | null, refuse_deletes? }: seeds the demo account's credential.
 */
export const seedWebImport: Handler = (ctx) => {
  const read = jsonDocument(ctx)
  if ('reply' in read) return read.reply
  const body = read.fields
  if (body.refuse_deletes !== undefined) {
    if (typeof body.refuse_deletes !== 'boolean') return badRequest('refuse_deletes: a boolean')
    ctx.state.webImport.refuseDeletes = body.refuse_deletes
  }
  if (body.instagram === null) ctx.state.webImport.providers(demoId(ctx)).delete('instagram')
  else if (isObject(body.instagram)) {
    const seed = body.instagram
    const status = seed.status === 'expired' ? 'expired' : 'active'
    ctx.state.webImport.save(demoId(ctx), 'instagram', {
      cookies: { sessionid: 'seeded-session' },
      status,
      account_username: textOrNull(seed.account_username),
      account_avatar_url: textOrNull(seed.account_avatar_url),
      provider_user_id: textOrNull(seed.provider_user_id),
      last_verified_at:
        typeof seed.last_verified_at === 'string' ? seed.last_verified_at : undefined,
    })
  }
  return { status: 204 }
}

/** DELETE /__admin/web-import: forgets every credential and the delete switch. */
export const resetWebImport: Handler = (ctx) => {
  ctx.state.webImport.reset()
  return { status: 204 }
}
