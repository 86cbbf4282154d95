// Vitest set-up. Web views resolve every name under .localhost to the loopback address (the
// stand-in's object storage lives at cdn.localhost); Node asks the system resolver, which does
// not, so the tests teach Node the same rule.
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
  dns.lookup = (hostname: string, ...rest: unknown[]) =>
    systemLookup(/\.localhost$/i.test(hostname) ? 'localhost' : hostname, ...rest)
}
