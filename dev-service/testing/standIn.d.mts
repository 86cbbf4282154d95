// Types of standIn.mjs, free of Node's own types (the front end's tests use it too).

export interface StandInExit {
  code: number | null
  signal: string | null
}

export interface RunningStandIn {
  /** http(s)://localhost:PORT */
  readonly url: string
  /** The object store's address, http://cdn.localhost:PORT by default. */
  readonly storageUrl: string
  /** Every line of standard output so far. */
  readonly lines: readonly string[]
  readonly pid: number
  /** Settles when the process has ended. */
  readonly exited: Promise<StandInExit>
  /** SIGTERM, then waits for the end. */
  stop(): Promise<StandInExit>
}

/** The stand-in's folder, with a trailing "/". */
export const standInDir: string

export function startStandIn(options?: {
  args?: string[]
  env?: Record<string, string | undefined>
}): Promise<RunningStandIn>
