// Web-import credentials: per account, the sessions with outside sites that imports may use
// (Instagram only). The cookies are kept in memory and never answered.

export interface WebImportCredential {
  connected: boolean
  status: 'active' | 'expired'
  account_username: string | null
  account_avatar_url: string | null
  provider_user_id: string | null
  last_verified_at: string | null
  cookies: Record<string, string>
}

export class WebImportCredentials {
  private readonly byUser = new Map<number, Map<string, WebImportCredential>>()
  /** A test switch: the next deletes answer { success: false } and keep the credential. */
  refuseDeletes = false

  constructor(private readonly now: () => number) {}

  providers(userId: number): Map<string, WebImportCredential> {
    let map = this.byUser.get(userId)
    if (!map) this.byUser.set(userId, (map = new Map()))
    return map
  }

  save(
    userId: number,
    provider: string,
    fields: Omit<WebImportCredential, 'connected' | 'status' | 'last_verified_at'> & {
      status?: WebImportCredential['status']
      last_verified_at?: string | null
    },
  ): WebImportCredential {
    const credential: WebImportCredential = {
      connected: true,
      status: fields.status ?? 'active',
      account_username: fields.account_username,
      account_avatar_url: fields.account_avatar_url,
      provider_user_id: fields.provider_user_id,
      last_verified_at:
        fields.last_verified_at === undefined
          ? new Date(this.now()).toISOString()
          : fields.last_verified_at,
      cookies: { ...fields.cookies },
    }
    this.providers(userId).set(provider, credential)
    return credential
  }

  /** The active session of a provider, if any. */
  active(userId: number, provider: string): WebImportCredential | undefined {
    const credential = this.byUser.get(userId)?.get(provider)
    return credential?.connected && credential.status === 'active' ? credential : undefined
  }

  reset() {
    this.byUser.clear()
    this.refuseDeletes = false
  }
}

/** What the client sees of a credential: everything but its cookies. */
export function publicCredential({ cookies: _cookies, ...shown }: WebImportCredential) {
  return shown
}
