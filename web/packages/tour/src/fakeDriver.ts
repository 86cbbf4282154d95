// A stand-in for driver.js in tests: it keeps the settings it was made with and plays the steps
// and hooks as the library does, without drawing anything.
import type { Config, Driver } from 'driver.js'

export interface FakeDriver {
  config: Config
  index: number | null
  destroyed: number
  /** Presses the popover's "Next" button. */
  pressNext(): void
  /** A close started by the user (the library calls its destroy-started hook). */
  userClose(): void
}

export const made: FakeDriver[] = []

export function driver(config: Config = {}): Driver {
  const steps = () => config.steps ?? []
  const fake: FakeDriver = {
    config,
    index: null,
    destroyed: 0,
    pressNext() {
      config.onNextClick?.(undefined, steps()[fake.index ?? 0]!, {} as never)
    },
    userClose() {
      config.onDestroyStarted?.(undefined, steps()[fake.index ?? 0], {} as never)
    },
  }
  made.push(fake)
  const api = {
    drive: (i = 0) => {
      fake.index = i
    },
    destroy: () => {
      fake.index = null
      fake.destroyed++
    },
    hasNextStep: () => fake.index !== null && fake.index < steps().length - 1,
    hasPreviousStep: () => fake.index !== null && fake.index > 0,
    moveNext: () => {
      if (fake.index !== null) fake.index++
    },
    movePrevious: () => {
      if (fake.index !== null) fake.index--
    },
    isActive: () => fake.index !== null,
  }
  return api as unknown as Driver
}
