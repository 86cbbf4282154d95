// Views and dialogs whose code is loaded when they are first drawn. A module that cannot be loaded
// (the network failed, a file went with an update) shows `LoadFailure` in the view's place with
// "Try again"; a dialog shows it in a card of its own while it is open, which closes as the dialog
// would. The failure goes to the app's error handler, as any component's does. A definition
// whose load failed keeps that failure, so each try is a fresh definition over the same loader;
// what was loaded once stays loaded.
import {
  camelize,
  defineAsyncComponent,
  h,
  shallowRef,
  type AsyncComponentLoader,
  type Component,
  type FunctionalComponent,
} from 'vue'
import LoadFailure from './components/LoadFailure.vue'

type Props = Record<string, unknown>

export interface LazyDialog {
  /** Whether the dialog is open: the name of its prop that says so, or a function of its props. */
  shown: string | ((props: Props) => boolean)
  /**
   * What closing the failure does besides emitting `close` (which the host may listen to); `null`
   * for a dialog that must be answered: then the failure has no close.
   */
  close?: (() => void) | null
}

/**
 * `loader`'s component, loaded when first drawn; with `dialog`, a dialog: its failure shows only
 * while it is open.
 */
export function lazyView<T extends Component>(
  loader: AsyncComponentLoader<T>,
  dialog?: LazyDialog,
): T {
  const isShown = (props: Props) => {
    if (!dialog) return true
    return typeof dialog.shown === 'string' ? Boolean(props[dialog.shown]) : dialog.shown(props)
  }

  // The failure, and the next try while it loads. They get the props and listeners given to the
  // view; only whether the dialog is open and its close are read.
  const failure = (busy: boolean) => {
    const Failure: FunctionalComponent<Props, ['close']> = (_, { attrs, emit }) => {
      const props = Object.fromEntries(Object.entries(attrs).map(([k, v]) => [camelize(k), v]))
      if (!isShown(props)) return null
      return h(LoadFailure, {
        framed: dialog !== undefined,
        closable: dialog !== undefined && dialog.close !== null,
        busy,
        onRetry: retry,
        onClose: () => {
          emit('close')
          dialog?.close?.()
        },
      })
    }
    Failure.inheritAttrs = false
    Failure.emits = ['close']
    return Failure
  }
  const failed = failure(false)
  const retrying = failure(true)

  const attempt = (again: boolean) =>
    defineAsyncComponent({
      loader,
      errorComponent: failed,
      // A first try shows nothing while it loads, as before; a next one keeps the failure, busy.
      ...(again ? { loadingComponent: retrying, delay: 0 } : {}),
    })
  const current = shallowRef(attempt(false))
  function retry() {
    current.value = attempt(true)
  }

  const Lazy: FunctionalComponent = (_, { attrs, slots }) => h(current.value, attrs, slots)
  Lazy.displayName = 'LazyView'
  Lazy.inheritAttrs = false
  return Lazy as unknown as T
}
