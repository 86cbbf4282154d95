// Opening addresses with the default browser or handler.
import { invoke } from './bridge'

export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url })
}
