// Build settings of the service client (defined in vite.config.ts).
interface ImportMetaEnv {
  /** The service's public site, an absolute https address. */
  readonly VITE_VANTORY_SERVICE_URL: string
  /** The request-signing key shared with the service: 30 of [a-z0-9_]. */
  readonly VITE_VANTORY_SIGNING_KEY: string
}
