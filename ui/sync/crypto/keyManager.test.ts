import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeCore, removeFakeCore, type FakeCore } from '../../tests/doubles/fakeCore'
import { noSecretsInLogs } from '../../tests/doubles/secretsInLogs'
import type { KeyVerifyResult } from '../api/types'
import { bytesToBase64 } from './base64'
import {
  computeKeyHash,
  deriveSalt,
  KeyManager,
  NO_EMAIL,
  NO_KEY,
  type KeyCheckService,
} from './keyManager'

// Pinned from an independent implementation (Node's own PBKDF2 and AES-GCM),
// so a change of salt rule, iteration count, check text or encoding breaks
// every device's key check and shows here.
const PASSPHRASE = 'correct horse battery staple'
const SALT_HEX = '450df432bd4da7980eab1542adf5aa0465e6178395a2d9a883b381c4cf4505ee'
const DERIVED_KEY_BASE64 = 'huaeVIRSEK50RBSqGD5AWip1c9GHo91f4I2Jw+Tle9U='
const DERIVED_KEY_HASH = 'TM+D3jNaBoFnL8IrpQ7Mu4e5a6XVEADKFOeVo5Fc+i4='
// The check value of the raw key 0x00, 0x01, …, 0x1f.
const COUNTING_KEY_HASH = 'hUgbX9hPAmTiPPtt7h5gdbQjHQibvjeXwF3k/MLDX2Y='

const countingKeyBytes = () => Uint8Array.from({ length: 32 }, (_, i) => i)
const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')

function importRaw(bytes: Uint8Array<ArrayBuffer>, extractable = true): Promise<CryptoKey> {
  return crypto.subtle.importKey('raw', bytes, 'AES-GCM', extractable, ['encrypt', 'decrypt'])
}

// The one slow derivation of this file, shared by every test below.
let derived: { key: CryptoKey; hash: string }
beforeAll(async () => {
  const m = new KeyManager(fakeService({ valid: true }))
  m.setUserEmail('User@Example.COM')
  derived = await m.deriveKeyAndHash(PASSPHRASE)
}, 30_000)

// The client hands every count and list over, absent ones as 0 and empty.
function verified(fields: Partial<KeyVerifyResult>): KeyVerifyResult {
  return { valid: false, is_first_setup: false, item_count: 0, device_count: 0, device_names: [], ...fields }
}

function fakeService(answer: Partial<KeyVerifyResult> | Error, setup: () => Promise<void> = async () => {}) {
  const service = {
    verifyKeyHash: vi.fn(async (_hash: string): Promise<KeyVerifyResult> => {
      if (answer instanceof Error) throw answer
      return verified(answer)
    }),
    setupKeyHash: vi.fn(async (_hash: string) => setup()),
  }
  return service satisfies KeyCheckService
}

let core: FakeCore
let keychain: Map<string, string>
// Before the hooks below, so its own clean-up runs after theirs.
noSecretsInLogs(
  () => core,
  () => [PASSPHRASE, DERIVED_KEY_BASE64, ...keychain.values()],
)
beforeEach(() => {
  localStorage.clear()
  keychain = new Map()
  core = installFakeCore({
    store_encryption_key: (a) => void keychain.set('encryption_key', String(a.keyBase64)),
    get_encryption_key_from_keychain: () => keychain.get('encryption_key') ?? null,
    delete_encryption_key_from_keychain: () => void keychain.delete('encryption_key'),
  })
})
afterEach(() => {
  removeFakeCore()
  vi.restoreAllMocks()
})

describe('derivation and the key check value', () => {
  it('derives the pinned key and check value; the e-mail counts in lower case', async () => {
    expect(hex(await deriveSalt('User@Example.COM'))).toBe(SALT_HEX)
    expect(hex(await deriveSalt('user@example.com'))).toBe(SALT_HEX)
    expect(bytesToBase64(new Uint8Array(await crypto.subtle.exportKey('raw', derived.key)))).toBe(DERIVED_KEY_BASE64)
    expect(derived.hash).toBe(DERIVED_KEY_HASH)
    expect(await computeKeyHash(await importRaw(countingKeyBytes()))).toBe(COUNTING_KEY_HASH)
  })

  it('refuses to derive before the account e-mail is known', async () => {
    await expect(new KeyManager(fakeService({ valid: true })).deriveKeyAndHash(PASSPHRASE)).rejects.toThrow(NO_EMAIL)
  })
})

describe('encryption', () => {
  let m: KeyManager
  beforeEach(async () => {
    m = new KeyManager(fakeService({ valid: true }))
    await m.persistKey(derived.key, derived.hash)
  })

  it('gives a fresh value for every call, each of which decrypts to the text', async () => {
    for (const text of ['', 'hello', '\ufeffbyte-order mark kept', 'naïve 𝄞 漢字']) {
      const a = await m.encryptString(text)
      const b = await m.encryptString(text)
      expect(a).not.toBe(b)
      expect(await m.decryptString(a)).toBe(text)
      expect(await m.decryptString(b)).toBe(text)
    }
    expect(await m.encryptString('')).toHaveLength(40)
    expect(await m.encryptBytes(new Uint8Array(100))).toHaveLength(128)
    expect(await m.decryptJson(await m.encryptJson({ name: 'Work', n: [1, null] }))).toEqual({ name: 'Work', n: [1, null] })
  })

  it('fails on a wrong key, short, garbled or badly written input', async () => {
    const sealed = await m.encryptString('secret')
    const other = new KeyManager(fakeService({ valid: true }))
    await other.persistKey(await importRaw(countingKeyBytes()), COUNTING_KEY_HASH)
    await expect(other.decryptString(sealed)).rejects.toThrow()

    const bytes = Uint8Array.from(atob(sealed), (c) => c.charCodeAt(0))
    const flipped = bytes.slice()
    flipped[20] ^= 1
    const cases: Array<[string, () => Promise<unknown>]> = [
      ['27 bytes', () => m.decryptBytes(new Uint8Array(27))],
      ['empty', () => m.decryptString('')],
      ['nonce and tag only, tag wrong', () => m.decryptBytes(new Uint8Array(28))],
      ['one bit changed', () => m.decryptBytes(flipped)],
      ['cut short', () => m.decryptBytes(bytes.subarray(0, bytes.length - 1))],
      ['not base64', () => m.decryptString('%%%%')],
      ['base64 with a line break', () => m.decryptString(sealed.slice(0, 8) + '\n' + sealed.slice(8))],
      ['not JSON inside', () => m.decryptJson(sealed)],
    ]
    for (const [what, attempt] of cases) await expect(attempt(), what).rejects.toThrow()
  })

  it('refuses every operation without a key', async () => {
    const none = new KeyManager(fakeService({ valid: true }))
    expect(none.hasKey()).toBe(false)
    await expect(none.encryptString('x')).rejects.toThrow(NO_KEY)
    await expect(none.encryptBytes(new Uint8Array(1))).rejects.toThrow(NO_KEY)
    await expect(none.decryptString(await m.encryptString('x'))).rejects.toThrow(NO_KEY)
    await expect(none.decryptBytes(new Uint8Array(40))).rejects.toThrow(NO_KEY)
  })
})

describe('keeping the key', () => {
  it('persists the check value in web storage and the raw key in the credential store only', async () => {
    const m = new KeyManager(fakeService({ valid: true }))
    await m.persistKey(derived.key, derived.hash)
    expect(m.hasKey()).toBe(true)
    expect(m.getLocalKeyHash()).toBe(DERIVED_KEY_HASH)
    expect(keychain.get('encryption_key')).toBe(DERIVED_KEY_BASE64)
    const stored = Object.keys(localStorage).map((k) => localStorage.getItem(k))
    expect(stored).toEqual([DERIVED_KEY_HASH])
    expect(JSON.stringify(core.logs)).not.toContain(DERIVED_KEY_BASE64)
  })

  it('keeps the key usable for the run when the credential store fails', async () => {
    core.on('store_encryption_key', () => {
      throw 'keychain store: no Secret Service'
    })
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const m = new KeyManager(fakeService({ valid: true }))
    await m.persistKey(derived.key, derived.hash)
    expect(errors).toHaveBeenCalledWith('[Keychain] Failed to store key in keychain:', 'keychain store: no Secret Service')
    expect(await m.decryptString(await m.encryptString('still works'))).toBe('still works')
  })

  it('loads a stored key, which then reads what the derived key wrote', async () => {
    const writer = new KeyManager(fakeService({ valid: true }))
    await writer.persistKey(derived.key, derived.hash)
    const sealed = await writer.encryptString('from the last run')

    const m = new KeyManager(fakeService({ valid: true }))
    expect(await m.loadKeyFromKeychain()).toBe(true)
    expect(await m.decryptString(sealed)).toBe('from the last run')
    // Loaded keys cannot be exported again; persisting one logs and carries on.
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    await m.persistKey(await importRaw(countingKeyBytes(), false), COUNTING_KEY_HASH)
    expect(errors.mock.calls[0][0]).toBe('[Keychain] Failed to store key in keychain:')
  })

  it.each([
    ['no entry', null, false],
    ['an empty entry', '', false],
    ['text that is not base64', 'not a key!', true],
    ['base64 that is not canonical', DERIVED_KEY_BASE64.replace('=', ''), true],
    ['a 16-byte key, which would quietly be AES-128', bytesToBase64(new Uint8Array(16)), true],
    ['a 33-byte value', bytesToBase64(new Uint8Array(33)), true],
  ])('does not load %s', async (_what, entry, logged) => {
    if (entry !== null) keychain.set('encryption_key', entry)
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const m = new KeyManager(fakeService({ valid: true }))
    expect(await m.loadKeyFromKeychain()).toBe(false)
    expect(m.hasKey()).toBe(false)
    expect(errors.mock.calls.some((c) => c[0] === '[Keychain] Failed to load key from keychain:')).toBe(logged)
  })

  it('forgets the key, the e-mail, the check value and the stored entry', async () => {
    const m = new KeyManager(fakeService({ valid: true }))
    m.setUserEmail('user@example.com')
    await m.persistKey(derived.key, derived.hash)
    await m.forgetKey()
    expect(m.hasKey()).toBe(false)
    expect(m.hasLocalKeyHash()).toBe(false)
    expect(keychain.has('encryption_key')).toBe(false)
    await expect(m.deriveKeyAndHash(PASSPHRASE)).rejects.toThrow(NO_EMAIL)

    core.on('delete_encryption_key_from_keychain', () => {
      throw 'keychain delete: locked'
    })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await expect(m.forgetKey()).resolves.toBeUndefined()
  })
})

describe('setting up and unlocking against the service', () => {
  // Derivation is covered above; these tests hand the shared key to the flows.
  function withDerivation(m: KeyManager) {
    vi.spyOn(m, 'deriveKeyAndHash').mockImplementation(async (passphrase) => {
      if (passphrase === PASSPHRASE) return derived
      const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, ['encrypt', 'decrypt'])
      return { key, hash: await computeKeyHash(key) }
    })
    return m
  }

  function accountService(opts: { firstSetup?: boolean; setupFails?: string } = {}) {
    return fakeService(
      { valid: true, is_first_setup: opts.firstSetup, item_count: 42 },
      async () => {
        if (opts.setupFails) throw new Error(opts.setupFails)
      },
    )
  }

  it('stores nothing and reports the item count for a wrong passphrase', async () => {
    const service = accountService()
    service.verifyKeyHash.mockImplementation(async (hash: string) =>
      verified(hash === DERIVED_KEY_HASH ? { valid: true } : { item_count: 42 }),
    )
    const m = withDerivation(new KeyManager(service))
    expect(await m.unlockEncryptionKey('Correct horse battery staple')).toEqual({ success: false, itemCount: 42 })
    expect(m.hasKey()).toBe(false)
    expect(m.hasLocalKeyHash()).toBe(false)
    expect(keychain.size).toBe(0)

    service.verifyKeyHash.mockResolvedValueOnce(verified({}))
    expect(await m.unlockEncryptionKey('another')).toEqual({ success: false, itemCount: 0 })
  })

  it('unlocks with the right passphrase and registers the value on a first setup', async () => {
    const service = accountService({ firstSetup: true })
    const m = withDerivation(new KeyManager(service))
    const result = await m.unlockEncryptionKey(PASSPHRASE)
    expect(result).toEqual({
      success: true,
      isFirstSetup: true,
      serverInfo: verified({ valid: true, is_first_setup: true, item_count: 42 }),
    })
    expect(service.verifyKeyHash).toHaveBeenCalledWith(DERIVED_KEY_HASH)
    expect(service.setupKeyHash).toHaveBeenCalledWith(DERIVED_KEY_HASH)
    expect(m.hasKey()).toBe(true)
    expect(keychain.get('encryption_key')).toBe(DERIVED_KEY_BASE64)

    const plain = withDerivation(new KeyManager(accountService()))
    expect(await plain.unlockEncryptionKey(PASSPHRASE)).toMatchObject({ success: true, isFirstSetup: false })
  })

  it('fails the unlock when the check request fails, but not when registering fails', async () => {
    const down = withDerivation(new KeyManager(fakeService(new Error('Network error. Please check your connection.'))))
    await expect(down.unlockEncryptionKey(PASSPHRASE)).rejects.toThrow('Network error')
    expect(down.hasKey()).toBe(false)

    const warnings = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const first = withDerivation(new KeyManager(accountService({ firstSetup: true, setupFails: 'Server error (503).' })))
    expect(await first.unlockEncryptionKey(PASSPHRASE)).toMatchObject({ success: true })
    expect(warnings.mock.calls[0][0]).toBe('[KeyManager] Failed to register key on server during first setup:')

  })

  it('keeps a new key only once the service registered it', async () => {
    const taken = 'Encryption key already configured on server'
    const refused = withDerivation(new KeyManager(accountService({ setupFails: taken })))
    await expect(refused.setupEncryptionKey(PASSPHRASE)).rejects.toThrow(taken)
    expect(refused.hasKey()).toBe(false)
    expect(refused.getLocalKeyHash()).toBeNull()
    expect(keychain.has('encryption_key')).toBe(false)

    const service = accountService()
    const fresh = withDerivation(new KeyManager(service))
    await fresh.setupEncryptionKey(PASSPHRASE)
    expect(service.setupKeyHash).toHaveBeenCalledWith(DERIVED_KEY_HASH)
    expect(fresh.getLocalKeyHash()).toBe(DERIVED_KEY_HASH)
    expect(keychain.get('encryption_key')).toBe(DERIVED_KEY_BASE64)
  })
})
