// `apiClient`: the one HTTP client of the service's API. Requests to the service carry the
// session token and the signature; requests elsewhere (object storage, other hosts) go out
// untouched. Every answer of the service is reported as a `MaintenanceSignal`.
import axios, {
  AxiosHeaders,
  type AxiosError,
  type AxiosInstance,
  type AxiosRequestTransformer,
  type AxiosResponse,
  type InternalAxiosRequestConfig,
} from 'axios'
import { detectLocale } from '@/locales/i18n'
import { AUTH_TOKEN_KEY, defaultBaseUrl, TOKEN_FREE_PATHS } from './config'
import { EarlierSessionAnswer } from './earlierSession'
import { emitMaintenanceSignal, maintenanceSignalOf503 } from './maintenance'
import { safeStorage } from './safeStorage'
import { isMultipartForm, signRequest } from './signing'
import { bindClientBaseUrl, isServiceUrl, normalizeBaseUrl } from './urls'

/** The text of an error, for the console: never the request (it carries the token). */
export function describeError(error: unknown): string {
  if (axios.isAxiosError(error)) {
    const status = error.response?.status
    return [error.message, status && `status ${status}`, error.code && `code ${error.code}`]
      .filter(Boolean)
      .join(', ')
  }
  return error instanceof Error ? error.message : String(error)
}

// A text body goes out exactly as it was signed; everything else as the library sends it (a
// plain object as its JSON text, which is also the text that was signed).
const standardTransforms = [axios.defaults.transformRequest ?? []].flat()
const sendTextAsIs: AxiosRequestTransformer = function (data, headers) {
  if (typeof data === 'string') return data
  return standardTransforms.reduce((value, transform) => transform.call(this, value, headers), data)
}

export const apiClient: AxiosInstance = axios.create({
  baseURL: normalizeBaseUrl(defaultBaseUrl) || defaultBaseUrl,
  headers: {
    Accept: 'application/json',
    'Content-Type': 'application/json',
    'Accept-Language': detectLocale(),
  },
  transformRequest: [sendTextAsIs],
})

bindClientBaseUrl(() => apiClient.defaults.baseURL)

/** The session token a request went out with, when it carried the stored one. */
const SENT_TOKEN = Symbol('sent token')
type Tagged = { [SENT_TOKEN]?: string }

const fromEarlierSession = (config: unknown) => {
  const sent = (config as Tagged | undefined)?.[SENT_TOKEN]
  return sent !== undefined && safeStorage.getItem(AUTH_TOKEN_KEY) !== sent
}

const goesToService = (config: { url?: string; baseURL?: string }) =>
  isServiceUrl(config.url ?? '', config.baseURL ?? '')

async function authorizeAndSign(
  config: InternalAxiosRequestConfig,
): Promise<InternalAxiosRequestConfig> {
  const url = config.url ?? ''
  if (!goesToService(config)) return config
  try {
    const headers = config.headers
    if (!TOKEN_FREE_PATHS.some((path) => url.includes(path))) {
      const token = safeStorage.getItem(AUTH_TOKEN_KEY)
      if (token) {
        headers.set('Authorization', `Bearer ${token}`)
        ;(config as Tagged)[SENT_TOKEN] = token
      }
    }
    const method = (config.method || 'get').toUpperCase()
    // A multipart form gets its boundary from the web view; a GET has no body to describe.
    if (isMultipartForm(config.data) || method === 'GET') {
      headers.delete('Content-Type')
      headers.delete('content-type')
    }
    const signature = await signRequest(method, url, config.data)
    for (const [name, value] of Object.entries(signature)) headers.set(name, value)
  } catch (error) {
    console.error('Failed to sign desktop client request:', describeError(error))
  }
  return config
}

function reportAnswer(response: AxiosResponse): AxiosResponse | Promise<never> {
  if (fromEarlierSession(response.config)) return Promise.reject(new EarlierSessionAnswer())
  if (goesToService(response.config)) emitMaintenanceSignal({ active: false })
  return response
}

function reportFailure(error: unknown): Promise<never> {
  if (axios.isAxiosError(error) && fromEarlierSession(error.config)) {
    return Promise.reject(new EarlierSessionAnswer())
  }
  if (axios.isAxiosError(error) && error.config && goesToService(error.config)) {
    reportServiceFailure(error)
  }
  return Promise.reject(error)
}

function reportServiceFailure(error: AxiosError): void {
  const response = error.response
  if (!response) {
    // No answer at all (network failure, time-out); a cancelled request is no sign of anything.
    if (error.code === 'ERR_CANCELED' || axios.isCancel(error)) return
    if (safeStorage.getItem(AUTH_TOKEN_KEY))
      emitMaintenanceSignal({ active: false, unreachable: true })
    return
  }
  if (response.status === 503) {
    const headers = AxiosHeaders.from(response.headers as AxiosHeaders)
    emitMaintenanceSignal(maintenanceSignalOf503((name) => headers.get(name), response.data))
    return
  }
  emitMaintenanceSignal({ active: false })
}

apiClient.interceptors.request.use(authorizeAndSign)
apiClient.interceptors.response.use(reportAnswer, reportFailure)
