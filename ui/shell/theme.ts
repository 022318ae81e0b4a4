// The theme and the clip text sizes as the page applies them: the class
// "dark" and `color-scheme` on the document's root element, and two CSS
// variables that the cards read.
import { watch, type Ref } from 'vue'

export const DARK_QUERY = '(prefers-color-scheme: dark)'

function systemQuery(): MediaQueryList | null {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia(DARK_QUERY)
    : null
}

// "dark" and "light" are fixed; anything else ("system") asks the system.
export function isDarkTheme(theme: string, query: MediaQueryList | null = systemQuery()): boolean {
  if (theme === 'dark') return true
  if (theme === 'light') return false
  return query?.matches ?? false
}

export function applyTheme(theme: string, root: HTMLElement = document.documentElement): void {
  const dark = isDarkTheme(theme)
  root.classList.toggle('dark', dark)
  root.style.colorScheme = dark ? 'dark' : 'light'
}

// Applies `theme` now, whenever it changes, and, while it is "system",
// whenever the system's preference changes. Returns the function that stops
// all of it.
export function followTheme(theme: Ref<string>): () => void {
  const query = systemQuery()
  const onSystemChange = () => {
    if (theme.value !== 'dark' && theme.value !== 'light') applyTheme(theme.value)
  }
  query?.addEventListener('change', onSystemChange)
  const stopWatch = watch(theme, (value) => applyTheme(value), { immediate: true })
  return () => {
    stopWatch()
    query?.removeEventListener('change', onSystemChange)
  }
}

const CLIP_FONT_SIZES: Record<string, { text: string; code: string }> = {
  small: { text: '11px', code: '10px' },
  medium: { text: '13px', code: '12px' },
  large: { text: '15px', code: '14px' },
}

// The sizes for a `clip_font_size` value; one outside the three known values
// gets the medium sizes.
export function clipFontVars(size: string): Record<string, string> {
  const known = Object.prototype.hasOwnProperty.call(CLIP_FONT_SIZES, size)
  const s = known ? CLIP_FONT_SIZES[size] : CLIP_FONT_SIZES.medium
  return { '--clip-text-size': s.text, '--clip-code-size': s.code }
}
