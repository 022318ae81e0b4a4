// The shortcut recorder's reading of one key press: which key, which
// modifiers, and the text the core's parser takes ("Ctrl+Shift+V"). The
// Super (Windows) key is stored as "Super": on this platform "CmdOrCtrl"
// means Ctrl, so storing it would grab Ctrl+key instead of what was pressed.
// A combination needs Ctrl, Alt or Super: Shift with a key alone is ordinary
// typing and would be taken from every application.

export const MODIFIER_REQUIRED = 'At least one modifier key is required'

export interface KeyPress {
  code: string
  key: string
  ctrlKey: boolean
  shiftKey: boolean
  altKey: boolean
  metaKey: boolean
}

export type RecorderStep =
  | { kind: 'cancel' }
  | { kind: 'ignore' }
  | { kind: 'error'; message: string }
  | { kind: 'shortcut'; text: string }

const NAMED_KEYS = new Set([
  'Space',
  'Enter',
  'Tab',
  'Backspace',
  'Delete',
  'ArrowUp',
  'ArrowDown',
  'ArrowLeft',
  'ArrowRight',
  'Minus',
  'Equal',
  'BracketLeft',
  'BracketRight',
  'Backslash',
  'Semicolon',
  'Quote',
  'Backquote',
  'Comma',
  'Period',
  'Slash',
])

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'OS', 'Super', 'Hyper', 'AltGraph'])

// The key's name from its physical code, or null for a key the shortcut
// text cannot carry.
// The Super (Windows) key itself. WebKitGTK does not set `metaKey` while it
// is held, so the recorder follows its own presses and releases.
export function isSuperKey(e: { code: string; key: string }): boolean {
  return /^(Meta|OS)(Left|Right)$/.test(e.code) || e.key === 'Meta' || e.key === 'OS' || e.key === 'Super'
}

export function keyNameFromCode(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code)
  if (m) return m[1]
  m = /^Digit([0-9])$/.exec(code)
  if (m) return m[1]
  if (/^F[0-9]+$/.test(code)) return code
  if (NAMED_KEYS.has(code)) return code
  return null
}

export function recordKey(e: KeyPress): RecorderStep {
  if (e.key === 'Escape') return { kind: 'cancel' }
  if (MODIFIER_KEYS.has(e.key)) return { kind: 'ignore' }
  if (!e.ctrlKey && !e.altKey && !e.metaKey) return { kind: 'error', message: MODIFIER_REQUIRED }
  const name = keyNameFromCode(e.code)
  if (name === null) return { kind: 'error', message: `Unsupported key: ${e.code}` }
  const parts: string[] = []
  if (e.metaKey) parts.push('Super')
  if (e.ctrlKey) parts.push('Ctrl')
  if (e.shiftKey) parts.push('Shift')
  if (e.altKey) parts.push('Alt')
  parts.push(name)
  return { kind: 'shortcut', text: parts.join('+') }
}

export function isMacPlatform(): boolean {
  return typeof navigator !== 'undefined' && /Mac/i.test(navigator.platform ?? '')
}

const MAC_SYMBOLS: Record<string, string> = {
  CmdOrCtrl: '\u2318',
  Cmd: '\u2318',
  Ctrl: '\u2303',
  Shift: '\u21e7',
  Alt: '\u2325',
}

// The stored text as the key-cap box shows it.
export function displayShortcut(text: string, mac: boolean = isMacPlatform()): string {
  if (!mac) return text
  return text
    .split('+')
    .map((p) => MAC_SYMBOLS[p] ?? p)
    .join('')
}
