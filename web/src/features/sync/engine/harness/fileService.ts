// A service test file's stand-in: started once before the file's tests and stopped after them,
// with the engine's console lines kept out of the test output and each test's harness disposed
// after the test.
import { afterAll, afterEach, beforeAll, beforeEach, vi } from 'vitest'
import { startService, type Harness, type Service } from './harness'

export interface FileService {
  /** The running stand-in; there from the file's first test on. */
  readonly service: Service
}

/** Registers the file's hooks; `current` is the test's harness, disposed after it. */
export function serviceForFile(current: () => Harness | undefined): FileService {
  let service: Service | undefined
  beforeAll(async () => {
    service = await startService()
  })
  afterAll(() => service?.stop())
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterEach(() => current()?.dispose())
  return {
    get service() {
      if (!service) throw new Error('The stand-in starts before the first test')
      return service
    },
  }
}
