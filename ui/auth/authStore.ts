// Who is signed in, whether the sync key is usable, the login page's step and
// the session-expired banner, and the account actions behind them. Like every
// store of the page, actions catch their own failures, keep the message in
// `error` and answer true or false (account deletion lets its failure through
// to the dialog that asked for it).
import { defineStore, type Pinia } from 'pinia'
import { invoke, type UnlistenFn } from '../platform/bridge'
import { errorMessage } from '../platform/errors'
import { useSyncStore } from '../sync/syncStore'
import { dropSyncedCopy } from '../sync/engine/localCopy'
import { apiDeleteAccount, apiRegisterDevice, apiSetupKeyHash, apiVerifyKeyHash, isSyncConfigured } from '../sync/api/apiClient'
import { keyManager } from '../sync/crypto'
import { getDeviceIcon, getDeviceId, getDeviceName, getDevicePlatform } from '../sync/codec/deviceIdentity'
import * as auth from './authService'
import { signInFailureText } from './authTexts'

export type LoginStep = 'email' | 'otp' | 'encryption' | 'syncing'

export interface AuthUser {
  id: string
  email: string
}

export { RATE_LIMIT_TEXT } from './authTexts'

function userOf(session: auth.Session | null | undefined): AuthUser | null {
  const u = session?.user
  return u ? { id: u.id, email: u.email ?? '' } : null
}

// Outside the state: a function is no reactive data, and the subscriptions
// are made once per page whatever happens to the store.
let authLostUnsubscribe: (() => void) | null = null
let troubleUnsubscribe: (() => void) | null = null
let deepLinkUnlisten: UnlistenFn | null = null

const useAuthStoreDefinition = defineStore('auth', {
  state: () => ({
    user: null as AuthUser | null,
    isAuthenticated: false,
    loading: false,
    error: null as string | null,
    encryptionKeySet: false,
    encryptionKeyUnlocked: false,
    magicLinkSent: false,
    pendingEmail: null as string | null,
    loginStep: 'email' as LoginStep,
    oauthInProgress: false,
    authLostBanner: false,
    // A refresh failed for a passing reason: the session is kept and
    // renewed later; the Account tab says so meanwhile.
    sessionTrouble: false,
    // The stored key no longer matches the account's key check value: the
    // key is dropped, and the local copy waits for the user's word before
    // it goes (items never synced may be in it).
    keyMismatch: false,
  }),

  getters: {
    canSync: (state): boolean => state.isAuthenticated && state.encryptionKeyUnlocked && isSyncConfigured(),
  },

  actions: {
    signedIn(session: auth.Session): void {
      this.user = userOf(session)
      this.isAuthenticated = true
      this.authLostBanner = false
    },

    async initialize(): Promise<void> {
      if (isSyncConfigured() && !authLostUnsubscribe) {
        authLostUnsubscribe = auth.onAuthLost(() => useAuthStore().handleAuthLost())
      }
      if (isSyncConfigured() && !troubleUnsubscribe) {
        troubleUnsubscribe = auth.onSessionTrouble((trouble) => {
          useAuthStore().sessionTrouble = trouble
        })
      }
      this.loading = true
      this.error = null
      try {
        const session = await auth.initializeAuth()
        const user = userOf(session)
        if (session && user) {
          this.signedIn(session)
          keyManager.setUserEmail(user.email)
          console.log('[Auth] Session restored, user:', user.email)
          console.log('[Auth] Attempting to load encryption key from keychain...')
          const loaded = await keyManager.loadKeyFromKeychain()
          console.log('[Auth] Key loaded from keychain:', loaded)
          if (loaded) {
            this.encryptionKeySet = true
            this.encryptionKeyUnlocked = true
            console.log('[Auth] Encryption key unlocked from keychain')
            // A key the account no longer has is dropped; the start still
            // goes on to listen for sessions and sign-in links.
            await this.checkStoredKey(user.email)
          } else {
            this.encryptionKeySet = keyManager.hasKey()
            this.encryptionKeyUnlocked = false
            console.log('[Auth] No key in keychain, encryptionKeySet:', this.encryptionKeySet)
          }
          await this.registerCurrentDevice()
        }

        await auth.onAuthStateChange((next) => {
          const nextUser = userOf(next)
          if (next && nextUser) {
            this.signedIn(next)
            keyManager.setUserEmail(nextUser.email)
          } else {
            this.user = null
            this.isAuthenticated = false
            this.encryptionKeySet = false
            this.encryptionKeyUnlocked = false
          }
        })

        try {
          for (const url of (await auth.getCurrentDeepLinks()) ?? []) await this.handleOAuthCallback(url)
          deepLinkUnlisten?.()
          deepLinkUnlisten = await auth.onDeepLinkUrls((urls) => {
            for (const url of urls) void this.handleOAuthCallback(url)
          })
        } catch (err) {
          console.warn('[Auth] Deep-link listener unavailable:', err)
        }
      } catch (err) {
        this.error = errorMessage(err)
        console.error('Failed to initialize auth:', err)
      } finally {
        this.loading = false
      }
    },

    // Checks the key loaded from the credential store against the account's
    // key check value. False when it no longer matches: the key is dropped
    // and `keyMismatch` asks the user about the local copy.
    async checkStoredKey(email: string): Promise<boolean> {
      const hash = keyManager.getLocalKeyHash()
      if (!hash) return true
      try {
        const result = await apiVerifyKeyHash(hash)
        if (result.is_first_setup) {
          await apiSetupKeyHash(hash)
          console.log('[Auth] Migrated local hash to server')
        } else if (!result.valid) {
          console.warn('[Auth] Hash mismatch detected — the key is dropped, local data waits for the user')
          await this.keyNoLongerMatches(email)
          return false
        }
      } catch (err) {
        console.warn('[Auth] Could not verify server hash, continuing offline', err)
      }
      return true
    },

    // The key kept here is no longer the account's (it was replaced from
    // another device): it is dropped, and `keyMismatch` asks the user for the
    // new one or about the local copy.
    async keyNoLongerMatches(email?: string): Promise<void> {
      const account = email ?? this.user?.email
      await keyManager.forgetKey()
      if (account) keyManager.setUserEmail(account)
      this.encryptionKeySet = false
      this.encryptionKeyUnlocked = false
      this.keyMismatch = true
    },

    async sendMagicLink(email: string): Promise<boolean> {
      this.loading = true
      this.error = null
      this.magicLinkSent = false
      try {
        await auth.signInWithMagicLink(email)
        this.magicLinkSent = true
        this.pendingEmail = email
        return true
      } catch (err) {
        this.error = signInFailureText(err)
        console.error('Failed to send magic link:', err)
        return false
      } finally {
        this.loading = false
      }
    },

    async verifyCode(code: string): Promise<boolean> {
      if (!this.pendingEmail) {
        this.error = 'No pending email verification'
        return false
      }
      this.loading = true
      this.error = null
      try {
        const session = await auth.verifyOtp(this.pendingEmail, code)
        this.signedIn(session)
        this.magicLinkSent = false
        this.pendingEmail = null
        this.encryptionKeySet = keyManager.hasKey()
        await this.registerCurrentDevice()
        return true
      } catch (err) {
        this.error = signInFailureText(err)
        console.error('Failed to verify code:', err)
        return false
      } finally {
        this.loading = false
      }
    },

    async startProviderSignIn(name: 'Apple' | 'Google', start: () => Promise<void>): Promise<boolean> {
      this.loading = true
      this.error = null
      this.oauthInProgress = true
      try {
        await start()
        return true
      } catch (err) {
        this.oauthInProgress = false
        this.error = errorMessage(err)
        console.error(`Failed to start ${name} sign-in:`, err)
        return false
      } finally {
        this.loading = false
      }
    },

    signInWithApple(): Promise<boolean> {
      return this.startProviderSignIn('Apple', auth.signInWithApple)
    },

    signInWithGoogle(): Promise<boolean> {
      return this.startProviderSignIn('Google', auth.signInWithGoogle)
    },

    // A callback link is acted on only while a browser sign-in started here
    // waits for it: any program can open a tandrell:// link.
    async handleOAuthCallback(url: string): Promise<boolean> {
      if (!url.includes('auth-callback')) return false
      if (!this.oauthInProgress) {
        console.warn('[Auth] Ignored a sign-in link that no sign-in here is waiting for')
        return false
      }
      this.loading = true
      this.error = null
      try {
        const session = await auth.handleOAuthCallback(url)
        const user = userOf(session)
        if (!session || !user) {
          this.error = 'Sign-in did not return a session'
          return false
        }
        this.signedIn(session)
        this.encryptionKeySet = keyManager.hasKey()
        if (user.email) keyManager.setUserEmail(user.email)
        await this.registerCurrentDevice()
        return true
      } catch (err) {
        this.error = errorMessage(err)
        console.error('Failed to complete OAuth sign-in:', err)
        return false
      } finally {
        this.oauthInProgress = false
        this.loading = false
        invoke('show_window').catch((err) => console.warn('[Auth] Failed to show window after OAuth:', err))
      }
    },

    // Sign-in never waits on the device registry.
    async registerCurrentDevice(): Promise<boolean> {
      try {
        const [id, name, icon] = await Promise.all([getDeviceId(), getDeviceName(), getDeviceIcon()])
        await apiRegisterDevice({ id, name, platform: getDevicePlatform(), icon })
        console.log('[Auth] Device registered successfully:', id)
      } catch (err) {
        console.error('[Auth] Device registration failed (non-blocking):', err)
      }
      return true
    },

    // Drops the local copy of synced data together with the key. What exists
    // only on this device (never synced, or a file the account could not
    // take) is no copy: it stays, with the pinboards it is on.
    async purgeLocalData(): Promise<void> {
      await dropSyncedCopy(invoke, useSyncStore().uploadSizeLimit, false)
      await keyManager.forgetKey()
      this.encryptionKeySet = false
      this.encryptionKeyUnlocked = false
      this.keyMismatch = false
    },

    // Its failures reach the caller.
    async deleteAccount(): Promise<void> {
      const sync = useSyncStore()
      await apiDeleteAccount()
      await sync.disableSync()
      await invoke('wipe_all_data')
      await keyManager.forgetKey()
      // The account is gone: its session ends here whatever the sign-in
      // service says to the sign-out.
      await auth.signOut().catch((err) => {
        console.warn('[Auth] Sign-out after account deletion failed, ending the session here:', err)
        auth.forgetSession()
      })
      this.user = null
      this.isAuthenticated = false
      this.loading = false
      this.encryptionKeySet = false
      this.encryptionKeyUnlocked = false
      this.magicLinkSent = false
      this.oauthInProgress = false
      this.authLostBanner = false
      this.keyMismatch = false
      this.pendingEmail = null
      this.error = null
      sync.resetAccountState()
    },

    async signOut(): Promise<void> {
      this.loading = true
      this.error = null
      try {
        await auth.signOut()
        await keyManager.forgetKey()
        await useSyncStore().forgetAccount()
        this.user = null
        this.isAuthenticated = false
        this.encryptionKeySet = false
        this.encryptionKeyUnlocked = false
        this.magicLinkSent = false
        this.oauthInProgress = false
        this.keyMismatch = false
        this.sessionTrouble = false
        this.pendingEmail = null
      } catch (err) {
        this.error = signInFailureText(err)
        console.error('Failed to sign out:', err)
      } finally {
        this.loading = false
      }
    },

    setEncryptionKeyStatus(value: boolean): void {
      this.encryptionKeySet = value
      this.encryptionKeyUnlocked = value
      if (value) this.keyMismatch = false
    },

    clearError(): void {
      this.error = null
    },

    resetMagicLink(): void {
      this.magicLinkSent = false
      this.pendingEmail = null
      this.loginStep = 'email'
    },

    setLoginStep(step: LoginStep): void {
      this.loginStep = step
    },

    handleAuthLost(): void {
      this.isAuthenticated = false
      this.authLostBanner = true
      this.sessionTrouble = false
      const sync = useSyncStore()
      if (sync.enabled) void sync.disableSync()
    },

    dismissAuthLostBanner(): void {
      this.authLostBanner = false
    },
  },
})

type AuthStore = ReturnType<typeof useAuthStoreDefinition>

// The sync store asks whether an account allows sync through the check this
// store hands it: sync never imports auth.
const checking = new WeakSet<object>()

export function useAuthStore(pinia?: Pinia | null): AuthStore {
  const auth = useAuthStoreDefinition(pinia)
  if (!checking.has(auth)) {
    checking.add(auth)
    useSyncStore(pinia).allowWhen(() => auth.canSync, {
      account: () => auth.user?.id ?? null,
      keyReplaced: () => void auth.keyNoLongerMatches(),
    })
  }
  return auth
}
