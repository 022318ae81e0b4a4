// @vitest-environment jsdom
import { it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { useClipboardStore } from '../stores/clipboard'
import Timeline from './Timeline.vue'
import { makeItem } from './testItems'
it('dbg', async () => {
  Object.defineProperty(HTMLElement.prototype, 'offsetWidth', { configurable: true, get() { return 1600 } })
  Object.defineProperty(HTMLElement.prototype, 'offsetHeight', { configurable: true, get() { return 300 } })
  setActivePinia(createPinia())
  useClipboardStore().items = [makeItem(), makeItem()]
  const w = mount(Timeline, { attachTo: document.body })
  await flushPromises()
  console.log(w.html().slice(0, 600))
  const vm = w.vm as any
  console.log(typeof window.ResizeObserver)
})
