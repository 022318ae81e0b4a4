import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import { applyTheme, clipFontVars, followTheme } from './theme'

// A system preference the test can flip, as the web view's media query.
function fakeSystem(dark: boolean) {
  const listeners = new Set<() => void>()
  const query = {
    matches: dark,
    addEventListener: (_: string, cb: () => void) => listeners.add(cb),
    removeEventListener: (_: string, cb: () => void) => listeners.delete(cb),
  }
  vi.spyOn(window, 'matchMedia').mockImplementation(() => query as unknown as MediaQueryList)
  return {
    flip(next: boolean) {
      query.matches = next
      for (const cb of [...listeners]) cb()
    },
    listeners,
  }
}

const root = document.documentElement
const state = () => ({ dark: root.classList.contains('dark'), scheme: root.style.colorScheme })

afterEach(() => {
  vi.restoreAllMocks()
  root.classList.remove('dark')
  root.style.colorScheme = ''
})

describe('theme', () => {
  it.each([
    ['dark', false, { dark: true, scheme: 'dark' }],
    ['light', true, { dark: false, scheme: 'light' }],
    ['system', true, { dark: true, scheme: 'dark' }],
    ['system', false, { dark: false, scheme: 'light' }],
    ['anything else', true, { dark: true, scheme: 'dark' }],
  ])('%s with a dark system %s', (theme, systemDark, expected) => {
    fakeSystem(systemDark)
    applyTheme(theme)
    expect(state()).toEqual(expected)
  })

  it('follows the setting, and the system only while the theme is "system"', async () => {
    const system = fakeSystem(false)
    const theme = ref('system')
    const stop = followTheme(theme)
    expect(state().dark).toBe(false)
    system.flip(true)
    expect(state().dark).toBe(true)

    theme.value = 'light'
    await nextTick()
    expect(state().dark).toBe(false)
    system.flip(false)
    system.flip(true)
    expect(state().dark).toBe(false)

    stop()
    expect(system.listeners.size).toBe(0)
    theme.value = 'dark'
    await nextTick()
    expect(state().dark).toBe(false)
  })
})

describe('clip font sizes', () => {
  it.each([
    ['small', '11px', '10px'],
    ['medium', '13px', '12px'],
    ['large', '15px', '14px'],
    ['huge', '13px', '12px'],
    ['constructor', '13px', '12px'],
  ])('%s', (size, text, code) => {
    expect(clipFontVars(size)).toEqual({ '--clip-text-size': text, '--clip-code-size': code })
  })
})
