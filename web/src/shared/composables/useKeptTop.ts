// A dialog card centred once as it shows; when its content grows or shrinks afterwards it keeps
// its top, so the controls above the change stay under the pointer.
import { nextTick, onBeforeUnmount, onMounted, ref, watch, type Ref } from 'vue'

const MARGIN = 16

/** The card's top in pixels once placed (null before: centre it as the page would). */
export function useKeptTop(card: Ref<HTMLElement | null>) {
  const top = ref<number | null>(null)
  const place = () => {
    if (!card.value) return
    top.value = Math.max(MARGIN, Math.round((window.innerHeight - card.value.offsetHeight) / 2))
  }
  // Placed again for each showing of the card (a card under v-if comes and goes).
  watch(
    card,
    (element) => {
      top.value = null
      if (element) void nextTick(place)
    },
    { flush: 'post' },
  )
  onMounted(() => window.addEventListener('resize', place))
  onBeforeUnmount(() => window.removeEventListener('resize', place))
  return top
}
