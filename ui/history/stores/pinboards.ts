// Pinboards, the shown tab and the in-window drag of a card. Every change runs
// the core command first, then brings the local lists in step, then tells its
// followers (the sync store); a failed command leaves the local state alone.
// It drives the clipboard store (never the other way round): the shown tab
// goes to that store as it changes here, so a capture for another list stays
// out of the strip without that store reading this one.
import { defineStore } from 'pinia'
import { markRaw } from 'vue'
import { invoke } from '../../platform/bridge'
import { sameLook } from '../icons/pinboardIcons'
import { useClipboardStore } from './clipboard'
import { errorMessage, type Pinboard } from './types'

export type DropZoneType = 'history' | 'pinboard'

export interface DropZone {
  id: string
  element: Element
  type: DropZoneType
}

export interface DragPosition {
  x: number
  y: number
}

function contains(zone: DropZone, x: number, y: number): boolean {
  const r = zone.element.getBoundingClientRect()
  return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom
}

function fail(store: { error: string | null }, prefix: string, err: unknown): void {
  store.error = errorMessage(err)
  console.error(prefix, err)
}

function iconOrNull(icon: string | null | undefined): string | null {
  return icon ? icon : null
}

// The editor sends back the look it shows, written out: for a pinboard
// without an icon, or with one in the older emoji form, a new text for the
// same look. The stored text stays then, for the core takes a new text as
// the user's change of the icon, newer than another device's real change
// not pulled yet, which it would then undo on every device.
function iconToStore(board: Pinboard | undefined, icon: string | null | undefined): string | null {
  const sent = iconOrNull(icon)
  return board && sameLook(board.icon, sent) ? (board.icon ?? null) : sent
}

// The history as shown: the running search again, else the newest cards.
async function reloadHistory(): Promise<void> {
  const clipboard = useClipboardStore()
  if (clipboard.searchQuery.trim()) await clipboard.search(clipboard.searchQuery)
  else await clipboard.fetchHistory()
}

export const usePinboardStore = defineStore('pinboards', {
  state: () => ({
    pinboards: [] as Pinboard[],
    activePinboardId: null as string | null,
    loading: false,
    error: null as string | null,
    isDraggingItem: false,
    draggingItemId: null as string | null,
    dragPosition: null as DragPosition | null,
    dropZones: [] as DropZone[],
    hoveredDropZone: null as string | null,
  }),

  getters: {
    // Array.prototype.sort is stable, so equal positions keep list order.
    sortedPinboards: (state): Pinboard[] =>
      [...state.pinboards].sort((a, b) => a.position - b.position),
    isHistoryView: (state): boolean => state.activePinboardId === null,
    activePinboard: (state): Pinboard | null =>
      state.pinboards.find((p) => p.id === state.activePinboardId) ?? null,
  },

  actions: {
    async fetchPinboards(): Promise<void> {
      this.loading = true
      this.error = null
      try {
        this.pinboards = await invoke<Pinboard[]>('get_pinboards')
      } catch (err) {
        fail(this, 'Failed to fetch pinboards:', err)
      } finally {
        this.loading = false
      }
    },

    async createPinboard(name: string, icon?: string | null): Promise<Pinboard | null> {
      try {
        const created = await invoke<Pinboard>('create_pinboard', { name, icon: iconOrNull(icon) })
        this.pinboards.push(created)
        this.pinboardCreated(created)
        return created
      } catch (err) {
        fail(this, 'Failed to create pinboard:', err)
        return null
      }
    },

    async updatePinboard(id: string, name: string, icon?: string | null): Promise<boolean> {
      try {
        const board = this.pinboards.find((p) => p.id === id)
        const stored = iconToStore(board, icon)
        await invoke('update_pinboard', { id, name, icon: stored })
        if (board) {
          board.name = name
          board.icon = stored
          this.pinboardUpdated(board)
        }
        return true
      } catch (err) {
        fail(this, 'Failed to update pinboard:', err)
        return false
      }
    },

    async deletePinboard(id: string): Promise<boolean> {
      try {
        await invoke('delete_pinboard', { id })
        const historyShown = this.activePinboardId === null
        this.pinboards = this.pinboards.filter((p) => p.id !== id)
        // The core moved the pinboard's cards back to the history. Showing
        // the history anew loads them (the root reloads on a tab change); a
        // history already shown must be loaded again to hold them.
        if (this.activePinboardId === id) this.setActivePinboard(null)
        else if (historyShown) await reloadHistory()
        this.pinboardDeleted(id)
        return true
      } catch (err) {
        fail(this, 'Failed to delete pinboard:', err)
        return false
      }
    },

    async reorderPinboards(pinboardIds: string[]): Promise<boolean> {
      try {
        await invoke('reorder_pinboards', { pinboardIds })
        pinboardIds.forEach((id, index) => {
          const board = this.pinboards.find((p) => p.id === id)
          if (!board) return
          board.position = index
          this.pinboardUpdated(board)
        })
        return true
      } catch (err) {
        fail(this, 'Failed to reorder pinboards:', err)
        return false
      }
    },

    setActivePinboard(id: string | null): void {
      this.activePinboardId = id ?? null
      useClipboardStore().setActivePinboard(this.activePinboardId)
    },

    async addItemToPinboard(itemId: string, pinboardId: string): Promise<boolean> {
      try {
        const clipboard = useClipboardStore()
        const at = await clipboard.onCurrentId(itemId, (current) =>
          invoke<boolean>('add_item_to_pinboard', { itemId: current, pinboardId }),
        )
        if (at === null) return false
        itemId = at
        if (this.activePinboardId === null) clipboard.removeItemFromList(itemId)
        else if (this.activePinboardId === pinboardId) await clipboard.fetchPinboardItems(pinboardId)
        clipboard.updateItemPinboard(itemId, pinboardId)
        this.membershipChanged(itemId, pinboardId)
        return true
      } catch (err) {
        fail(this, 'Failed to add item to pinboard:', err)
        return false
      }
    },

    async removeItemFromPinboard(itemId: string): Promise<boolean> {
      try {
        const clipboard = useClipboardStore()
        const at = await clipboard.onCurrentId(itemId, (current) => invoke<boolean>('remove_item_from_pinboard', { itemId: current }))
        if (at === null) return false
        itemId = at
        clipboard.updateItemPinboard(itemId, null)
        if (this.activePinboardId !== null) await clipboard.fetchPinboardItems(this.activePinboardId)
        this.membershipChanged(itemId, null)
        return true
      } catch (err) {
        fail(this, 'Failed to remove item from pinboard:', err)
        return false
      }
    },

    clearError(): void {
      this.error = null
    },

    // --- news for followers ---------------------------------------------------
    // These do nothing themselves: a store that follows this one (sync does,
    // through `$onAction`) hears of each local change here.

    pinboardCreated(_board: Pinboard): void {},
    pinboardUpdated(_board: Pinboard): void {},
    pinboardDeleted(_id: string): void {},
    membershipChanged(_itemId: string, _pinboardId: string | null): void {},

    setDragging(dragging: boolean, itemId: string | null = null): void {
      this.isDraggingItem = dragging
      this.draggingItemId = itemId
      if (!dragging) {
        this.dragPosition = null
        this.hoveredDropZone = null
      }
    },

    registerDropZone(id: string, element: Element, type: DropZoneType): void {
      // Kept raw: a reactive proxy of a page element cannot measure itself.
      const zone: DropZone = { id, element: markRaw(element), type }
      this.dropZones = [...this.dropZones.filter((z) => z.id !== id), zone]
    },

    unregisterDropZone(id: string): void {
      this.dropZones = this.dropZones.filter((z) => z.id !== id)
    },

    updateDragPosition(x: number, y: number): void {
      this.dragPosition = { x, y }
      this.hoveredDropZone = this.dropZones.find((z) => contains(z, x, y))?.id ?? null
    },

    async completeDrag(x: number, y: number): Promise<void> {
      const itemId = this.draggingItemId
      if (!itemId) return
      const zone = this.dropZones.find((z) => contains(z, x, y))
      if (!zone) return
      if (zone.type === 'history') await this.removeItemFromPinboard(itemId)
      else await this.addItemToPinboard(itemId, zone.id)
    },
  },
})
