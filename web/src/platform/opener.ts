// Opening addresses with the default browser or handler.
import { invoke } from './bridge'

export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url })
}

/** Opens a downloaded document with the system's default viewer (never a program). */
export async function openPath(path: string): Promise<void> {
  await invoke('plugin:opener|open_path', { path })
}
