// Local storage that never throws: the web view may refuse it, and reads then give null.

function storageArea(): Storage | null {
  try {
    if (typeof window !== 'undefined' && window.localStorage) return window.localStorage
  } catch {
    // Refused for this window; try the global one.
  }
  try {
    return (globalThis as { localStorage?: Storage }).localStorage ?? null
  } catch {
    return null
  }
}

export const safeStorage = {
  getItem(key: string): string | null {
    try {
      return storageArea()?.getItem(key) ?? null
    } catch {
      return null
    }
  },
  setItem(key: string, value: string): void {
    try {
      storageArea()?.setItem(key, value)
    } catch {
      // Full or refused: nothing is stored.
    }
  },
  removeItem(key: string): void {
    try {
      storageArea()?.removeItem(key)
    } catch {
      // Refused: nothing to remove.
    }
  },
}
