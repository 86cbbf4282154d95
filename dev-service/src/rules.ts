// The rules tests set through admin endpoints (the service's faults, listing faults, the object
// store's faults): numbered in the order they were added, each gone once its uses are spent.

export interface CountedRule {
  id: number
  /** Uses left; null for no limit. */
  times: number | null
}

export class RuleList<T extends CountedRule> {
  private rules: T[] = []
  private nextId = 1

  add(rule: Omit<T, 'id'>): T {
    const added = { id: this.nextId++, ...rule } as T
    this.rules.push(added)
    return added
  }

  /** Oldest first. */
  list(): readonly T[] {
    return this.rules
  }

  remove(id: number): boolean {
    const before = this.rules.length
    this.rules = this.rules.filter((rule) => rule.id !== id)
    return this.rules.length !== before
  }

  /** Removes every rule; numbering goes on. */
  clear(): void {
    this.rules = []
  }

  /** Counts one use of `rule`; one whose uses are spent is removed. */
  use(rule: T): void {
    const left = (rule as CountedRule).times
    if (left === null) return
    ;(rule as CountedRule).times = left - 1
    if (left - 1 <= 0) this.remove(rule.id)
  }

  /** The oldest rule that matches, with one use counted. */
  take(matches: (rule: T) => boolean): T | undefined {
    const rule = this.rules.find(matches)
    if (rule) this.use(rule)
    return rule
  }
}
