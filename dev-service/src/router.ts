// A small router: rules (method + path pattern) are plain data, kept apart from the handlers
// they point at, so new endpoints are one line in routes.ts and one function elsewhere.
import type { Handler } from './context.js'

export interface Rule {
  method: 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE'
  /** Literal segments and `:name` parameters, e.g. `/api/client/v1/drive/entries/:id`. */
  path: string
  handler: Handler
  /** Also taken unsigned with the session token as `?token=` (addresses of image elements). */
  mediaToken?: boolean
}

interface CompiledRule {
  rule: Rule
  segments: string[]
}

export interface Match {
  handler: Handler
  params: Record<string, string>
  mediaToken: boolean
}

const split = (path: string) => path.split('/').filter(Boolean)

export class Router {
  private readonly rules: CompiledRule[]

  constructor(rules: readonly Rule[]) {
    this.rules = rules.map((rule) => ({ rule, segments: split(rule.path) }))
  }

  match(method: string, path: string): Match | undefined {
    const wanted = method === 'HEAD' ? 'GET' : method
    let parts: string[]
    try {
      parts = split(path).map(decodeURIComponent)
    } catch {
      return undefined // malformed percent-encoding matches nothing
    }
    for (const { rule, segments } of this.rules) {
      if (rule.method !== wanted || segments.length !== parts.length) continue
      const params: Record<string, string> = {}
      const ok = segments.every((segment, i) => {
        const part = parts[i]!
        if (segment.startsWith(':')) {
          params[segment.slice(1)] = part
          return true
        }
        return segment === part
      })
      if (ok) return { handler: rule.handler, params, mediaToken: rule.mediaToken === true }
    }
    return undefined
  }
}
