// The sidebar's storage figures: used against the account's limit (100 GiB when it has none).
import { formatBytes } from '@vantory/utils'

export const DEFAULT_STORAGE_LIMIT = 107_374_182_400

export type MeterTone = 'destructive' | 'warning' | 'primary'

export interface StorageFigures {
  used: number
  limit: number
  percent: number
  tone: MeterTone
  usedText: string
  limitText: string
}

export function storageFigures(used?: number | null, limit?: number | null): StorageFigures {
  const u = Number(used) || 0
  const l = Number(limit) || DEFAULT_STORAGE_LIMIT
  const percent = l < 1 ? 0 : Math.min(100, Math.round((u / l) * 100))
  const tone: MeterTone = percent >= 95 ? 'destructive' : percent >= 80 ? 'warning' : 'primary'
  return { used: u, limit: l, percent, tone, usedText: formatBytes(u), limitText: formatBytes(l) }
}
