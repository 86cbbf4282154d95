// The duplicates finder's state for one dialog: the page of groups with its meta, the phase, sort
// and filters it was asked with, the selection, and the actions. Every action that deletes copies
// for good waits in `pending` until the user confirms it; one action runs at a time (`busy`).
import type { DriveEntry } from '@vantory/types'
import { onBeforeUnmount, ref, shallowRef, watch } from 'vue'
import { describeError } from '@/api'
import {
  fetchDuplicates,
  keepOnlyDuplicate,
  runBatchAction,
  runGroupAction,
  DUPLICATES_PER_PAGE,
  type DuplicateBatchAction,
  type DuplicateGroup,
  type DuplicatePageMeta,
  type DuplicatePhase,
  type DuplicateSort,
} from '@/api/duplicates'
import { copyText } from '@/shared/clipboard'
import { useDriveStore } from '@/features/drive/driveStore'
import {
  DEFAULT_FILTERS,
  toggleAllOnPage,
  toggleFilter,
  type FilterKey,
  type PendingAction,
} from './finderRules'

/** How long the copied mark stays beside a checksum. */
export const COPIED_MARK_MS = 2000

const GROUP_FAILURES: Record<DuplicateBatchAction, string> = {
  keep_oldest: 'Failed to keep oldest duplicate:',
  delete_newest: 'Failed to delete newest duplicate:',
  purge: 'Failed to purge duplicate group:',
}

const emptyMeta = (page = 1): DuplicatePageMeta => ({
  current_page: page,
  last_page: 1,
  per_page: DUPLICATES_PER_PAGE,
  total: 0,
  reclaimable_bytes: 0,
})

export function useDuplicatesFinder(shown: () => boolean) {
  const drive = useDriveStore()

  const groups = shallowRef<DuplicateGroup[]>([])
  const meta = shallowRef<DuplicatePageMeta>(emptyMeta())
  const phase = ref<DuplicatePhase>('checksum')
  const sort = ref<DuplicateSort>('size_desc')
  const filters = ref({ ...DEFAULT_FILTERS })
  const selected = shallowRef<Set<string>>(new Set())
  const copied = ref<string | null>(null)
  const loading = ref(false)
  const busy = ref(false)
  const pending = shallowRef<PendingAction | null>(null)

  // Only the answer to the last page asked for is shown.
  let asked = 0
  async function load(page = 1) {
    if (!shown()) return
    const ticket = ++asked
    loading.value = true
    try {
      const answer = await fetchDuplicates({
        phase: phase.value,
        sort: sort.value,
        ...filters.value,
        page,
      })
      if (ticket !== asked) return
      groups.value = answer.groups
      meta.value = answer.meta
      selected.value = new Set()
    } catch (error) {
      if (ticket !== asked) return
      console.error('Failed to load duplicates:', describeError(error))
      groups.value = []
      meta.value = emptyMeta(page)
      selected.value = new Set()
    } finally {
      if (ticket === asked) loading.value = false
    }
  }
  const reload = () => load(meta.value.current_page)

  watch(
    shown,
    (isShown) => {
      if (isShown) void load(1)
      else pending.value = null
    },
    { immediate: true },
  )
  watch([phase, sort], () => void load(1))

  function toggle(key: FilterKey) {
    filters.value = toggleFilter(filters.value, key)
    void load(1)
  }

  /** Runs one request with every action button held, then refreshes the drive and the page. */
  async function act(request: () => Promise<unknown>, failure: string) {
    if (busy.value) return
    busy.value = true
    try {
      await request()
      await drive.refresh(false)
      await reload()
    } catch (error) {
      console.error(failure, describeError(error))
    } finally {
      busy.value = false
    }
  }

  /** Asks before an action that deletes for good; nothing is sent until `confirm`. */
  function ask(action: PendingAction) {
    if (busy.value) return
    if (action.kind === 'batch' && selected.value.size === 0) return
    pending.value = action
  }
  const cancel = () => (pending.value = null)

  async function confirm() {
    const action = pending.value
    pending.value = null
    if (!action) return
    if (action.kind === 'group') {
      const group = action.group
      await act(() => runGroupAction(action.action, group), GROUP_FAILURES[action.action])
    } else if (action.kind === 'keep-only') {
      await act(() => keepOnlyDuplicate(action.entryId, phase.value), 'Failed to keep only file:')
    } else {
      const checksums = [...selected.value]
      if (checksums.length === 0) return
      await act(
        () => runBatchAction(action.action, checksums, phase.value),
        `Failed to execute batch ${action.action}:`,
      )
    }
  }

  /** "Delete this file": one copy to the trash, through the drive store. */
  async function trashCopy(entry: DriveEntry) {
    if (busy.value || entry.id === null || entry.id === undefined) return
    busy.value = true
    try {
      if (await drive.deleteEntry(entry.id)) await reload()
    } finally {
      busy.value = false
    }
  }

  function toggleGroup(checksum: string) {
    const next = new Set(selected.value)
    if (next.has(checksum)) next.delete(checksum)
    else next.add(checksum)
    selected.value = next
  }
  const toggleAll = () => (selected.value = toggleAllOnPage(selected.value, groups.value))

  let copiedTimer: ReturnType<typeof setTimeout> | undefined
  async function copyChecksum(checksum: string) {
    try {
      await copyText(checksum)
    } catch {
      return // the clipboard refused; nothing is marked
    }
    copied.value = checksum
    clearTimeout(copiedTimer)
    copiedTimer = setTimeout(() => (copied.value = null), COPIED_MARK_MS)
  }
  onBeforeUnmount(() => clearTimeout(copiedTimer))

  return {
    groups,
    meta,
    phase,
    sort,
    filters,
    selected,
    copied,
    loading,
    busy,
    pending,
    load,
    reload,
    toggle,
    ask,
    cancel,
    confirm,
    trashCopy,
    toggleGroup,
    toggleAll,
    copyChecksum,
  }
}
