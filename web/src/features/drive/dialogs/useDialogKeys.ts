// A window key listener that lives as long as the dialog's component and acts only while the
// dialog is shown.
import { onBeforeUnmount, onMounted } from 'vue'

export function useDialogKeys(shown: () => boolean, onKey: (event: KeyboardEvent) => void) {
  const listener = (event: KeyboardEvent) => {
    if (shown()) onKey(event)
  }
  onMounted(() => window.addEventListener('keydown', listener))
  onBeforeUnmount(() => window.removeEventListener('keydown', listener))
}

/** The focus is in a field that takes text. */
export function typingIn(event: Event): boolean {
  const target = event.target as HTMLElement | null
  if (!target) return false
  return target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable
}
