// Build settings of the service client and of analytics (defined in vite.config.ts).
interface ImportMetaEnv {
  /** The service's public site, an absolute https address. */
  readonly VITE_VANTORY_SERVICE_URL: string
  /** The request-signing key shared with the service: 30 of [a-z0-9_]. */
  readonly VITE_VANTORY_SIGNING_KEY: string
  /** Product analytics: a key and host that win over the service's (empty as a rule). */
  readonly VITE_VANTORY_ANALYTICS_KEY: string
  readonly VITE_VANTORY_ANALYTICS_HOST: string
  /** The key when nothing names one ("phc_" and 44 letters or digits). */
  readonly VITE_VANTORY_ANALYTICS_FALLBACK_KEY: string
  /** The vendor's ingestion host when nothing names one; empty in development and test builds. */
  readonly VITE_VANTORY_ANALYTICS_DEFAULT_HOST: string
}
