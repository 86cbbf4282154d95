// The per-user autostart entry, through the application's own commands (the shell's autostart
// service in ./autostart is the fallback). Each rejects with the command's error text.
import { invoke } from './bridge'

/** Switches the entry on or off; resolves with whether it is on afterwards. */
export const updateAutostart = (enable: boolean, startMinimized: boolean) =>
  invoke<boolean>('update_autostart', { enable, startMinimized })

export const isAutostartEnabled = () => invoke<boolean>('is_autostart_enabled')
