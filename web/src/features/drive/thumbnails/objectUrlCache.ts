// A bounded map from a cache key to an address shown by an image element. Insertion ordered:
// reading leaves an entry's place alone, so the entry evicted first is the one inserted (or last
// replaced) earliest. An object URL ("blob:") is revoked whenever its entry leaves.
import { shallowReactive } from 'vue'

export type RevokeUrl = (url: string) => void

const revokeObjectUrl: RevokeUrl = (url) => URL.revokeObjectURL(url)

export class ObjectUrlCache {
  // Reactive, so views that read an address re-render when it comes or goes.
  private readonly entries = shallowReactive(new Map<string, string>())

  constructor(
    readonly maxEntries = 250,
    private readonly revoke: RevokeUrl = revokeObjectUrl,
  ) {}

  get size(): number {
    return this.entries.size
  }

  has(key: string): boolean {
    return this.entries.has(key)
  }

  get(key: string): string | undefined {
    return this.entries.get(key)
  }

  keys(): string[] {
    return [...this.entries.keys()]
  }

  set(key: string, value: string): void {
    const old = this.entries.get(key)
    if (old !== undefined) {
      // A replaced entry takes the newest place.
      this.entries.delete(key)
      if (old !== value) this.release(old)
    }
    this.entries.set(key, value)
    while (this.entries.size > this.maxEntries) {
      const [oldestKey, oldest] = this.entries.entries().next().value as [string, string]
      this.entries.delete(oldestKey)
      this.release(oldest)
    }
  }

  delete(key: string): boolean {
    const old = this.entries.get(key)
    if (old === undefined) return false
    this.entries.delete(key)
    this.release(old)
    return true
  }

  clear(): void {
    const values = [...this.entries.values()]
    this.entries.clear()
    for (const value of values) this.release(value)
  }

  private release(value: string): void {
    if (value.startsWith('blob:')) this.revoke(value)
  }
}
