import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import SearchBar from './SearchBar.vue'

afterEach(() => vi.useRealTimers())

function mountBar(props: Record<string, unknown> = {}) {
  vi.useFakeTimers()
  return mount(SearchBar, { props, attachTo: document.body })
}

describe('SearchBar', () => {
  it('searches once, 300 ms after the last key', async () => {
    const w = mountBar()
    const input = w.find('input')
    for (const text of ['a', 'ab', 'abc']) {
      await input.setValue(text)
      vi.advanceTimersByTime(299)
    }
    expect(w.emitted('search')).toBeUndefined()
    vi.advanceTimersByTime(1)
    expect(w.emitted('search')).toEqual([['abc']])
    expect(w.emitted('update:modelValue')).toEqual([['abc']])
  })

  it('lets keys held up behind a busy page in before a late search goes out', async () => {
    const w = mountBar()
    const input = w.find('input')
    await input.setValue('a')
    // The page is busy for 400 ms: the timer runs late, and the next key,
    // typed 40 ms after the first, comes in only after it.
    vi.setSystemTime(Date.now() + 400)
    vi.advanceTimersByTime(300)
    await input.setValue('ab')
    vi.advanceTimersByTime(300)
    expect(w.emitted('search')).toEqual([['ab']])
    // Without further keys the late search still goes out, once.
    await input.setValue('abc')
    vi.setSystemTime(Date.now() + 400)
    vi.advanceTimersByTime(300)
    expect(w.emitted('search')).toEqual([['ab']])
    vi.advanceTimersByTime(50)
    expect(w.emitted('search')).toEqual([['ab'], ['abc']])
  })

  it('replaces the query with a typed character and focuses the field', async () => {
    const w = mountBar({ modelValue: 'old' })
    ;(w.vm as unknown as { focusWithChar(c: string): void }).focusWithChar('a')
    await w.vm.$nextTick()
    await w.vm.$nextTick()
    const input = w.find('input').element as HTMLInputElement
    expect(input.value).toBe('a')
    expect(document.activeElement).toBe(input)
    vi.advanceTimersByTime(300)
    expect(w.emitted('search')).toEqual([['a']])
  })

  // Right after the shortcut shows the window, the page may not have the
  // keyboard focus yet, so the field cannot take it and the next keys of the
  // same burst come to the window again instead of into the field.
  it('keeps every character of a burst that reaches it before the field has the focus', async () => {
    const w = mountBar({ modelValue: 'old' })
    const bar = w.vm as unknown as { focusWithChar(c: string): void }
    for (const c of 'look') {
      bar.focusWithChar(c)
      vi.advanceTimersByTime(10)
    }
    expect((w.find('input').element as HTMLInputElement).value).toBe('look')
    vi.advanceTimersByTime(300)
    expect(w.emitted('search')).toEqual([['look']])
    // Once that search has run, a new burst starts a new query.
    bar.focusWithChar('x')
    expect((w.find('input').element as HTMLInputElement).value).toBe('x')
  })

  it('puts the caret back at the end when the window selects the whole field while typing', () => {
    const w = mountBar()
    ;(w.vm as unknown as { focusWithChar(c: string): void }).focusWithChar('l')
    const input = w.find('input').element as HTMLInputElement
    input.setSelectionRange(0, 1)
    window.dispatchEvent(new Event('focus'))
    expect([input.selectionStart, input.selectionEnd]).toEqual([1, 1])
    vi.advanceTimersByTime(300)
    // Outside a typed burst the user's own selection stays.
    input.setSelectionRange(0, 1)
    input.dispatchEvent(new Event('select'))
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 1])
  })

  it('clears at once with Escape and cancels a pending search', async () => {
    const w = mountBar()
    const input = w.find('input')
    await input.setValue('abc')
    await input.trigger('keydown', { key: 'Escape' })
    expect(w.emitted('search')).toEqual([['']])
    vi.advanceTimersByTime(1000)
    expect(w.emitted('search')).toEqual([['']])
    expect((input.element as HTMLInputElement).value).toBe('')
  })

  it('shows the clear button only with text, and clears an empty query too', async () => {
    const w = mountBar()
    expect(w.find('.search-clear').isVisible()).toBe(false)
    await w.find('input').trigger('keydown', { key: 'Escape' })
    expect(w.emitted('search')).toEqual([['']])
    await w.find('input').setValue('x')
    expect(w.find('.search-clear').isVisible()).toBe(true)
    expect(w.find('.search-clear').attributes('title')).toBe('Clear (Esc)')
  })

  it('follows a new model value and keeps the default placeholder', async () => {
    const w = mountBar({ modelValue: 'one' })
    expect(w.find('input').attributes('placeholder')).toBe('Search...')
    await w.setProps({ modelValue: 'two' })
    expect((w.find('input').element as HTMLInputElement).value).toBe('two')
  })

  it('drops a pending search when removed', async () => {
    const w = mountBar()
    await w.find('input').setValue('abc')
    const emitted = w.emitted()
    w.unmount()
    vi.advanceTimersByTime(1000)
    expect(emitted.search).toBeUndefined()
  })
})
