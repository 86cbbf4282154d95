// The selection of a list of entries: single, additive and range picks around an anchor (the
// last id picked). Ids compare as text, as everywhere in the drive.
import { sameId } from '@vantory/capabilities'
import type { EntryId } from '@vantory/types'
import { computed, ref } from 'vue'

type Id = EntryId | null | undefined

export function useSelection() {
  const selectedIds = ref(new Set<EntryId>())
  const lastSelectedId = ref<EntryId | null>(null)
  const selectedCount = computed(() => selectedIds.value.size)
  // The ids as text, so that asking of one entry is one lookup however many are selected.
  const selectedKeys = computed(() => new Set(Array.from(selectedIds.value, String)))

  function isSelected(id: Id): boolean {
    if (id === null || id === undefined) return false
    return selectedKeys.value.has(String(id))
  }
  function selectSingle(id: Id) {
    if (id === null || id === undefined) return clearSelection()
    selectedIds.value = new Set([id])
    lastSelectedId.value = id
  }
  function toggleSelection(id: Id, additive = false) {
    if (!additive) return selectSingle(id)
    if (id === null || id === undefined) return
    const next = new Set(selectedIds.value)
    if (isSelected(id)) {
      for (const selected of next) if (sameId(selected, id)) next.delete(selected)
      selectedIds.value = next
      lastSelectedId.value = [...next].at(-1) ?? null
    } else {
      next.add(id)
      selectedIds.value = next
      lastSelectedId.value = id
    }
  }
  function selectAll(ids: readonly Id[]) {
    const kept = ids.filter((id): id is EntryId => id !== null && id !== undefined)
    selectedIds.value = new Set(kept)
    lastSelectedId.value = kept.at(-1) ?? null
  }
  function selectRange(id: Id, ordered: readonly Id[], additive = false) {
    const position = (wanted: Id) => ordered.findIndex((candidate) => sameId(candidate, wanted))
    let anchor: Id = lastSelectedId.value
    if (position(anchor) < 0 && selectedIds.value.size > 0) {
      const first = ordered.findIndex((candidate) => isSelected(candidate))
      if (first >= 0) anchor = ordered[first]
    }
    const from = position(anchor)
    const to = position(id)
    if (anchor === null || anchor === undefined || from < 0 || to < 0) return selectSingle(id)
    const range = ordered
      .slice(Math.min(from, to), Math.max(from, to) + 1)
      .filter((v): v is EntryId => v !== null && v !== undefined)
    const next = additive ? new Set(selectedIds.value) : new Set<EntryId>()
    for (const member of range) if (!additive || !isSelected(member)) next.add(member)
    selectedIds.value = next
    if (lastSelectedId.value === null) lastSelectedId.value = anchor ?? id ?? null
  }
  function clearSelection() {
    selectedIds.value = new Set()
    lastSelectedId.value = null
  }

  return {
    selectedIds,
    lastSelectedId,
    selectedCount,
    isSelected,
    selectSingle,
    toggleSelection,
    selectAll,
    selectRange,
    clearSelection,
  }
}

export type Selection = ReturnType<typeof useSelection>
