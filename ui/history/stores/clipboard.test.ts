import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { CARD_CAP, useClipboardStore } from './clipboard'
import { usePinboardStore } from './pinboards'
import { useSyncStore } from '../../sync/syncStore'
import { HELD_ITEM_ANSWERS, installFakeCore, removeFakeCore, type FakeCore } from '../../tests/doubles/fakeCore'
import type { ClipboardItem, ContentType } from './types'

function item(id: string, fields: Partial<ClipboardItem> = {}): ClipboardItem {
  return {
    id,
    content_type: 'text' as ContentType,
    content_text: `text ${id}`,
    created_at: '2026-12-14T10:00:00Z',
    is_favorite: false,
    ...fields,
  }
}

const ids = (list: ClipboardItem[]) => list.map((i) => i.id)
type Store = ReturnType<typeof useClipboardStore>

let core: FakeCore
let stop: (() => void) | null = null

beforeEach(() => {
  setActivePinia(createPinia())
  core = installFakeCore(HELD_ITEM_ANSWERS)
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

afterEach(() => {
  stop?.()
  stop = null
  removeFakeCore()
  vi.restoreAllMocks()
})

async function listening() {
  const store = useClipboardStore()
  stop = await store.setupEventListener()
  return store
}

describe('loading and searching', () => {
  it('loads the history with the default page and keeps the list on failure', async () => {
    core.on('get_clipboard_history', () => [item('a'), item('b')])
    const store = useClipboardStore()
    await store.fetchHistory()
    expect(core.called('get_clipboard_history')).toEqual([{ limit: 100, offset: 0 }])
    expect(ids(store.items)).toEqual(['a', 'b'])

    core.on('get_clipboard_history', () => {
      throw 'Lock error: poisoned'
    })
    await store.fetchHistory()
    expect(store.items).toHaveLength(2)
    expect(store.error).toBe('Lock error: poisoned')
    expect(store.loading).toBe(false)
    expect(console.error).toHaveBeenCalledWith('Failed to fetch clipboard history:', 'Lock error: poisoned')
  })

  it('searches with at most 50 results and reloads the current tab for a blank query', async () => {
    core.on('search_clipboard', () => [item('hit')])
    core.on('get_pinboard_items', () => [item('p1', { pinboard_id: 'board' })])
    const store = useClipboardStore()
    await store.search('needle')
    expect(core.called('search_clipboard')).toEqual([{ query: 'needle', limit: 50 }])
    expect(store.searchQuery).toBe('needle')

    store.setActivePinboard('board')
    await store.search('   ')
    expect(core.called('search_clipboard')).toHaveLength(1)
    expect(core.called('get_pinboard_items')).toEqual([{ pinboardId: 'board', limit: 100 }])
    expect(ids(store.items)).toEqual(['p1'])
  })

  it('never ends on the results of a search that an earlier keystroke started', async () => {
    let releaseFirst: (v: ClipboardItem[]) => void = () => {}
    core.on('search_clipboard', (args) =>
      args.query === 'ab'
        ? new Promise<ClipboardItem[]>((r) => (releaseFirst = r))
        : [item('abc-hit', { title: 'abc' })],
    )
    const store = useClipboardStore()
    const first = store.search('ab')
    await store.search('abc')
    expect(store.loading).toBe(false)
    releaseFirst([item('ab-hit', { title: 'ab' })])
    await first
    expect(ids(store.items)).toEqual(['abc-hit'])
    expect(store.loading).toBe(false)
  })

  // An older request (of "ab") and a newer one (of "abc"), each answering or
  // failing, finishing in either order: only the newer writes the list and the
  // error, and `loading` ends only when the newer has finished.
  const outcomes = ['answers', 'fails'] as const
  const cases = outcomes.flatMap((older) =>
    outcomes.flatMap((newer) =>
      (['older first', 'newer first'] as const).map((order) => ({ older, newer, order })),
    ),
  )
  it.each(cases)('the newer request wins: older $older, newer $newer, $order', async ({ older, newer, order }) => {
    const finish: Record<string, () => void> = {}
    core.on('search_clipboard', (args) => {
      const query = args.query as string
      const fails = (query === 'ab' ? older : newer) === 'fails'
      return new Promise<ClipboardItem[]>((resolve, reject) => {
        finish[query] = () => (fails ? reject(`${query} failed`) : resolve([item(`${query}-hit`)]))
      })
    })
    const store = useClipboardStore()
    store.items = [item('before')]
    const first = store.search('ab')
    const second = store.search('abc')
    await vi.waitFor(() => expect(Object.keys(finish)).toEqual(['ab', 'abc']))
    const [a, b] = order === 'older first' ? [first, second] : [second, first]
    const [qa, qb] = order === 'older first' ? ['ab', 'abc'] : ['abc', 'ab']
    finish[qa]()
    await a
    expect(store.loading).toBe(qa === 'ab')
    finish[qb]()
    await b
    expect(store.loading).toBe(false)
    expect(ids(store.items)).toEqual(newer === 'answers' ? ['abc-hit'] : ['before'])
    expect(store.error).toBe(newer === 'fails' ? 'abc failed' : null)
  })

  it('filters by title and by the text of every kind, as the core searches', () => {
    const store = useClipboardStore()
    store.items = [
      item('t', { content_text: 'Hello World' }),
      item('l', { content_type: 'link', content_text: 'https://world.example' }),
      item('lt', { content_type: 'link', content_text: 'https://x.example', title: 'World news' }),
      item('f', { content_type: 'files', content_text: '["/home/u/world.txt"]' }),
      item('i', { content_type: 'image', content_text: 'world' }),
      item('n', { content_text: 'nothing here' }),
    ]
    store.searchQuery = 'WORLD'
    expect(ids(store.filteredItems)).toEqual(['t', 'l', 'lt', 'f', 'i'])
    store.searchQuery = '  '
    expect(store.filteredItems).toBe(store.items)
  })

  it('keeps a text or link the core cut for display, whose match may lie past the cut', () => {
    const store = useClipboardStore()
    store.items = [
      item('cut', { content_text: 'aaaa', content_truncated: true }),
      item('whole', { content_text: 'aaaa' }),
      item('cut-link', { content_type: 'link', content_text: 'https://a.example', content_truncated: true }),
    ]
    store.searchQuery = 'needle'
    expect(ids(store.filteredItems)).toEqual(['cut', 'cut-link'])
  })
})

describe('core events', () => {
  it('puts a new capture first and keeps the list within the card cap', async () => {
    const store = await listening()
    store.items = Array.from({ length: CARD_CAP }, (_, n) => item(`old${n}`))
    core.emit('clipboard-changed', { item: item('new') })
    expect(store.items).toHaveLength(CARD_CAP)
    expect(store.items[0].id).toBe('new')
    expect(ids(store.items)).not.toContain(`old${CARD_CAP - 1}`)
  })

  it('replaces the older card, or adds at the front when the replaced card is not listed', async () => {
    const store = await listening()
    store.items = [item('a'), item('b'), item('c')]
    core.emit('clipboard-changed', { item: item('b2'), replaced_item_id: 'b' })
    expect(ids(store.items)).toEqual(['b2', 'a', 'c'])
    core.emit('clipboard-changed', { item: item('x'), replaced_item_id: 'gone' })
    expect(ids(store.items)).toEqual(['x', 'b2', 'a', 'c'])
    // An id already listed moves to the front once.
    core.emit('clipboard-changed', { item: item('a') })
    expect(ids(store.items)).toEqual(['a', 'x', 'b2', 'c'])
  })

  it('leaves the shown pinboard alone and lets search results take new items through the filter', async () => {
    const store = await listening()
    store.items = [item('p', { pinboard_id: 'board' })]
    usePinboardStore().setActivePinboard('board')
    core.emit('clipboard-changed', { item: item('new') })
    expect(ids(store.items)).toEqual(['p'])

    usePinboardStore().setActivePinboard(null)
    store.items = [item('hit', { content_text: 'needle' })]
    store.searchQuery = 'needle'
    core.emit('clipboard-changed', { item: item('miss', { content_text: 'hay' }) })
    core.emit('clipboard-changed', { item: item('hit2', { content_text: 'a needle' }) })
    expect(ids(store.items)).toEqual(['hit2', 'miss', 'hit'])
    expect(ids(store.filteredItems)).toEqual(['hit2', 'hit'])
  })

  it('takes a link preview, keeping the old favicon when the event has none', async () => {
    const store = await listening()
    store.items = [item('l', { content_type: 'link', favicon_base64: 'icon:OLD' })]
    core.emit('clipboard-item-thumbnail-updated', { id: 'l', thumbnail_base64: '/9j/AAA', favicon_base64: null })
    expect(store.items[0]).toMatchObject({ thumbnail_base64: '/9j/AAA', favicon_base64: 'icon:OLD' })
    core.emit('clipboard-item-thumbnail-updated', { id: 'l', thumbnail_base64: 'icon:T', favicon_base64: 'icon:NEW' })
    expect(store.items[0]).toMatchObject({ thumbnail_base64: 'icon:T', favicon_base64: 'icon:NEW' })
    core.emit('clipboard-item-thumbnail-updated', { id: 'other', thumbnail_base64: 'x', favicon_base64: 'y' })
    expect(store.items).toHaveLength(1)
  })

  it('stops reacting once the returned function ends both subscriptions', async () => {
    const store = await listening()
    stop?.()
    stop = null
    core.emit('clipboard-changed', { item: item('late') })
    expect(store.items).toEqual([])
  })
})

describe('hand-over to sync', () => {
  it('queues local captures only, also those a pinboard tab does not list', () => {
    const store = useClipboardStore()
    const sync = useSyncStore()
    sync.enabled = true
    const queued = vi.spyOn(sync, 'queueItemForPush').mockResolvedValue()

    store.addItem(item('local'))
    store.addItem(item('pulled'), undefined, true)
    usePinboardStore().setActivePinboard('board')
    store.addItem(item('capture-on-tab'))
    store.addItem(item('pulled-on-tab'), undefined, true)

    expect(ids(store.items)).toEqual(['pulled', 'local'])
    expect(queued.mock.calls.map((c) => c[0])).toEqual(['local', 'capture-on-tab'])
  })

  // Pulled items reach the list in runs; a run leaves what taking them one
  // by one would.
  it.each([
    ['new items', ['a', 'b'], null, ['n1', 'n2', 'n3']],
    ['items the list shows already, and one twice', ['a', 'b', 'c'], null, ['b', 'n1', 'b', 'c']],
    ['more than the list keeps', ['a'], null, Array.from({ length: CARD_CAP + 20 }, (_, n) => `n${n}`)],
    ['with a pinboard shown, only its items', ['a'], 'board', ['n1', 'on-board', 'n2']],
  ])('takes a run of pulled items as one by one: %s', (_case, shown, pinboard, pulled) => {
    const make = (id: string) => item(id, id === 'on-board' ? { pinboard_id: 'board' } : {})
    const fill = () => {
      const store = useClipboardStore(createPinia())
      store.items = shown.map(make)
      store.setActivePinboard(pinboard)
      return store
    }
    const oneByOne = fill()
    for (const id of pulled) oneByOne.addItem(make(id), null, true)
    const together = fill()
    together.addSyncedItems(pulled.map(make))
    expect(ids(together.items)).toEqual(ids(oneByOne.items))
  })

  it('keeps a done delete done when the sync hand-over fails', async () => {
    core.on('delete_clipboard_item', () => true)
    const store = useClipboardStore()
    store.items = [item('a'), item('b')]
    const sync = useSyncStore()
    sync.enabled = true
    vi.spyOn(sync, 'queueItemDeletion').mockRejectedValue(new Error('service down'))

    expect(await store.deleteItem('a')).toBe(true)
    expect(ids(store.items)).toEqual(['b'])
    expect(store.error).toBeNull()
  })

  it('queues a favourite change, which the other devices follow', async () => {
    const store = useClipboardStore()
    store.items = [item('a')]
    const sync = useSyncStore()
    sync.enabled = true
    const queued = vi.spyOn(sync, 'queueItemForPush').mockResolvedValue()
    await store.toggleFavorite('a')
    expect(queued).toHaveBeenCalledWith('a')
  })

  it('queues nothing while sync is off', async () => {
    const store = await listening()
    const queued = vi.spyOn(useSyncStore(), 'queueItemForPush')
    core.emit('clipboard-changed', { item: item('a') })
    await store.updateTitle('a', 'T')
    expect(queued).not.toHaveBeenCalled()
  })
})

describe('copy lock', () => {
  it('holds a replacement of a locked card until the unlock, keeping only the later one', async () => {
    const store = await listening()
    store.items = [item('a'), item('b'), item('c')]
    store.lockItem('b')
    core.emit('clipboard-changed', { item: item('b1'), replaced_item_id: 'b' })
    core.emit('clipboard-changed', { item: item('b2'), replaced_item_id: 'b' })
    expect(ids(store.items)).toEqual(['a', 'b', 'c'])
    store.unlockAndMoveToTop('b')
    expect(ids(store.items)).toEqual(['b2', 'a', 'c'])
    expect(store.lockedItemIds).toEqual({})
  })

  it('moves an unlocked card without replacement to the front, and leaves a first or absent card', () => {
    const store = useClipboardStore()
    store.items = [item('a'), item('b')]
    store.lockItem('b')
    store.unlockAndMoveToTop('b')
    expect(ids(store.items)).toEqual(['b', 'a'])
    store.lockItem('b')
    store.unlockAndMoveToTop('b')
    store.lockItem('zz')
    store.unlockAndMoveToTop('zz')
    expect(ids(store.items)).toEqual(['b', 'a'])
  })
})

describe('card actions', () => {
  // Sync renamed the item to the service's id between the card's showing
  // and its command: the core holds it under the new id only.
  it.each([
    ['a title', (s: Store) => s.updateTitle('old', 'T'), { title: 'T' }],
    ['a favourite', (s: Store) => s.toggleFavorite('old'), { is_favorite: true }],
    ['a pin', () => usePinboardStore().addItemToPinboard('old', 'board'), { pinboard_id: 'board' }],
    ['a deletion', (s: Store) => s.deleteItem('old'), null],
  ] as const)('%s reaches an item sync renamed while it was on its way', async (_name, act, card) => {
    const store = useClipboardStore()
    usePinboardStore().setActivePinboard('board')
    store.setActivePinboard('board')
    store.items = [item('old'), item('other')]
    for (const command of ['update_item_title', 'toggle_favorite', 'add_item_to_pinboard', 'delete_clipboard_item']) {
      core.on(command, (args) => (args.id ?? args.itemId) === 'new')
    }
    core.on('get_pinboard_items', () => [{ ...item('new'), pinboard_id: 'board' }, item('other')])
    const changed = vi.fn()
    store.$onAction(({ name, args }) => {
      if (name === 'itemChanged' || name === 'itemDeleted') changed(name, args[0])
      // As sync does: the card takes the new id, then the rename is told.
      if (name === 'itemMissing' && args[0] === 'old') {
        store.itemIdMoved('old', 'new')
        args[1].push(Promise.resolve('new'))
      }
    })
    const ok = await act(store)
    expect(store.error).toBeNull()
    expect(ok).toBe(true)
    expect(ids(store.items)).toEqual(card ? ['new', 'other'] : ['other'])
    if (card) expect(store.items[0]).toMatchObject(card)
    if (card && !('pinboard_id' in card)) expect(changed).toHaveBeenCalledWith('itemChanged', 'new')
    if (!card) expect(changed).toHaveBeenCalledWith('itemDeleted', 'new')
  })

  it('answers false for an item the core no longer holds, and keeps a lock through a rename', async () => {
    const store = useClipboardStore()
    store.items = [item('gone'), item('new')]
    core.on('update_item_title', () => false)
    await expect(store.updateTitle('gone', 'T')).resolves.toBe(false)
    expect(store.items[0].title).toBeUndefined()

    store.lockItem('gone')
    store.itemIdMoved('gone', 'new')
    expect(ids(store.items)).toEqual(['new'])
    expect(Object.keys(store.lockedItemIds)).toEqual(['new'])
  })

  it('copies back and reports a failure in error', async () => {
    const store = useClipboardStore()
    await expect(store.copyToClipboard('a')).resolves.toBe(true)
    core.on('copy_to_clipboard', () => {
      throw 'Item not found'
    })
    await expect(store.copyToClipboard('a')).resolves.toBe(false)
    expect(store.error).toBe('Item not found')
    expect(core.called('copy_to_clipboard')).toEqual([{ id: 'a' }, { id: 'a' }])
  })

  it('removes a card only when the core deleted it', async () => {
    const store = useClipboardStore()
    store.items = [item('a'), item('b')]
    core.on('delete_clipboard_item', (args) => args.id === 'a')
    await expect(store.deleteItem('b')).resolves.toBe(false)
    await expect(store.deleteItem('a')).resolves.toBe(true)
    expect(ids(store.items)).toEqual(['b'])
    core.on('delete_clipboard_item', () => {
      throw new Error('disk I/O error')
    })
    await expect(store.deleteItem('b')).resolves.toBe(false)
    expect(store.error).toBe('disk I/O error')
    expect(ids(store.items)).toEqual(['b'])
  })

  it('renames and toggles in place, and leaves the card as it was on failure', async () => {
    const store = useClipboardStore()
    store.items = [item('a')]
    await store.updateTitle('a', 'Renamed')
    await store.toggleFavorite('a')
    expect(store.items[0]).toMatchObject({ title: 'Renamed', is_favorite: true })
    core.on('update_item_title', () => {
      throw 'nope'
    })
    await expect(store.updateTitle('a', 'Other')).resolves.toBe(false)
    expect(store.items[0].title).toBe('Renamed')
  })

  it('clears the history and reloads it, answering 0 on failure', async () => {
    core.on('clear_clipboard_history_items', () => ['a', 'b'])
    core.on('get_clipboard_history', () => [item('fav')])
    const store = useClipboardStore()
    const cleared: string[][] = []
    store.$onAction(({ name, args }) => void (name === 'itemsCleared' && cleared.push(args[0] as string[])))
    store.setActivePinboard('board')
    await expect(store.clearHistory()).resolves.toBe(2)
    expect(core.commands()).toEqual(['clear_clipboard_history_items', 'get_clipboard_history'])
    expect(cleared).toEqual([['a', 'b']])
    core.on('clear_clipboard_history_items', () => {
      throw 'busy'
    })
    await expect(store.clearHistory()).resolves.toBe(0)
    expect(store.error).toBe('busy')
  })

  it('returns picture data, or null with the error kept', async () => {
    core.on('get_image_data', () => 'iVBOR')
    const store = useClipboardStore()
    await expect(store.getImageData('i')).resolves.toBe('iVBOR')
    core.on('get_image_data', () => {
      throw 'Item not found'
    })
    await expect(store.getImageData('i')).resolves.toBeNull()
    expect(store.error).toBe('Item not found')
    store.clearError()
    expect(store.error).toBeNull()
  })

  it('merges a remote update into the listed card only', () => {
    const store = useClipboardStore()
    store.items = [item('a', { title: 'Keep', content_text: 'old' })]
    store.updateItemInPlace({ id: 'a', content_text: 'new' })
    store.updateItemInPlace({ id: 'b', content_text: 'ignored' })
    store.updateItemPinboard('a', 'board')
    expect(store.items).toEqual([item('a', { title: 'Keep', content_text: 'new', pinboard_id: 'board' })])
  })
})
