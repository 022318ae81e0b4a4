// @vitest-environment jsdom
// The card drag in the page: a press without movement is a click, 5 px is
// no drag and 6 px is, a release over a tab drops there, the window's edge
// starts the native drag (and a failed one brings the window back), and a
// text card carries its text and item id.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeCore, removeFakeCore, type FakeCore } from '../stores/fakeCore'
import { usePinboardStore } from '../stores/pinboards'
import ClipboardCard from './ClipboardCard.vue'
import { makeItem } from './testItems'

let core: FakeCore
enableAutoUnmount(afterEach)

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

  it('the window edge starts the native drag with the prepared copy; a failed one shows the window again', async () => {
    document.elementFromPoint = vi.fn(() => null)
    vi.spyOn(console, 'error').mockImplementation(() => {})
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
  it('carries the text and the item id', async () => {
    const item = makeItem({ id: '0f8fad5b-d9cb-469f-a165-70867728950e', content_text: 'hello' })
    const w = mount(ClipboardCard, { props: { item }, attachTo: document.body })
    expect(w.attributes('draggable')).toBe('true')
    const data = new Map<string, string>()
    const event = new Event('dragstart', { bubbles: true }) as DragEvent
    Object.defineProperty(event, 'dataTransfer', {
      value: { setData: (t: string, v: string) => data.set(t, v), setDragImage: vi.fn(), effectAllowed: '' },
    })
    w.element.dispatchEvent(event)
    expect(Object.fromEntries(data)).toEqual({ 'text/plain': 'hello', 'application/x-clipboard-item': item.id })
    expect(usePinboardStore().draggingItemId).toBe(item.id)
    w.element.dispatchEvent(new Event('dragend', { bubbles: true }))
    expect(usePinboardStore().isDraggingItem).toBe(false)
  })
})
