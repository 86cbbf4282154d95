// The page policy as the native shell sends it: the base policy, a script-src of 'self', the
// digests of the shell's injected scripts and 'wasm-unsafe-eval', and a fresh nonce for each
// nonce placeholder of the page, added to script-src or style-src.
import { randomBytes } from 'node:crypto'

export const BASE_POLICY =
  "default-src 'self'; " +
  "connect-src 'self' https: http://localhost:* ws://* wss://*; " +
  "img-src 'self' blob: data: https: http:; media-src 'self' blob: https: http:; " +
  "style-src 'self' 'unsafe-inline'; font-src 'self' data: https:;"

export const SCRIPT_NONCE_PLACEHOLDER = '__VANTORY_SCRIPT_NONCE__'
export const STYLE_NONCE_PLACEHOLDER = '__VANTORY_STYLE_NONCE__'

export interface PreparedPage {
  html: string
  policy: string
}

type Directive = { name: string; sources: string[] }

function parsePolicy(policy: string): Directive[] {
  return policy
    .split(';')
    .map((part) => part.split(' ').filter(Boolean))
    .filter((tokens) => tokens.length > 0)
    .map(([name, ...sources]) => ({ name, sources }))
}

const renderPolicy = (directives: Directive[]) =>
  directives.map((d) => [d.name, ...d.sources].join(' ') + ';').join(' ')

/** The named directive; a new one starts with default-src's sources, like the browser's fallback. */
function directive(directives: Directive[], name: string): Directive {
  let found = directives.find((d) => d.name === name)
  if (!found) {
    const fallback = directives.find((d) => d.name === 'default-src')
    found = { name, sources: [...(fallback?.sources ?? [])] }
    directives.push(found)
  }
  return found
}

function addSource(d: Directive, source: string) {
  if (!d.sources.includes(source)) d.sources.push(source)
}

/** Replaces every occurrence of the placeholder with its own fresh nonce. */
function replaceNonces(html: string, placeholder: string): [string, string[]] {
  const nonces: string[] = []
  const out = html.split(placeholder).reduce((acc, part) => {
    const nonce = randomBytes(16).toString('base64')
    nonces.push(nonce)
    return acc + nonce + part
  })
  return [out, nonces]
}

export function preparePage(
  html: string,
  scriptDigests: string[] = [],
  basePolicy = BASE_POLICY,
): PreparedPage {
  const directives = parsePolicy(basePolicy)
  const [withScripts, scriptNonces] = replaceNonces(html, SCRIPT_NONCE_PLACEHOLDER)
  const [page, styleNonces] = replaceNonces(withScripts, STYLE_NONCE_PLACEHOLDER)

  const script = directive(directives, 'script-src')
  for (const n of scriptNonces) addSource(script, `'nonce-${n}'`)
  for (const d of scriptDigests) addSource(script, d)
  addSource(script, "'wasm-unsafe-eval'")
  if (styleNonces.length > 0) {
    const style = directive(directives, 'style-src')
    for (const n of styleNonces) addSource(style, `'nonce-${n}'`)
  }
  return { html: page, policy: renderPolicy(directives) }
}
