// What the desktop's keyring is doing with the account's secrets, for the
// account views. A locked keyring shows its own password prompt and answers
// the credential call only once the user has typed it; an absent or refusing
// one fails the call. Either way the program goes on (the core keeps these
// calls off its command thread): this only tells the user why sign-in or the
// sync key is not kept.
import { computed, ref } from 'vue'

export type KeyringState = 'ready' | 'waiting' | 'unavailable'

// A call still unanswered after this long is waiting on the keyring's prompt.
export const KEYRING_PROMPT_AFTER_MS = 1000

const CREDENTIAL_COMMANDS = new Set([
  'get_refresh_token',
  'store_refresh_token',
  'delete_refresh_token',
  'get_encryption_key_from_keychain',
  'store_encryption_key',
  'delete_encryption_key_from_keychain',
])

const state = ref<KeyringState>('ready')
let pending = 0
let promptTimer: ReturnType<typeof setTimeout> | null = null

export const keyringNote = computed(() => {
  if (state.value === 'waiting') return 'The system keyring is locked: enter its password where it asks for it.'
  if (state.value === 'unavailable') return 'The system keyring is not available: sign-in and the sync key last until Tandrell quits.'
  return null
})

export function isCredentialCommand(command: string): boolean {
  return CREDENTIAL_COMMANDS.has(command)
}

// Follows one credential call; the call itself passes through unchanged.
export function watchCredentialCall<T>(call: Promise<T>): Promise<T> {
  pending++
  if (!promptTimer) {
    promptTimer = setTimeout(() => {
      promptTimer = null
      if (pending > 0) state.value = 'waiting'
    }, KEYRING_PROMPT_AFTER_MS)
  }
  const settle = (next: KeyringState) => {
    pending--
    state.value = next
    if (pending === 0 && promptTimer) {
      clearTimeout(promptTimer)
      promptTimer = null
    }
  }
  call.then(
    () => settle('ready'),
    () => settle('unavailable'),
  )
  return call
}
