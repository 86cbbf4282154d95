// The main window's tour over the drive browser's `data-tour` anchors, and when it starts: by
// itself 700 ms after the browser mounts until the user has finished it once, and whenever the
// user asks for it. Whether it was finished is the host's to keep (the settings).
import { nextTick, ref } from 'vue'
import type { Alignment, Side } from 'driver.js'
import { buildTourDriver, type TourDriver } from './buildTourDriver'

/** What the window lends the tour. */
export interface DesktopTourHost {
  hasCompleted(): boolean
  markCompleted(): void
  reset(): void
  translate(key: string, values?: Record<string, unknown>): string
}

interface DesktopStep {
  anchor: string
  key: string
  side: Side
  align: Alignment
}

/** The steps in order; the sync pill is in the page only while sync is on. */
export const DESKTOP_TOUR_STEPS: readonly DesktopStep[] = [
  { anchor: 'desktop-sync', key: 'sync', side: 'right', align: 'center' },
  { anchor: 'desktop-sidebar-nav', key: 'nav', side: 'right', align: 'start' },
  { anchor: 'desktop-actions', key: 'actions', side: 'bottom', align: 'start' },
  { anchor: 'desktop-transfers', key: 'transfers', side: 'right', align: 'center' },
  { anchor: 'desktop-settings', key: 'settings', side: 'bottom', align: 'end' },
]

export const AUTO_START_DELAY_MS = 700

const anchorSelector = (anchor: string) => `[data-tour="${anchor}"]`

let host: DesktopTourHost | null = null
/** Shared by every user of the tour in this window. */
const isTourOpen = ref(false)
let running: TourDriver | null = null
let startTimer: ReturnType<typeof setTimeout> | undefined
/** Bumped by each start and close: a start that waited for the render and is no longer the
 *  last one asked for gives way. */
let generation = 0

/** Binds the tour to the window's settings and texts; called once at start-up. */
export function configureDesktopTour(next: DesktopTourHost) {
  host = next
}

function stopRunning() {
  const tour = running
  running = null
  tour?.destroy()
}

export function useDesktopTour() {
  const hasCompletedTour = () => host?.hasCompleted() ?? false

  function completeTour() {
    host?.markCompleted()
    running = null
    isTourOpen.value = false
  }

  function closeTour() {
    generation++
    stopRunning()
    isTourOpen.value = false
  }

  async function startTour() {
    if (typeof window === 'undefined' || !host) return
    const ticket = ++generation
    stopRunning()
    await nextTick()
    if (ticket !== generation) return
    const t = host.translate
    const present = DESKTOP_TOUR_STEPS.filter((s) =>
      document.querySelector(anchorSelector(s.anchor)),
    )
    if (present.length === 0) {
      console.warn('[DesktopTour] No tour targets found in DOM.')
      return
    }
    isTourOpen.value = true
    running = buildTourDriver({
      steps: present.map((s) => ({
        element: anchorSelector(s.anchor),
        title: t(`desktop_tour.steps.${s.key}_title`),
        description: t(`desktop_tour.steps.${s.key}_desc`),
        side: s.side,
        align: s.align,
      })),
      nextBtnText: `${t('desktop_tour.next')} →`,
      prevBtnText: `← ${t('desktop_tour.back')}`,
      doneBtnText: `${t('desktop_tour.get_started')} ✓`,
      stepCounterText: (current, total) => t('desktop_tour.step_counter', { current, total }),
      onComplete: completeTour,
      onSkip: completeTour,
    })
    running.start(0)
  }

  async function resetTour() {
    host?.reset()
    await startTour()
  }

  /**
   * Starts the tour 700 ms from now unless it was finished; one wait at a time, however often
   * the browser mounts. Gives the cancel for an unmount.
   */
  function autoStartIfNew(): () => void {
    if (hasCompletedTour()) return () => {}
    if (startTimer === undefined) {
      startTimer = setTimeout(() => {
        startTimer = undefined
        if (!hasCompletedTour() && !isTourOpen.value) void startTour()
      }, AUTO_START_DELAY_MS)
    }
    return () => {
      clearTimeout(startTimer)
      startTimer = undefined
    }
  }

  return {
    isTourOpen,
    startTour,
    closeTour,
    completeTour,
    resetTour,
    hasCompletedTour,
    autoStartIfNew,
  }
}
