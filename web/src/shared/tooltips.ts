// The page draws the tooltips of `title` attributes itself. The web view's own tooltip is updated
// only when the pointer moves, so it stayed on screen after its element went away under a still
// pointer (a sign-out button's "Sign Out" over the sign-in page). While the pointer is over an
// element, its title is held back, so the web view has none to show, and drawn here instead; the
// tooltip goes when the pointer leaves, on a press, a key or a scroll, and with its element. A
// title that only says what the element's own visible label says is not drawn: it would cover the
// next item for nothing. An icon without a label, or a label cut down, keeps its tooltip.

/** How long the pointer rests on an element before its tooltip shows. */
export const TOOLTIP_DELAY_MS = 500
const GAP_PX = 6
const EDGE_PX = 4

const TIP_CLASS =
  'pointer-events-none fixed z-[10000] max-w-xs rounded-lg border border-slate-700 bg-slate-900 px-2 py-1 text-xs font-medium break-words text-slate-100 shadow-xl'

const squeezed = (text: string) => text.replace(/\s+/g, ' ').trim().toLocaleLowerCase()

/** The text of an element that is drawn: none of what is hidden or clipped to a pixel. */
function visibleText(element: Element): string {
  const doc = element.ownerDocument
  const walker = doc.createTreeWalker(element, 4 /* NodeFilter.SHOW_TEXT */)
  let text = ''
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement
    if (!parent) continue
    const box = parent.getBoundingClientRect()
    if (box.width <= 1 || box.height <= 1) continue
    // Cut short with an ellipsis: the title says what cannot be read.
    if (parent.scrollWidth > parent.clientWidth + 1) return ''
    text += ` ${node.textContent ?? ''}`
  }
  return text
}

/** Whether a title says nothing but the element's visible label (or one line of it). */
export function repeatsLabel(element: Element, title: string): boolean {
  const wanted = squeezed(title)
  if (!wanted) return false
  const shown = visibleText(element)
  if (squeezed(shown) === wanted) return true
  return [...element.querySelectorAll('*')].some(
    (part) => part.children.length === 0 && squeezed(visibleText(part)) === wanted,
  )
}

/** Installs the tooltips on a document; answers the uninstall. */
export function installTooltips(doc: Document = document): () => void {
  const win = doc.defaultView
  if (!win) return () => {}
  let anchor: Element | null = null
  let text = ''
  let timer: ReturnType<typeof setTimeout> | null = null
  let tip: HTMLElement | null = null

  const place = () => {
    if (!anchor || !tip) return
    const box = anchor.getBoundingClientRect()
    const own = tip.getBoundingClientRect()
    const left = Math.min(
      Math.max(EDGE_PX, box.left + box.width / 2 - own.width / 2),
      win.innerWidth - own.width - EDGE_PX,
    )
    const below = box.bottom + GAP_PX
    const top = below + own.height <= win.innerHeight ? below : box.top - GAP_PX - own.height
    tip.style.left = `${Math.round(Math.max(EDGE_PX, left))}px`
    tip.style.top = `${Math.round(Math.max(EDGE_PX, top))}px`
  }

  const show = () => {
    timer = null
    if (!anchor || !text || repeatsLabel(anchor, text)) return
    tip ??= doc.createElement('div')
    tip.className = TIP_CLASS
    tip.setAttribute('role', 'tooltip')
    tip.dataset.testid = 'app-tooltip'
    tip.textContent = text
    doc.body.append(tip)
    place()
  }

  const hide = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
    tip?.remove()
  }

  // The held-back title changes with the element's own updates; the web view never sees it.
  const watch = new MutationObserver(() => {
    if (!anchor) return
    if (!anchor.isConnected) return release()
    const title = anchor.getAttribute('title')
    if (title === null) return
    anchor.removeAttribute('title')
    text = title
    if (tip?.isConnected) {
      tip.textContent = text
      place()
    }
  })
  // The element may go with any change of the page.
  const gone = new MutationObserver(() => {
    if (anchor && !anchor.isConnected) release()
  })

  function release() {
    hide()
    watch.disconnect()
    gone.disconnect()
    if (anchor?.isConnected && !anchor.hasAttribute('title')) anchor.setAttribute('title', text)
    anchor = null
    text = ''
  }

  const hold = (el: Element) => {
    anchor = el
    text = el.getAttribute('title') ?? ''
    el.removeAttribute('title')
    watch.observe(el, { attributes: true, attributeFilter: ['title'] })
    gone.observe(doc, { childList: true, subtree: true })
    if (text) timer = setTimeout(show, TOOLTIP_DELAY_MS)
  }

  const over = (event: Event) => {
    const target = event.target
    if (!(target instanceof win.Element)) return
    if (anchor && anchor.contains(target)) return
    if (anchor) release()
    const titled = target.closest('[title]')
    if (titled) hold(titled)
  }
  const out = (event: Event) => {
    const next = (event as MouseEvent).relatedTarget
    if (!anchor || (next instanceof win.Node && anchor.contains(next))) return
    release()
  }

  const options = { capture: true, passive: true }
  doc.addEventListener('mouseover', over, options)
  doc.addEventListener('mouseout', out, options)
  for (const type of ['mousedown', 'keydown', 'wheel', 'scroll']) {
    doc.addEventListener(type, hide, options)
  }
  win.addEventListener('blur', hide)
  return () => {
    release()
    doc.removeEventListener('mouseover', over, options)
    doc.removeEventListener('mouseout', out, options)
    for (const type of ['mousedown', 'keydown', 'wheel', 'scroll']) {
      doc.removeEventListener(type, hide, options)
    }
    win.removeEventListener('blur', hide)
  }
}
