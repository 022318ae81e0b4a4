// @vitest-environment jsdom
// The card drag in the page: a press without movement is a click, 5 px is
// no drag and 6 px is, a release over a tab drops there, the window's edge
// starts the native drag (and a failed one brings the window back), and a
// text card carries its text and item id.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeCore, removeFakeCore, type FakeCore } from '../../tests/doubles/fakeCore'
import { usePinboardStore } from '../stores/pinboards'
import ClipboardCard from './ClipboardCard.vue'
import { makeItem } from '../../tests/doubles/testItems'

let core: FakeCore
enableAutoUnmount(afterEach)

// The page draws the card with html-to-image; jsdom cannot, so each test
// says what the drawing gives.
const snapshot = vi.hoisted(() => ({ png: null as string | null, drawings: 0 }))
vi.mock('./cardSnapshot', () => ({
  snapshotCard: async () => {
    if (snapshot.png === null) throw new Error('cannot draw here')
    return snapshot.png
  },
  snapshotImage: async () => {
    snapshot.drawings++
    if (snapshot.png === null) throw new Error('cannot draw here')
    const img = new Image()
    img.src = snapshot.png
    return img
  },
}))

const picture = () =>
  makeItem({
    id: '1a2b3c4d-0000-4000-8000-000000000000',
    content_type: 'image',
    content_text: 'Image',
    image_path: '/images/p.png',
    thumbnail_base64: 'iVBORw0KGgo=',
    source_app: 'My App',
  })

beforeEach(() => {
  snapshot.png = null
  setActivePinia(createPinia())
  core = installFakeCore({
    prepare_image_for_drag: (a) => [`/run/drag/${a.readableFilename}`, `/run/drag/icon_${a.readableFilename}`],
  })
  vi.spyOn(console, 'log').mockImplementation(() => {})
  Object.defineProperty(window, 'innerWidth', { value: 1000, configurable: true })
  Object.defineProperty(window, 'innerHeight', { value: 300, configurable: true })
})
afterEach(() => {
  removeFakeCore()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

function mouse(type: string, x: number, y: number, target: EventTarget = document) {
  target.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 }))
}

async function press(w: ReturnType<typeof mount>, x = 500, y = 150) {
  mouse('mousedown', x, y, w.find('[data-testid="press-layer"]').element)
  await flushPromises()
}

describe('file drag', () => {
  it('a press and release without movement copies, and prepares the readable copy', async () => {
    const w = mount(ClipboardCard, { props: { item: picture() }, attachTo: document.body })
    await press(w)
    mouse('mouseup', 505, 145)
    await flushPromises()
    expect(w.emitted('copy')).toHaveLength(1)
    expect(core.called('prepare_image_for_drag')[0]).toMatchObject({
      sourcePath: '/images/p.png',
      thumbnailBase64: 'iVBORw0KGgo=',
    })
    expect(String(core.called('prepare_image_for_drag')[0].readableFilename)).toMatch(/^My_App_\d{8}_\d{6}_1a2b3c4d\.png$/)
  })

  it('6 px starts the in-window drag and a release over a tab drops there', async () => {
    const zone = document.createElement('div')
    zone.setAttribute('data-drop-zone', 'pinboard-b1')
    document.body.appendChild(zone)
    document.elementFromPoint = vi.fn(() => zone)
    const dropped = vi.fn()
    document.addEventListener('tandrell-internal-drop', (e) => dropped((e as CustomEvent).detail))
    const w = mount(ClipboardCard, { props: { item: picture() }, attachTo: document.body })
    const store = usePinboardStore()
    await press(w)
    mouse('mousemove', 505, 150)
    expect(store.isDraggingItem).toBe(false)
    mouse('mousemove', 506, 150)
    expect(store.isDraggingItem).toBe(true)
    expect(store.hoveredDropZone).toBe('pinboard-b1')
    expect(document.querySelector('.drag-floating')).not.toBeNull()
    mouse('mouseup', 506, 150)
    await flushPromises()
    expect(dropped).toHaveBeenCalledWith({ itemId: picture().id, zoneId: 'pinboard-b1' })
    expect(store.isDraggingItem).toBe(false)
    expect(document.querySelector('.drag-floating')).toBeNull()
    expect(w.emitted('copy')).toBeUndefined()
  })

  it('drags a picture of the card itself when it can be drawn', async () => {
    snapshot.png = 'data:image/png;base64,U05BUA=='
    document.elementFromPoint = vi.fn(() => null)
    const w = mount(ClipboardCard, { props: { item: picture() }, attachTo: document.body })
    await press(w)
    mouse('mousemove', 500, 260)
    await flushPromises()
    expect(core.called('plugin:drag|start_drag')[0].image).toBe('data:image/png;base64,U05BUA==')
    // The window steps aside for the drop target.
    await vi.waitFor(() => expect(core.commands()).toContain('restore_previous_app_focus'))
  })

  it('the window edge starts the native drag with the prepared copy; a failed one shows the window again', async () => {
    document.elementFromPoint = vi.fn(() => null)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    core.on('plugin:drag|start_drag', () => {
      throw 'the drag could not start'
    })
    const w = mount(ClipboardCard, { props: { item: picture() }, attachTo: document.body })
    await press(w)
    mouse('mousemove', 500, 100) // the top of the window is no edge
    expect(core.called('plugin:drag|start_drag')).toEqual([])
    mouse('mousemove', 500, 260) // within 50 px of the bottom
    await flushPromises()
    const [call] = core.called('plugin:drag|start_drag')
    expect(call.item).toEqual([expect.stringMatching(/^\/run\/drag\/My_App_.*\.png$/)])
    expect(call.image).toBe('data:image/png;base64,iVBORw0KGgo=')
    expect(core.commands()).toContain('show_window')
  })
})

describe('a card that came through sync', () => {
  // A peer's record planted a path of this device in the card's file list.
  const synced = (fields: Record<string, unknown>) =>
    makeItem({
      id: '2b3c4d5e-0000-4000-8000-000000000000',
      device_id: '5b0c7c6e-8f7a-4b8e-9a51-0d3c1f2e4a6b',
      content_type: 'files',
      content_text: '["/etc/passwd", 0]',
      ...fields,
    })

  it('drags out only its copy stored on this device', async () => {
    document.elementFromPoint = vi.fn(() => null)
    core.on('create_drag_icon', () => '/run/drag/icon.png')
    core.on('plugin:drag|start_drag', () => ({ result: 'dropped' }))
    const w = mount(ClipboardCard, { props: { item: synced({ image_path: '/s/images/2b_report.pdf' }) }, attachTo: document.body })
    await press(w)
    mouse('mousemove', 500, 260)
    await flushPromises()
    expect(core.called('create_drag_icon')).toEqual([{ path: '/s/images/2b_report.pdf' }])
    expect(core.called('plugin:drag|start_drag').map((c) => c.item)).toEqual([['/s/images/2b_report.pdf']])
    // The window steps aside after a moment: let that happen here, not in a
    // later test's fake core.
    await vi.waitFor(() => expect(core.commands()).toContain('restore_previous_app_focus'))
  })

  it('without a stored copy offers nothing to drag', async () => {
    const w = mount(ClipboardCard, { props: { item: synced({}) }, attachTo: document.body })
    if (w.find('[data-testid="press-layer"]').exists()) {
      await press(w)
      mouse('mousemove', 500, 260)
      await flushPromises()
    }
    expect(JSON.stringify(core.calls)).not.toContain('/etc/passwd')
    expect(core.called('plugin:drag|start_drag')).toEqual([])
  })
})

describe('text drag', () => {
  const item = makeItem({ id: '0f8fad5b-d9cb-469f-a165-70867728950e', content_text: 'hello' })

  function startTextDrag() {
    const w = mount(ClipboardCard, { props: { item }, attachTo: document.body })
    const data = new Map<string, string>()
    const event = new Event('dragstart', { bubbles: true }) as DragEvent
    Object.defineProperty(event, 'dataTransfer', {
      value: { setData: (t: string, v: string) => data.set(t, v), setDragImage: vi.fn(), effectAllowed: '' },
    })
    w.element.dispatchEvent(event)
    return { w, data }
  }

  // What WebKitGTK sends: no related target ever; an enter on the new element
  // right before the leave of the old one; a lone leave at the last point
  // inside when the pointer leaves the window.
  function at(type: string, x: number, y: number) {
    document.body.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y }))
  }
  function move(x: number, y: number) {
    at('dragenter', x, y)
    at('dragleave', x, y)
  }

  // Drawing a card is work the page would do for every card the pointer
  // crosses; it waits until the pointer stops on one, and is kept.
  it('draws the card for its drag once the pointer stops on it, not while passing over it', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      snapshot.png = 'data:image/png;base64,UkVTVA=='
      snapshot.drawings = 0
      const w = mount(ClipboardCard, { props: { item }, attachTo: document.body })
      const images: Element[] = []
      const dragStart = () => {
        const event = new Event('dragstart', { bubbles: true }) as DragEvent
        Object.defineProperty(event, 'dataTransfer', {
          value: { setData: vi.fn(), setDragImage: (el: Element) => images.push(el), effectAllowed: '' },
        })
        w.element.dispatchEvent(event)
        w.element.dispatchEvent(new Event('dragend', { bubbles: true }))
      }
      // Passing over: in and out again before the pointer stops.
      await w.trigger('mouseenter')
      vi.advanceTimersByTime(200)
      await w.trigger('mouseleave')
      vi.advanceTimersByTime(1000)
      await flushPromises()
      expect(snapshot.drawings).toBe(0)
      // Resting on it: drawn once, and held under the pointer of a drag.
      await w.trigger('mouseenter')
      vi.advanceTimersByTime(300)
      await flushPromises()
      dragStart()
      expect((images[0] as HTMLImageElement).src).toBe('data:image/png;base64,UkVTVA==')
      expect(snapshot.drawings).toBe(1)
      // Back on it later: the drawing it has still serves.
      await w.trigger('mouseleave')
      await w.trigger('mouseenter')
      vi.advanceTimersByTime(1000)
      await flushPromises()
      expect(snapshot.drawings).toBe(1)
    } finally {
      vi.useRealTimers()
    }
  })

  it('carries the text and the item id', async () => {
    const { w, data } = startTextDrag()
    expect(w.attributes('draggable')).toBe('true')
    expect(Object.fromEntries(data)).toEqual({ 'text/plain': 'hello', 'application/x-clipboard-item': item.id })
    expect(usePinboardStore().draggingItemId).toBe(item.id)
    w.element.dispatchEvent(new Event('dragend', { bubbles: true }))
    expect(usePinboardStore().isDraggingItem).toBe(false)
  })

  it('keeps the window while the pointer crosses or rests over it, and hides it once the pointer leaves', async () => {
    vi.useFakeTimers()
    try {
      startTextDrag()
      at('dragover', 500, 120)
      move(500, 60) // from the card onto the strip, then a tab, then resting there
      move(40, 20)
      await vi.advanceTimersByTimeAsync(500)
      expect(core.commands()).toEqual([])
      expect(usePinboardStore().isDraggingItem).toBe(true)
      // A lone leave at the last point inside, or a leave at or beyond the bounds.
      for (const [x, y, lone] of [
        [480, 4, true],
        [500, 0, false],
        [-3, 150, false],
        [1000, 150, false],
        [500, 300, true],
      ] as const) {
        core.calls.length = 0
        if (lone) {
          at('dragover', x, y)
          at('dragleave', x, y)
        } else {
          move(x, y)
        }
        await vi.advanceTimersByTimeAsync(60)
        expect(core.commands(), `${x},${y}`).toEqual(['hide_window', 'restore_previous_app_focus'])
      }
      // Back over the window within the delay: it stays.
      core.calls.length = 0
      at('dragover', 480, 4)
      at('dragleave', 480, 4)
      at('dragenter', 480, 6)
      await vi.advanceTimersByTimeAsync(60)
      expect(core.commands()).toEqual([])
    } finally {
      vi.useRealTimers()
    }
  })

  it('leaves drag mode when the card goes away during the drag', () => {
    const { w } = startTextDrag()
    expect(usePinboardStore().isDraggingItem).toBe(true)
    w.unmount()
    expect(usePinboardStore().isDraggingItem).toBe(false)
  })
})
