// The rules of the share dialog that need no view: which share is the entry's link, the expiry
// choices and the times they stand for, and the body of a settings save.
import { toPublicLinkUrl } from '@/api'
import type { SharePermission, ShareUpdate } from '@/api/shares'

export type ExpiryChoice = 'never' | '24h' | '7d' | '30d'

export const EXPIRY_CHOICES: readonly { choice: ExpiryChoice; labelKey: string }[] = [
  { choice: 'never', labelKey: 'modals.share.never' },
  { choice: '24h', labelKey: 'modals.share.hours_24' },
  { choice: '7d', labelKey: 'modals.share.seven_days' },
  { choice: '30d', labelKey: 'modals.share.thirty_days' },
]

/** The wait after the last keystroke in the password field before it is saved. */
export const PASSWORD_SAVE_DELAY_MS = 500
export const MIN_SHARE_PASSWORD_LENGTH = 4
/** How long the revoke button stays armed for its confirming click. */
export const REVOKE_ARM_MS = 3500
/** How long "Copied!" shows. */
export const COPIED_MS = 2000

const HOUR_MS = 3_600_000

/** The `expires_at` a choice stands for, counted from `now` in local calendar time. */
export function expiresAtFor(choice: ExpiryChoice, now: Date = new Date()): string | null {
  if (choice === 'never') return null
  if (choice === '24h') return new Date(now.getTime() + 24 * HOUR_MS).toISOString()
  const at = new Date(now.getTime())
  at.setDate(at.getDate() + (choice === '7d' ? 7 : 30))
  return at.toISOString()
}

/** The choice a loaded `expires_at` shows, by the hours left (an expired link shows "24h"). */
export function expiryChoiceOf(
  expiresAt: string | null | undefined,
  now = Date.now(),
): ExpiryChoice {
  const time = expiresAt ? Date.parse(expiresAt) : NaN
  if (!Number.isFinite(time)) return 'never'
  const hours = (time - now) / HOUR_MS
  if (hours <= 25) return '24h'
  if (hours <= 169) return '7d'
  return '30d'
}

/** A file's link is always "view"; a folder's keeps the dialog's permission. */
export const sharePermissionFor = (isFolder: boolean, permission: SharePermission) =>
  isFolder ? permission : 'view'

export interface ShareSettings {
  isFolder: boolean
  permission: SharePermission
  expiry: ExpiryChoice
  passwordOn: boolean
  /** As typed; never the stored password, which the page does not know. */
  password: string
}

/**
 * The body of a settings save: the permission and expiry always; the trimmed password when the
 * switch is on and it has at least four characters (the service refuses a shorter one, and with
 * it the expiry), `remove_password` when the switch is off, else neither.
 */
export function shareUpdateBody(settings: ShareSettings, now: Date = new Date()): ShareUpdate {
  const body: ShareUpdate = {
    permission: sharePermissionFor(settings.isFolder, settings.permission),
    expires_at: expiresAtFor(settings.expiry, now),
  }
  const password = settings.password.trim()
  if (!settings.passwordOn) body.remove_password = true
  else if (password.length >= MIN_SHARE_PASSWORD_LENGTH) body.password = password
  return body
}

/** Whether a keystroke in the password field leads to a save (after the wait). */
export const passwordSaveDue = (passwordOn: boolean, typed: string) =>
  passwordOn && (typed.length === 0 || typed.length >= MIN_SHARE_PASSWORD_LENGTH)

/** The public address of a link's token. */
export const shareLinkUrl = (token: string | null | undefined) =>
  token ? toPublicLinkUrl(token) : ''
