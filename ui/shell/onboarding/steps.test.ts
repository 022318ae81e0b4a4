import { describe, expect, it } from 'vitest'
import { isMacPlatform, shortcutKeys, stepsFor } from './steps'

describe('tutorial steps', () => {
  it('has the permissions step only on Mac platforms', () => {
    expect(stepsFor(false).map((s) => s.id)).toEqual(['welcome', 'live-copy', 'history', 'paste', 'shortcut', 'final'])
    expect(stepsFor(true).map((s) => s.id)).toEqual(['welcome', 'permissions', 'live-copy', 'history', 'paste', 'shortcut', 'final'])
    expect(stepsFor(false).filter((s) => s.blocking).map((s) => s.id)).toEqual(['live-copy', 'shortcut'])
    expect(isMacPlatform({ platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15' })).toBe(false)
    expect(isMacPlatform({ platform: 'MacIntel', userAgent: '' })).toBe(true)
  })

  it.each([
    ['CmdOrCtrl+B', false, ['Ctrl', 'B']],
    ['CmdOrCtrl+Shift+V', true, ['⌘', '⇧', 'V']],
    ['Ctrl+Alt+Space', true, ['⌃', '⌥', 'Space']],
    ['Cmd+K', true, ['⌘', 'K']],
    ['Alt+Shift+F1', false, ['Alt', 'Shift', 'F1']],
  ])('shows %s as key caps (Mac: %s)', (shortcut, mac, keys) => {
    expect(shortcutKeys(shortcut, mac)).toEqual(keys)
  })
})
