// The shell's self-update: checking for a newer signed release, downloading and installing it.
import { invoke, listen } from './bridge'

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }

export interface UpdateMetadata {
  /** The shell's handle of the release. */
  rid: number
  version: string
  currentVersion: string
  date: string | null
  body: string | null
  rawJson: Record<string, unknown>
}

let downloads = 0

/** A newer release, as the check found it. */
export class Update {
  readonly rid: number
  readonly version: string
  readonly currentVersion: string
  readonly date: string | null
  readonly body: string | null
  readonly rawJson: Record<string, unknown>

  constructor(metadata: UpdateMetadata) {
    this.rid = metadata.rid
    this.version = metadata.version
    this.currentVersion = metadata.currentVersion
    this.date = metadata.date ?? null
    this.body = metadata.body ?? null
    this.rawJson = metadata.rawJson ?? {}
  }

  /**
   * Downloads the package and verifies its signature, reporting the download's start, progress
   * and end to `onEvent`. Rejects with the shell's error text.
   */
  async download(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = `updater-download-${this.rid}-${++downloads}`
    const unlisten = listen<DownloadEvent>(channel, ({ payload }) => onEvent?.(payload))
    try {
      await invoke('plugin:updater|download', { rid: this.rid, onEvent: channel })
    } finally {
      unlisten()
    }
  }

  /** Installs the downloaded package. Not offered on Linux, where it rejects. */
  async install(): Promise<void> {
    await invoke('plugin:updater|install', { rid: this.rid })
  }
}

/** The newer release, or null when this is the latest. */
export async function checkUpdate(): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>('plugin:updater|check')
  return metadata ? new Update(metadata) : null
}
