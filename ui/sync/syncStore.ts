// The sync store as it stands while this build has no cloud sync: sync is
// never enabled, so every forwarding action returns without doing anything.
// The stores and the cards already talk to it, so turning sync on later
// changes this module alone.
import { defineStore } from 'pinia'
import type { Pinboard } from '../history/stores/types'

export interface DeviceInfo {
  id: string
  name: string | null
  platform: string | null
  icon: string | null
}

export interface InitialSyncProgress {
  phase: 'pulling' | 'done'
  itemsReceived: number
  pinboardsReceived: number
  itemsPushed: number
  pinboardsPushed: number
}

export const OVERSIZED_STORAGE_KEY = 'oversizedItemIds'

// Ids of items whose file is not in the cloud, as an earlier run left them.
// Anything unreadable counts as none.
export function readOversizedItemIds(): string[] {
  try {
    const raw = globalThis.localStorage?.getItem(OVERSIZED_STORAGE_KEY)
    if (!raw) return []
    const parsed: unknown = JSON.parse(raw)
    return Array.isArray(parsed) ? parsed.filter((v): v is string => typeof v === 'string') : []
  } catch {
    return []
  }
}

export const useSyncStore = defineStore('sync', {
  state: () => ({
    enabled: false,
    initialized: false,
    deviceId: null as string | null,
    lastSync: null as number | null,
    syncInProgress: false,
    pendingCount: 0,
    error: null as string | null,
    deviceCache: {} as Record<string, DeviceInfo>,
    oversizedItemIds: readOversizedItemIds(),
    initialSync: null as InitialSyncProgress | null,
    // The largest attachment, in bytes, that sync uploads; 0 is no limit,
    // which is all there is while this build has no sync.
    uploadSizeLimit: 0,
  }),

  getters: {
    currentDeviceId: (state): string | null => state.deviceId,
  },

  // Forwards of local changes to the sync engine. With no engine in this build
  // `enabled` stays false and each of them returns at once; a sync failure never
  // changes the caller's result, so none of them rejects.
  actions: {
    async queueItemForPush(_itemId: string): Promise<void> {},
    async queueItemDeletion(_itemId: string): Promise<void> {},
    queuePinboardForPush(_pinboard: Pinboard): void {},
    queuePinboardUpdate(_pinboard: Pinboard): void {},
    queuePinboardDeletion(_pinboardId: string): void {},
    queuePinboardMembershipChange(_itemId: string, _pinboardId: string | null): void {},
  },
})
