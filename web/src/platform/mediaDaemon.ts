// The local media daemon's commands. Each rejects with the command's error text.
import { invoke } from './bridge'

export interface TarvoStatus {
  is_running: boolean
  port: number
  /** The daemon's private work folder: every file it hands over lies inside it. */
  work_dir: string
}

/** The supervisor's record of the daemon; rejects when none was started. */
export const getTarvoStatus = () => invoke<TarvoStatus>('get_tarvo_status')

/** The daemon's inspection of a link, passed through unchanged. */
export const inspectMediaUrl = (url: string, options: unknown = {}) =>
  invoke<unknown>('inspect_media_url', { url, options })

export interface StartLocalDownload {
  value: string
  platform?: string
  quality?: string
  limit?: number
}

/** Starts a download; the daemon's answer carries `task_id` or `task_ids`. */
export const startLocalDownload = (args: StartLocalDownload) =>
  invoke<unknown>('start_local_download', { ...args })

/** The daemon's status record of a task. */
export const getLocalTaskStatus = (taskId: string) =>
  invoke<unknown>('get_local_task_status', { taskId })

/** Stops a daemon download by its task id, or releases a finished one. */
export async function cancelLocalDownload(taskId: string): Promise<void> {
  await invoke('cancel_local_download', { taskId })
}
