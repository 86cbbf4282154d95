// The system file manager.
import { invoke } from './bridge'

/** Shows a folder, or a file selected in its folder. Rejects with the command's error text. */
export async function showInFolder(path: string): Promise<void> {
  await invoke('show_in_folder', { path })
}
