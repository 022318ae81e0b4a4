// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeCore, removeFakeCore, type FakeCore } from '../../tests/doubles/fakeCore'
import { useClipboardStore } from '../stores/clipboard'
import { useSyncStore } from '../../sync/syncStore'
import { cardSyncOf } from '../../sync/cardSync'
import { CARD_SYNC } from './cardSync'
import type { ClipboardItem } from '../stores/types'
import ClipboardCard from './ClipboardCard.vue'
import DeviceGlyph from './DeviceGlyph.vue'
import { makeItem } from '../../tests/doubles/testItems'

let core: FakeCore

beforeEach(() => {
  setActivePinia(createPinia())
  core = installFakeCore()
})
afterEach(() => {
  removeFakeCore()
  vi.useRealTimers()
})

function mountCard(item: ClipboardItem, props: Record<string, unknown> = {}) {
  return mount(ClipboardCard, {
    props: { item, ...props },
    attachTo: document.body,
    global: { provide: { [CARD_SYNC as symbol]: cardSyncOf(useSyncStore()) } },
  })
}

describe('clicks', () => {
  it.each([
    [399, ['copy', 'paste']],
    [401, ['copy', 'copy']],
  ])('two clicks %i ms apart emit %j', async (gap, events) => {
    vi.useFakeTimers()
    vi.setSystemTime(1_000_000)
    const w = mountCard(makeItem())
    await w.trigger('click')
    vi.setSystemTime(1_000_000 + gap)
    await w.trigger('click')
    const order = Object.entries(w.emitted())
      .filter(([name]) => name === 'copy' || name === 'paste')
      .flatMap(([name, calls]) => calls.map(() => name))
    expect(order.sort()).toEqual([...events].sort())
    expect(w.emitted('copy')?.length).toBe(events.filter((e) => e === 'copy').length)
  })

  it('shows "Copied!" for 1.5 s after a copy', async () => {
    vi.useFakeTimers()
    const w = mountCard(makeItem())
    await w.trigger('click')
    expect(w.find('.copied-overlay').text()).toContain('Copied!')
    vi.advanceTimersByTime(1499)
    await w.vm.$nextTick()
    expect(w.find('.copied-overlay').exists()).toBe(true)
    vi.advanceTimersByTime(2)
    await w.vm.$nextTick()
    expect(w.find('.copied-overlay').exists()).toBe(false)
  })

  it('ignores clicks on a card that is not on this device', async () => {
    useSyncStore().deviceId = 'this-device'
    const w = mountCard(makeItem({ content_type: 'files', content_text: '["/a/b.txt"]', device_id: 'other' }))
    await w.trigger('click')
    expect(w.emitted('copy')).toBeUndefined()
    expect(w.text()).toContain('Not available on this device')
    expect(w.text()).toContain('Only available on the source device')
  })

  it('opens a link of the card text in the browser instead of the window, and copies the card', async () => {
    const w = mountCard(makeItem({ markdown_cache: 'see [docs](https://docs.example.test/a)' }))
    const link = w.find('a')
    const click = new MouseEvent('click', { bubbles: true, cancelable: true })
    link.element.dispatchEvent(click)
    await flushPromises()
    expect(click.defaultPrevented).toBe(true)
    expect(core.called('plugin:shell|open')).toEqual([{ path: 'https://docs.example.test/a' }])
    expect(w.emitted('copy')).toHaveLength(1)
  })
})

describe('title editing', () => {
  async function edit(w: ReturnType<typeof mountCard>, text: string, key: 'Enter' | 'Escape') {
    await w.find('.hbtn--edit').trigger('click')
    const input = w.find('input.title-input')
    expect(w.emitted('copy')).toBeUndefined()
    await input.setValue(text)
    await input.trigger('keydown', { key })
    await flushPromises()
  }

  it.each([
    ['  Budget 2026  ', 'Enter', [{ id: 'fixed', title: 'Budget 2026' }]],
    ['Text', 'Enter', []],
    ['   ', 'Enter', []],
    ['Other', 'Escape', []],
  ])('"%s" with %s', async (text, key, calls) => {
    const w = mountCard(makeItem({ id: 'fixed' }))
    useClipboardStore().items = [w.props('item') as ClipboardItem]
    await edit(w, text, key as 'Enter' | 'Escape')
    expect(core.called('update_item_title')).toEqual(calls)
    expect(w.find('input.title-input').exists()).toBe(false)
  })

  it('keeps the header of a card titled "Files" folded', () => {
    const w = mountCard(makeItem({ content_type: 'files', title: 'Files', content_text: '["/a/x.txt","/a/y.txt"]' }))
    expect(w.classes()).not.toContain('has-title')
    expect(w.find('.title-label').text()).toBe('Files')
  })
})

describe('bodies', () => {
  it('shows the stored file name without its UUID and the folder below', () => {
    const w = mountCard(
      makeItem({
        content_type: 'files',
        content_text: JSON.stringify(['/home/ann/docs/3f2504e0-4f89-41d3-9a0c-0305e82c3301_report.pdf']),
      }),
    )
    expect(w.find('.file-name').text()).toBe('report.pdf')
    expect(w.find('.file-folder').text()).toBe('/home/ann/docs')
    expect(w.find('svg.file-glyph').attributes('data-icon')).toBe('PDF')
  })

  it.each([
    [['/m/a.mp3', '/m/b.mp3', '/m/c.mp3'], '3 audio files'],
    [['/m/a.mp3'], '1 audio'],
  ])('labels %j as %s', (paths, label) => {
    const w = mountCard(makeItem({ content_type: 'audio', content_text: JSON.stringify(paths) }))
    expect(w.find('.file-count').text()).toBe(label)
  })

  it('paints a colour card in its colour with a readable label', () => {
    const w = mountCard(makeItem({ content_text: '#fff', content_subtype: 'color:#fff' }))
    expect((w.element as HTMLElement).style.background).toMatch(/#fff|rgb\(255, 255, 255\)/)
    expect(w.find('.color-value').attributes('style')).toMatch(/color: (#000000|rgb\(0, 0, 0\))/)
    expect(w.find('.type-pill').text()).toBe('COLOR')
  })

  it('shows hostile markup as text or strips it, never as live elements', () => {
    const hostile = [
      makeItem({ content_text: '<img src=x onerror=alert(1)><script>alert(2)</script>' }),
      makeItem({
        markdown_cache: '<style>*{display:none}</style><iframe src="https://x.test"></iframe><form><input></form><p>ok</p>',
      }),
      makeItem({ content_subtype: 'js', highlighted_html: '<pre class="syntax-highlight"><code><script>alert(3)</script>x</code></pre>' }),
    ]
    for (const item of hostile) {
      const w = mountCard(item)
      for (const tag of ['script', 'style', 'iframe', 'form', 'input', 'img[onerror]']) {
        expect(w.find(`.body ${tag}`).exists(), `${tag} in ${item.id}`).toBe(false)
      }
      w.unmount()
    }
    const plain = mountCard(makeItem({ content_text: 'if a<b and c>d\nnext' }))
    expect(plain.find('.text-preview').text()).toBe('if a<b and c>dnext')
    expect(plain.find('.text-preview').html()).toContain('<br>')
  })
})

describe('buttons', () => {
  it('reveals the first file and logs a failure without failing', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    core.on('reveal_in_file_manager', () => {
      throw 'File not found: /a/b.txt'
    })
    const w = mountCard(makeItem({ content_type: 'files', content_text: '["/a/b.txt"]' }))
    await w.find('.hbtn--reveal').trigger('click')
    await flushPromises()
    expect(core.called('reveal_in_file_manager')).toEqual([{ path: '/a/b.txt' }])
    expect(errors).toHaveBeenCalledWith('[ClipboardCard] reveal_in_file_manager error:', 'File not found: /a/b.txt')
    expect(w.emitted('copy')).toBeUndefined()
  })

  it('emits delete with the id only', async () => {
    const w = mountCard(makeItem({ id: 'gone' }))
    await w.find('.hbtn--delete').trigger('click')
    expect(w.emitted('delete')).toEqual([['gone']])
    expect(w.emitted('copy')).toBeUndefined()
  })

  it('shows the number badge only when given', () => {
    expect(mountCard(makeItem()).find('.number-badge').exists()).toBe(false)
    expect(mountCard(makeItem(), { badgeNumber: 4 }).find('.number-badge').text()).toBe('4')
  })
})

describe('source device', () => {
  it.each([
    ['iphone', 'lucide-smartphone'],
    ['nonsense', 'lucide-monitor'],
    ['constructor', 'lucide-monitor'],
  ])('a device icon %s draws %s', (icon, glyph) => {
    const w = mount(DeviceGlyph, { props: { icon } })
    expect(w.find('svg').classes()).toContain(glyph)
  })
})
