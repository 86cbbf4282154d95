// Desktop notifications.
//
// Notifications are best effort: callers catch and drop the rejections of these functions (a
// refused permission or a failed notification never interrupts what the page was doing).
import { invoke } from './bridge'

export type PermissionState = 'granted' | 'denied' | 'default'

export interface NotificationAttachment {
  id: string
  url: string
}

export interface NotificationOptions {
  title: string
  body?: string
  /** An icon of the application's bundle, by file name. */
  icon?: string
  /** Pictures shown with the notification where the system can (a file:// address). */
  attachments?: NotificationAttachment[]
}

export const isPermissionGranted = () =>
  invoke<boolean>('plugin:notification|is_permission_granted')

/** Asks the user (or the system) for permission and answers the resulting state. */
export const requestPermission = () =>
  invoke<PermissionState>('plugin:notification|request_permission')

/** Shows a notification; a title alone may be given. */
export async function sendNotification(options: string | NotificationOptions): Promise<void> {
  const { title, body, icon, attachments } =
    typeof options === 'string' ? ({ title: options } as NotificationOptions) : options
  await invoke('plugin:notification|notify', {
    title,
    body,
    ...(icon ? { icon } : {}),
    ...(attachments?.length ? { attachments } : {}),
  })
}
