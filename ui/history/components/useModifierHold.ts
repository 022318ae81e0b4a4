// Reports Alt or Control held on its own for a moment, which makes the strip
// and the tabs show number badges. A quick Alt+digit pastes without the
// badges ever being drawn.
import { onMounted, onUnmounted, ref, type Ref } from 'vue'
import { digitOf } from './useKeyboardNavigation'

export interface ModifierHoldOptions {
  delayMs?: number
  disabled?: Ref<boolean>
  isInputFocused?: Ref<boolean>
}

type Pending = 'alt' | 'ctrl' | null

const MODIFIER_KEYS = new Set(['Alt', 'Meta', 'Control', 'Shift', 'AltGraph', 'OS'])

export function createModifierHold(options: ModifierHoldOptions = {}) {
  const delayMs = options.delayMs ?? 180
  const altHeld = ref(false)
  const ctrlHeld = ref(false)
  let pending: Pending = null
  let timer: ReturnType<typeof setTimeout> | null = null

  const cancel = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
    pending = null
  }

  const start = (which: 'alt' | 'ctrl') => {
    const held = which === 'alt' ? altHeld : ctrlHeld
    if (held.value || pending === which) return
    cancel()
    pending = which
    timer = setTimeout(() => {
      timer = null
      pending = null
      held.value = true
    }, delayMs)
  }

  const onKeyDown = (e: KeyboardEvent) => {
    if (options.disabled?.value || options.isInputFocused?.value) {
      cancel()
      altHeld.value = false
      ctrlHeld.value = false
      return
    }
    const isAlt = e.key === 'Alt' || e.key === 'Meta'
    if (isAlt && e.altKey && e.metaKey) {
      // Alt with the Meta key is a system chord, never a request for badges.
      if (pending === 'alt') cancel()
      return
    }
    if (isAlt && !e.ctrlKey && !e.shiftKey) {
      start('alt')
      return
    }
    if (e.key === 'Control' && !e.altKey && !e.metaKey && !e.shiftKey) {
      start('ctrl')
      return
    }
    if (pending !== null && digitOf(e.code) === null && !MODIFIER_KEYS.has(e.key)) cancel()
  }

  const onKeyUp = (e: KeyboardEvent) => {
    if (e.key === 'Alt' || e.key === 'Meta') {
      if (pending === 'alt') cancel()
      altHeld.value = false
    } else if (e.key === 'Control') {
      if (pending === 'ctrl') cancel()
      ctrlHeld.value = false
    }
  }

  const onBlur = () => {
    cancel()
    altHeld.value = false
    ctrlHeld.value = false
  }

  const attach = () => {
    window.addEventListener('keydown', onKeyDown)
    window.addEventListener('keyup', onKeyUp)
    window.addEventListener('blur', onBlur)
  }
  const detach = () => {
    window.removeEventListener('keydown', onKeyDown)
    window.removeEventListener('keyup', onKeyUp)
    window.removeEventListener('blur', onBlur)
    cancel()
  }
  return { altHeld, ctrlHeld, attach, detach }
}

export function useModifierHold(options: ModifierHoldOptions = {}) {
  const hold = createModifierHold(options)
  onMounted(hold.attach)
  onUnmounted(hold.detach)
  return { altHeld: hold.altHeld, ctrlHeld: hold.ctrlHeld }
}
