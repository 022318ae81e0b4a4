// Core events and focus changes followed by a component for as long as it
// is mounted. Subscribing is asynchronous: a component unmounted before the
// subscription settles drops it at once.
import { onBeforeUnmount } from 'vue'
import type { UnlistenFn } from '../../platform/bridge'

export function useSubscription(subscribe: () => Promise<UnlistenFn>): void {
  let unlisten: UnlistenFn | null = null
  let gone = false
  subscribe()
    .then((off) => {
      if (gone) off()
      else unlisten = off
    })
    .catch((err) => console.error('[Onboarding] Could not listen to the core:', err))
  onBeforeUnmount(() => {
    gone = true
    unlisten?.()
    unlisten = null
  })
}
