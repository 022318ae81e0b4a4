import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { OVERSIZED_STORAGE_KEY, useSyncStore } from './syncStore'
import { installFakeCore, removeFakeCore, type FakeCore } from '../history/stores/fakeCore'

let core: FakeCore

beforeEach(() => {
  setActivePinia(createPinia())
  core = installFakeCore()
})

afterEach(() => {
  removeFakeCore()
  localStorage.removeItem(OVERSIZED_STORAGE_KEY)
})

describe('sync store while sync is off', () => {
  it.each([
    ['absent', null, []],
    ['a JSON array', '["a","b"]', ['a', 'b']],
    ['an array with other values', '["a",5,null]', ['a']],
    ['no JSON', '{oops', []],
    ['an object', '{"a":1}', []],
  ])('reads oversized ids that are %s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(OVERSIZED_STORAGE_KEY, stored)
    expect(useSyncStore().oversizedItemIds).toEqual(expected)
  })

  it('is off, knows no device, and forwards nothing', async () => {
    const sync = useSyncStore()
    expect(sync).toMatchObject({ enabled: false, currentDeviceId: null, deviceCache: {}, uploadSizeLimit: 0 })
    await sync.queueItemForPush('a')
    await sync.queueItemDeletion('a')
    const board = { id: 'p', name: 'P', position: 0, created_at: '2026-12-14T10:00:00Z' }
    sync.queuePinboardForPush(board)
    sync.queuePinboardUpdate(board)
    sync.queuePinboardDeletion('p')
    sync.queuePinboardMembershipChange('a', 'p')
    expect(core.calls).toEqual([])
  })
})
