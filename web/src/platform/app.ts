// Application information.
import { invoke } from './bridge'

/** The program's version text. */
export const getVersion = () => invoke<string>('plugin:app|version')

/** The program's name. */
export const getName = () => invoke<string>('plugin:app|name')
