// The UI's one sync engine, wired to the core's bridge, the cloud service's
// client, the record codec, the device identity and the user's sync key.
import { invoke } from '../../platform/bridge'
import * as api from '../api/apiClient'
import { decodeItem, decodePinboard, encodeItem, encodePinboard } from '../codec/syncCodec'
import { getDeviceIcon, getDeviceId, getDeviceName, getDevicePlatform } from '../codec/deviceIdentity'
import { keyManager } from '../crypto'
import { SyncEngine, UPLOAD_SIZE_LIMIT_BYTES } from './syncEngine'

export * from './syncEngine'
export type * from './types'

export const syncEngine = new SyncEngine({
  core: invoke,
  api,
  codec: { encodeItem, decodeItem, encodePinboard, decodePinboard },
  crypto: {
    encryptBytes: (bytes) => keyManager.encryptBytes(bytes),
    decryptBytes: (blob) => keyManager.decryptBytes(blob),
  },
  identity: { getDeviceId, getDeviceName, getDevicePlatform, getDeviceIcon },
  uploadSizeLimit: UPLOAD_SIZE_LIMIT_BYTES,
  keyCheckValue: () => keyManager.keyCheckValue(),
  storage: () => globalThis.localStorage ?? null,
})
