// What the sync engine reports and what it works with. The engine reaches the
// core, the cloud service, the record codec and the key through one
// `SyncEngineDeps` object, so two engines (two simulated devices) can share
// one service while each keeps its own core.
import type { ClipboardItem, Pinboard } from '../../history/stores/types'
import type { EncryptedItem, EncryptedPinboard } from '../api/types'

export interface PullSummary {
  itemsAdded: number
  itemsUpdated: number
  itemsDeleted: number
  pinboardsAdded: number
  pinboardsDeleted: number
}

export interface PushSummary {
  itemsPushed: number
  itemsFailed: number
  deduplicated: number
}

export interface DeviceEntry {
  id: string
  name: string
  platform: string
  icon: string
}

export type DeviceMap = Map<string, DeviceEntry>

export interface SyncEngineCallbacks {
  onItemReceived?: (item: ClipboardItem) => void
  onSyncStateChange?: (inProgress: boolean) => void
  onPendingCountChange?: (count: number) => void
  onPinboardReceived?: (pinboard: Pinboard) => void
  onPinboardDeleted?: (pinboardId: string) => void
  onItemDeleted?: (itemId: string) => void
  onDeviceCacheChange?: (devices: DeviceMap) => void
  onOversizedItem?: (itemId: string) => void
  onItemUpdated?: (item: ClipboardItem) => void
  // The account's key is no longer the one held here: sync has stopped.
  onKeyChanged?: () => void
  // An item of this device took the id the service holds the same content under.
  onItemIdAdopted?: (localId: string, serverId: string) => void
  // An item reported through onOversizedItem is in the account now, or gone.
  onItemAvailable?: (itemId: string) => void
}

export type SyncApi = Pick<
  typeof import('../api/apiClient'),
  | 'apiRegisterDevice'
  | 'apiDeviceHeartbeat'
  | 'apiListDevices'
  | 'apiUpdateDevice'
  | 'apiPull'
  | 'apiSyncStatus'
  | 'apiPushItems'
  | 'apiDeleteItem'
  | 'apiSetItemPinboard'
  | 'apiUploadFile'
  | 'apiDownloadFile'
  | 'apiCreatePinboard'
  | 'apiUpdatePinboard'
  | 'apiDeletePinboard'
  | 'apiVerifyKeyHash'
>

export type Bytes = Uint8Array | ArrayBuffer

export type CoreInvoke = <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>

export interface SyncCodec {
  encodeItem(item: ClipboardItem, deviceId: string): Promise<EncryptedItem>
  decodeItem(record: EncryptedItem): Promise<{ item: ClipboardItem; fileExt: string | null }>
  encodePinboard(pinboard: Pinboard): Promise<EncryptedPinboard>
  decodePinboard(record: EncryptedPinboard): Promise<Pinboard>
}

export interface SyncCrypto {
  encryptBytes(bytes: Uint8Array): Promise<Bytes>
  decryptBytes(blob: Uint8Array): Promise<Bytes>
}

export interface DeviceIdentity {
  getDeviceId(): Promise<string>
  getDeviceName(): Promise<string>
  getDevicePlatform(): string
  getDeviceIcon(): Promise<string>
}

export interface SyncEngineDeps {
  core: CoreInvoke
  api: SyncApi
  codec: SyncCodec
  crypto: SyncCrypto
  identity: DeviceIdentity
  // The largest attachment, in bytes, that sync uploads.
  uploadSizeLimit: number
  // The check value of the sync key held now (null without one). With it,
  // the engine asks the service whether that key is still the account's
  // before it sends or pulls anything.
  keyCheckValue?: () => Promise<string | null>
  // The page's web storage, where the key check value of the last join is
  // kept beside the key's own; null where there is none.
  storage?: () => Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null
}

export type DirtyOpKind = 'pinboard_upsert' | 'pinboard_delete' | 'item_pinboard' | 'item_delete'

export interface DirtyOp {
  id: string
  kind: DirtyOpKind
  payload: string
  attempts: number
  next_attempt_at: number
  created_at: number
}
