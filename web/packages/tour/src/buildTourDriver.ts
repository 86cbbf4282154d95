// A guided tour over driver.js: the steps with the tour's own popover markup and buttons, left
// only by finishing it. "Next" on the last step completes the tour; a close the user starts
// counts as skipping it; `destroy` from the program closes it without either.
import {
  driver,
  type Alignment,
  type Config,
  type DriveStep,
  type Driver,
  type Side,
} from 'driver.js'
import 'driver.js/dist/driver.css'

export interface TourStep {
  /** A page selector or the element to highlight. */
  element: string | Element
  title: string
  description: string
  side?: Side
  align?: Alignment
  /** Shown in place of the step counter. */
  badge?: string
  /** Put before the title. */
  icon?: string
}

export interface TourOptions {
  steps: readonly TourStep[]
  stepCounterText?: (current: number, total: number) => string
  /** An extra class of the popover. */
  popoverClass?: string
  nextBtnText?: string
  prevBtnText?: string
  doneBtnText?: string
  stagePadding?: number
  stageRadius?: number
  onComplete?: () => void
  onSkip?: () => void
  /** Passed to driver.js last, over everything else. */
  driverOptions?: Partial<Config>
}

export interface TourDriver {
  driver: Driver
  start(stepIndex?: number): void
  destroy(): void
  hasNextStep(): boolean
  hasPreviousStep(): boolean
  moveNext(): void
  movePrevious(): void
}

export const TOUR_POPOVER_CLASS = 'vantory-driver-popover'
export const TOUR_OVERLAY_COLOR = 'rgba(0, 0, 0, 0.72)'

const ESCAPES: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
}
/** Text made safe to place in markup: the tour library draws titles as markup. */
export const escapeMarkup = (text: string) => text.replace(/[&<>"']/g, (c) => ESCAPES[c]!)

/** The popover title of step `index` (from 0) of `total`: the badge or counter, then the title. */
export function tourTitleMarkup(
  step: Pick<TourStep, 'title' | 'badge' | 'icon'>,
  index: number,
  total: number,
  stepCounterText?: (current: number, total: number) => string,
): string {
  const label = step.badge ?? stepCounterText?.(index + 1, total) ?? `Step ${index + 1} of ${total}`
  const title = step.icon ? `${step.icon} ${step.title}` : step.title
  return (
    '<div class="vantory-tour-header"><span class="vantory-tour-step-badge">' +
    '<span class="vantory-tour-step-dot" aria-hidden="true"></span>' +
    `${escapeMarkup(label)}</span></div>` +
    `<div class="vantory-tour-title-text">${escapeMarkup(title)}</div>`
  )
}

export function buildTourDriver(options: TourOptions): TourDriver {
  const total = options.steps.length
  let completed = false

  const steps: DriveStep[] = options.steps.map((step, index) => ({
    element: step.element,
    popover: {
      title: tourTitleMarkup(step, index, total, options.stepCounterText),
      description: escapeMarkup(step.description),
      side: step.side ?? 'bottom',
      align: step.align ?? 'start',
    },
  }))

  const instance: Driver = driver({
    showProgress: false,
    animate: true,
    allowClose: false,
    overlayClickBehavior: 'none',
    allowKeyboardControl: true,
    showButtons: ['next', 'previous'],
    overlayColor: TOUR_OVERLAY_COLOR,
    stagePadding: options.stagePadding ?? 8,
    stageRadius: options.stageRadius ?? 12,
    popoverClass: [TOUR_POPOVER_CLASS, options.popoverClass?.trim()].filter(Boolean).join(' '),
    nextBtnText: options.nextBtnText ?? 'Next →',
    prevBtnText: options.prevBtnText ?? '← Back',
    doneBtnText: options.doneBtnText ?? 'Done ✓',
    steps,
    onNextClick: () => {
      if (instance.hasNextStep()) {
        instance.moveNext()
        return
      }
      completed = true
      instance.destroy()
      options.onComplete?.()
    },
    // A close the user started (the program's own `destroy` never comes here).
    onDestroyStarted: () => {
      const skipped = !completed
      instance.destroy()
      if (skipped) options.onSkip?.()
    },
    ...options.driverOptions,
  })

  return {
    driver: instance,
    start(stepIndex = 0) {
      completed = false
      instance.drive(stepIndex)
    },
    destroy: () => instance.destroy(),
    hasNextStep: () => instance.hasNextStep(),
    hasPreviousStep: () => instance.hasPreviousStep(),
    moveNext: () => instance.moveNext(),
    movePrevious: () => instance.movePrevious(),
  }
}
