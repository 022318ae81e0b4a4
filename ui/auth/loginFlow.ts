// The login page's state and steps, apart from its markup: e-mail and code,
// the passphrase (new key or unlock), the forgotten-passphrase reset with its
// two confirmations, and the first sync. Timers end when the page goes.
import { computed, onBeforeUnmount, ref, watch } from 'vue'
import { invoke } from '../platform/bridge'
import { errorMessage } from '../platform/errors'
import { useSettingsStore } from '../shell/stores/settings'
import { newInitialSync, useSyncStore, type InitialSyncProgress } from '../sync/syncStore'
import { apiEncryptionStatus, apiForceResetKey, ApiException } from '../sync/api/apiClient'
import { keyManager } from '../sync/crypto'
import { getSession } from './authService'
import { useAuthStore, type LoginStep } from './authStore'

export const MIN_PASSPHRASE = 8
export const MIN_CODE = 6
export const MAX_CODE = 8
export const FORGOT_AFTER_FAILURES = 3
export const RESET_ARM_MS = 5_000
export const SYNC_DONE_CLOSE_MS = 3_000

export const UNREACHABLE_TEXT = 'Could not reach the sync service. Check your connection and try again.'
export const ALREADY_SET_UP_TEXT =
  'This account already has an encryption password, set on another device. Enter that password to unlock sync.'
export const MISMATCH_TEXT = "Passwords don't match"
export const TOO_SHORT_TEXT = `Use at least ${MIN_PASSPHRASE} characters`
const ALREADY_CONFIGURED = 'Encryption key already configured on server'

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/

export function isValidEmail(email: string): boolean {
  return EMAIL.test(email)
}

function count(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`
}

// "12 clips", "3 clips, 2 pinboards" while the first sync pulls.
export function runningCountText(p: InitialSyncProgress): string {
  const clips = count(p.itemsReceived, 'clip')
  return p.pinboardsReceived > 0 ? `${clips}, ${count(p.pinboardsReceived, 'pinboard')}` : clips
}

// What the finished first sync moved.
export function syncSummaryText(p: InitialSyncProgress): string {
  const moved = (clips: number, pins: number, word: string) =>
    count(clips, word) + (pins > 0 ? ` and ${count(pins, 'pinboard')}` : '')
  if (p.itemsReceived > 0 || p.pinboardsReceived > 0) {
    return `${moved(p.itemsReceived, p.pinboardsReceived, 'clip')} restored from the cloud.`
  }
  if (p.itemsPushed > 0 || p.pinboardsPushed > 0) {
    return `${moved(p.itemsPushed, p.pinboardsPushed, 'local clip')} uploaded to the cloud.`
  }
  return 'Your clipboard is ready to sync.'
}

export type ResetConfirm = null | 'confirm1' | 'confirm2'

export function useLoginFlow() {
  const auth = useAuthStore()
  const sync = useSyncStore()
  const settings = useSettingsStore()

  // Every way into the page (top bar, Account tab, session-expired bar, a
  // full resync) starts at a step the user can act on or close: a first
  // sync is shown only while it runs or failed, whatever step a page that
  // was left (by the tray, or after a resync) stood on.
  function startingStep(): LoginStep {
    const progress = sync.initialSync
    if (progress && progress.phase !== 'done') return 'syncing'
    if (progress) sync.initialSync = null
    if (!auth.isAuthenticated) return auth.loginStep === 'otp' && auth.pendingEmail ? 'otp' : 'email'
    if (!auth.encryptionKeyUnlocked) return 'encryption'
    return 'email'
  }
  auth.setLoginStep(startingStep())

  const email = ref('')
  const code = ref('')
  const password = ref('')
  const confirm = ref('')
  const localError = ref<string | null>(null)
  const resetConfirm = ref<ResetConfirm>(null)
  const resetting = ref(false)
  const resetArmed = ref(false)
  const failedAttempts = ref(0)
  // What the service said about the account's key: undecided until it answers.
  const serverHasKey = ref<boolean | null>(null)
  const checking = ref(false)
  const statusUnreachable = ref(false)
  const submitting = ref(false)

  let armTimer: ReturnType<typeof setTimeout> | null = null
  let closeTimer: ReturnType<typeof setTimeout> | null = null
  let gone = false

  const emailValid = computed(() => isValidEmail(email.value))
  const codeValid = computed(() => code.value.length >= MIN_CODE && code.value.length <= MAX_CODE)
  // The mode follows the service's answer only: an account whose state could
  // not be read never gets a second, new key by guess.
  const newKeyMode = computed(() => serverHasKey.value === false)
  const canSubmitPassphrase = computed(
    () =>
      serverHasKey.value !== null &&
      password.value.length >= MIN_PASSPHRASE &&
      (!newKeyMode.value || password.value === confirm.value),
  )
  const showForgot = computed(() => !newKeyMode.value && failedAttempts.value >= FORGOT_AFTER_FAILURES)
  // Why the passphrase cannot be sent yet: a confirmation that differs is
  // said as it is typed, a short passphrase when the user tries to send it.
  const triedShort = ref(false)
  const passphraseHint = computed(() => {
    if (newKeyMode.value && confirm.value.length > 0 && confirm.value !== password.value) return MISMATCH_TEXT
    if (triedShort.value && password.value.length < MIN_PASSPHRASE) return TOO_SHORT_TEXT
    return null
  })
  const errorBox = computed(() => auth.error ?? localError.value)

  function stopArmTimer(): void {
    if (armTimer) clearTimeout(armTimer)
    armTimer = null
  }

  async function sendCode(): Promise<void> {
    if (!emailValid.value || auth.loading) return
    localError.value = null
    if (await auth.sendMagicLink(email.value.trim())) auth.setLoginStep('otp')
  }

  async function verify(): Promise<void> {
    if (code.value.length < MIN_CODE || auth.loading) return
    if (await auth.verifyCode(code.value.trim())) {
      if (auth.user?.email) keyManager.setUserEmail(auth.user.email)
      auth.setLoginStep('encryption')
    }
  }

  function changeEmail(): void {
    code.value = ''
    auth.resetMagicLink()
  }

  async function checkStatus(): Promise<void> {
    if (serverHasKey.value !== null || checking.value) return
    checking.value = true
    statusUnreachable.value = false
    try {
      serverHasKey.value = await apiEncryptionStatus()
    } catch (err) {
      console.warn('[Auth] Could not read the encryption status:', err)
      statusUnreachable.value = true
    } finally {
      checking.value = false
    }
  }

  async function userEmail(): Promise<string | null> {
    if (auth.user?.email) return auth.user.email
    const session = await getSession().catch(() => null)
    return session?.user?.email ?? null
  }

  // A new key is registered with the service before this device keeps it:
  // when another device got there first (409), the page asks for that key.
  async function setUpNewKey(passphrase: string): Promise<boolean> {
    try {
      await keyManager.setupEncryptionKey(passphrase)
    } catch (err) {
      const conflict = errorMessage(err) === ALREADY_CONFIGURED || (err instanceof ApiException && err.status === 409)
      if (!conflict) throw err
      serverHasKey.value = true
      password.value = ''
      confirm.value = ''
      localError.value = ALREADY_SET_UP_TEXT
      return false
    }
    return true
  }

  async function submitPassphrase(): Promise<void> {
    if (password.value.length < MIN_PASSPHRASE) triedShort.value = true
    if (!canSubmitPassphrase.value || auth.loading || submitting.value) return
    submitting.value = true
    localError.value = null
    try {
      const mail = await userEmail()
      if (!mail) {
        localError.value = 'User email not available'
        return
      }
      keyManager.setUserEmail(mail)
      if (newKeyMode.value) {
        if (!(await setUpNewKey(password.value))) return
      } else {
        const result = await keyManager.unlockEncryptionKey(password.value)
        if (!result.success) {
          failedAttempts.value++
          localError.value = 'Incorrect password'
          return
        }
      }
      auth.setEncryptionKeyStatus(true)
      await runFirstSync()
    } catch (err) {
      localError.value = errorMessage(err) || 'Failed to set up encryption'
    } finally {
      submitting.value = false
    }
  }

  // The first sync after the passphrase, and "Try again" after it failed:
  // a sync that ran closes the page 3 s later, a failed one stays with its
  // reason.
  async function runFirstSync(): Promise<void> {
    sync.initialSync = newInitialSync()
    auth.setLoginStep('syncing')
    await sync.startInitialSync()
    if (gone || sync.initialSync?.phase !== 'done') return
    closeTimer = setTimeout(close, SYNC_DONE_CLOSE_MS)
  }

  function retrySync(): void {
    void runFirstSync()
  }

  function forgot(): void {
    resetConfirm.value = 'confirm1'
    localError.value = null
  }

  function continueReset(): void {
    resetConfirm.value = 'confirm2'
    resetArmed.value = false
    stopArmTimer()
    armTimer = setTimeout(() => {
      armTimer = null
      resetArmed.value = true
    }, RESET_ARM_MS)
  }

  function cancelReset(): void {
    resetConfirm.value = null
    resetArmed.value = false
    stopArmTimer()
  }

  async function confirmReset(): Promise<void> {
    if (!resetArmed.value || resetting.value) return
    resetting.value = true
    localError.value = null
    try {
      const id = await invoke<string | null>('get_setting', { key: 'device_id' }).catch(() => null)
      await apiForceResetKey(id || 'unknown')
      await keyManager.forgetKey()
      serverHasKey.value = false
      password.value = ''
      confirm.value = ''
      cancelReset()
    } catch (err) {
      localError.value = errorMessage(err) || 'Failed to reset encryption key'
    } finally {
      resetting.value = false
    }
  }

  function close(): void {
    if (closeTimer) clearTimeout(closeTimer)
    closeTimer = null
    email.value = ''
    code.value = ''
    password.value = ''
    confirm.value = ''
    localError.value = null
    triedShort.value = false
    // A finished or failed first sync is over once the page goes; one that
    // still runs keeps its record (the next opening shows it).
    if (sync.initialSync && sync.initialSync.phase !== 'pulling') sync.initialSync = null
    auth.resetMagicLink()
    auth.clearError()
    settings.closeLogin()
  }

  function retryStatus(): void {
    void checkStatus()
  }

  watch(
    () => auth.loginStep,
    (step) => {
      if (step === 'encryption') void checkStatus()
    },
    { immediate: true },
  )

  // A browser sign-in completes through the deep link while the page waits
  // on the first step; the page then moves on by itself.
  watch(
    () => auth.isAuthenticated,
    (now, before) => {
      if (now && !before && auth.loginStep === 'email') {
        if (auth.user?.email) keyManager.setUserEmail(auth.user.email)
        auth.setLoginStep('encryption')
      }
    },
  )

  onBeforeUnmount(() => {
    gone = true
    stopArmTimer()
    if (closeTimer) clearTimeout(closeTimer)
  })

  return {
    auth,
    sync,
    email,
    code,
    password,
    confirm,
    localError,
    resetConfirm,
    resetting,
    resetArmed,
    failedAttempts,
    serverHasKey,
    checking,
    statusUnreachable,
    submitting,
    emailValid,
    codeValid,
    newKeyMode,
    canSubmitPassphrase,
    showForgot,
    passphraseHint,
    errorBox,
    sendCode,
    verify,
    changeEmail,
    submitPassphrase,
    forgot,
    continueReset,
    cancelReset,
    confirmReset,
    close,
    retryStatus,
    retrySync,
  }
}
