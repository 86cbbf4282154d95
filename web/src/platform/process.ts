// Ending and restarting the program. Both run the shell's clean-up first.
import { invoke } from './bridge'

/** Ends the whole program with the given exit code. */
export async function exit(code = 0): Promise<void> {
  await invoke('plugin:process|exit', { code })
}

/** Starts the program anew and ends this process. */
export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart')
}
