// A counting limit on concurrent asynchronous operations, served first come first served.

export class ConcurrencyLimiter {
  readonly concurrency: number
  activeCount = 0
  readonly queue: (() => void)[] = []

  constructor(concurrency: number) {
    this.concurrency = Math.max(1, Math.floor(concurrency))
  }

  /** Resolves once a slot is held; the holder calls `release` exactly once. */
  acquire(): Promise<void> {
    if (this.activeCount < this.concurrency) {
      this.activeCount += 1
      return Promise.resolve()
    }
    return new Promise((resolve) => this.queue.push(resolve))
  }

  /** Hands the slot to the first waiter, or frees it. */
  release(): void {
    const next = this.queue.shift()
    if (next) next()
    else this.activeCount = Math.max(0, this.activeCount - 1)
  }

  /** Runs the operation in a slot, releasing it whatever the outcome. */
  async run<T>(operation: () => Promise<T> | T): Promise<T> {
    await this.acquire()
    try {
      return await operation()
    } finally {
      this.release()
    }
  }
}
