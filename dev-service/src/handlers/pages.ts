// The service's pages that the client opens in the system browser: the social sign-in start and
// the password reset. The stand-in's "provider" decides at once (see `state.social`).
import type { ClientSettings } from '../state.js'
import type { Handler } from '../context.js'
import type { Reply } from '../reply.js'

const PROVIDERS = ['google', 'apple', 'facebook', 'twitter'] as const
type Provider = (typeof PROVIDERS)[number]

export const escapeHtml = (text: string) =>
  text.replace(
    /[&<>"']/g,
    (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!,
  )

export function page(
  status: number,
  title: string,
  body: string,
  headers: Record<string, string> = {},
) {
  const html =
    '<!doctype html><html lang="en"><head><meta charset="utf-8">' +
    `<title>${escapeHtml(title)}</title></head>` +
    '<body style="font-family: system-ui, sans-serif; max-width: 32rem; margin: 4rem auto">' +
    `<h1>${escapeHtml(title)}</h1>${body}</body></html>`
  return {
    status,
    headers: { 'Content-Type': 'text/html; charset=utf-8', ...headers },
    body: html,
  } satisfies Reply
}

const switchOf = (provider: Provider) => `social_${provider}_enabled` as keyof ClientSettings

/**
 * GET /auth/:provider/redirect?client=desktop&port=P&state=S&device_name=…&device_type=desktop
 * &device_id=…: sends the browser to the client's loopback listener,
 * http://127.0.0.1:P/callback, with a one-shot `code` (or an `error`) and the same `state`.
 */
export const socialRedirect: Handler = ({ params, query, state }) => {
  const provider = params.provider as Provider
  if (!PROVIDERS.includes(provider)) {
    return page(404, 'Unknown sign-in provider', '<p>This provider is not offered.</p>')
  }
  const port = query.get('port') ?? ''
  const expected = query.get('state') ?? ''
  if (
    query.get('client') !== 'desktop' ||
    !/^\d{1,5}$/.test(port) ||
    Number(port) < 1 ||
    Number(port) > 65535 ||
    expected === '' ||
    expected.length > 512
  ) {
    return page(400, 'Invalid sign-in request', '<p>The sign-in address is incomplete.</p>')
  }

  const callback = new URL(`http://127.0.0.1:${Number(port)}/callback`)
  if (!state.settings[switchOf(provider)]) {
    callback.searchParams.set('error', 'provider_disabled')
  } else if (state.social.outcome === 'deny') {
    callback.searchParams.set('error', 'access_denied')
  } else {
    const demo = state.accounts.findByEmail(state.social.email)
    if (!demo) return page(500, 'No account to sign in', '<p>The stand-in has no such account.</p>')
    callback.searchParams.set('code', state.accounts.issueSocialCode(demo.id))
  }
  callback.searchParams.set('state', expected)
  const target = callback.toString()
  return page(
    302,
    'Returning to Vantory Desktop',
    `<p><a href="${escapeHtml(target)}">Continue to the app</a></p>`,
    { Location: target, 'Cache-Control': 'no-store' },
  )
}

/** GET /forgot-password: the password-reset form. */
export const forgotPasswordPage: Handler = () =>
  page(
    200,
    'Reset your password',
    '<form method="post" action="/forgot-password">' +
      '<label>Email <input type="email" name="email" required></label> ' +
      '<button type="submit">Send reset link</button></form>',
  )

/** POST /forgot-password: the same answer whether or not the address has an account. */
export const forgotPasswordSent: Handler = () =>
  page(
    200,
    'Check your inbox',
    '<p>If an account exists for that address, a reset link is on its way. ' +
      '(The stand-in sends no mail.)</p>',
  )
