// The one paging of the drive's listings: page 1 replaces what is held, a later page appends the
// entries not held yet; `isLoadingMore` is up while a later page loads; the page and whether more
// follow are those of the listing shown.
import type { DriveEntry } from '@vantory/types'
import { ref } from 'vue'

export interface Listing {
  folders: DriveEntry[]
  files: DriveEntry[]
}

/** Entries of `more` whose ids are not in `list` yet, appended. */
function appendNew(list: DriveEntry[], more: DriveEntry[]): DriveEntry[] {
  const seen = new Set(list.map((e) => String(e.id)))
  return [...list, ...more.filter((e) => !seen.has(String(e.id)))]
}

export function createPaging() {
  const currentPage = ref(1)
  const hasMorePages = ref(false)
  const isLoadingMore = ref(false)

  /** `page` of a listing merged into what is held of it. */
  const merge = (held: Listing, got: Listing, page: number): Listing =>
    page === 1
      ? { folders: got.folders, files: got.files }
      : { folders: appendNew(held.folders, got.folders), files: appendNew(held.files, got.files) }

  /** Runs the load of `page`, with `isLoadingMore` up around a later page. */
  async function load<T>(page: number, run: () => Promise<T>): Promise<T> {
    if (page > 1) isLoadingMore.value = true
    try {
      return await run()
    } finally {
      if (page > 1) isLoadingMore.value = false
    }
  }

  /** The listing shown is at `page`, with or without more after it. */
  function shownAt(page: number, more: boolean) {
    currentPage.value = page
    hasMorePages.value = more
  }

  function reset() {
    shownAt(1, false)
    isLoadingMore.value = false
  }

  return { currentPage, hasMorePages, isLoadingMore, merge, load, shownAt, reset }
}

export type Paging = ReturnType<typeof createPaging>
