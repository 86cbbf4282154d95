// Only the rows in view: a scroller's position and size, and for each list in it the
// slice of its entries that meets the viewport (with a few rows either side), the space the rows
// above and below the slice take, and a way to scroll an entry into view. Lists are laid out in
// rows of equal height, `columns` entries a row.
import {
  computed,
  onBeforeUnmount,
  onMounted,
  ref,
  shallowRef,
  watch,
  type ComputedRef,
  type Ref,
} from 'vue'

/** The viewport assumed before the workspace has been laid out. */
export const UNMEASURED = { width: 1200, height: 1200 }
/** Rows drawn beyond each edge of the viewport by `sliceRows` when not told. */
export const OVERSCAN_ROWS = 4
/**
 * The space drawn beyond each edge of the viewport by a windowed list, at least one row. A scroll
 * that jumps further than the viewport redraws every item drawn, so tall grid rows get fewer.
 */
const OVERSCAN_PX = 200
const overscanRows = (pitch: number) => Math.max(1, Math.ceil(OVERSCAN_PX / pitch))

export interface RowSlice {
  /** First entry drawn, and one past the last. */
  first: number
  last: number
  /** Space of the rows above and below the slice, in pixels. */
  before: number
  after: number
}

/**
 * The entries of a list of `count` entries, `columns` a row, rows `rowHeight` high with `gap`
 * between them, that meet the viewport from `top` to `top + height` measured from the list's top
 * edge, with `overscan` rows either side.
 */
export function sliceRows(
  count: number,
  columns: number,
  rowHeight: number,
  gap: number,
  top: number,
  height: number,
  overscan = OVERSCAN_ROWS,
  steady = false,
): RowSlice {
  const cols = Math.max(1, Math.floor(columns))
  const rows = Math.ceil(count / cols)
  const pitch = Math.max(1, rowHeight + gap)
  const start = Math.floor(top / pitch) - overscan
  // Steady: as many rows as the viewport can meet at any offset, so that the slice keeps its
  // length while it moves and the rows drawn can be reused.
  const end = steady
    ? start + Math.ceil(Math.max(0, height) / pitch) + 1 + 2 * overscan
    : Math.ceil((top + height) / pitch) + overscan
  const firstRow = Math.max(0, Math.min(rows, start))
  const lastRow = Math.max(firstRow, Math.min(rows, end))
  return {
    first: firstRow * cols,
    last: Math.min(count, lastRow * cols),
    before: firstRow * pitch,
    after: (rows - lastRow) * pitch,
  }
}

const sameSlice = (a: RowSlice, b: RowSlice) =>
  a.first === b.first && a.last === b.last && a.before === b.before && a.after === b.after

/** Columns of a grid of `width` whose cells are at least `minWidth` wide with `gap` between. */
export const gridColumns = (width: number, minWidth: number, gap: number) =>
  Math.max(1, Math.floor((width + gap) / (minWidth + gap)))

export interface Viewport {
  scrollTop: Ref<number>
  height: Ref<number>
  width: Ref<number>
  /** Counts the reads: what is laid out in the scroller may have moved since the last one. */
  version: Ref<number>
  /** Reads the scroller's position and size again. */
  update(): void
}

/**
 * The scroll position and size of `scroller`, followed on scroll and when it or its content
 * (its first child) changes size.
 */
export function useViewport(scroller: Ref<HTMLElement | null>): Viewport {
  const scrollTop = ref(0)
  const height = ref(UNMEASURED.height)
  const width = ref(UNMEASURED.width)
  const version = ref(0)
  let frame: number | undefined
  const update = () => {
    const el = scroller.value
    if (!el) return
    scrollTop.value = el.scrollTop
    // A scroller not laid out yet (or in a document without layout) keeps the assumed size.
    if (el.clientHeight > 0) height.value = el.clientHeight
    if (el.clientWidth > 0) width.value = el.clientWidth
    version.value++
  }
  const onScroll = () => {
    if (frame !== undefined) return
    if (typeof requestAnimationFrame === 'undefined') return update()
    frame = requestAnimationFrame(() => {
      frame = undefined
      update()
    })
  }
  let resizes: ResizeObserver | undefined
  onMounted(() => {
    watch(
      scroller,
      (el, old) => {
        old?.removeEventListener('scroll', onScroll)
        resizes?.disconnect()
        if (!el) return
        el.addEventListener('scroll', onScroll, { passive: true })
        if (typeof ResizeObserver !== 'undefined') {
          resizes = new ResizeObserver(update)
          resizes.observe(el)
          if (el.firstElementChild) resizes.observe(el.firstElementChild)
        }
        update()
      },
      { immediate: true },
    )
  })
  onBeforeUnmount(() => {
    scroller.value?.removeEventListener('scroll', onScroll)
    resizes?.disconnect()
    if (frame !== undefined) cancelAnimationFrame(frame)
  })
  return { scrollTop, height, width, version, update }
}

/**
 * Keys for the entries drawn from `first` to `last`: an index keeps its slot while it stays drawn,
 * and one coming into view takes a slot that one leaving it freed, so a view keyed by slot patches
 * what it drew instead of drawing it anew.
 */
export function createSlots() {
  let held = new Map<number, number>()
  return function slotsOf(first: number, last: number): number[] {
    const next = new Map<number, number>()
    const kept = new Set<number>()
    for (let i = first; i < last; i++) {
      const slot = held.get(i)
      if (slot === undefined) continue
      next.set(i, slot)
      kept.add(slot)
    }
    const free = [...held.values()].filter((slot) => !kept.has(slot))
    let fresh = Math.max(-1, ...held.values()) + 1
    const slots: number[] = []
    for (let i = first; i < last; i++) {
      let slot = next.get(i)
      if (slot === undefined) next.set(i, (slot = free.shift() ?? fresh++))
      slots.push(slot)
    }
    held = next
    return slots
  }
}

export interface WindowedList<T> {
  /**
   * The entries drawn, with their index in the whole list and their slot (`createSlots`), the key
   * under which a view reuses what it drew.
   */
  shown: ComputedRef<{ entry: T; index: number; slot: number }[]>
  slice: ComputedRef<RowSlice>
  columns: ComputedRef<number>
  /** Scrolls the viewport the least that shows the entry at `index` whole. */
  reveal(index: number): void
}

export interface ListLayout {
  /** Fixed columns (a list), or the minimum width of a grid cell. */
  columns?: number
  minCellWidth?: number
  gap: number
  /** Draws as many rows at every offset away from the ends, for a view that reuses its rows. */
  steady?: boolean
  /** The height of a row before one has been measured. */
  estimateRowHeight(cellWidth: number): number
}

/**
 * A list of `entries` inside the scroller of `viewport`, drawn from `container` (the element the
 * rows are laid out in): the slice in view. The row height is measured from the first drawn
 * child of `container` whenever the slice changes.
 */
export function useWindowedList<T>(
  viewport: Viewport,
  scroller: Ref<HTMLElement | null>,
  container: Ref<HTMLElement | null>,
  entries: () => readonly T[],
  layout: ListLayout,
): WindowedList<T> {
  const measured = ref(0)
  // Where the list starts in the scroller's content; read again whenever the viewport is.
  let offset = 0
  const contentWidth = computed(() => {
    void viewport.version.value
    const el = container.value
    return el && el.clientWidth > 0 ? el.clientWidth : viewport.width.value
  })
  const columns = computed(() =>
    layout.columns !== undefined
      ? layout.columns
      : gridColumns(contentWidth.value, layout.minCellWidth ?? 1, layout.gap),
  )
  const cellWidth = computed(
    () => (contentWidth.value - layout.gap * (columns.value - 1)) / columns.value,
  )
  const rowHeight = computed(() => measured.value || layout.estimateRowHeight(cellWidth.value))

  const readOffset = () => {
    const el = container.value
    const box = scroller.value
    if (!el || !box) return
    offset = el.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop
  }
  // Read again on every scroll frame, but the same slice is handed on as the same object: what
  // draws the rows renders only when the slice moves.
  const slice = computed<RowSlice>((previous) => {
    void viewport.version.value
    readOffset()
    const next = sliceRows(
      entries().length,
      columns.value,
      rowHeight.value,
      layout.gap,
      viewport.scrollTop.value - offset,
      viewport.height.value,
      overscanRows(rowHeight.value + layout.gap),
      layout.steady,
    )
    return previous && sameSlice(previous, next) ? previous : next
  })
  const slotsOf = createSlots()
  const shown = computed(() => {
    const { first, last } = slice.value
    const slots = slotsOf(first, last)
    return entries()
      .slice(first, last)
      .map((entry, i) => ({ entry, index: first + i, slot: slots[i]! }))
  })

  // Rows are as high as their first cell: measured once drawn, again when the width changes.
  const drawn = shallowRef<Element | null>(null)
  let sizes: ResizeObserver | undefined
  const measure = () => {
    const first = container.value?.firstElementChild
    const h = first ? (first as HTMLElement).offsetHeight : 0
    if (h > 0 && Math.abs(h - measured.value) > 0.5) measured.value = h
    if (first !== drawn.value) {
      sizes?.disconnect()
      drawn.value = first ?? null
      if (first && typeof ResizeObserver !== 'undefined') {
        sizes = new ResizeObserver(measure)
        sizes.observe(first)
      }
    }
  }
  watch(shown, () => queueMicrotask(measure), { flush: 'post' })
  onMounted(measure)
  onBeforeUnmount(() => sizes?.disconnect())

  function reveal(index: number) {
    const box = scroller.value
    if (!box || index < 0 || index >= entries().length) return
    readOffset()
    const pitch = rowHeight.value + layout.gap
    const top = offset + Math.floor(index / columns.value) * pitch
    const bottom = top + rowHeight.value
    const height = box.clientHeight || viewport.height.value
    if (top < box.scrollTop) box.scrollTop = top
    else if (bottom > box.scrollTop + height) box.scrollTop = bottom - height
    viewport.update()
  }

  return { shown, slice, columns, reveal }
}
