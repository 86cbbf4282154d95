// Desktop notices of finished transfers, when the settings ask for them: a picture of an image
// file that was saved or sent goes with its notice.
import { shownName } from '@vantory/capabilities'
import type { AppSettings } from '@/features/settings/settingsStore'
import { notification } from '@/platform'

const IMAGE_ATTACHMENT = /\.(jpe?g|png|gif|webp|bmp|svg|tiff|heic|avif)$/i

export interface NotificationAttachment {
  fileName?: string
  localPath?: string
}

export type NotifyTransferComplete = (
  title: string,
  body: string,
  attachment?: NotificationAttachment,
) => Promise<void>

export function createTransferNotifications(
  settings: Pick<AppSettings, 'notifyOnComplete'>,
): NotifyTransferComplete {
  return async function notifyTransferComplete(title, body, attachment) {
    if (!settings.notifyOnComplete) return
    try {
      let granted = await notification.isPermissionGranted()
      if (!granted) granted = (await notification.requestPermission()) === 'granted'
      if (!granted) return
      const path = attachment?.localPath
      const picture = path && IMAGE_ATTACHMENT.test(attachment?.fileName || path)
      await notification.sendNotification({
        title,
        // Bodies carry names: their bidirectional controls shown, not obeyed.
        body: shownName(body),
        icon: 'app-icon.png',
        attachments: picture
          ? [{ id: 'file-preview', url: path.startsWith('file://') ? path : `file://${path}` }]
          : undefined,
      })
    } catch (error) {
      console.warn('Could not send desktop notification:', error)
    }
  }
}
