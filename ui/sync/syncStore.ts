// The sync store: turns sync on and off, wires the sync engine's news into
// the history and pinboard stores, and gives the views the sync state, the
// account's devices and the items whose file is not in the cloud.
//
// Error policy: like every store of the page its actions catch their own
// failures, keep the message in `error`, log it and resolve. The forwards of
// local changes in particular never reject, so a failing remote call can
// never turn a history or pinboard action that already succeeded into an
// error.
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
export const NEED_SIGN_IN = 'Please sign in and set up encryption first'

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
    // The largest attachment, in bytes, that sync uploads; the cards mark
    // bigger files as staying on this device.
    uploadSizeLimit: 0,
  }),

  getters: {
    currentDeviceId: (state): string | null => state.deviceId,
  },

  // The public surface the sign-in and account views code against; the
  // engine is wired in once it is there. Until then sync stays off.
  actions: {
    async enableSync(): Promise<void> {
      this.error = NEED_SIGN_IN
    },
    async disableSync(): Promise<void> {},
    async triggerSync(): Promise<void> {},
    resetAccountState(): void {
      this.deviceCache = {}
      this.deviceId = null
      this.lastSync = null
      this.oversizedItemIds = []
      try {
        globalThis.localStorage?.removeItem(OVERSIZED_STORAGE_KEY)
      } catch {
        // Web storage unavailable: nothing was kept there either.
      }
    },
    async queueItemForPush(_itemId: string): Promise<void> {},
    async queueItemDeletion(_itemId: string): Promise<void> {},
    queuePinboardForPush(_pinboard: Pinboard): void {},
    queuePinboardDeletion(_pinboardId: string): void {},
    queuePinboardUpdate(_pinboard: Pinboard): void {},
    queuePinboardMembershipChange(_itemId: string, _pinboardId: string | null): void {},
    async updateDevice(_name?: string | null, _icon?: string | null): Promise<void> {},
  },
})
