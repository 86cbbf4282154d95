// Zoom and pan of quick look's image: wheel, double-click, mouse drag and pinch. The zoom runs
// from 1 (fit) to 5 in steps of two decimals; at 1 the image sits in place.
import { computed, getCurrentScope, onScopeDispose, ref } from 'vue'

export const MIN_ZOOM = 1
export const MAX_ZOOM = 5
const MAX_WHEEL_STEP = 0.4
const WHEEL_SETTLE_MS = 120
const RESET_SETTLE_MS = 50

const clampZoom = (z: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Math.round(z * 100) / 100))
const clamp = (v: number, limit: number) => Math.min(limit, Math.max(-limit, v))

interface Box {
  left: number
  top: number
  width: number
  height: number
}
const boxOf = (event: Event): Box =>
  (event.currentTarget as HTMLElement | null)?.getBoundingClientRect?.() ?? {
    left: 0,
    top: 0,
    width: 0,
    height: 0,
  }
const touchDistance = (touches: TouchList) =>
  Math.hypot(touches[0].clientX - touches[1].clientX, touches[0].clientY - touches[1].clientY)

export function useImagePanZoom() {
  const zoom = ref(1)
  const panX = ref(0)
  const panY = ref(0)
  const rotation = ref(0)
  const isDragging = ref(false)
  const isWheeling = ref(false)
  const isResetting = ref(false)
  let dragStart = { x: 0, y: 0, panX: 0, panY: 0 }
  let pinchStart = { distance: 0, zoom: 1 }
  let wheelTimer: ReturnType<typeof setTimeout> | undefined
  let resetTimer: ReturnType<typeof setTimeout> | undefined

  function resetPan() {
    panX.value = 0
    panY.value = 0
  }

  function resetZoomAndPan() {
    isResetting.value = true
    zoom.value = 1
    rotation.value = 0
    resetPan()
    clearTimeout(resetTimer)
    resetTimer = setTimeout(() => (isResetting.value = false), RESET_SETTLE_MS)
  }

  function handleWheel(event: WheelEvent) {
    event.preventDefault()
    let delta = -event.deltaY
    if (event.deltaMode === 1) delta *= 24
    else if (event.deltaMode === 2) delta *= 300
    const step = clamp(delta * (event.ctrlKey ? 0.01 : 0.002), MAX_WHEEL_STEP)
    const old = zoom.value
    const next = clampZoom(old + step)
    if (next === old) return
    isWheeling.value = true
    clearTimeout(wheelTimer)
    wheelTimer = setTimeout(() => (isWheeling.value = false), WHEEL_SETTLE_MS)
    zoom.value = next
    if (next === 1) return resetPan()
    const box = boxOf(event)
    const cx = box.left + box.width / 2
    const cy = box.top + box.height / 2
    const ratio = next / old
    const x = panX.value - (event.clientX - cx - panX.value) * (ratio - 1)
    const y = panY.value - (event.clientY - cy - panY.value) * (ratio - 1)
    panX.value = clamp(x, (box.width / 2) * (next - 1) + 100)
    panY.value = clamp(y, (box.height / 2) * (next - 1) + 100)
  }

  function handleDoubleClick(event: MouseEvent) {
    if (zoom.value !== 1) return resetZoomAndPan()
    const box = boxOf(event)
    zoom.value = 2
    panX.value = -(event.clientX - (box.left + box.width / 2))
    panY.value = -(event.clientY - (box.top + box.height / 2))
  }

  function startDrag(x: number, y: number) {
    isDragging.value = true
    dragStart = { x, y, panX: panX.value, panY: panY.value }
  }
  function moveDrag(x: number, y: number) {
    panX.value = dragStart.panX + (x - dragStart.x)
    panY.value = dragStart.panY + (y - dragStart.y)
  }

  function handleMouseDown(event: MouseEvent) {
    if (zoom.value <= 1) return
    event.preventDefault()
    startDrag(event.clientX, event.clientY)
  }
  function handleMouseMove(event: MouseEvent) {
    if (isDragging.value) moveDrag(event.clientX, event.clientY)
  }
  function handleMouseUp() {
    isDragging.value = false
  }

  function handleTouchStart(event: TouchEvent) {
    if (event.touches.length === 2) {
      pinchStart = { distance: touchDistance(event.touches), zoom: zoom.value }
    } else if (event.touches.length === 1 && zoom.value > 1) {
      startDrag(event.touches[0].clientX, event.touches[0].clientY)
    }
  }
  function handleTouchMove(event: TouchEvent) {
    if (event.touches.length === 2 && pinchStart.distance > 0) {
      event.preventDefault()
      zoom.value = clampZoom((pinchStart.zoom * touchDistance(event.touches)) / pinchStart.distance)
      if (zoom.value === 1) resetPan()
    } else if (event.touches.length === 1 && isDragging.value) {
      event.preventDefault()
      moveDrag(event.touches[0].clientX, event.touches[0].clientY)
    }
  }
  function handleTouchEnd(event: TouchEvent) {
    if (event.touches.length < 2) pinchStart = { distance: 0, zoom: zoom.value }
    if (event.touches.length === 0) isDragging.value = false
  }

  const imageStyle = computed(() => ({
    transform: `translate(${panX.value}px, ${panY.value}px) scale(${zoom.value}) rotate(${rotation.value}deg)`,
    cursor: isDragging.value ? 'grabbing' : zoom.value > 1 ? 'grab' : 'default',
    transition:
      isDragging.value || isWheeling.value || isResetting.value
        ? 'none'
        : 'transform 0.15s ease-out',
  }))

  if (getCurrentScope()) {
    onScopeDispose(() => {
      clearTimeout(wheelTimer)
      clearTimeout(resetTimer)
    })
  }

  return {
    zoom,
    panX,
    panY,
    rotation,
    isDragging,
    imageStyle,
    handleWheel,
    handleDoubleClick,
    handleMouseDown,
    handleMouseMove,
    handleMouseUp,
    handleTouchStart,
    handleTouchMove,
    handleTouchEnd,
    resetZoomAndPan,
  }
}
