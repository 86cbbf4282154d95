// Known folders and path joining, in the operating system's own form.
import { invoke } from './bridge'

export type KnownDirectory =
  'home' | 'documents' | 'downloads' | 'desktop' | 'pictures' | 'appData' | 'appCache' | 'temp'

/** The absolute path of a known folder of the user or the application. */
export const resolveDirectory = (directory: KnownDirectory) =>
  invoke<string>('plugin:path|resolve_directory', { directory })

export const homeDir = () => resolveDirectory('home')
export const documentDir = () => resolveDirectory('documents')
export const downloadDir = () => resolveDirectory('downloads')

/** The parts joined with the system's separator. */
export const join = (...paths: string[]) => invoke<string>('plugin:path|join', { paths })
