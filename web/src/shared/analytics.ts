// Product analytics as the bootstrap and the error reporting use it; the client itself is
// features/analytics.
export {
  reportException,
  startAnalytics,
  type ExceptionExtras,
} from '@/features/analytics/analytics'
