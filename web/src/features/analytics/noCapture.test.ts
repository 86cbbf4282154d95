// The real analytics client over the real vault keypad: the clicks that enter a PIN leave nothing
// in the captured events that tells one digit from another.
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import type { CaptureResult, PostHog } from 'posthog-js'
import { afterAll, afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest'
import { fakeApi, resetFakeApi } from '@/testing/fakeApi'
import { useDriveStore } from '@/features/drive/driveStore'
import VaultLockModal from '@/features/drive/vault/VaultLockModal.vue'
import { initAnalytics } from './analytics'

vi.mock('@/api', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  apiClient: (await import('@/testing/fakeApi')).fakeApi.apiClient,
}))

// The client walks an element's attributes as a browser lists them; the test DOM's own map
// carries more keys than its attributes, so it is handed over as a list.
const attributes = Object.getOwnPropertyDescriptor(Element.prototype, 'attributes')!
beforeAll(() => {
  Object.defineProperty(Element.prototype, 'attributes', {
    configurable: true,
    get(this: Element) {
      return Array.from(attributes.get!.call(this) as NamedNodeMap)
    },
  })
})
afterAll(() => {
  Object.defineProperty(Element.prototype, 'attributes', attributes)
})

let posthog: PostHog
const captured: CaptureResult[] = []

beforeEach(async () => {
  localStorage.clear()
  resetFakeApi()
  setActivePinia(createPinia())
  fakeApi.apiClient.get.mockResolvedValue({ data: { folders: [], files: [] } })
  fakeApi.apiClient.post.mockResolvedValue({ data: { unlocked: false, success: false } })
  // Nothing leaves the test: the client's requests go nowhere.
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response('{}')),
  )
  posthog = (await import('posthog-js/dist/module.full.no-external')).default as unknown as PostHog
  captured.length = 0
  initAnalytics('phc_test', 'http://127.0.0.1:9')
  await vi.waitFor(() => expect(posthog.__loaded).toBe(true))
  posthog.on('eventCaptured', (event) => void captured.push(event))
})

afterEach(() => {
  vi.unstubAllGlobals()
})

const RANDOM_FIELDS = new Set([
  'uuid',
  'timestamp',
  'distinct_id',
  '$device_id',
  '$insert_id',
  '$session_id',
  '$window_id',
  '$initialization_time',
])

/** A click as a pointer makes it: down, up, click. */
function press(element: Element) {
  for (const type of ['pointerdown', 'pointerup']) {
    element.dispatchEvent(new MouseEvent(type, { bubbles: true, composed: true }))
  }
  element.dispatchEvent(new MouseEvent('click', { bubbles: true, composed: true }))
}

it('a PIN entered on the keypad leaves no captured event that tells its digits', async () => {
  useDriveStore().vaultHasPin = true
  const wrapper = mount(VaultLockModal, { props: { show: true }, attachTo: document.body })
  await flushPromises()
  for (const key of '7394') {
    press(wrapper.get(`[data-testid="vault-key-${key}"]`).element)
    await flushPromises()
  }
  // A click outside the keypad is captured: autocapture works here.
  press(wrapper.get('[data-testid="vault-close"]').element)
  await vi.waitFor(() => expect(captured.some((e) => e.event === '$autocapture')).toBe(true))
  const clicks = captured.filter((e) => e.event !== 'app_opened')
  expect(clicks.map((e) => e.event)).toEqual(['$autocapture'])
  // Ids, times and numbers left out: a time or an id may hold the PIN's digits by chance.
  const told = JSON.stringify(clicks, (key, value) =>
    typeof value === 'number' || RANDOM_FIELDS.has(key) ? undefined : value,
  )
  expect(told).not.toMatch(/vault-key|keypad|7394/)
  wrapper.unmount()
})
