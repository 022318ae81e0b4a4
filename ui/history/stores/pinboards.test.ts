import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { usePinboardStore } from './pinboards'
import { useClipboardStore } from './clipboard'
import { HELD_ITEM_ANSWERS, installFakeCore, removeFakeCore, type FakeCore } from '../../tests/doubles/fakeCore'
import type { ClipboardItem, Pinboard } from './types'

function board(id: string, position: number, icon?: string | null): Pinboard {
  return { id, name: `Board ${id}`, icon, position, created_at: '2026-12-14T10:00:00Z' }
}

function item(id: string, pinboard_id: string | null = null): ClipboardItem {
  return { id, content_type: 'text', content_text: id, created_at: '2026-12-14T10:00:00Z', is_favorite: false, pinboard_id }
}

let core: FakeCore

beforeEach(() => {
  setActivePinia(createPinia())
  core = installFakeCore(HELD_ITEM_ANSWERS)
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  removeFakeCore()
  vi.restoreAllMocks()
})

describe('pinboard list', () => {
  it('loads the list, and keeps it with the error on failure', async () => {
    core.on('get_pinboards', () => [board('a', 0), board('b', 1)])
    const store = usePinboardStore()
    await store.fetchPinboards()
    expect(store.pinboards.map((p) => p.id)).toEqual(['a', 'b'])
    core.on('get_pinboards', () => {
      throw 'Failed to query pinboards: locked'
    })
    await store.fetchPinboards()
    expect(store.pinboards).toHaveLength(2)
    expect(store.error).toBe('Failed to query pinboards: locked')
    expect(store.loading).toBe(false)
    expect(console.error).toHaveBeenCalledWith('Failed to fetch pinboards:', 'Failed to query pinboards: locked')
  })

  it('sorts by position and keeps list order among equal positions', () => {
    const store = usePinboardStore()
    store.pinboards = [board('c', 2), board('a', 1), board('new', 1), board('z', 0)]
    expect(store.sortedPinboards.map((p) => p.id)).toEqual(['z', 'a', 'new', 'c'])
    expect(store.pinboards[0].id).toBe('c')
  })

  it('creates with an empty icon sent as null and appends the reply', async () => {
    core.on('create_pinboard', (args) => board('n', 3, args.icon as string | null))
    const store = usePinboardStore()
    const created = await store.createPinboard('Work', '')
    expect(core.called('create_pinboard')).toEqual([{ name: 'Work', icon: null }])
    expect(created?.id).toBe('n')
    expect(store.pinboards.map((p) => p.id)).toEqual(['n'])
    expect(store.activePinboardId).toBeNull()

    core.on('create_pinboard', () => {
      throw 'name required'
    })
    await expect(store.createPinboard('')).resolves.toBeNull()
    expect(store.error).toBe('name required')
  })

  it('updates a listed pinboard and answers true for an unknown id without local change', async () => {
    const store = usePinboardStore()
    store.pinboards = [board('a', 0, '📌')]
    await expect(store.updatePinboard('a', 'Renamed', '')).resolves.toBe(true)
    expect(store.pinboards[0]).toMatchObject({ name: 'Renamed', icon: null })
    await expect(store.updatePinboard('zz', 'X', null)).resolves.toBe(true)
    expect(store.pinboards).toHaveLength(1)
  })

  // The editor sends back the look it shows, written out; the core counts a
  // new text as a change of the icon, which would win over another device's.
  it.each([
    ['no icon, the default look written out', null, '{"icon":"pin","color":"#3B82F6"}', null],
    ['the emoji form, its look written out', '\u{2B50}', '{"icon":"star","color":"#F59E0B"}', '\u{2B50}'],
    ['no icon, another glyph', null, '{"icon":"star","color":"#3B82F6"}', '{"icon":"star","color":"#3B82F6"}'],
    ['the emoji form, another colour', '\u{2B50}', '{"icon":"star","color":"#22C55E"}', '{"icon":"star","color":"#22C55E"}'],
  ])('an edit keeps the stored icon when its look is the same: %s', async (_case, stored, sent, kept) => {
    const store = usePinboardStore()
    store.pinboards = [board('a', 0, stored)]
    await store.updatePinboard('a', 'Renamed', sent)
    expect(core.called('update_pinboard')).toEqual([{ id: 'a', name: 'Renamed', icon: kept }])
    expect(store.pinboards[0].icon).toBe(kept)
  })

  it('deleting the shown pinboard shows the history; deleting another keeps the view', async () => {
    const store = usePinboardStore()
    store.pinboards = [board('a', 0), board('b', 1)]
    store.setActivePinboard('a')
    await store.deletePinboard('b')
    expect(store.activePinboardId).toBe('a')
    await store.deletePinboard('a')
    expect(store.activePinboardId).toBeNull()
    expect(store.isHistoryView).toBe(true)
    expect(store.pinboards).toEqual([])
  })

  it('keeps the local state when a command fails', async () => {
    core.on('delete_pinboard', () => {
      throw 'FOREIGN KEY constraint failed'
    })
    core.on('reorder_pinboards', () => {
      throw 'busy'
    })
    const store = usePinboardStore()
    store.pinboards = [board('a', 0), board('b', 1)]
    store.setActivePinboard('a')
    await expect(store.deletePinboard('a')).resolves.toBe(false)
    await expect(store.reorderPinboards(['b', 'a'])).resolves.toBe(false)
    expect(store.pinboards.map((p) => [p.id, p.position])).toEqual([['a', 0], ['b', 1]])
    expect(store.activePinboard?.id).toBe('a')
  })

  it('reorders positions as list indexes', async () => {
    const store = usePinboardStore()
    store.pinboards = [board('a', 0), board('b', 1), board('c', 5)]
    await store.reorderPinboards(['c', 'a', 'b'])
    expect(core.called('reorder_pinboards')).toEqual([{ pinboardIds: ['c', 'a', 'b'] }])
    expect(store.sortedPinboards.map((p) => p.id)).toEqual(['c', 'a', 'b'])
  })

  it('finds no active pinboard for an id that is not listed', () => {
    const store = usePinboardStore()
    store.setActivePinboard('ghost')
    expect(store.activePinboard).toBeNull()
    expect(store.isHistoryView).toBe(false)
  })
})

describe('membership', () => {
  it('adding a history card removes it from the strip at once', async () => {
    const store = usePinboardStore()
    const clipboard = useClipboardStore()
    clipboard.items = [item('x'), item('y')]
    await expect(store.addItemToPinboard('x', 'a')).resolves.toBe(true)
    expect(clipboard.items.map((i) => i.id)).toEqual(['y'])
    expect(core.commands()).toEqual(['add_item_to_pinboard'])
  })

  it('adding to the shown pinboard reloads it, to another pinboard marks the card only', async () => {
    core.on('get_pinboard_items', () => [item('x', 'a'), item('p', 'a')])
    const store = usePinboardStore()
    const clipboard = useClipboardStore()
    store.setActivePinboard('a')
    clipboard.items = [item('p', 'a')]
    await store.addItemToPinboard('x', 'a')
    expect(core.called('get_pinboard_items')).toEqual([{ pinboardId: 'a', limit: 100 }])
    expect(clipboard.items.map((i) => i.id)).toEqual(['x', 'p'])

    await store.addItemToPinboard('p', 'b')
    expect(core.called('get_pinboard_items')).toHaveLength(1)
    expect(clipboard.items.find((i) => i.id === 'p')?.pinboard_id).toBe('b')
  })

  it('removing in the history view reloads nothing', async () => {
    const store = usePinboardStore()
    const clipboard = useClipboardStore()
    clipboard.items = [item('x', 'a')]
    await expect(store.removeItemFromPinboard('x')).resolves.toBe(true)
    expect(core.commands()).toEqual(['remove_item_from_pinboard'])
    expect(clipboard.items[0].pinboard_id).toBeNull()
  })

  it('reports a failed move and changes no list', async () => {
    core.on('add_item_to_pinboard', () => {
      throw 'Failed to update item pinboard: FOREIGN KEY constraint failed'
    })
    const store = usePinboardStore()
    const clipboard = useClipboardStore()
    clipboard.items = [item('x')]
    await expect(store.addItemToPinboard('x', 'ghost')).resolves.toBe(false)
    expect(clipboard.items.map((i) => i.id)).toEqual(['x'])
    expect(store.error).toContain('FOREIGN KEY')
  })
})

describe('drag state', () => {
  function zoneAt(left: number, top: number, size: number): Element {
    const el = document.createElement('div')
    el.getBoundingClientRect = () =>
      ({ left, top, right: left + size, bottom: top + size, width: size, height: size, x: left, y: top }) as DOMRect
    return el
  }

  it('tracks the zone under the pointer, edges included, and drops on the first zone found', async () => {
    const store = usePinboardStore()
    store.registerDropZone('history', zoneAt(0, 0, 10), 'history')
    store.registerDropZone('a', zoneAt(5, 0, 10), 'pinboard')
    store.setDragging(true, 'x')
    store.updateDragPosition(10, 10)
    expect(store.hoveredDropZone).toBe('history')
    store.updateDragPosition(15, 0)
    expect(store.hoveredDropZone).toBe('a')
    store.updateDragPosition(16, 0)
    expect(store.hoveredDropZone).toBeNull()

    await store.completeDrag(12, 5)
    expect(core.called('add_item_to_pinboard')).toEqual([{ itemId: 'x', pinboardId: 'a' }])
    expect(store.isDraggingItem).toBe(true)

    store.unregisterDropZone('a')
    store.registerDropZone('history', zoneAt(0, 0, 20), 'history')
    await store.completeDrag(12, 5)
    expect(core.called('remove_item_from_pinboard')).toEqual([{ itemId: 'x' }])

    store.setDragging(false)
    expect(store).toMatchObject({ isDraggingItem: false, draggingItemId: null, dragPosition: null, hoveredDropZone: null })
    expect(store.dropZones).toHaveLength(1)
  })
})
