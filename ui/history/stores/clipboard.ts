// The one list of history cards behind the strip: loads, searches, live
// updates from the core and the card actions. Every action catches its own
// failure, keeps the message in `error` and answers false, 0 or null.
import { defineStore } from 'pinia'
import { invoke, listen, type UnlistenFn } from '../../platform/bridge'
import {
  errorMessage,
  type ClipboardChangedPayload,
  type ClipboardItem,
  type ThumbnailUpdatedPayload,
} from './types'

// The most cards the strip keeps after additions; a fresh load brings the
// newest 100, and live captures never push the list beyond that.
export const CARD_CAP = 100

export const HISTORY_PAGE = 100
export const SEARCH_LIMIT = 50

// The strip's own filter looks where the core's search looks (the title and
// the text of every kind, a link's address included), so whatever the core
// found is shown, and a capture during a search shows when it would have
// been found.
function matchesQuery(item: ClipboardItem, q: string): boolean {
  if (item.title && item.title.toLowerCase().includes(q)) return true
  if (item.content_text) {
    // A text the core cut for display may match past its cut: the core's
    // own search, which reads the whole text, has the last word.
    return item.content_text.toLowerCase().includes(q) || item.content_truncated === true
  }
  return false
}

const hasOwn = (obj: object, key: string): boolean => Object.prototype.hasOwnProperty.call(obj, key)

interface ListState {
  items: ClipboardItem[]
  loading: boolean
  requestSent: boolean
  error: string | null
  listVersion: number
}

// A load or search that a later one has overtaken must not overwrite the
// later one's list (typing "ab" then "abc" must never end on the results of
// "ab"); each request takes a ticket and only the newest writes the list and
// ends `loading`.
let loadTicket = 0

async function loadList(
  store: ListState,
  request: (sent: () => void) => Promise<ClipboardItem[]>,
  failure: string,
): Promise<void> {
  const ticket = ++loadTicket
  store.loading = true
  // What the strip draws for the request waits until its call has left for
  // the core (see `invoke`).
  const sent = () => {
    if (ticket !== loadTicket) return
    store.requestSent = true
    store.error = null
  }
  try {
    const items = await request(sent)
    if (ticket === loadTicket) {
      store.items = items
      store.listVersion++
    }
  } catch (err) {
    if (ticket === loadTicket) store.error = errorMessage(err)
    console.error(failure, err)
  } finally {
    if (ticket === loadTicket) {
      store.loading = false
      store.requestSent = false
    }
  }
}

export const useClipboardStore = defineStore('clipboard', {
  state: () => ({
    items: [] as ClipboardItem[],
    loading: false,
    // True once the call of the load or search in flight has left for the
    // core; the strip shows its loading state from then on.
    requestSent: false,
    searchQuery: '',
    error: null as string | null,
    activePinboardId: null as string | null,
    lockedItemIds: {} as Record<string, ClipboardItem | null>,
    // Counts the lists that loads and searches have put in place; the strip
    // shows each new list from its first card.
    listVersion: 0,
    // The last copy made on this device that went to the front of the list
    // (a new object each time), so that the strip selects it even when the
    // list kept its length.
    lastCapture: null as { id: string } | null,
  }),

  getters: {
    filteredItems(state): ClipboardItem[] {
      if (state.searchQuery.trim() === '') return state.items
      const q = state.searchQuery.toLowerCase()
      return state.items.filter((item) => matchesQuery(item, q))
    },
    hasItems: (state): boolean => state.items.length > 0,
  },

  actions: {
    async fetchHistory(limit = HISTORY_PAGE, offset = 0): Promise<void> {
      await loadList(
        this,
        (sent) => invoke<ClipboardItem[]>('get_clipboard_history', { limit, offset }, { sent }),
        'Failed to fetch clipboard history:',
      )
    },

    async search(query: string, limit = SEARCH_LIMIT): Promise<void> {
      this.searchQuery = query
      if (query.trim() === '') {
        await this.refreshItems()
        return
      }
      await loadList(
        this,
        (sent) => invoke<ClipboardItem[]>('search_clipboard', { query, limit }, { sent }),
        'Failed to search clipboard:',
      )
    },

    async fetchPinboardItems(pinboardId: string, limit = HISTORY_PAGE): Promise<void> {
      await loadList(
        this,
        (sent) => invoke<ClipboardItem[]>('get_pinboard_items', { pinboardId, limit }, { sent }),
        'Failed to fetch pinboard items:',
      )
    },

    async refreshItems(): Promise<void> {
      if (this.activePinboardId) await this.fetchPinboardItems(this.activePinboardId)
      else await this.fetchHistory()
    },

    setActivePinboard(id: string | null): void {
      this.activePinboardId = id
    },

    async deleteItem(id: string): Promise<boolean> {
      try {
        const at = await this.onCurrentId(id, (current) => invoke<boolean>('delete_clipboard_item', { id: current }))
        if (at === null) return false
        this.removeItemFromList(id)
        if (at !== id) this.removeItemFromList(at)
        // The delete answers once its followers' work is done; theirs to
        // fail, never this delete's.
        const waits: Promise<unknown>[] = []
        this.itemDeleted(at, waits)
        if (waits.length > 0) await Promise.allSettled(waits)
        return true
      } catch (err) {
        this.error = errorMessage(err)
        console.error('Failed to delete clipboard item:', err)
        return false
      }
    },

    async copyToClipboard(id: string): Promise<boolean> {
      try {
        await invoke('copy_to_clipboard', { id })
        return true
      } catch (err) {
        this.error = errorMessage(err)
        console.error('Failed to copy to clipboard:', err)
        return false
      }
    },

    async updateTitle(id: string, title: string): Promise<boolean> {
      try {
        const at = await this.onCurrentId(id, (current) => invoke<boolean>('update_item_title', { id: current, title }))
        if (at === null) return false
        id = at
        const card = this.items.find((i) => i.id === id)
        if (card) card.title = title
        this.itemChanged(id)
        return true
      } catch (err) {
        this.error = errorMessage(err)
        console.error('Failed to update item title:', err)
        return false
      }
    },

    async clearHistory(): Promise<number> {
      try {
        const deleted = (await invoke<string[]>('clear_clipboard_history_items')) ?? []
        // What was cleared goes everywhere: sync deletes it from the account.
        if (deleted.length > 0) this.itemsCleared(deleted)
        await this.fetchHistory()
        return deleted.length
      } catch (err) {
        this.error = errorMessage(err)
        console.error('Failed to clear clipboard history:', err)
        return 0
      }
    },

    async toggleFavorite(id: string): Promise<boolean> {
      try {
        const at = await this.onCurrentId(id, (current) => invoke<boolean>('toggle_favorite', { id: current }))
        if (at === null) return false
        id = at
        const card = this.items.find((i) => i.id === id)
        if (card) card.is_favorite = !card.is_favorite
        this.itemChanged(id)
        return true
      } catch (err) {
        this.error = errorMessage(err)
        console.error('Failed to toggle favorite:', err)
        return false
      }
    },

    async getImageData(id: string): Promise<string | null> {
      try {
        return await invoke<string>('get_image_data', { id })
      } catch (err) {
        this.error = errorMessage(err)
        console.error('Failed to get image data:', err)
        return null
      }
    },

    addItem(item: ClipboardItem, replacedId?: string | null, fromSync = false): void {
      const pushNew = () => {
        if (!fromSync) this.itemChanged(item.id, replacedId ?? undefined)
      }

      // A capture while a pinboard is shown belongs to another list. The
      // pinboard store moves this store's shown pinboard along with its own.
      const shownPinboard = this.activePinboardId
      if (shownPinboard && (item.pinboard_id ?? null) !== shownPinboard) {
        pushNew()
        return
      }

      if (replacedId && this.items.some((i) => i.id === replacedId)) {
        if (hasOwn(this.lockedItemIds, replacedId)) {
          // The card's copy back is in flight: it keeps its place until the
          // unlock, which then shows this replacement in its stead.
          this.lockedItemIds[replacedId] = item
          return
        }
        this.items = [item, ...this.items.filter((i) => i.id !== replacedId && i.id !== item.id)]
        if (!fromSync) this.lastCapture = { id: item.id }
        this.itemChanged(item.id, replacedId)
        return
      }

      const rest = this.items.filter((i) => i.id !== item.id)
      this.items = [item, ...rest].slice(0, CARD_CAP)
      if (!fromSync) this.lastCapture = { id: item.id }
      pushNew()
    },

    // Items a pull stored, oldest first: the list `addItem(item, null, true)`
    // would leave, one item after another, in one update of the list.
    addSyncedItems(pulled: ClipboardItem[]): void {
      const shownPinboard = this.activePinboardId
      const front: ClipboardItem[] = []
      const taken = new Set<string>()
      for (let i = pulled.length - 1; i >= 0 && front.length < CARD_CAP; i--) {
        const item = pulled[i]
        if (taken.has(item.id)) continue
        if (shownPinboard && (item.pinboard_id ?? null) !== shownPinboard) continue
        taken.add(item.id)
        front.push(item)
      }
      if (front.length === 0) return
      this.items = [...front, ...this.items.filter((i) => !taken.has(i.id))].slice(0, CARD_CAP)
    },

    async setupEventListener(): Promise<UnlistenFn> {
      const offChanged = await listen<ClipboardChangedPayload>('clipboard-changed', (e) => {
        this.addItem(e.payload.item, e.payload.replaced_item_id ?? undefined)
      })
      let offThumb: UnlistenFn
      try {
        offThumb = await listen<ThumbnailUpdatedPayload>('clipboard-item-thumbnail-updated', (e) => {
          const p = e.payload
          const card = this.items.find((i) => i.id === p.id)
          if (!card) return
          card.thumbnail_base64 = p.thumbnail_base64
          if (p.favicon_base64) card.favicon_base64 = p.favicon_base64
        })
      } catch (err) {
        offChanged()
        throw err
      }
      return () => {
        offChanged()
        offThumb()
      }
    },

    updateItemPinboard(id: string, pinboardId: string | null): void {
      const card = this.items.find((i) => i.id === id)
      if (card) card.pinboard_id = pinboardId
    },

    updateItemInPlace(item: Partial<ClipboardItem> & { id: string }): void {
      const card = this.items.find((i) => i.id === item.id)
      if (card) Object.assign(card, item)
    },

    removeItemFromList(id: string): void {
      this.items = this.items.filter((i) => i.id !== id)
    },

    removeItemsFromList(ids: ReadonlySet<string>): void {
      if (this.items.some((i) => ids.has(i.id))) this.items = this.items.filter((i) => !ids.has(i.id))
    },

    lockItem(id: string): void {
      this.lockedItemIds[id] = null
    },

    unlockAndMoveToTop(id: string): void {
      const replacement = hasOwn(this.lockedItemIds, id) ? this.lockedItemIds[id] : null
      delete this.lockedItemIds[id]

      if (replacement) {
        this.items = [
          replacement,
          ...this.items.filter((i) => i.id !== id && i.id !== replacement.id),
        ].slice(0, CARD_CAP)
        this.itemChanged(replacement.id, id)
        console.log('[unlockAndMoveToTop] Replaced and moved to top:', id, '->', replacement.id)
        return
      }

      const index = this.items.findIndex((i) => i.id === id)
      if (index > 0) {
        const [card] = this.items.splice(index, 1)
        this.items.unshift(card)
        console.log('[unlockAndMoveToTop] Moved item to top:', id)
      }
    },

    clearError(): void {
      this.error = null
    },

    // Sync gave the item of a card the id the service holds the same content
    // under: the card, and a copy back in flight, carry on under it.
    itemIdMoved(from: string, to: string): void {
      const card = this.items.find((i) => i.id === from)
      if (card) {
        this.items = this.items.filter((i) => i.id !== to)
        card.id = to
      }
      if (hasOwn(this.lockedItemIds, from)) {
        this.lockedItemIds[to] = this.lockedItemIds[from]
        delete this.lockedItemIds[from]
      }
    },

    // Runs a card's command, which answers whether it found the item; when it
    // did not, under the id a follower says the item moved to meanwhile.
    // Answers the id it ran under, null when the item is gone.
    async onCurrentId(id: string, run: (id: string) => Promise<boolean>): Promise<string | null> {
      const tried = new Set<string>()
      for (let at: string | null | undefined = id; at && !tried.has(at); ) {
        tried.add(at)
        if (await run(at)) return at
        const moved: Array<Promise<string | null>> = []
        this.itemMissing(at, moved)
        at = (await Promise.all(moved)).find((m) => m !== null)
      }
      return null
    },

    // --- news for followers ---------------------------------------------------
    // These do nothing themselves: a store that follows this one (sync does,
    // through `$onAction`) hears of each local change here, at the moment it
    // happens, without this store knowing who listens.

    // A card this device made or changed, to go to the other devices;
    // `_replacedId`, the card a capture of the same content took the place of.
    itemChanged(_id: string, _replacedId?: string): void {},

    // A card deleted on this device. A follower may add work to `waits`;
    // the delete answers after it.
    itemDeleted(_id: string, _waits: Promise<unknown>[]): void {},
    // News: Clear history deleted these items.
    itemsCleared(_ids: string[]): void {},

    // A card's command found no item under the card's id. A follower that
    // renamed the item adds the new id, once the rename is done, to `moved`.
    itemMissing(_id: string, _moved: Array<Promise<string | null>>): void {},
  },
})
