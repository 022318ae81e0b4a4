// The sync store as the cards read it. Getters, so that a card's computed
// values follow the store.
import type { CardSync } from '../history/components/cardSync'
import { useSyncStore } from './syncStore'

export function cardSyncOf(sync: ReturnType<typeof useSyncStore>): CardSync {
  return {
    get uploadLimit() {
      return sync.uploadSizeLimit
    },
    get oversizedIds() {
      return sync.oversizedItemIds
    },
    get currentDeviceId() {
      return sync.currentDeviceId
    },
    get deviceCache() {
      return sync.deviceCache
    },
  }
}
