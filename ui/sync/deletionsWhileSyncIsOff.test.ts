// A card deleted while sync is off: its deletion waits in the core's outbox,
// which the first pull once sync is on again sends, so the other devices do
// not keep the item for good. Without an account there is nothing to send.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createApp } from 'vue'
import { useSyncStore } from './syncStore'
import { useClipboardStore } from '../history/stores/clipboard'
import { installFakeCore, removeFakeCore, type FakeCore } from '../tests/doubles/fakeCore'

let core: FakeCore
let inAccount = true

beforeEach(() => {
  const pinia = createPinia()
  createApp({}).use(pinia)
  pinia.use(({ store }) => {
    if (store.$id === 'sync') (store as ReturnType<typeof useSyncStore>).allowWhen(() => inAccount)
  })
  setActivePinia(pinia)
  core = installFakeCore({ delete_clipboard_item: () => true, dirty_queue_enqueue: () => 'op-1' })
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  removeFakeCore()
  vi.restoreAllMocks()
})

describe('a card deleted while sync is off', () => {
  it.each([
    ['waits in the outbox while this device is in an account', true, [{ kind: 'item_delete', payload: '{"item_id":"gone"}' }]],
    ['leaves nothing behind without an account', false, []],
  ])('%s', async (_case, account, rows) => {
    inAccount = account
    const sync = useSyncStore()
    expect(sync.enabled).toBe(false)
    expect(await useClipboardStore().deleteItem('gone')).toBe(true)
    expect(core.called('dirty_queue_enqueue')).toEqual(rows)
  })
})
