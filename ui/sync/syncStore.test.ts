import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createApp } from 'vue'
import { NEED_SIGN_IN, OVERSIZED_STORAGE_KEY, useSyncStore } from './syncStore'
import { useClipboardStore } from '../history/stores/clipboard'
import { usePinboardStore } from '../history/stores/pinboards'
import { HELD_ITEM_ANSWERS, installFakeCore, removeFakeCore, type FakeCore } from '../tests/doubles/fakeCore'
import type { ClipboardItem, Pinboard } from '../history/stores/types'

// The engine and the auth store's check are replaced by doubles that record
// the order of calls; the history and pinboard stores are the real ones over
// a fake core.
const h = vi.hoisted(() => {
  const steps: string[] = []
  type Callbacks = unknown[]
  const engine = {
    callbacks: [] as Callbacks,
    currentDeviceId: 'dev-1' as string | null,
    lastSync: 0,
    lastPullError: null as unknown,
    lastPulledAt: null as number | null,
    localOnlyItemIds: new Set<string>(),
    initialize: vi.fn(async (...cbs: Callbacks) => {
      steps.push('initialize')
      engine.callbacks = cbs
    }),
    destroy: vi.fn(() => void steps.push('destroy')),
    pullChanges: vi.fn(async () => {
      steps.push('pullChanges')
      engine.lastSync = 1_700_000_000
      engine.lastPullError = null
      engine.lastPulledAt = Math.floor(Date.now() / 1000)
    }),
    fullSync: vi.fn(async () => void steps.push('fullSync')),
    queueItemForPush: vi.fn((id: string) => void steps.push(`queue ${id}`)),
    deleteItem: vi.fn(async (id: string) => void steps.push(`delete ${id}`)),
    pushPinboard: vi.fn(async () => void steps.push('pushPinboard')),
    updateRemotePinboard: vi.fn(async () => void steps.push('updateRemotePinboard')),
    deleteRemotePinboard: vi.fn(async () => void steps.push('deleteRemotePinboard')),
    updateItemPinboardRemote: vi.fn(async () => void steps.push('updateItemPinboardRemote')),
    updateDeviceInfo: vi.fn(async () => void steps.push('updateDeviceInfo')),
  }
  const auth = { canSync: true }
  const status = vi.fn(async () => ({ item_count: 0, pinboard_count: 0 }))
  return { steps, engine, auth, status }
})

vi.mock('./engine', () => ({ syncEngine: h.engine }))
vi.mock('./engine/limits', () => ({ UPLOAD_SIZE_LIMIT_BYTES: 1024 }))
vi.mock('./api/apiClient', async (original) => ({
  ...(await original<typeof import('./api/apiClient')>()),
  apiSyncStatus: h.status,
}))

// The engine's callbacks in the order `initialize` takes them.
const cb = {
  itemReceived: (item: ClipboardItem) => (h.engine.callbacks[0] as (i: ClipboardItem) => void)(item),
  syncState: (running: boolean) => (h.engine.callbacks[1] as (r: boolean) => void)(running),
  pending: (n: number) => (h.engine.callbacks[2] as (n: number) => void)(n),
  pinboardReceived: (p: Pinboard) => (h.engine.callbacks[3] as (p: Pinboard) => void)(p),
  pinboardDeleted: (id: string) => (h.engine.callbacks[4] as (id: string) => void)(id),
  itemDeleted: (id: string) => (h.engine.callbacks[5] as (id: string) => void)(id),
  devices: (m: Map<string, unknown>) => (h.engine.callbacks[6] as (m: Map<string, unknown>) => void)(m),
  oversized: (id: string) => (h.engine.callbacks[7] as (id: string) => void)(id),
  itemUpdated: (item: ClipboardItem) => (h.engine.callbacks[8] as (i: ClipboardItem) => void)(item),
}

const item = (id: string, text = id): ClipboardItem => ({
  id,
  content_type: 'text',
  content_text: text,
  created_at: '2026-12-14T10:00:00Z',
  is_favorite: false,
})
const board = (id: string, name = id): Pinboard => ({ id, name, position: 0, created_at: '2026-12-14T10:00:00Z' })

let core: FakeCore
let history: ClipboardItem[]
let boards: Pinboard[]

beforeEach(() => {
  // The auth store hands its check to each sync store made; a plugin stands
  // in for it (Pinia applies plugins once it is installed in an app).
  const pinia = createPinia()
  createApp({}).use(pinia)
  pinia.use(({ store }) => {
    if (store.$id === 'sync') (store as ReturnType<typeof useSyncStore>).allowWhen(() => h.auth.canSync)
  })
  setActivePinia(pinia)
  h.steps.length = 0
  h.auth.canSync = true
  h.engine.currentDeviceId = 'dev-1'
  h.engine.lastSync = 0
  h.engine.lastPullError = null
  h.engine.lastPulledAt = null
  vi.clearAllMocks()
  history = [item('a'), item('b')]
  boards = [board('p1', 'Work')]
  core = installFakeCore({
    ...HELD_ITEM_ANSWERS,
    get_clipboard_history: () => history,
    get_pinboards: () => boards,
    delete_clipboard_item: () => true,
  })
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  removeFakeCore()
  localStorage.removeItem(OVERSIZED_STORAGE_KEY)
  vi.restoreAllMocks()
})

describe('oversized ids kept in web storage', () => {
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

  it('adds an id once, drops it once the account holds it, and keeps the whole list', async () => {
    // An earlier run marked 'old', which has travelled since.
    localStorage.setItem(OVERSIZED_STORAGE_KEY, JSON.stringify(['old', 'kept']))
    h.engine.localOnlyItemIds = new Set(['kept'])
    const sync = useSyncStore()
    await sync.enableSync()
    expect(sync.oversizedItemIds).toEqual(['kept'])
    cb.oversized('x')
    cb.oversized('y')
    cb.oversized('x')
    ;(h.engine.callbacks[11] as (id: string) => void)('kept')
    expect(sync.oversizedItemIds).toEqual(['x', 'y'])
    await Promise.resolve()
    expect(JSON.parse(localStorage.getItem(OVERSIZED_STORAGE_KEY)!)).toEqual(['x', 'y'])
  })
})

describe('turning sync on and off', () => {
  it('refuses without a signed-in user and an unlocked key', async () => {
    h.auth.canSync = false
    const sync = useSyncStore()
    await sync.enableSync()
    expect(sync.error).toBe(NEED_SIGN_IN)
    expect(sync.enabled).toBe(false)
    expect(h.engine.initialize).not.toHaveBeenCalled()
  })

  it('starts the engine, then pulls from the stored cursor, and takes the engine device and cursor', async () => {
    const sync = useSyncStore()
    await sync.enableSync()
    expect(h.steps).toEqual(['initialize', 'pullChanges'])
    expect(sync).toMatchObject({ enabled: true, initialized: true, deviceId: 'dev-1', lastSync: 1_700_000_000 })
    expect(sync.lastSyncedAt).toBeGreaterThan(Date.now() / 1000 - 60)
    expect(console.log).toHaveBeenCalledWith('[Sync] Normal restart, running incremental pull')
    expect(sync.uploadSizeLimit).toBe(1024)
  })

  it('starts the engine once for two calls, also when the second comes while the first runs', async () => {
    const sync = useSyncStore()
    await Promise.all([sync.enableSync(), sync.enableSync()])
    await sync.enableSync()
    expect(h.engine.initialize).toHaveBeenCalledTimes(1)
  })

  it('stays off and shows the error when the engine cannot register the device', async () => {
    h.engine.initialize.mockRejectedValueOnce(new Error('Network error. Please check your connection.'))
    const sync = useSyncStore()
    await sync.enableSync()
    expect(sync.enabled).toBe(false)
    expect(sync.error).toBe('Network error. Please check your connection.')
    expect(h.engine.pullChanges).not.toHaveBeenCalled()
    // A later try starts again.
    await sync.enableSync()
    expect(sync.enabled).toBe(true)
  })

  it('stops the engine and clears the running state when turned off', async () => {
    const sync = useSyncStore()
    await sync.enableSync()
    cb.syncState(true)
    cb.pending(3)
    await sync.disableSync()
    expect(h.steps[h.steps.length - 1]).toBe('destroy')
    expect(sync).toMatchObject({ enabled: false, initialized: false, syncInProgress: false, pendingCount: 0 })
    await sync.disableSync()
    expect(h.engine.destroy).toHaveBeenCalledTimes(1)
  })

  it('keeps a failed manual sync as the error and clears it with the next good one', async () => {
    const sync = useSyncStore()
    await sync.enableSync()
    h.engine.pullChanges.mockRejectedValueOnce(new Error('Server error (503). Please try again later.'))
    await sync.triggerSync()
    expect(sync.error).toBe('Server error (503). Please try again later.')
    expect(console.error).toHaveBeenCalledWith('Sync failed:', expect.any(Error))
    await sync.triggerSync()
    expect(sync.error).toBeNull()
  })

  // The engine's pull never rejects: it reports how it ended.
  it('never reports a pull that failed as a sync, neither on the button nor when a run ends', async () => {
    const sync = useSyncStore()
    await sync.enableSync()
    const lastGood = sync.lastSyncedAt! - 600
    sync.lastSyncedAt = lastGood
    h.engine.lastPulledAt = lastGood
    h.engine.pullChanges.mockImplementationOnce(async () => {
      h.engine.lastPullError = new Error('Network error. Please check your connection.')
    })
    await sync.triggerSync()
    cb.syncState(false)
    expect(sync.error).toBe('Network error. Please check your connection.')
    expect(sync.lastSyncedAt).toBe(lastGood)
    expect(console.error).toHaveBeenCalledWith('Sync failed:', expect.any(Error))
  })
})

describe('the first sync', () => {
  const progress = () => ({ phase: 'pulling' as const, itemsReceived: 0, pinboardsReceived: 0, itemsPushed: 0, pinboardsPushed: 0 })

  it('empties the lists, runs the full sync and counts what came down', async () => {
    const sync = useSyncStore()
    const clipboard = useClipboardStore()
    clipboard.items = [item('old')]
    h.engine.fullSync.mockImplementationOnce(async () => {
      h.steps.push('fullSync')
      expect(clipboard.items).toEqual([])
      cb.pinboardReceived(board('p9', 'Remote'))
      cb.itemReceived(item('r1'))
      cb.itemReceived(item('r2'))
      h.engine.lastSync = 42
    })
    sync.initialSync = progress()
    await sync.enableSync()
    expect(h.steps).toEqual(['initialize', 'fullSync'])
    expect(sync.initialSync).toMatchObject({ phase: 'done', itemsReceived: 2, pinboardsReceived: 1, itemsPushed: 0 })
    expect(sync.lastSync).toBe(42)
    expect(h.status).not.toHaveBeenCalled()
  })

  it('reports as uploaded what the account holds, not what the lists showed', async () => {
    const sync = useSyncStore()
    useClipboardStore().items = [item('a'), item('b'), item('c'), item('d'), item('e')]
    usePinboardStore().pinboards = [board('p1'), board('p2')]
    // Of five cards, two failed to reach the account.
    h.status.mockResolvedValueOnce({ item_count: 3, pinboard_count: 2 })
    sync.initialSync = progress()
    await sync.enableSync()
    expect(sync.initialSync).toMatchObject({ phase: 'done', itemsPushed: 3, pinboardsPushed: 2 })
  })

  it('ends as failed with the error and the lists loaded again when the full sync fails, and runs again on retry', async () => {
    const sync = useSyncStore()
    h.engine.fullSync.mockRejectedValueOnce(new Error('2 items could not be sent; nothing was deleted'))
    await sync.startInitialSync()
    expect(sync.error).toBe('2 items could not be sent; nothing was deleted')
    expect(sync.initialSync?.phase).toBe('failed')
    expect(useClipboardStore().items.map((i) => i.id)).toEqual(['a', 'b'])
    expect(usePinboardStore().pinboards.map((p) => p.name)).toEqual(['Work'])

    await sync.startInitialSync()
    expect(h.engine.initialize).toHaveBeenCalledOnce()
    expect(h.engine.fullSync).toHaveBeenCalledTimes(2)
    expect(sync.initialSync?.phase).toBe('done')
    expect(sync.error).toBeNull()
  })

  it.each([
    ['the engine cannot start', () => void h.engine.initialize.mockRejectedValueOnce(new Error('Server error (503).')), 'Server error (503).'],
    ['the key is not unlocked', () => void (h.auth.canSync = false), NEED_SIGN_IN],
  ])('ends as failed, not as done, when %s', async (_case, arrange, message) => {
    const sync = useSyncStore()
    arrange()
    await sync.startInitialSync()
    expect(sync.initialSync?.phase).toBe('failed')
    expect(sync.error).toBe(message)
    expect(sync.enabled).toBe(false)
  })

  it('never runs the full sync again when sync is turned off and on after the first one', async () => {
    const sync = useSyncStore()
    await sync.startInitialSync()
    expect(sync.initialSync?.phase).toBe('done')
    await sync.disableSync()
    await sync.enableSync()
    expect(h.steps).toEqual(['initialize', 'fullSync', 'destroy', 'initialize', 'pullChanges'])
  })
})

describe("the engine's news reaches the lists", () => {
  it('adds received items without sending them back, replaces or appends pinboards, removes deleted ones, once the run ends', async () => {
    const sync = useSyncStore()
    const clipboard = useClipboardStore()
    const pinboards = usePinboardStore()
    pinboards.pinboards = [board('p1', 'Work'), board('p2', 'Home')]
    pinboards.setActivePinboard('p2')
    clipboard.items = [item('a')]
    await sync.enableSync()

    cb.syncState(true)
    cb.itemReceived(item('n'))
    cb.itemUpdated({ ...item('a'), title: 'Renamed' })
    cb.pinboardReceived(board('p1', 'Work 2'))
    cb.pinboardReceived(board('p3', 'New'))
    cb.pinboardDeleted('p2')
    cb.itemDeleted('n')
    // Nothing changes while the run goes on (within the wait)...
    expect(clipboard.items.map((i) => [i.id, i.title])).toEqual([['a', undefined]])
    expect(pinboards.pinboards.map((p) => p.name)).toEqual(['Work', 'Home'])
    // ...and all of it at its end, in order.
    h.engine.lastSync = 99
    cb.syncState(false)
    expect(h.engine.queueItemForPush).not.toHaveBeenCalled()
    expect(clipboard.items.map((i) => [i.id, i.title])).toEqual([['a', 'Renamed']])
    expect(pinboards.pinboards.map((p) => p.name)).toEqual(['Work 2', 'New'])
    expect(pinboards.activePinboardId).toBeNull()
    expect(sync.lastSync).toBe(99)

    cb.devices(new Map([['dev-2', { id: 'dev-2', name: 'Laptop', platform: 'linux', icon: 'tv' }]]))
    expect(sync.deviceCache).toEqual({ 'dev-2': { id: 'dev-2', name: 'Laptop', platform: 'linux', icon: 'tv' } })
    cb.syncState(true)
    expect(sync.syncInProgress).toBe(true)
    cb.pending(4)
    expect(sync.pendingCount).toBe(4)
  })

  it('changes each list once for a run of news, and shows it after a short wait while the run goes on', async () => {
    vi.useFakeTimers()
    try {
      const sync = useSyncStore()
      const clipboard = useClipboardStore()
      const pinboards = usePinboardStore()
      clipboard.items = [item('a')]
      await sync.enableSync()
      const added = vi.spyOn(clipboard, 'addSyncedItems')
      const removed = vi.spyOn(clipboard, 'removeItemsFromList')
      let boardLists = 0
      pinboards.$subscribe(() => boardLists++, { flush: 'sync' })

      cb.syncState(true)
      for (const id of ['n1', 'n2', 'n3']) cb.itemReceived(item(id))
      for (const id of ['b1', 'b2', 'b3']) cb.pinboardReceived(board(id))
      cb.itemDeleted('n1')
      cb.itemDeleted('a')
      vi.advanceTimersByTime(1000)

      expect(clipboard.items.map((i) => i.id)).toEqual(['n3', 'n2'])
      expect(pinboards.pinboards.map((p) => p.id)).toEqual(['b1', 'b2', 'b3'])
      expect(added).toHaveBeenCalledTimes(1)
      expect(removed).toHaveBeenCalledTimes(1)
      expect(boardLists).toBe(1)
    } finally {
      vi.useRealTimers()
    }
  })

  it("gives the lists what waits before any of their stores' own actions, so a copy or a load comes after it", async () => {
    const sync = useSyncStore()
    const clipboard = useClipboardStore()
    const pinboards = usePinboardStore()
    clipboard.items = [item('a')]
    await sync.enableSync()

    cb.syncState(true)
    cb.itemReceived(item('pulled'))
    clipboard.addItem(item('copied'))
    expect(clipboard.items.map((i) => i.id)).toEqual(['copied', 'pulled', 'a'])

    // A load answers from the core, which holds the pulled item already.
    cb.itemReceived(item('b'))
    history = [item('b'), item('copied'), item('a')]
    await clipboard.fetchHistory()
    cb.syncState(false)
    expect(clipboard.items.map((i) => i.id)).toEqual(['b', 'copied', 'a'])

    cb.syncState(true)
    cb.pinboardReceived(board('p9', 'Pulled'))
    pinboards.setActivePinboard('p9')
    expect(pinboards.activePinboard?.name).toBe('Pulled')
  })
})

describe('forwarding local changes', () => {
  it('does nothing while sync is off', async () => {
    const sync = useSyncStore()
    await sync.queueItemForPush('a')
    await sync.queueItemDeletion('a')
    sync.queuePinboardForPush(board('p'))
    sync.queuePinboardUpdate(board('p'))
    sync.queuePinboardDeletion('p')
    sync.queuePinboardMembershipChange('a', 'p')
    await sync.updateDevice('x', null)
    expect(h.steps).toEqual([])
  })

  it('hands each change to the engine while sync is on', async () => {
    const sync = useSyncStore()
    await sync.enableSync()
    h.steps.length = 0
    await sync.queueItemForPush('a')
    await sync.queueItemDeletion('b')
    sync.queuePinboardForPush(board('p'))
    sync.queuePinboardUpdate(board('p'))
    sync.queuePinboardDeletion('p')
    sync.queuePinboardMembershipChange('c', 'p')
    await sync.updateDevice('Desk', null)
    expect(h.steps).toEqual([
      'queue a',
      'delete b',
      'pushPinboard',
      'updateRemotePinboard',
      'deleteRemotePinboard',
      'queue c',
      'updateItemPinboardRemote',
      'updateDeviceInfo',
    ])
    expect(h.engine.updateItemPinboardRemote).toHaveBeenCalledWith('c', 'p')
    expect(h.engine.updateDeviceInfo).toHaveBeenCalledWith('Desk', undefined)
  })

  it('tells the engine which card a capture of the same content replaced', async () => {
    const sync = useSyncStore()
    await sync.enableSync()
    const clipboard = useClipboardStore()
    clipboard.items = [item('old', 'same'), item('other')]
    clipboard.addItem(item('new', 'same'), 'old')
    expect(h.engine.queueItemForPush).toHaveBeenLastCalledWith('new', 'old')
    // Held back while its card is copied back, then shown in its place.
    clipboard.items = [item('held', 'again')]
    clipboard.lockItem('held')
    clipboard.addItem(item('later', 'again'), 'held')
    clipboard.unlockAndMoveToTop('held')
    expect(h.engine.queueItemForPush).toHaveBeenLastCalledWith('later', 'held')
  })

  it('never turns a done history or pinboard action into a failure', async () => {
    const sync = useSyncStore()
    await sync.enableSync()
    const boom = () => Promise.reject(new Error('offline'))
    h.engine.deleteItem.mockImplementation(boom)
    h.engine.pushPinboard.mockImplementation(boom)
    h.engine.updateRemotePinboard.mockImplementation(() => {
      throw new Error('encoding failed')
    })
    h.engine.queueItemForPush.mockImplementation(() => {
      throw new Error('queue broken')
    })
    core.on('create_pinboard', () => board('p5', 'Made'))
    core.on('update_pinboard', () => null)

    const clipboard = useClipboardStore()
    const pinboards = usePinboardStore()
    await clipboard.fetchHistory()
    expect(await clipboard.deleteItem('a')).toBe(true)
    expect(clipboard.error).toBeNull()
    expect(await pinboards.createPinboard('Made')).toMatchObject({ id: 'p5' })
    expect(await pinboards.updatePinboard('p5', 'Renamed')).toBe(true)
    expect(await clipboard.updateTitle('b', 'T')).toBe(true)
    await new Promise((r) => setTimeout(r, 0))
    expect(console.error).toHaveBeenCalledWith('[Sync] Failed to delete item remotely:', expect.any(Error))
  })
})
