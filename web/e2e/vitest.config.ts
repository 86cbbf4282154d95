import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'
import { BUDGET_MS, TEST_BUDGET_MS } from './budget'

// Browser tests against the built front end (npm run build first).
export default defineConfig({
  root: fileURLToPath(new URL('..', import.meta.url)),
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    testTimeout: TEST_BUDGET_MS,
    hookTimeout: TEST_BUDGET_MS,
    expect: { poll: { timeout: BUDGET_MS, interval: 100 } },
    fileParallelism: false,
  },
})
