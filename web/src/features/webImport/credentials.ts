// Sessions with outside sites that the service's imports use: read them, connect Instagram through
// the native sign-in window, disconnect a provider.
import { apiClient, apiEndpoints } from '@/api'
import { captureInstagramCookies } from '@/platform/instagramAuth'
import { isObject } from '@/shared/json'

export interface WebImportCredential {
  connected: boolean
  status?: 'active' | 'expired' | null
  account_username?: string | null
  account_avatar_url?: string | null
  last_verified_at?: string | null
}

export interface CredentialsReply {
  providers?: Record<string, WebImportCredential>
}

export const NO_SESSION_COOKIES = 'No Instagram session cookies were detected.'

export async function fetchWebImportCredentials(): Promise<CredentialsReply> {
  const { data } = await apiClient.get(apiEndpoints.REMOTE_DOWNLOAD.CREDENTIALS)
  return (isObject(data) ? data : {}) as CredentialsReply
}

const textOrNull = (value: unknown) => (typeof value === 'string' && value ? value : null)

/**
 * Opens the sign-in window, waits for the session and hands it to the service; answers the stored
 * credential. The cookies go nowhere else.
 */
export async function connectInstagramSession(): Promise<WebImportCredential> {
  const captured = await captureInstagramCookies()
  const session = isObject(captured) ? captured : {}
  const cookies = isObject(session.cookies) ? session.cookies : {}
  if (Object.keys(cookies).length === 0) throw new Error(NO_SESSION_COOKIES)
  const { data } = await apiClient.post(apiEndpoints.REMOTE_DOWNLOAD.SYNC_CREDENTIAL('instagram'), {
    cookies,
    account_username: textOrNull(session.account_username),
    account_avatar_url: textOrNull(session.account_avatar_url),
    provider_user_id: textOrNull(session.provider_user_id),
  })
  return (isObject(data) ? data.credential : undefined) as WebImportCredential
}

/** Forgets a provider's credential; the service's `success` as a boolean. */
export async function deleteWebImportCredential(provider: string): Promise<boolean> {
  const { data } = await apiClient.delete(apiEndpoints.REMOTE_DOWNLOAD.DELETE_CREDENTIAL(provider))
  return isObject(data) && data.success === true
}
