// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeCore, removeFakeCore, type FakeCore } from '../../tests/doubles/fakeCore'
import { useClipboardStore } from '../stores/clipboard'
import type { ClipboardItem } from '../stores/types'
import Timeline from './Timeline.vue'
import { makeItem } from '../../tests/doubles/testItems'

interface Handle {
  navigateLeft(): void
  navigateRight(): void
  selectCurrent(): Promise<void>
  deleteCurrent(): Promise<void>
  clearSelection(): void
  pasteByIndex(n: number): Promise<void>
  selectedId: string | null
}

let core: FakeCore

// The page has no layout here: give the strip a width and each card a size so
// that the virtual list renders cards.
function sizeOf(el: Element): { width: number; height: number } {
  if (el.classList.contains('timeline-scroll')) return { width: 1600, height: 300 }
  if (el.classList.contains('timeline-slot')) return { width: 280, height: 280 }
  return { width: 0, height: 0 }
}
beforeAll(() => {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const { width, height } = sizeOf(this)
    return { width, height, x: 0, y: 0, top: 0, left: 0, right: width, bottom: height, toJSON: () => ({}) } as DOMRect
  })
  for (const prop of ['offsetWidth', 'offsetHeight', 'clientWidth', 'clientHeight'] as const) {
    Object.defineProperty(HTMLElement.prototype, prop, {
      configurable: true,
      get(this: HTMLElement) {
        const size = sizeOf(this)
        return prop.endsWith('Width') ? size.width : size.height
      },
    })
  }
})

beforeEach(() => {
  setActivePinia(createPinia())
  core = installFakeCore({ delete_clipboard_item: () => true })
  console.log = () => {}
})
afterEach(() => {
  removeFakeCore()
  vi.useRealTimers()
})
// A strip left mounted would still draw when a card's copy lets go of it, a
// second and a half later: after the last test, without the page's globals.
enableAutoUnmount(afterEach)

async function mountWith(items: ClipboardItem[], props: Record<string, unknown> = {}) {
  useClipboardStore().items = items
  const w = mount(Timeline, { props, attachTo: document.body })
  await flushPromises()
  await w.vm.$nextTick()
  return { w, h: w.vm as unknown as Handle }
}

type Wrapper = Awaited<ReturnType<typeof mountWith>>['w']
const move = (w: Wrapper, screenX: number, screenY: number) =>
  w.find('[data-testid="timeline"]').trigger('mousemove', { screenX, screenY })

const three = () => [makeItem({ id: 'a' }), makeItem({ id: 'b' }), makeItem({ id: 'c' })]

describe('keyboard operations', () => {
  it.each([
    ['right with no selection', [], 'right', 'a'],
    ['left with no selection', [], 'left', 'c'],
    ['left on the first', ['right'], 'left', 'a'],
    ['right on the last', ['left'], 'right', 'c'],
    ['right moves on', ['right'], 'right', 'b'],
  ])('%s', async (_name, before, key, selected) => {
    const { h } = await mountWith(three())
    const move = (k: string) => (k === 'left' ? h.navigateLeft() : h.navigateRight())
    for (const k of before) move(k)
    move(key)
    expect(h.selectedId).toBe(selected)
  })

  it('does nothing on an empty list', async () => {
    const { h } = await mountWith([])
    h.navigateRight()
    h.navigateLeft()
    expect(h.selectedId).toBeNull()
  })

  it('pastes the selected card: copy, hide, then the keystroke', async () => {
    const { h } = await mountWith(three())
    h.navigateRight()
    h.navigateRight()
    await h.selectCurrent()
    expect(core.commands()).toEqual(['copy_to_clipboard', 'hide_window', 'simulate_paste'])
    expect(core.called('copy_to_clipboard')).toEqual([{ id: 'b' }])
  })

  it('keeps the window when the copy fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    core.on('copy_to_clipboard', () => {
      throw 'Item not found'
    })
    const { h } = await mountWith(three())
    await h.pasteByIndex(1)
    expect(core.commands()).toEqual(['copy_to_clipboard'])
  })

  it('pastes by number only when that card exists', async () => {
    const { h } = await mountWith(three().slice(0, 2))
    await h.pasteByIndex(3)
    expect(core.commands()).toEqual([])
    await h.pasteByIndex(2)
    expect(core.called('copy_to_clipboard')).toEqual([{ id: 'b' }])
  })

  it('selects the new first card after deleting the selected one', async () => {
    const { h } = await mountWith(three())
    h.navigateLeft()
    h.navigateLeft()
    expect(h.selectedId).toBe('b')
    await h.deleteCurrent()
    expect(core.called('delete_clipboard_item')).toEqual([{ id: 'b' }])
    expect(h.selectedId).toBe('a')
  })

  it('keeps the selection on a card whose item sync gave a new id', async () => {
    const { h } = await mountWith(three())
    h.navigateLeft()
    h.navigateLeft()
    useClipboardStore().itemIdMoved('b', 'b2')
    expect(h.selectedId).toBe('b2')
    await h.deleteCurrent()
    expect(core.called('delete_clipboard_item')).toEqual([{ id: 'b2' }])
  })

  it('clears the selection on Escape', async () => {
    const { h } = await mountWith(three())
    h.navigateRight()
    h.clearSelection()
    expect(h.selectedId).toBeNull()
  })

  // Escape in the search field also reloads the history: the strip draws
  // nothing new until that list comes, which selects its own first card.
  it.each([
    ['the history comes', () => [makeItem({ id: 'x' }), makeItem({ id: 'y' })], 'x'],
    ['the load fails', () => Promise.reject('database is locked'), null],
  ])('keeps the selection through an Escape while the history loads, until %s', async (_name, answer, after) => {
    const { h } = await mountWith(three())
    h.navigateRight()
    h.navigateRight()
    let reply: () => void = () => {}
    core.on('get_clipboard_history', () => new Promise((resolve) => (reply = () => resolve(answer()))))
    const loaded = useClipboardStore().fetchHistory()
    await flushPromises()
    h.clearSelection()
    expect(h.selectedId).toBe('b')
    reply()
    await loaded
    await flushPromises()
    expect(h.selectedId).toBe(after)
  })
})

describe('list changes', () => {
  it('selects a new capture that arrives through the core event', async () => {
    const store = useClipboardStore()
    const off = await store.setupEventListener()
    const { w, h } = await mountWith(three())
    h.navigateLeft()
    core.emit('clipboard-changed', { item: makeItem({ id: 'new', content_text: 'fresh' }) })
    await flushPromises()
    expect(h.selectedId).toBe('new')
    expect(w.findAll('[data-testid="clipboard-card"]')[0].attributes('data-item-id')).toBe('new')
    off()
  })

  it('shows a copied picture on its card once its thumbnail arrives after the card', async () => {
    const store = useClipboardStore()
    const off = await store.setupEventListener()
    const { w } = await mountWith(three())
    // The core announces a picture's row before its thumbnail is made.
    const picture = makeItem({ id: 'pic', content_type: 'image', content_text: null, title: 'Image' })
    core.emit('clipboard-changed', { item: picture })
    await flushPromises()
    const card = () => w.find('[data-item-id="pic"]')
    expect(card().exists()).toBe(true)
    expect(card().find('img.visual-img').exists()).toBe(false)

    core.emit('clipboard-item-thumbnail-updated', { id: 'pic', thumbnail_base64: 'iVBORw0KGgo=', favicon_base64: null })
    await flushPromises()
    expect(card().find('img.visual-img').attributes('src')).toBe('data:image/png;base64,iVBORw0KGgo=')
    off()
  })

  it('selects a new copy that replaced an older card, but not a card changed in place', async () => {
    const { h } = await mountWith(three())
    h.navigateLeft()
    useClipboardStore().addItem(makeItem({ id: 'a2' }), 'a')
    await flushPromises()
    expect(h.selectedId).toBe('a2')
    h.navigateRight()
    useClipboardStore().updateItemInPlace({ id: 'a2', title: 'renamed' })
    await flushPromises()
    expect(h.selectedId).toBe('b')
  })

  it('moves a copied card to the front 1.5 s after its copy', async () => {
    vi.useFakeTimers()
    const { w } = await mountWith(three())
    const cards = w.findAll('[data-testid="clipboard-card"]')
    await cards[2].trigger('click')
    await flushPromises()
    const store = useClipboardStore()
    expect('c' in store.lockedItemIds).toBe(true)
    expect(store.items[0].id).toBe('a')
    vi.advanceTimersByTime(1500)
    expect(store.items.map((i) => i.id)).toEqual(['c', 'a', 'b'])
  })

  it('shows a store error instead of the cards until dismissed', async () => {
    const { w } = await mountWith(three())
    useClipboardStore().error = 'Item not found'
    await flushPromises()
    expect(w.find('[data-testid="clipboard-card"]').exists()).toBe(false)
    expect(w.text()).toContain('Item not found')
    await w.find('.dismiss').trigger('click')
    expect(w.findAll('[data-testid="clipboard-card"]').length).toBe(3)
  })

  // "one" finds a card the strip shows; nothing the strip shows has "fig".
  it.each([
    ['one', ['b', 'd'], 'pear'],
    ['fig', ['d'], null],
  ])('shows "Loading..." over the kept list while "%s" is searched, then keeps what stays', async (query, found, kept) => {
    const texts: Record<string, string> = { a: 'one apple', b: 'one pear', c: 'plum', d: 'one fig' }
    const { w } = await mountWith(['a', 'b', 'c'].map((id) => makeItem({ id, content_text: texts[id] })))
    const cardOf = (text: string) =>
      w.findAll('[data-testid="clipboard-card"]').find((c) => c.text().includes(text))?.element
    const before = kept ? cardOf(kept) : null
    const scroll = w.find('.timeline-scroll').element

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    let answer: (found: ClipboardItem[]) => void = () => {}
    core.on('search_clipboard', () => new Promise<ClipboardItem[]>((resolve) => (answer = resolve)))
    const searched = useClipboardStore().search(query)
    await flushPromises()
    // A search that answers at once goes from one list to the next.
    expect(w.text()).not.toContain('Loading...')
    expect(w.findAll('[data-testid="clipboard-card"]').length).toBe(3)
    vi.advanceTimersByTime(100)
    await flushPromises()
    expect(w.text()).toContain('Loading...')
    expect(w.find('.timeline-scroll').classes()).toContain('timeline-scroll--waiting')

    answer(found.map((id) => makeItem({ id, content_text: texts[id] })))
    await searched
    await flushPromises()
    expect(w.text()).not.toContain('Loading...')
    expect(w.find('.timeline-scroll').classes()).not.toContain('timeline-scroll--waiting')
    expect(w.findAll('[data-testid="clipboard-card"]').length).toBe(found.length)
    expect(w.find('.timeline-scroll').element).toBe(scroll)
    if (kept) expect(cardOf(kept)).toBe(before)
  })

  it('replaces the cards with a quick answer without drawing "Loading..." or the cards torn down', async () => {
    const { w } = await mountWith(three())
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const drawn: string[] = []
    const seen = new MutationObserver(() => drawn.push(w.text()))
    seen.observe(w.element, { subtree: true, childList: true, characterData: true, attributes: true })
    core.on('search_clipboard', () => [makeItem({ id: 'd', content_text: 'one fig' })])
    await useClipboardStore().search('fig')
    await flushPromises()
    vi.advanceTimersByTime(500)
    await flushPromises()
    seen.disconnect()
    expect(drawn.some((t) => t.includes('Loading...'))).toBe(false)
    expect(w.find('.timeline-scroll--waiting').exists()).toBe(false)
    expect(w.findAll('[data-testid="clipboard-card"]').map((c) => c.text())).toEqual([expect.stringContaining('one fig')])
  })

  // Clearing a search that found nothing: the history comes back in the
  // scroll area kept under "No matches", in the frame its answer arrives.
  it('brings the history back over "No matches" without drawing "Loading..." for an answer that is there at once', async () => {
    const { w } = await mountWith(three())
    core.on('search_clipboard', () => [])
    await useClipboardStore().search('fig')
    await flushPromises()
    expect(w.text()).toContain('No matches for "fig"')
    const scroll = w.element.querySelector('.timeline-scroll')

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const drawn: string[] = []
    const seen = new MutationObserver(() => drawn.push(w.text()))
    seen.observe(w.element, { subtree: true, childList: true, characterData: true, attributes: true })
    core.on('get_clipboard_history', () => three())
    await useClipboardStore().search('')
    await flushPromises()
    seen.disconnect()
    expect(drawn.some((t) => t.includes('Loading...'))).toBe(false)
    expect(w.findAll('[data-testid="clipboard-card"]').length).toBe(3)
    expect(scroll).not.toBeNull()
    expect(w.element.querySelector('.timeline-scroll')).toBe(scroll)
  })

  // A cleared search whose history load fails: the error shows, and what the
  // strip held (the search's results) is still there once it is dismissed.
  it('keeps the results of a cleared search whose history load fails, and shows the error', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { w } = await mountWith(three())
    core.on('search_clipboard', () => [makeItem({ id: 'b', content_text: 'one pear' })])
    await useClipboardStore().search('pear')
    await flushPromises()
    core.on('get_clipboard_history', () => {
      throw 'Lock error: poisoned'
    })
    await useClipboardStore().search('')
    await flushPromises()
    expect(w.text()).toContain('Lock error: poisoned')
    expect(useClipboardStore().items.map((i) => i.id)).toEqual(['b'])
    await w.find('.dismiss').trigger('click')
    expect(w.findAll('[data-testid="clipboard-card"]').map((c) => c.text())).toEqual([expect.stringContaining('one pear')])
  })

  // Search results land in one paint: no card animates its ring or hover in
  // until the user moves the pointer or the selection.
  it.each([
    ['the pointer moves', (w: Wrapper, _h: Handle) => move(w, 12, 40)],
    ['a key moves the selection', (_w: Wrapper, h: Handle) => h.navigateRight()],
  ])('draws search results without transitions until %s', async (_name, act) => {
    const { w, h } = await mountWith(three())
    const replaced = () => w.find('[data-testid="timeline"]').classes().includes('timeline--replaced')
    await move(w, 10, 40)
    expect(replaced()).toBe(false)

    core.on('search_clipboard', () => [makeItem({ id: 'b' }), makeItem({ id: 'd' })])
    await useClipboardStore().search('x')
    await flushPromises()
    expect(h.selectedId).toBe('b')
    expect(replaced()).toBe(true)
    // The engine re-sends a still pointer's place after a layout.
    await move(w, 10, 40)
    expect(replaced()).toBe(true)

    await act(w, h)
    await w.vm.$nextTick()
    expect(replaced()).toBe(false)
  })

  // New results take the card elements of the cards that left: each must
  // show its own item only, and nothing the user did to the card before.
  it('reuses the cards that left for new results, without what was done to them', async () => {
    const texts: Record<string, string> = { a: 'one apple', b: 'two pear', c: 'three plum' }
    const { w, h } = await mountWith(['a', 'b', 'c'].map((id) => makeItem({ id, content_text: texts[id] })))
    const card = (id: string) => w.find(`[data-item-id="${id}"]`)
    const before = w.findAll('[data-testid="clipboard-card"]').map((c) => c.element)

    // b copied (a second click soon after would paste it), c's title being
    // edited, a's text scrolled down.
    await card('b').trigger('click')
    expect(card('b').find('.copied-overlay').exists()).toBe(true)
    await card('c').find('.hbtn--edit').trigger('click')
    await card('c').find('.title-input').setValue('Plums')
    const area = card('a').find('[data-text-area]').element as HTMLElement
    let top = 0
    Object.defineProperty(area, 'scrollTop', { configurable: true, get: () => top, set: (v: number) => (top = v) })
    area.scrollTop = 40
    area.dispatchEvent(new Event('scroll'))
    h.navigateRight()
    h.navigateRight()
    expect(h.selectedId).toBe('b')

    const found = [
      makeItem({ id: 'd', content_text: 'four fig' }),
      makeItem({ id: 'e', content_text: 'five kiwi' }),
      makeItem({ id: 'f', content_text: 'six lime' }),
    ]
    core.on('search_clipboard', () => found)
    await useClipboardStore().search('i')
    await flushPromises()

    const after = w.findAll('[data-testid="clipboard-card"]')
    expect(after.map((c) => c.attributes('data-item-id'))).toEqual(['d', 'e', 'f'])
    expect(after.map((c) => c.element)).toEqual(before)
    expect(after.map((c) => c.find('.text-preview').text())).toEqual(['four fig', 'five kiwi', 'six lime'])
    expect(after.map((c) => c.classes().includes('is-selected'))).toEqual([true, false, false])
    expect(w.find('.copied-overlay').exists()).toBe(false)
    expect(w.find('.title-input').exists()).toBe(false)
    expect(top).toBe(0)
    // The title typed for c is kept for c, not for the item now in its card.
    expect(core.called('update_item_title')).toEqual([{ id: 'c', title: 'Plums' }])

    // The card that showed b copies its new item on a click, never pastes.
    await after[1].trigger('click')
    await flushPromises()
    expect(core.called('copy_to_clipboard').slice(-1)).toEqual([{ id: 'e' }])
    expect(core.commands()).not.toContain('hide_window')
  })

  it('shows "Loading..." alone while the first list loads', async () => {
    const { w } = await mountWith([])
    const store = useClipboardStore()
    core.on('get_clipboard_history', () => new Promise(() => {}))
    void store.fetchHistory()
    await flushPromises()
    expect(w.text()).toBe('Loading...')
  })

  it('shows the empty state without items', async () => {
    const { w } = await mountWith([])
    expect(w.text()).toContain('No clipboard items yet')
    expect(w.text()).toContain('Copy something to get started!')
  })

  it('numbers the first nine cards while Alt is held', async () => {
    const items = Array.from({ length: 12 }, () => makeItem())
    const { w } = await mountWith(items, { altHeld: true })
    const badges = w.findAll('.number-badge').map((b) => b.text())
    expect(badges).toEqual(['1', '2', '3', '4', '5', '6', '7', '8', '9'].slice(0, badges.length))
    expect(badges.length).toBeGreaterThan(0)
  })
})
