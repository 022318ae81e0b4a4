import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import { now, useNow } from './clock'

const Aged = defineComponent({
  setup() {
    const t = useNow()
    return () => h('span', String(t.value))
  },
})

function setVisibility(state: 'hidden' | 'visible'): void {
  vi.spyOn(document, 'visibilityState', 'get').mockReturnValue(state)
  document.dispatchEvent(new Event('visibilitychange'))
}

afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
})

describe('useNow', () => {
  it('ticks every 30 s while shown, keeps no timer while hidden, and catches up on the next show', () => {
    vi.useFakeTimers({ now: 1_000_000 })
    const w = mount(Aged)
    expect(now.value).toBe(1_000_000)
    vi.advanceTimersByTime(30_000)
    expect(now.value).toBe(1_030_000)

    setVisibility('hidden')
    expect(vi.getTimerCount()).toBe(0)
    vi.advanceTimersByTime(3_600_000)
    expect(now.value).toBe(1_030_000)

    setVisibility('visible')
    expect(now.value).toBe(4_630_000)
    expect(vi.getTimerCount()).toBe(1)
    // A focus while shown catches up without adding a second timer.
    window.dispatchEvent(new Event('focus'))
    expect(vi.getTimerCount()).toBe(1)
    vi.advanceTimersByTime(30_000)
    expect(now.value).toBe(4_660_000)

    w.unmount()
    expect(vi.getTimerCount()).toBe(0)
  })
})
