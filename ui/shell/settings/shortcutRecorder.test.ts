import { describe, expect, it } from 'vitest'
import { displayShortcut, keyNameFromCode, MODIFIER_REQUIRED, recordKey, type KeyPress } from './shortcutRecorder'

function press(code: string, mods: Partial<KeyPress> = {}, key = ''): KeyPress {
  return { code, key: key || code, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods }
}

describe('the recorder key table', () => {
  it.each([
    ['KeyA', 'A'],
    ['KeyZ', 'Z'],
    ['Digit0', '0'],
    ['Digit9', '9'],
    ['F1', 'F1'],
    ['F12', 'F12'],
    ['Space', 'Space'],
    ['ArrowLeft', 'ArrowLeft'],
    ['Backquote', 'Backquote'],
    ['Slash', 'Slash'],
    ['NumpadAdd', null],
    ['Numpad1', null],
    ['Home', null],
    ['Escape', null],
    ['Keya', null],
    ['IntlBackslash', null],
  ])('%s names %s', (code, name) => {
    expect(keyNameFromCode(code)).toBe(name)
  })
})

describe('recording one press', () => {
  it('builds the text in the order Super, Ctrl, Shift, Alt, key', () => {
    expect(recordKey(press('KeyV', { ctrlKey: true, shiftKey: true }))).toEqual({ kind: 'shortcut', text: 'Ctrl+Shift+V' })
    expect(recordKey(press('F5', { ctrlKey: true, altKey: true }))).toEqual({ kind: 'shortcut', text: 'Ctrl+Alt+F5' })
    expect(recordKey(press('KeyK', { altKey: true, shiftKey: true, ctrlKey: true, metaKey: true }))).toEqual({
      kind: 'shortcut',
      text: 'Super+Ctrl+Shift+Alt+K',
    })
  })

  it('stores the Super key as Super, never as the Ctrl that "CmdOrCtrl" means here', () => {
    expect(recordKey(press('KeyV', { metaKey: true }))).toEqual({ kind: 'shortcut', text: 'Super+V' })
  })

  it('refuses a key without Ctrl, Alt or Super, Shift included', () => {
    expect(recordKey(press('KeyA'))).toEqual({ kind: 'error', message: MODIFIER_REQUIRED })
    expect(recordKey(press('KeyA', { shiftKey: true }))).toEqual({ kind: 'error', message: MODIFIER_REQUIRED })
    expect(recordKey(press('F5', { shiftKey: true }))).toEqual({ kind: 'error', message: MODIFIER_REQUIRED })
  })

  it('ignores a modifier alone and cancels on Escape', () => {
    expect(recordKey(press('ShiftLeft', { shiftKey: true }, 'Shift'))).toEqual({ kind: 'ignore' })
    expect(recordKey(press('ControlLeft', { ctrlKey: true }, 'Control'))).toEqual({ kind: 'ignore' })
    expect(recordKey(press('MetaLeft', { metaKey: true }, 'Meta'))).toEqual({ kind: 'ignore' })
    expect(recordKey(press('Escape', {}, 'Escape'))).toEqual({ kind: 'cancel' })
    expect(recordKey(press('Escape', { ctrlKey: true }, 'Escape'))).toEqual({ kind: 'cancel' })
  })

  it('names an unsupported key by its code', () => {
    expect(recordKey(press('NumpadAdd', { ctrlKey: true }, '+'))).toEqual({ kind: 'error', message: 'Unsupported key: NumpadAdd' })
  })
})

describe('the key-cap text', () => {
  it('shows the stored text unchanged off a Mac and symbols on one', () => {
    expect(displayShortcut('CmdOrCtrl+Shift+V', false)).toBe('CmdOrCtrl+Shift+V')
    expect(displayShortcut('CmdOrCtrl+Shift+V', true)).toBe('\u2318\u21e7V')
    expect(displayShortcut('Ctrl+Alt+F5', true)).toBe('\u2303\u2325F5')
  })
})
