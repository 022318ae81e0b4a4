// The encryption dialog's state and steps apart from its markup: choosing
// between setting up a new key and unlocking the account's key, checking a
// typed key against the account, and the forgotten-key road that replaces
// the account's key (after two confirmations, the last one armed only after
// a pause).
//
// A typed key is kept on this device only once the service accepted it: a
// key that does not match the account's check value is refused, and a first
// set-up that another device won in the meantime ends in unlock mode, so a
// device never goes on syncing with a second key.
import { computed, reactive, ref } from 'vue'
import { invoke } from '../platform/bridge'
import { useAuthStore } from '../auth/authStore'
import { getSession } from '../auth/authService'
import {
  apiEncryptionStatus,
  apiResetKey,
  apiVerifyKeyHash,
} from '../sync/api/apiClient'
import { keyManager } from '../sync/crypto'
import { accountInfo, messageOf, TEXT, type AccountInfo } from './encryptionTexts'

export type EncryptionMode = 'setup' | 'unlock' | 'reset-password'
export type ResetStep = null | 'confirm1' | 'confirm2' | 'new-password'

export const MIN_KEY_LENGTH = 8
export const ARM_RESET_MS = 3000
export const SHOW_FORGOT_AFTER = 2

export interface EncryptionSetupEvents {
  success(): void
  close(): void
}

export function useEncryptionSetup(events: EncryptionSetupEvents) {
  const auth = useAuthStore()

  const fields = reactive({ key: '', confirm: '', newKey: '', newConfirm: '', understood: false, newUnderstood: false })
  const error = ref<string | null>(null)
  const busy = ref(false)
  const mode = ref<EncryptionMode>('setup')
  const checking = ref(false)
  const failedAttempts = ref(0)
  const resetStep = ref<ResetStep>(null)
  const info = ref<AccountInfo | null>(null)
  // The check value of the last refused key: the service wants the old
  // value to prove the caller once held the account's key.
  const oldHash = ref<string | null>(null)
  const resetArmed = ref(false)
  const online = ref(typeof navigator === 'undefined' ? true : navigator.onLine !== false)

  let armTimer: ReturnType<typeof setTimeout> | null = null
  let watching = false
  // Bumped on every opening and closing: an answer that arrives for an
  // earlier opening changes nothing.
  let session = 0

  const onOnline = () => (online.value = true)
  const onOffline = () => (online.value = false)

  function stopArming(): void {
    if (armTimer !== null) clearTimeout(armTimer)
    armTimer = null
    resetArmed.value = false
  }

  function clearFields(): void {
    Object.assign(fields, { key: '', confirm: '', newKey: '', newConfirm: '', understood: false, newUnderstood: false })
  }

  function watchOnline(on: boolean): void {
    if (typeof window === 'undefined' || on === watching) return
    watching = on
    const method = on ? 'addEventListener' : 'removeEventListener'
    window[method]('online', onOnline)
    window[method]('offline', onOffline)
  }

  async function open(): Promise<void> {
    const mine = ++session
    clearFields()
    error.value = null
    busy.value = false
    failedAttempts.value = 0
    resetStep.value = null
    info.value = null
    oldHash.value = null
    stopArming()
    online.value = typeof navigator === 'undefined' ? true : navigator.onLine !== false
    watchOnline(true)

    if (keyManager.hasLocalKeyHash()) {
      mode.value = 'unlock'
      return
    }
    mode.value = 'setup'
    checking.value = true
    console.log('[Encryption] No local hash, checking server...')
    try {
      const hasKey = await apiEncryptionStatus()
      console.log('[Encryption] Server says has_encryption_key:', hasKey)
      if (mine === session) mode.value = hasKey ? 'unlock' : 'setup'
    } catch (err) {
      console.error('[Encryption] Server check failed:', err)
    } finally {
      if (mine === session) checking.value = false
    }
  }

  function close(): void {
    session++
    clearFields()
    resetStep.value = null
    error.value = null
    stopArming()
    watchOnline(false)
    events.close()
  }

  const keyOk = (key: string, confirm: string, understood: boolean) =>
    key.length >= MIN_KEY_LENGTH && key === confirm && understood

  const canSubmit = computed(() => {
    if (!online.value || busy.value || checking.value) return false
    if (mode.value === 'unlock') return fields.key.length >= MIN_KEY_LENGTH
    if (mode.value === 'setup') return keyOk(fields.key, fields.confirm, fields.understood)
    return keyOk(fields.newKey, fields.newConfirm, fields.newUnderstood)
  })
  const mismatch = computed(() => fields.confirm.length > 0 && fields.confirm !== fields.key)
  const newMismatch = computed(() => fields.newConfirm.length > 0 && fields.newConfirm !== fields.newKey)
  const showForgot = computed(() => mode.value === 'unlock' && failedAttempts.value >= SHOW_FORGOT_AFTER)

  async function accountEmail(): Promise<string | null> {
    if (auth.user?.email) return auth.user.email
    const current = await getSession()
    return current?.user?.email || null
  }

  async function accept(key: CryptoKey, hash: string): Promise<void> {
    await keyManager.persistKey(key, hash)
    auth.setEncryptionKeyStatus(true)
    events.success()
    close()
  }

  async function submitKey(): Promise<void> {
    const key = fields.key
    const email = await accountEmail()
    if (!email) {
      error.value = TEXT.noEmail
      return
    }
    keyManager.setUserEmail(email)
    const derived = await keyManager.deriveKeyAndHash(key)
    const result = await apiVerifyKeyHash(derived.hash)
    if (result.is_first_setup) {
      try {
        await keyManager.adoptNewKey(derived.key, derived.hash)
      } catch (err) {
        // Another device set the account's key first: this one must unlock
        // with that key rather than keep its own.
        if (messageOf(err) === TEXT.alreadyConfigured) mode.value = 'unlock'
        throw err
      }
      auth.setEncryptionKeyStatus(true)
      events.success()
      close()
    } else if (result.valid) {
      await accept(derived.key, derived.hash)
    } else {
      failedAttempts.value++
      error.value = TEXT.incorrect
      info.value = accountInfo(result)
      oldHash.value = derived.hash
      mode.value = 'unlock'
    }
  }

  async function submitReset(): Promise<void> {
    const email = await accountEmail()
    if (!email) {
      error.value = TEXT.noEmail
      return
    }
    keyManager.setUserEmail(email)
    const derived = await keyManager.deriveKeyAndHash(fields.newKey)
    let deviceId: string | null = null
    try {
      const stored = await invoke<string | null>('get_setting', { key: 'device_id' })
      deviceId = typeof stored === 'string' && stored ? stored : null
    } catch {
      deviceId = null
    }
    await apiResetKey(derived.hash, oldHash.value ?? '', deviceId ?? 'unknown')
    await accept(derived.key, derived.hash)
  }

  async function submit(): Promise<void> {
    if (!online.value) {
      error.value = TEXT.offline
      return
    }
    if (!canSubmit.value) return
    const mine = session
    busy.value = true
    error.value = null
    try {
      if (mode.value === 'reset-password') await submitReset()
      else await submitKey()
    } catch (err) {
      if (mine === session) error.value = messageOf(err)
    } finally {
      if (mine === session) busy.value = false
    }
  }

  // --- the forgotten-key road ------------------------------------------------

  function forgotKey(): void {
    error.value = null
    resetStep.value = 'confirm1'
  }

  function continueReset(): void {
    resetStep.value = 'confirm2'
    stopArming()
    armTimer = setTimeout(() => {
      armTimer = null
      resetArmed.value = true
    }, ARM_RESET_MS)
  }

  function goBack(): void {
    stopArming()
    resetStep.value = 'confirm1'
  }

  function cancelReset(): void {
    stopArming()
    resetStep.value = null
  }

  function confirmReset(): void {
    if (!resetArmed.value) return
    stopArming()
    fields.newKey = ''
    fields.newConfirm = ''
    fields.newUnderstood = false
    error.value = null
    resetStep.value = 'new-password'
    mode.value = 'reset-password'
  }

  // Escape leaves a reset step first; without one it closes the dialog.
  function escape(): void {
    if (resetStep.value !== null) {
      stopArming()
      resetStep.value = null
      error.value = null
      return
    }
    close()
  }

  function dispose(): void {
    session++
    stopArming()
    watchOnline(false)
  }

  return {
    fields,
    error,
    busy,
    mode,
    checking,
    failedAttempts,
    resetStep,
    info,
    resetArmed,
    online,
    canSubmit,
    mismatch,
    newMismatch,
    showForgot,
    open,
    close,
    submit,
    forgotKey,
    continueReset,
    goBack,
    cancelReset,
    confirmReset,
    escape,
    dispose,
  }
}
