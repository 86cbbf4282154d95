// Desktop notifications.
//
// Notifications are best effort: callers catch and drop the rejections of these functions (a
// refused permission or a failed notification never interrupts what the page was doing).
import { invoke } from './bridge'

export type PermissionState = 'granted' | 'denied' | 'default'

export interface NotificationOptions {
  title: string
  body?: string
}

export const isPermissionGranted = () =>
  invoke<boolean>('plugin:notification|is_permission_granted')

/** Asks the user (or the system) for permission and answers the resulting state. */
export const requestPermission = () =>
  invoke<PermissionState>('plugin:notification|request_permission')

/** Shows a notification; a title alone may be given. */
export async function sendNotification(options: string | NotificationOptions): Promise<void> {
  const { title, body } =
    typeof options === 'string' ? { title: options, body: undefined } : options
  await invoke('plugin:notification|notify', { title, body })
}
