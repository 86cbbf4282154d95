// The local media daemon's commands, as the transfer queue uses them.
import { invoke } from './bridge'

/** Stops a daemon download by its task id. Rejects with the command's error text. */
export async function cancelLocalDownload(taskId: string): Promise<void> {
  await invoke('cancel_local_download', { taskId })
}
