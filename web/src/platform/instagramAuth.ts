// The Instagram sign-in window: opened by the capture, which answers the session once the user
// has signed in there; cancelling closes it. Each rejects with the command's error text.
import { invoke } from './bridge'

export const captureInstagramCookies = () => invoke<unknown>('capture_instagram_cookies')

export async function cancelInstagramLogin(): Promise<void> {
  await invoke('cancel_instagram_login')
}
