// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeCore, removeFakeCore, type FakeCore } from '../../tests/doubles/fakeCore'
import { usePinboardStore } from '../stores/pinboards'
import type { Pinboard } from '../stores/types'
import PinboardTabs from './PinboardTabs.vue'

let core: FakeCore
const mounted: VueWrapper[] = []
const ITEM = '0f8fad5b-d9cb-469f-a165-70867728950e'

function board(id: string, position: number, icon: string | null = null): Pinboard {
  return { id, name: `Board ${id}`, icon, position, created_at: '2024-01-01T00:00:00+00:00' }
}

beforeEach(() => {
  setActivePinia(createPinia())
  core = installFakeCore()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
// Each test leaves nothing behind, even one that timed out half-way: every
// tab row goes (one whose unmount throws does not keep the others, nor
// itself, for the next test), then the fake core, the page and the spies.
afterEach(() => {
  for (const w of mounted.splice(0)) {
    try {
      w.unmount()
    } catch (err) {
      console.warn('a tab row did not unmount cleanly:', err)
    }
  }
  removeFakeCore()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

function mountTabs(boards: Pinboard[], props: Record<string, unknown> = {}) {
  const store = usePinboardStore()
  store.pinboards = boards
  const w = mount(PinboardTabs, { props, attachTo: document.body })
  mounted.push(w)
  return { w, store }
}

describe('tab row', () => {
  it('shows History, the pinboards by position and "+", and badges while Ctrl is held', async () => {
    const { w } = mountTabs([board('b', 1), board('a', 0, '{"icon":"star","color":"#EF4444"}')])
    expect(w.findAll('.tab').map((t) => t.text())).toEqual(['📋History', 'Board a', 'Board b', '+'])
    expect(w.find('.history-tab').classes()).toContain('active')
    expect(w.find('[data-drop-zone="pinboard-a"]').exists()).toBe(true)
    await w.setProps({ ctrlHeld: true })
    expect(w.findAll('.digit-badge').map((b) => b.text())).toEqual(['0', '1', '2'])
  })

  it('switches tabs by click and through the exposed functions', async () => {
    const { w, store } = mountTabs([board('a', 0), board('b', 1)])
    await w.findAll('.pinboard-tab')[1].trigger('click')
    expect(store.activePinboardId).toBe('b')
    const api = w.vm as unknown as { navigateNextTab(): void; navigatePrevTab(): void; setPinboardByIndex(n: number): void }
    api.navigateNextTab()
    expect(store.activePinboardId).toBeNull()
    api.navigatePrevTab()
    expect(store.activePinboardId).toBe('b')
    api.setPinboardByIndex(1)
    expect(store.activePinboardId).toBe('a')
    api.setPinboardByIndex(5)
    expect(store.activePinboardId).toBe('a')
  })
})

describe('create and edit', () => {
  it('creates a trimmed pinboard with the chosen glyph and custom colour, and shows it', async () => {
    core.on('create_pinboard', (a) => board('new', 0, a.icon as string))
    const { w, store } = mountTabs([])
    await w.find('.add-tab').trigger('click')
    const pop = () => document.body.querySelector('[data-testid="pinboard-popover"]') as HTMLElement
    expect(pop()).not.toBeNull()
    const confirmButton = pop().querySelector('.confirm') as HTMLButtonElement
    const name = pop().querySelector('.name-input') as HTMLInputElement
    name.value = '   '
    name.dispatchEvent(new Event('input'))
    await flushPromises()
    expect(confirmButton.disabled).toBe(true)
    ;(pop().querySelector('[data-icon="star"]') as HTMLElement).click()
    ;(pop().querySelector('.custom-toggle') as HTMLElement).click()
    await flushPromises()
    const custom = pop().querySelector('.custom-input') as HTMLInputElement
    custom.value = 'zz0000'
    custom.dispatchEvent(new Event('input'))
    ;(pop().querySelector('.apply') as HTMLElement).click()
    await flushPromises()
    expect(custom.classList).toContain('invalid')
    custom.value = 'ef4444'
    custom.dispatchEvent(new Event('input'))
    ;(pop().querySelector('.apply') as HTMLElement).click()
    name.value = '  Work  '
    name.dispatchEvent(new Event('input'))
    await flushPromises()
    name.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await flushPromises()
    expect(core.called('create_pinboard')).toEqual([{ name: 'Work', icon: '{"icon":"star","color":"#ef4444"}' }])
    expect(store.activePinboardId).toBe('new')
    expect(pop()).toBeNull()
  })

  // A look left as it was stays in the text it is stored in: written out
  // anew, it would count as the user's change of the icon, newer than
  // another device's. A glyph picked is written in the stored form.
  it('edits through the context menu, writing a changed icon in the stored form', async () => {
    const { w } = mountTabs([board('a', 0, '📌')])
    const edit = async (glyph?: string) => {
      await w.find('.pinboard-tab').trigger('contextmenu', { clientX: 30, clientY: 20 })
      const menu = document.body.querySelector('[data-testid="tab-menu"]') as HTMLElement
      ;(menu.querySelector('.menu-item') as HTMLElement).click()
      await flushPromises()
      const pop = document.body.querySelector('[data-testid="pinboard-popover"]') as HTMLElement
      expect(pop.classList).toContain('is-edit')
      expect((pop.querySelector('.name-input') as HTMLInputElement).value).toBe('Board a')
      if (glyph) (pop.querySelector(`[data-icon="${glyph}"]`) as HTMLElement).click()
      ;(pop.querySelector('.confirm') as HTMLElement).click()
      await flushPromises()
    }
    await edit()
    await edit('star')
    expect(core.called('update_pinboard')).toEqual([
      { id: 'a', name: 'Board a', icon: '📌' },
      { id: 'a', name: 'Board a', icon: '{"icon":"star","color":"#EF4444"}' },
    ])
  })
})

describe('delete', () => {
  async function openDelete(w: ReturnType<typeof mountTabs>['w']) {
    await w.find('.pinboard-tab').trigger('contextmenu', { clientX: 30, clientY: 20 })
    ;(document.body.querySelectorAll('[data-testid="tab-menu"] .menu-item')[1] as HTMLElement).click()
    await flushPromises()
    return document.body.querySelector('.confirm-text')?.textContent ?? null
  }

  it('deletes an empty pinboard at once', async () => {
    core.on('get_pinboard_items', () => [])
    const { w, store } = mountTabs([board('a', 0)])
    expect(await openDelete(w)).toBeNull()
    expect(core.called('delete_pinboard')).toEqual([{ id: 'a' }])
    expect(store.pinboards).toEqual([])
  })

  it.each([
    [1, 'This pinboard contains 1 clip. They will be moved back to history.'],
    [1001, 'This pinboard contains more than 1000 clips. They will be moved back to history.'],
  ])('asks for %i clips and deletes only on "Delete"', async (n, text) => {
    core.on('get_pinboard_items', () => Array.from({ length: n }, () => ({})))
    const { w } = mountTabs([board('a', 0)])
    expect(await openDelete(w)).toBe(text)
    expect(core.called('get_pinboard_items')).toEqual([{ pinboardId: 'a', limit: 1001 }])
    expect(core.called('delete_pinboard')).toEqual([])
    ;(document.body.querySelector('.confirm-delete') as HTMLElement).click()
    await flushPromises()
    expect(core.called('delete_pinboard')).toEqual([{ id: 'a' }])
  })

  it('asks about the pinboard whose count came back, not the menu open when it arrives', async () => {
    let answer: (items: unknown[]) => void = () => {}
    core.on('get_pinboard_items', () => new Promise((ok) => (answer = ok)))
    const { w } = mountTabs([board('a', 0), board('b', 1)])
    const tabs = w.findAll('.pinboard-tab')
    await tabs[0].trigger('contextmenu', { clientX: 30, clientY: 20 })
    ;(document.body.querySelectorAll('[data-testid="tab-menu"] .menu-item')[1] as HTMLElement).click()
    await flushPromises()
    // Meanwhile the menu of "b" opens; then the count of "a" arrives.
    await tabs[1].trigger('contextmenu', { clientX: 90, clientY: 20 })
    answer([{}, {}])
    await flushPromises()
    expect(document.body.querySelector('.confirm-text')).toBeNull()
    ;(document.body.querySelectorAll('[data-testid="tab-menu"] .menu-item')[1] as HTMLElement).click()
    answer([{}])
    await flushPromises()
    ;(document.body.querySelector('.confirm-delete') as HTMLElement).click()
    await flushPromises()
    expect(core.called('delete_pinboard')).toEqual([{ id: 'b' }])
  })

  it('asks anyway when the clips cannot be counted', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    core.on('get_pinboard_items', () => {
      throw 'Lock error: poisoned'
    })
    const { w } = mountTabs([board('a', 0)])
    expect(await openDelete(w)).toContain('could not be counted')
    ;(document.body.querySelector('.confirm-cancel') as HTMLElement).click()
    await flushPromises()
    expect(core.called('delete_pinboard')).toEqual([])
  })
})

describe('drops', () => {
  it('moves a card dropped inside the window by its zone', async () => {
    const { w } = mountTabs([board('a', 0)])
    w.find('[data-drop-zone="pinboard-a"]').element.dispatchEvent(
      new CustomEvent('tandrell-internal-drop', { bubbles: true, detail: { itemId: ITEM, zoneId: 'pinboard-a' } }),
    )
    w.find('.history-tab').element.dispatchEvent(
      new CustomEvent('tandrell-internal-drop', { bubbles: true, detail: { itemId: ITEM, zoneId: 'history' } }),
    )
    await flushPromises()
    expect(core.called('add_item_to_pinboard')).toEqual([{ itemId: ITEM, pinboardId: 'a' }])
    expect(core.called('remove_item_from_pinboard')).toEqual([{ itemId: ITEM }])
  })

  function dataTransfer(data: Record<string, string>) {
    return { types: Object.keys(data), getData: (t: string) => data[t] ?? '', dropEffect: 'none' }
  }

  it('takes web view drops carrying an item id and ignores other text', async () => {
    const { w } = mountTabs([board('a', 0)])
    const zone = w.find('[data-drop-zone="pinboard-a"]')
    await zone.trigger('dragover', { dataTransfer: dataTransfer({ 'text/plain': 'x' }) })
    expect(zone.classes()).toContain('drop-target')
    await zone.trigger('drop', { dataTransfer: dataTransfer({ 'text/plain': 'some dragged text' }) })
    await zone.trigger('drop', {
      dataTransfer: dataTransfer({ 'text/plain': 'hello', 'application/x-clipboard-item': ITEM }),
    })
    await flushPromises()
    expect(zone.classes()).not.toContain('drop-target')
    expect(core.called('add_item_to_pinboard')).toEqual([{ itemId: ITEM, pinboardId: 'a' }])
  })

  it('marks every other zone ready while a card is dragged', async () => {
    const { w, store } = mountTabs([board('a', 0), board('b', 1)])
    store.setDragging(true, ITEM)
    store.hoveredDropZone = 'pinboard-b'
    await flushPromises()
    expect(w.find('.pinboard-tabs').classes()).toContain('drag-mode')
    expect(w.find('[data-drop-zone="pinboard-a"]').classes()).toContain('drop-ready')
    expect(w.find('[data-drop-zone="pinboard-b"]').classes()).toContain('drop-target')
    expect(w.find('.history-tab').classes()).toContain('drop-ready')
  })
})
