// The report of a native crash of the previous run.
import { invoke } from './bridge'

/** The crash report an earlier run left (JSON text), or null; the report is deleted either way. */
export const checkAndClearPanicReport = () => invoke<string | null>('check_and_clear_panic_report')
