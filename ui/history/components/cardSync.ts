// What a card shows of sync: which device made it and whether its file is in
// the cloud. The page's root provides it from the sync store; the history
// knows nothing of sync itself, and a strip without it shows every card as
// this device's own.
import type { InjectionKey } from 'vue'
import type { SyncView } from '../format/cardFields'

export interface CardDevice {
  name: string | null
  platform: string | null
  icon: string | null
}

export interface CardSync extends SyncView {
  deviceCache: Readonly<Record<string, CardDevice>>
}

export const CARD_SYNC: InjectionKey<CardSync> = Symbol('card sync')

export const NO_CARD_SYNC: CardSync = { uploadLimit: 0, oversizedIds: [], currentDeviceId: null, deviceCache: {} }
