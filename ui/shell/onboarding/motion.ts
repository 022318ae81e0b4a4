// The user's wish for reduced motion ("(prefers-reduced-motion: reduce)"):
// live in components, read once where an effect is about to start.
import { MotionDirective, useReducedMotion } from '@vueuse/motion'

export const REDUCED_MOTION_QUERY = '(prefers-reduced-motion: reduce)'

export function prefersReducedMotion(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia(REDUCED_MOTION_QUERY).matches
    : false
}

export { useReducedMotion }

// The `v-motion` directive of the tutorial's steps, registered by each step
// itself so that the motion library travels with the tutorial's own chunk.
export const vMotion = MotionDirective()
