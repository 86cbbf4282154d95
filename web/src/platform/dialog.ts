// Native message boxes and file pickers.
import { invoke } from './bridge'

export type MessageKind = 'info' | 'warning' | 'error'

export interface MessageOptions {
  title?: string
  kind?: MessageKind
}

export interface DialogFilter {
  name: string
  /** Extensions without the dot, e.g. `['png', 'jpg']`. */
  extensions: string[]
}

export interface OpenDialogOptions {
  title?: string
  defaultPath?: string
  /** Pick folders instead of files. */
  directory?: boolean
  multiple?: boolean
  filters?: DialogFilter[]
}

export interface SaveDialogOptions {
  title?: string
  defaultPath?: string
  filters?: DialogFilter[]
}

type Buttons = 'Ok' | 'OkCancel' | 'YesNo'

/** A title alone may be given in place of the options. */
function messageArgs(
  message: string,
  options: string | MessageOptions | undefined,
  buttons: Buttons,
) {
  const { title, kind } =
    typeof options === 'string' ? { title: options, kind: undefined } : (options ?? {})
  return { message, title, kind, buttons }
}

/** Resolves with the label of the chosen button: "Ok", "Cancel", "Yes" or "No". */
const showMessage = (
  message: string,
  options: string | MessageOptions | undefined,
  buttons: Buttons,
) => invoke<string>('plugin:dialog|message', messageArgs(message, options, buttons))

/** A message box with one OK button; resolves when it is closed. */
export async function message(text: string, options?: string | MessageOptions): Promise<void> {
  await showMessage(text, options, 'Ok')
}

/** A Yes/No question: true when the user chose Yes. */
export async function ask(text: string, options?: string | MessageOptions): Promise<boolean> {
  return (await showMessage(text, options, 'YesNo')) === 'Yes'
}

/** An OK/Cancel question: true when the user chose OK. */
export async function confirm(text: string, options?: string | MessageOptions): Promise<boolean> {
  return (await showMessage(text, options, 'OkCancel')) === 'Ok'
}

/** The file or folder picker: the chosen path (paths with `multiple`), or null when cancelled. */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>
export function open(options?: OpenDialogOptions & { multiple?: false }): Promise<string | null>
export function open(options?: OpenDialogOptions): Promise<string | string[] | null>
export async function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  const picked = await invoke<string | string[] | null>('plugin:dialog|open', { ...options })
  if (picked === null || picked === undefined) return null
  // Asked for several, the answer is always a list.
  return options.multiple && !Array.isArray(picked) ? [picked] : picked
}

/** The save picker: the chosen path, or null when cancelled. */
export async function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return (await invoke<string | null>('plugin:dialog|save', { ...options })) ?? null
}
