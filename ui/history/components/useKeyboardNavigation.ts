// Window-wide key handling of the history window: turns keys into calls of
// the handlers the root component wires to the strip, the tabs and search.
import { onMounted, onUnmounted } from 'vue'

export interface KeyboardHandlers {
  onEscape?: () => void
  onAltDigit?: (digit: number) => void
  onCtrlDigit?: (digit: number) => void
  onTab?: () => void
  onShiftTab?: () => void
  onNavigateLeft?: () => void
  onNavigateRight?: () => void
  onSelect?: () => void
  onDelete?: () => void
  onFocusSearch?: () => void
  onToggleFavorite?: () => void
  onTypeToSearch?: (char: string) => void
}

export function isInputField(target: EventTarget | null): boolean {
  if (!target || !(target instanceof HTMLElement)) return false
  return target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable
}

// The digit of a Digit0..Digit9 key position, or null.
export function digitOf(code: string): number | null {
  const m = /^Digit([0-9])$/.exec(code)
  return m ? Number(m[1]) : null
}

export function handleNavigationKey(e: KeyboardEvent, h: KeyboardHandlers): void {
  const inInput = isInputField(e.target)

  if (e.key === 'Escape') {
    h.onEscape?.()
    if (inInput) (e.target as HTMLElement).blur()
    return
  }

  const digit = digitOf(e.code)
  if (digit !== null && digit >= 1 && e.altKey !== e.metaKey && !e.ctrlKey && !e.shiftKey && h.onAltDigit) {
    e.preventDefault()
    h.onAltDigit(digit)
    return
  }
  if (digit !== null && e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey && h.onCtrlDigit) {
    e.preventDefault()
    h.onCtrlDigit(digit)
    return
  }

  if (inInput) return

  // WebKitGTK names Shift+Tab (its ISO_Left_Tab) "Unidentified"; the key's
  // position still says Tab.
  switch (e.code === 'Tab' ? 'Tab' : e.key) {
    case 'Tab':
      e.preventDefault()
      if (e.shiftKey) h.onShiftTab?.()
      else h.onTab?.()
      return
    case 'ArrowLeft':
      e.preventDefault()
      h.onNavigateLeft?.()
      return
    case 'ArrowRight':
      e.preventDefault()
      h.onNavigateRight?.()
      return
    case 'Enter':
      e.preventDefault()
      h.onSelect?.()
      return
    case 'Delete':
    case 'Backspace':
      e.preventDefault()
      h.onDelete?.()
      return
    case '/':
      e.preventDefault()
      h.onFocusSearch?.()
      return
  }

  // Letters belong to type-to-search, so the favourite takes the key that
  // bookmarks a page in a browser.
  if (e.code === 'KeyD' && e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey && h.onToggleFavorite) {
    e.preventDefault()
    h.onToggleFavorite()
    return
  }

  if (e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey && h.onTypeToSearch) {
    e.preventDefault()
    h.onTypeToSearch(e.key)
  }
}

export function useKeyboardNavigation(handlers: KeyboardHandlers): void {
  const onKeyDown = (e: KeyboardEvent) => handleNavigationKey(e, handlers)
  onMounted(() => window.addEventListener('keydown', onKeyDown))
  onUnmounted(() => window.removeEventListener('keydown', onKeyDown))
}
