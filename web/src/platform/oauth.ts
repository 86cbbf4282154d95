// The one-shot loopback listener of social sign-in. Each rejects with the command's error text.
import { invoke } from './bridge'

export interface OAuthCallback {
  code: string | null
  state: string | null
  error: string | null
}

/** Opens a listener on 127.0.0.1 that expects the given state; resolves with its port. */
export const prepareOAuthLoopback = (state: string) =>
  invoke<number>('prepare_oauth_loopback', { state })

/** Serves the one callback of the prepared listener (at most 120 s) and answers what it carried. */
export const waitForOAuthCallback = () => invoke<OAuthCallback>('wait_for_oauth_callback')

/** Drops a prepared listener that nobody waits on. */
export async function cancelOAuthLoopback(): Promise<void> {
  await invoke('cancel_oauth_loopback')
}
