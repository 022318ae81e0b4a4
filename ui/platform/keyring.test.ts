// The keyring state the account views show follows the credential calls
// through the bridge: a call still unanswered after a while is a locked
// keyring waiting for its password, a failed one an unavailable keyring.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { invoke, setTransport } from './bridge'
import { KEYRING_PROMPT_AFTER_MS, keyringNote } from './keyring'

type Answer = { resolve: (v: unknown) => void; reject: (e: unknown) => void }
let answers: Answer[] = []

beforeEach(() => {
  vi.useFakeTimers()
  answers = []
  setTransport({
    call: () => new Promise((resolve, reject) => answers.push({ resolve, reject })),
  })
})
afterEach(() => {
  setTransport(null)
  vi.useRealTimers()
})

describe('keyring state', () => {
  it('waits, fails and recovers with the credential calls only', async () => {
    const read = invoke('get_refresh_token')
    const other = invoke('get_clipboard_history')
    await vi.advanceTimersByTimeAsync(KEYRING_PROMPT_AFTER_MS - 1)
    expect(keyringNote.value).toBeNull()
    await vi.advanceTimersByTimeAsync(1)
    expect(keyringNote.value).toContain('locked')
    expect(keyringNote.value).toContain('locked')

    answers[0].resolve('token')
    await expect(read).resolves.toBe('token')
    expect(keyringNote.value).toBeNull()
    expect(keyringNote.value).toBeNull()

    // A failing store: the caller still sees its own rejection.
    const store = invoke('store_encryption_key', { keyBase64: 'k' })
    answers[2].reject('keychain store: no Secret Service is available')
    await expect(store).rejects.toBe('keychain store: no Secret Service is available')
    expect(keyringNote.value).toContain('not available')
    expect(keyringNote.value).toContain('not available')

    // Other commands leave the state alone, however they end.
    answers[1].reject('Command failed')
    await expect(other).rejects.toBe('Command failed')
    expect(keyringNote.value).toContain('not available')

    const again = invoke('delete_refresh_token')
    answers[3].resolve(null)
    await again
    await vi.advanceTimersByTimeAsync(KEYRING_PROMPT_AFTER_MS * 2)
    expect(keyringNote.value).toBeNull()
  })
})
