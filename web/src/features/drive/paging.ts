// The one paging of the drive's listings: page 1 replaces what is held, a later page appends the
// entries not held yet; `isLoadingMore` is up while a later page loads; the page and whether more
// follow are those of the listing shown. Page 1 of the listing shown is asked with every page
// loaded after it, so a refresh brings the whole loaded listing up to date in one step instead of
// cutting it back to its first page.
import type { DriveEntry } from '@vantory/types'
import { ref, toRaw } from 'vue'

export interface Listing {
  folders: DriveEntry[]
  files: DriveEntry[]
}

/** Entries of `more` whose ids are not in `list` yet, appended. */
function appendNew(list: DriveEntry[], more: DriveEntry[]): DriveEntry[] {
  const seen = new Set(list.map((e) => String(e.id)))
  return [...list, ...more.filter((e) => !seen.has(String(e.id)))]
}

/** A later page appended to what is held: its entries not held yet. */
const appendPage = (held: Listing, got: Listing): Listing => ({
  folders: appendNew(held.folders, got.folders),
  files: appendNew(held.files, got.files),
})

export function createPaging() {
  const currentPage = ref(1)
  const hasMorePages = ref(false)
  const isLoadingMore = ref(false)

  /**
   * `page` of a listing merged into what is held of it. What is held may come through the
   * listings' reactive state: its entries are taken as they are stored, never as reactive copies.
   */
  const merge = (held: Listing, got: Listing, page: number): Listing =>
    page === 1 ? { folders: got.folders, files: got.files } : appendPage(toRaw(held), got)

  /** The listings of consecutive pages as one, each later page merged as it would load. */
  const joinPages = (pages: Listing[]): Listing =>
    pages.slice(1).reduce(appendPage, { ...pages[0]! })

  /** Runs the load of `page`, with `isLoadingMore` up around a later page. */
  async function load<T>(page: number, run: () => Promise<T>): Promise<T> {
    if (page > 1) isLoadingMore.value = true
    try {
      return await run()
    } finally {
      if (page > 1) isLoadingMore.value = false
    }
  }

  /**
   * The answers to `page`: a later page alone; page 1 of the listing shown (`shown`) with the
   * pages after it up to `currentPage`, read after each answer so that a page appended meanwhile
   * is asked too, ending early at an answer without more (`more`) or once the listing is left.
   * A failed page rejects.
   */
  async function answers(
    page: number,
    ask: (page: number) => Promise<unknown>,
    more: (answer: unknown) => boolean,
    shown: () => boolean,
  ): Promise<unknown[]> {
    const got = [await ask(page)]
    if (page > 1) return got
    while (shown() && got.length < currentPage.value && more(got[got.length - 1])) {
      got.push(await ask(got.length + 1))
    }
    return got
  }

  /** The listing shown is at `page`, with or without more after it. */
  function shownAt(page: number, more: boolean) {
    currentPage.value = page
    hasMorePages.value = more
  }
  /** The listing shown ends with the last of `answers`, asked from `page` on. */
  function shownThrough(page: number, answers: unknown[], more: (answer: unknown) => boolean) {
    shownAt(page + answers.length - 1, more(answers[answers.length - 1]))
  }

  function reset() {
    shownAt(1, false)
    isLoadingMore.value = false
  }

  return {
    currentPage,
    hasMorePages,
    isLoadingMore,
    merge,
    joinPages,
    load,
    answers,
    shownAt,
    shownThrough,
    reset,
  }
}

export type Paging = ReturnType<typeof createPaging>
