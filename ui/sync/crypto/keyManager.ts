// The user's sync key: derived from the passphrase and the account e-mail,
// proved to the cloud service by its check value alone, kept in memory for the
// session and as raw bytes in the system credential store (never in web
// storage, never logged), and used for every text and file sync sends or
// receives. The passphrase itself is never kept.
//
// Errors: encryption and decryption reject (no key, wrong key, damaged data);
// the credential store is best effort, a failure is logged and the key stays
// usable for this run. A new key is kept only once the service registered its
// check value; that failure passes to the caller.
import { invoke } from '../../platform/bridge'
import type { KeyVerifyResult } from '../api/types'
import { base64ToBytes, bytesToBase64 } from './base64'

// Every client of the service derives its salt from this prefix and the
// lower-case e-mail, and proves its key by encrypting this check text; changing
// either would lock every existing account out.
export const SALT_PREFIX = 'vorpin_kedgy_q'
export const KEY_CHECK_TEXT = 'tandrell-encryption-check'
export const PBKDF2_ITERATIONS = 600_000
export const KEY_HASH_STORAGE_KEY = 'tandrell_encryption_key_hash'

const NONCE_BYTES = 12
const TAG_BYTES = 16
// Nonce and tag: the smallest well-formed encrypted value (of an empty input).
export const ENCRYPTION_OVERHEAD = NONCE_BYTES + TAG_BYTES
const KEY_BYTES = 32

export const NO_EMAIL = 'User email not set. Call setUserEmail() after authentication.'
export const NO_KEY = 'Encryption key not set'

export type UnlockResult =
  | { success: false; itemCount: number }
  | { success: true; isFirstSetup: boolean; serverInfo: KeyVerifyResult }

// The two requests of the key check, as the REST client makes them.
export interface KeyCheckService {
  verifyKeyHash(hash: string): Promise<KeyVerifyResult>
  setupKeyHash(hash: string): Promise<void>
}

const utf8 = new TextEncoder()
// Invalid sequences become U+FFFD rather than failing the read; a leading
// byte-order mark is part of the text and stays.
const utf8Reader = new TextDecoder('utf-8', { ignoreBOM: true })

function subtle(): SubtleCrypto {
  const s = globalThis.crypto?.subtle
  // Web Crypto exists only in a secure context; our scheme is registered as one.
  if (!s) throw new Error('Web Crypto is not available in this page')
  return s
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

export function deriveSalt(email: string): Promise<Uint8Array<ArrayBuffer>> {
  return subtle()
    .digest('SHA-256', utf8.encode(SALT_PREFIX + email.toLowerCase()))
    .then((d) => new Uint8Array(d))
}

// The key stays exportable so that persistKey can hand its bytes to the
// credential store; a key loaded back from there is not.
export async function deriveSyncKey(passphrase: string, salt: Uint8Array<ArrayBuffer>): Promise<CryptoKey> {
  const s = subtle()
  const material = await s.importKey('raw', utf8.encode(passphrase), 'PBKDF2', false, ['deriveKey'])
  return s.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations: PBKDF2_ITERATIONS },
    material,
    { name: 'AES-GCM', length: 256 },
    true,
    ['encrypt', 'decrypt'],
  )
}

// The key check value: equal keys give equal values on every device, and the
// value tells nothing about the key. The fixed nonce is used for this one
// fixed text only, never for user data.
export async function computeKeyHash(key: CryptoKey): Promise<string> {
  const s = subtle()
  const sealed = await s.encrypt({ name: 'AES-GCM', iv: new Uint8Array(NONCE_BYTES) }, key, utf8.encode(KEY_CHECK_TEXT))
  return bytesToBase64(new Uint8Array(await s.digest('SHA-256', sealed)))
}

// Web Crypto takes views of ordinary buffers; nothing here is shared memory.
function toBytes(data: Uint8Array | ArrayBuffer): Uint8Array<ArrayBuffer> {
  return data instanceof Uint8Array ? (data as Uint8Array<ArrayBuffer>) : new Uint8Array(data)
}

export class KeyManager {
  private key: CryptoKey | null = null
  private email: string | null = null

  constructor(private readonly service: KeyCheckService) {}

  setUserEmail(email: string): void {
    this.email = email
  }

  hasKey(): boolean {
    return this.key !== null
  }

  hasLocalKeyHash(): boolean {
    return this.getLocalKeyHash() !== null
  }

  getLocalKeyHash(): string | null {
    try {
      return storage()?.getItem(KEY_HASH_STORAGE_KEY) ?? null
    } catch {
      return null
    }
  }

  deriveSalt(email: string): Promise<Uint8Array<ArrayBuffer>> {
    return deriveSalt(email)
  }

  deriveSyncKey(passphrase: string, salt: Uint8Array<ArrayBuffer>): Promise<CryptoKey> {
    return deriveSyncKey(passphrase, salt)
  }

  computeKeyHash(key: CryptoKey): Promise<string> {
    return computeKeyHash(key)
  }

  // The check value of the key held now, null without one.
  async keyCheckValue(): Promise<string | null> {
    return this.key ? computeKeyHash(this.key) : null
  }

  async deriveKeyAndHash(passphrase: string): Promise<{ key: CryptoKey; hash: string }> {
    if (!this.email) throw new Error(NO_EMAIL)
    const key = await deriveSyncKey(passphrase, await deriveSalt(this.email))
    return { key, hash: await computeKeyHash(key) }
  }

  async persistKey(key: CryptoKey, hash: string): Promise<void> {
    try {
      storage()?.setItem(KEY_HASH_STORAGE_KEY, hash)
    } catch (err) {
      console.warn('[Keychain] Failed to remember the key check value:', err)
    }
    this.key = key
    try {
      console.log('[Keychain] Attempting to store encryption key...')
      const raw = new Uint8Array(await subtle().exportKey('raw', key))
      console.log('[Keychain] Key exported, length:', raw.length, 'bytes')
      const keyBase64 = bytesToBase64(raw)
      raw.fill(0)
      await invoke('store_encryption_key', { keyBase64 })
      console.log('[Keychain] Encryption key stored in system keychain successfully')
    } catch (err) {
      console.error('[Keychain] Failed to store key in keychain:', err)
    }
  }

  async forgetKey(): Promise<void> {
    this.key = null
    this.email = null
    try {
      storage()?.removeItem(KEY_HASH_STORAGE_KEY)
    } catch {
      // Nothing stored that could be removed.
    }
    try {
      await invoke('delete_encryption_key_from_keychain')
      console.log('[Keychain] Encryption key deleted from system keychain')
    } catch (err) {
      console.error('[Keychain] Failed to delete key from keychain:', err)
    }
  }

  async loadKeyFromKeychain(): Promise<boolean> {
    try {
      console.log('[Keychain] Attempting to load encryption key from keychain...')
      const stored = await invoke<string | null>('get_encryption_key_from_keychain')
      if (typeof stored !== 'string' || stored === '') {
        console.log('[Keychain] No encryption key found in keychain')
        return false
      }
      console.log('[Keychain] Key found in keychain, importing...')
      const raw = base64ToBytes(stored)
      try {
        // Raw import would also take a 16- or 24-byte key and quietly make
        // it a weaker AES key; only our own 32 bytes are a sync key.
        if (raw.length !== KEY_BYTES) throw new Error(`Stored key has ${raw.length} bytes, expected ${KEY_BYTES}`)
        this.key = await subtle().importKey('raw', raw, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt'])
      } finally {
        raw.fill(0)
      }
      console.log('[Keychain] Encryption key loaded from system keychain')
      return true
    } catch (err) {
      console.error('[Keychain] Failed to load key from keychain:', err)
      return false
    }
  }

  // A new key for an account that has none: its check value is registered
  // with the service first, and the key is kept only once the service took
  // it. A refusal (another device set a key first: 409) passes to the caller
  // with nothing kept, so a device never syncs under a second key.
  async setupEncryptionKey(passphrase: string): Promise<void> {
    const { key, hash } = await this.deriveKeyAndHash(passphrase)
    await this.adoptNewKey(key, hash)
  }

  async adoptNewKey(key: CryptoKey, hash: string): Promise<void> {
    await this.service.setupKeyHash(hash)
    await this.persistKey(key, hash)
  }

  async unlockEncryptionKey(passphrase: string): Promise<UnlockResult> {
    const { key, hash } = await this.deriveKeyAndHash(passphrase)
    const result = await this.service.verifyKeyHash(hash)
    if (!result.valid) return { success: false, itemCount: result.item_count ?? 0 }
    await this.persistKey(key, hash)
    if (result.is_first_setup) {
      try {
        await this.service.setupKeyHash(hash)
      } catch (err) {
        console.warn('[KeyManager] Failed to register key on server during first setup:', err)
      }
    }
    return { success: true, isFirstSetup: result.is_first_setup ?? false, serverInfo: result }
  }

  async encryptBytes(data: Uint8Array | ArrayBuffer): Promise<Uint8Array<ArrayBuffer>> {
    const key = this.requireKey()
    const nonce = globalThis.crypto.getRandomValues(new Uint8Array(NONCE_BYTES))
    const sealed = new Uint8Array(await subtle().encrypt({ name: 'AES-GCM', iv: nonce }, key, toBytes(data)))
    const out = new Uint8Array(NONCE_BYTES + sealed.length)
    out.set(nonce)
    out.set(sealed, NONCE_BYTES)
    return out
  }

  async decryptBytes(blob: Uint8Array | ArrayBuffer): Promise<Uint8Array<ArrayBuffer>> {
    const key = this.requireKey()
    const bytes = toBytes(blob)
    if (bytes.length < ENCRYPTION_OVERHEAD) throw new Error('Encrypted data is too short')
    const plain = await subtle().decrypt(
      { name: 'AES-GCM', iv: bytes.subarray(0, NONCE_BYTES) },
      key,
      bytes.subarray(NONCE_BYTES),
    )
    return new Uint8Array(plain)
  }

  async encryptString(text: string): Promise<string> {
    return bytesToBase64(await this.encryptBytes(utf8.encode(text)))
  }

  async decryptString(encrypted: string): Promise<string> {
    this.requireKey()
    return utf8Reader.decode(await this.decryptBytes(base64ToBytes(encrypted)))
  }

  encryptJson(value: unknown): Promise<string> {
    const text = JSON.stringify(value)
    if (text === undefined) return Promise.reject(new Error('Value cannot be written as JSON'))
    return this.encryptString(text)
  }

  async decryptJson<T = unknown>(encrypted: string): Promise<T> {
    return JSON.parse(await this.decryptString(encrypted)) as T
  }

  private requireKey(): CryptoKey {
    if (!this.key) throw new Error(NO_KEY)
    return this.key
  }
}
