// Motion variants for the `v-motion` directive: rise into place and fade in.
// With reduced motion there are no variants, so the element shows at once.
import type { MotionVariants } from '@vueuse/motion'

export function rise(reduced: boolean, y: number, delay: number, duration: number): MotionVariants<string> {
  if (reduced) return {}
  return {
    initial: { opacity: 0, y },
    enter: { opacity: 1, y: 0, transition: { delay, duration, ease: 'easeOut' } },
  }
}

// The copied text's card springs in from 70 % size and 20 px below.
export function springIn(reduced: boolean): MotionVariants<string> {
  if (reduced) return {}
  return {
    initial: { opacity: 0, scale: 0.7, y: 20 },
    enter: { opacity: 1, scale: 1, y: 0, transition: { type: 'spring', stiffness: 200, damping: 10 } },
  }
}
