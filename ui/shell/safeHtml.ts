// `v-safe-html`: puts HTML into an element only after the sanitiser has
// cleaned it, so no markup from a clip reaches the page unfiltered.
import type { Directive } from 'vue'
import { sanitizeHtml } from '../history/format/sanitize'

function render(el: HTMLElement, html: unknown): void {
  el.innerHTML = typeof html === 'string' && html !== '' ? sanitizeHtml(html) : ''
}

export const safeHtml: Directive<HTMLElement, string | null | undefined> = {
  mounted: (el, binding) => render(el, binding.value),
  updated: (el, binding) => {
    if (binding.value !== binding.oldValue) render(el, binding.value)
  },
}
