// Coalesces bursts of work into one run per animation frame. A page that draws no frames (a
// hidden window) still runs it, at most once per `hiddenPageMs`.

export interface FrameThrottle {
  /** Asks for one run at the next frame; asking again before it runs changes nothing. */
  schedule(): void
  cancel(): void
}

export function frameThrottle(run: () => void, hiddenPageMs = 250): FrameThrottle {
  let frame: number | null = null
  let timer: ReturnType<typeof setTimeout> | null = null

  const cancel = () => {
    if (frame !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(frame)
    if (timer !== null) clearTimeout(timer)
    frame = null
    timer = null
  }
  const fire = () => {
    cancel()
    run()
  }
  return {
    schedule() {
      if (frame !== null || timer !== null) return
      if (typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(fire)
      timer = setTimeout(fire, hiddenPageMs)
    },
    cancel,
  }
}
