// The key manager of the whole UI: one key and one account e-mail per page,
// checked against the cloud service through its REST client.
import { apiSetupKeyHash, apiVerifyKeyHash } from '../api/apiClient'
import { KeyManager } from './keyManager'

export * from './keyManager'
export { base64ToBytes, bytesToBase64, isCanonicalBase64 } from './base64'

export const keyManager = new KeyManager({
  verifyKeyHash: (hash) => apiVerifyKeyHash(hash),
  setupKeyHash: (hash) => apiSetupKeyHash(hash),
})
