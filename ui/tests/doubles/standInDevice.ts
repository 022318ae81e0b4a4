// The engine's bookkeeping tests' device on the stand-in core (deviceCore.ts),
// until they move to the real core as twoDevices.test.ts did: its own core and
// its own engine, sharing the service client, the record codec and the sync
// key of the page with every other simulated device of the test, as two
// programs signed in to one account share the service and the key. The
// callbacks the sync store would receive are recorded.
import type { ClipboardItem, Pinboard } from '../../history/stores/types'
import { decodeItem, decodePinboard, encodeItem, encodePinboard } from '../../sync/codec/syncCodec'
import { keyManager } from '../../sync/crypto'
import { SyncEngine, UPLOAD_SIZE_LIMIT_BYTES } from '../../sync/engine/syncEngine'
import type { SyncApi } from '../../sync/engine/types'
import { createDeviceCore, type DeviceCore } from './deviceCore'

export interface DeviceEvents {
  received: ClipboardItem[]
  updated: ClipboardItem[]
  deletedItems: string[]
  pinboards: Pinboard[]
  deletedPinboards: string[]
  oversized: string[]
  states: boolean[]
  pending: number[]
  deviceLists: number
}

export interface SimulatedDevice {
  id: string
  core: DeviceCore
  engine: SyncEngine
  events: DeviceEvents
  start(): Promise<void>
}

export function simulatedDevice(
  name: string,
  api: SyncApi,
  options: { uploadSizeLimit?: number; id?: string } = {},
): SimulatedDevice {
  const id = options.id ?? globalThis.crypto.randomUUID()
  const core = createDeviceCore(name)
  core.settings.set('device_id', id)
  const engine = new SyncEngine({
    core: core.invoke,
    api,
    codec: { encodeItem, decodeItem, encodePinboard, decodePinboard },
    crypto: {
      encryptBytes: (bytes) => keyManager.encryptBytes(bytes),
      decryptBytes: (blob) => keyManager.decryptBytes(blob),
    },
    identity: {
      getDeviceId: async () => core.settings.get('device_id') ?? id,
      getDeviceName: async () => `Tandrell Desktop (${name})`,
      getDevicePlatform: () => 'linux',
      getDeviceIcon: async () => 'desktopcomputer',
    },
    uploadSizeLimit: options.uploadSizeLimit ?? UPLOAD_SIZE_LIMIT_BYTES,
  })
  const events: DeviceEvents = {
    received: [],
    updated: [],
    deletedItems: [],
    pinboards: [],
    deletedPinboards: [],
    oversized: [],
    states: [],
    pending: [],
    deviceLists: 0,
  }
  return {
    id,
    core,
    engine,
    events,
    start: () =>
      engine.initialize(
        (item) => events.received.push(item),
        (busy) => events.states.push(busy),
        (count) => events.pending.push(count),
        (board) => events.pinboards.push(board),
        (boardId) => events.deletedPinboards.push(boardId),
        (itemId) => events.deletedItems.push(itemId),
        () => events.deviceLists++,
        (itemId) => events.oversized.push(itemId),
        (item) => events.updated.push(item),
      ),
  }
}

// One sync key for the whole test file, as if derived from the passphrase on
// each device (deriving it for real takes 600,000 rounds).
export async function installTestKey(): Promise<void> {
  if (keyManager.hasKey()) return
  const key = await globalThis.crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, [
    'encrypt',
    'decrypt',
  ])
  await keyManager.persistKey(key, 'test-key-check')
}
