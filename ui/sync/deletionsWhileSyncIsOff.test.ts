// A card deleted, or a pinboard made, renamed or deleted, while sync is off:
// the change waits in the core's outbox, which the first pull once sync is on
// again sends, so the other devices do not miss it for good. Without an
// account there is nothing to send; with one, the change waits for that
// account alone.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createApp } from 'vue'
import { useSyncStore } from './syncStore'
import { useClipboardStore } from '../history/stores/clipboard'
import { usePinboardStore } from '../history/stores/pinboards'
import { installFakeCore, removeFakeCore, type FakeCore } from '../tests/doubles/fakeCore'
import type { ClipboardItem } from '../history/stores/types'

let core: FakeCore
let inAccount = true

beforeEach(() => {
  const pinia = createPinia()
  createApp({}).use(pinia)
  pinia.use(({ store }) => {
    if (store.$id === 'sync') (store as ReturnType<typeof useSyncStore>).allowWhen(() => inAccount, { account: () => 'user-ann' })
  })
  setActivePinia(pinia)
  core = installFakeCore({
    delete_clipboard_item: () => true,
    dirty_queue_enqueue: () => 'op-1',
    create_pinboard: () => ({ id: 'board', name: 'Work', icon: null, position: 0 }),
    update_pinboard: () => null,
    delete_pinboard: () => null,
    get_clipboard_history: () => [],
  })
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  removeFakeCore()
  vi.restoreAllMocks()
})

describe('a card deleted while sync is off', () => {
  it.each([
    ['waits in the outbox while this device is in an account', true, [{ kind: 'item_delete', payload: '{"item_id":"gone","account":"user-ann"}' }]],
    ['leaves nothing behind without an account', false, []],
  ])('%s', async (_case, account, rows) => {
    inAccount = account
    const sync = useSyncStore()
    expect(sync.enabled).toBe(false)
    expect(await useClipboardStore().deleteItem('gone')).toBe(true)
    expect(core.called('dirty_queue_enqueue')).toEqual(rows)
  })
})

describe('a text copied again while sync is off', () => {
  const FIRST = '11111111-1111-4111-8111-111111111111'
  const AGAIN = '22222222-2222-4222-8222-222222222222'
  it('takes the copy it replaced, which the account may hold, with its deletion', async () => {
    inAccount = true
    // The core's rows of the copies a capture replaced.
    const rows = new Map<string, string>()
    core.on('sync_state_list', () => [...rows].map(([key, value]) => ({ key, value })))
    core.on('sync_state_put', ({ keys, values }) => {
      ;(keys as string[]).forEach((key, n) => rows.set(key, (values as string[])[n]))
    })
    core.on('sync_state_remove', ({ keys }) => (keys as string[]).forEach((key) => rows.delete(key)))
    useSyncStore()
    const clipboard = useClipboardStore()
    const text = { content_type: 'text', content_text: 'the plan', created_at: '2024-01-01T00:00:00Z', is_favorite: false }
    clipboard.addItem({ ...text, id: FIRST } as ClipboardItem)
    clipboard.addItem({ ...text, id: AGAIN } as ClipboardItem, FIRST)
    await vi.waitFor(() => expect(core.called('sync_state_put')).toHaveLength(1))
    expect(rows).toEqual(new Map([[AGAIN, JSON.stringify([FIRST])]]))
    expect(await clipboard.deleteItem(AGAIN)).toBe(true)
    expect(core.called('dirty_queue_enqueue').map((row) => (row as { payload: string }).payload)).toEqual([
      `{"item_id":"${AGAIN}","account":"user-ann"}`,
      `{"item_id":"${FIRST}","account":"user-ann"}`,
    ])
    expect(rows.size).toBe(0)
  })
})

describe('a pinboard changed while sync is off', () => {
  const upsert = { kind: 'pinboard_upsert', payload: '{"pinboard_id":"board","account":"user-ann"}' }
  const remove = { kind: 'pinboard_delete', payload: '{"pinboard_id":"board","account":"user-ann"}' }
  it.each([
    ['made', true, [upsert]],
    ['made, renamed and deleted', true, [upsert, upsert, remove]],
    ['made without an account', false, []],
  ])('%s: the outbox holds what the account must hear', async (what, account, rows) => {
    inAccount = account
    useSyncStore()
    const pinboards = usePinboardStore()
    expect(await pinboards.createPinboard('Work')).not.toBeNull()
    if (what.includes('renamed')) expect(await pinboards.updatePinboard('board', 'Home')).toBe(true)
    if (what.includes('deleted')) expect(await pinboards.deletePinboard('board')).toBe(true)
    await vi.waitFor(() => expect(core.called('dirty_queue_enqueue')).toEqual(rows))
  })
})
