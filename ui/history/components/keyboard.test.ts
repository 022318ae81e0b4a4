import { afterEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { handleNavigationKey, type KeyboardHandlers } from './useKeyboardNavigation'
import { createModifierHold } from './useModifierHold'

function press(init: KeyboardEventInit & { target?: HTMLElement }, handlers: KeyboardHandlers) {
  const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
  if (init.target) Object.defineProperty(e, 'target', { value: init.target })
  handleNavigationKey(e, handlers)
  return e
}

function spies() {
  const calls: string[] = []
  const h: KeyboardHandlers = {}
  for (const name of [
    'onEscape',
    'onAltDigit',
    'onCtrlDigit',
    'onTab',
    'onShiftTab',
    'onNavigateLeft',
    'onNavigateRight',
    'onSelect',
    'onDelete',
    'onFocusSearch',
    'onToggleFavorite',
    'onTypeToSearch',
  ] as const) {
    ;(h as Record<string, unknown>)[name] = (arg?: unknown) => calls.push(arg === undefined ? name : `${name}:${arg}`)
  }
  return { h, calls }
}

describe('useKeyboardNavigation', () => {
  const input = () => document.createElement('input')

  it.each<[string, KeyboardEventInit, string[], boolean]>([
    ['Alt+Digit4', { key: '4', code: 'Digit4', altKey: true }, ['onAltDigit:4'], true],
    ['Meta+Digit2', { key: '2', code: 'Digit2', metaKey: true }, ['onAltDigit:2'], true],
    ['Alt+Meta+Digit2', { key: '2', code: 'Digit2', metaKey: true, altKey: true }, [], false],
    ['Alt+Digit0', { key: '0', code: 'Digit0', altKey: true }, [], false],
    ['Ctrl+Digit0', { key: '0', code: 'Digit0', ctrlKey: true }, ['onCtrlDigit:0'], true],
    ['Ctrl+Shift+Digit1', { key: '!', code: 'Digit1', ctrlKey: true, shiftKey: true }, [], false],
    ['Tab', { key: 'Tab' }, ['onTab'], true],
    ['Shift+Tab', { key: 'Tab', shiftKey: true }, ['onShiftTab'], true],
    ['Shift+Tab in WebKitGTK', { key: 'Unidentified', code: 'Tab', shiftKey: true }, ['onShiftTab'], true],
    ['ArrowLeft', { key: 'ArrowLeft' }, ['onNavigateLeft'], true],
    ['Enter', { key: 'Enter' }, ['onSelect'], true],
    ['Backspace', { key: 'Backspace' }, ['onDelete'], true],
    ['/', { key: '/' }, ['onFocusSearch'], true],
    ['f', { key: 'f', code: 'KeyF' }, ['onTypeToSearch:f'], true],
    ['Ctrl+D', { key: 'd', code: 'KeyD', ctrlKey: true }, ['onToggleFavorite'], true],
    ['Ctrl+Shift+D', { key: 'D', code: 'KeyD', ctrlKey: true, shiftKey: true }, [], false],
    ['Shift+F', { key: 'F', shiftKey: true }, ['onTypeToSearch:F'], true],
    ['a', { key: 'a' }, ['onTypeToSearch:a'], true],
    ['Space', { key: ' ' }, ['onTypeToSearch: '], true],
    ['Ctrl+a', { key: 'a', ctrlKey: true }, [], false],
    ['Escape', { key: 'Escape' }, ['onEscape'], false],
    ['F5', { key: 'F5' }, [], false],
  ])('%s outside a field', (_name, init, expected, prevented) => {
    const { h, calls } = spies()
    const e = press(init, h)
    expect(calls).toEqual(expected)
    expect(e.defaultPrevented).toBe(prevented)
  })

  it('passes Alt+digit from inside a field and leaves other keys to it', () => {
    const { h, calls } = spies()
    const field = input()
    expect(press({ key: '4', code: 'Digit4', altKey: true, target: field }, h).defaultPrevented).toBe(true)
    for (const key of ['ArrowLeft', 'Enter', 'a', 'Backspace', '/']) {
      expect(press({ key, target: field }, h).defaultPrevented).toBe(false)
    }
    expect(calls).toEqual(['onAltDigit:4'])
  })

  it('takes the focus from a field on Escape', () => {
    const { h, calls } = spies()
    const field = input()
    document.body.appendChild(field)
    field.focus()
    press({ key: 'Escape', target: field }, h)
    expect(document.activeElement).not.toBe(field)
    expect(calls).toEqual(['onEscape'])
    field.remove()
  })
})

describe('useModifierHold', () => {
  afterEach(() => vi.useRealTimers())

  function setup(opts: { disabled?: boolean } = {}) {
    vi.useFakeTimers()
    const hold = createModifierHold({ disabled: ref(opts.disabled ?? false) })
    hold.attach()
    const down = (init: KeyboardEventInit) => window.dispatchEvent(new KeyboardEvent('keydown', init))
    const up = (init: KeyboardEventInit) => window.dispatchEvent(new KeyboardEvent('keyup', init))
    return { hold, down, up }
  }

  it('raises the Alt badges after 180 ms of Alt alone and drops them on release', () => {
    const { hold, down, up } = setup()
    down({ key: 'Alt', altKey: true })
    vi.advanceTimersByTime(179)
    expect(hold.altHeld.value).toBe(false)
    down({ key: 'Alt', altKey: true, repeat: true })
    vi.advanceTimersByTime(1)
    expect(hold.altHeld.value).toBe(true)
    up({ key: 'Alt' })
    expect(hold.altHeld.value).toBe(false)
    hold.detach()
  })

  it('lets a digit through but not a letter during the wait', () => {
    const { hold, down } = setup()
    down({ key: 'Alt', altKey: true })
    down({ key: '3', code: 'Digit3', altKey: true })
    vi.advanceTimersByTime(200)
    expect(hold.altHeld.value).toBe(true)
    hold.detach()

    const second = setup()
    second.down({ key: 'Alt', altKey: true })
    second.down({ key: 'x', code: 'KeyX', altKey: true })
    vi.advanceTimersByTime(200)
    expect(second.hold.altHeld.value).toBe(false)
    second.hold.detach()
  })

  it('never raises the Alt badges for Alt with Meta', () => {
    const { hold, down } = setup()
    down({ key: 'Alt', altKey: true })
    down({ key: 'Meta', altKey: true, metaKey: true })
    vi.advanceTimersByTime(500)
    expect(hold.altHeld.value).toBe(false)
    hold.detach()
  })

  it('raises Ctrl badges, clears both on focus loss, and stays off while disabled', () => {
    const { hold, down } = setup()
    down({ key: 'Control', ctrlKey: true })
    vi.advanceTimersByTime(180)
    expect(hold.ctrlHeld.value).toBe(true)
    window.dispatchEvent(new Event('blur'))
    expect(hold.ctrlHeld.value).toBe(false)
    hold.detach()

    const off = setup({ disabled: true })
    off.down({ key: 'Alt', altKey: true })
    vi.advanceTimersByTime(500)
    expect(off.hold.altHeld.value).toBe(false)
    off.hold.detach()
  })
})
