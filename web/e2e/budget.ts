// Every wait of the browser tests holds on a machine this many times slower than an idle one:
// the machines that run them are shared and often busy.
export const SLOWDOWN = 4
// What one step of the page may take on an idle machine, times SLOWDOWN: the time-out of every
// wait (Playwright's, expect.poll's), never a literal of a test's own.
export const BUDGET_MS = 15_000 * SLOWDOWN
// A whole test: several such steps.
export const TEST_BUDGET_MS = 4 * BUDGET_MS
