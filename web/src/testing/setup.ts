// Vitest set-up.
import { vi } from 'vitest'
import { BUDGET_MS } from '../../e2e/budget'

// vi.waitFor's own default time-out (1 s) is met by an idle machine only: a wait without one of its
// own gets the budget every wait has (expect.poll's is set in the config).
const waitFor = vi.waitFor.bind(vi)
vi.waitFor = ((callback, options) =>
  waitFor(
    callback,
    typeof options === 'number' ? options : { timeout: BUDGET_MS, ...options },
  )) as typeof vi.waitFor

// Web views resolve every name under .localhost to the loopback address (the
// stand-in's object storage lives at cdn.localhost); Node asks the system resolver, which does
// not, so the tests teach Node the same rule. Tests reach nothing outside this machine: any other
// name fails at once as an unknown host, without asking the system resolver.
interface LookupModule {
  lookup: (hostname: string, ...rest: unknown[]) => unknown
}

const node = (
  globalThis as unknown as {
    process?: { getBuiltinModule?(id: 'node:dns'): LookupModule }
  }
).process
const dns = node?.getBuiltinModule?.('node:dns')
if (dns) {
  const systemLookup = dns.lookup
  const local = (name: string) =>
    /^(localhost|.*\.localhost|127(\.\d+){3}|::1|\[::1\])$/i.test(name)
  dns.lookup = (hostname: string, ...rest: unknown[]) => {
    if (local(hostname)) {
      return systemLookup(/\.localhost$/i.test(hostname) ? 'localhost' : hostname, ...rest)
    }
    const callback = rest[rest.length - 1]
    const error = Object.assign(new Error(`getaddrinfo ENOTFOUND ${hostname}`), {
      code: 'ENOTFOUND',
      syscall: 'getaddrinfo',
      hostname,
    })
    if (typeof callback === 'function') queueMicrotask(() => callback(error))
  }
}

// Two gaps of happy-dom that the web view does not have: its Blob lacks the tag the HTTP library
// tells bodies apart by (so a Blob body would go out as JSON), and its FormData names every
// appended blob "blob" whatever file name is given.
if (typeof Blob !== 'undefined' && typeof FormData !== 'undefined') {
  Object.defineProperty(Blob.prototype, Symbol.toStringTag, { value: 'Blob', configurable: true })
  const append = FormData.prototype.append as (name: string, value: unknown, file?: string) => void
  FormData.prototype.append = function (
    this: FormData,
    name: string,
    value: unknown,
    filename?: string,
  ) {
    const named =
      value instanceof Blob && !(value instanceof File) && filename
        ? new File([value], filename, { type: value.type })
        : value
    append.call(this, name, named, filename)
  } as typeof FormData.prototype.append
}
