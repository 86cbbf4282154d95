// A window key listener that lives as long as the dialog's component and acts only while the
// dialog is shown and no dialog shown after it lies over it (a PIN dialog over the move dialog
// takes the keys; the one below gets them back once it closes).
import { onBeforeUnmount, onMounted, watch } from 'vue'

/** The shown dialogs with key listeners, the topmost last. */
const shownDialogs: symbol[] = []

function forget(token: symbol) {
  const at = shownDialogs.indexOf(token)
  if (at >= 0) shownDialogs.splice(at, 1)
}

export function useDialogKeys(shown: () => boolean, onKey: (event: KeyboardEvent) => void) {
  const token = Symbol('dialog')
  watch(
    shown,
    (isShown) => {
      forget(token)
      if (isShown) shownDialogs.push(token)
    },
    { immediate: true, flush: 'sync' },
  )
  const listener = (event: KeyboardEvent) => {
    if (shown() && shownDialogs[shownDialogs.length - 1] === token) onKey(event)
  }
  onMounted(() => window.addEventListener('keydown', listener))
  onBeforeUnmount(() => {
    window.removeEventListener('keydown', listener)
    forget(token)
  })
}

/** The focus is in a field that takes text. */
export function typingIn(event: Event): boolean {
  const target = event.target as HTMLElement | null
  if (!target) return false
  return target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable
}
