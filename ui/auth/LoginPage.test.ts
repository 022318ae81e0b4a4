// The sign-in view's steps and timers, mounted with the real auth, sync and
// settings stores; the sign-in service, the key manager and the cloud client
// are recorders.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeCore, removeFakeCore } from '../tests/doubles/fakeCore'

const steps: string[] = []
const h = vi.hoisted(() => ({
  status: null as null | (() => Promise<boolean>),
  setup: null as null | (() => Promise<void>),
  unlockOk: false,
}))

vi.mock('./authService', () => ({
  signInWithMagicLink: async (email: string) => void steps.push(`otp ${email}`),
  verifyOtp: async (email: string) => ({ access_token: 'a', refresh_token: 'r', user: { id: 'u1', email } }),
  signInWithGoogle: async () => void steps.push('google'),
  getSession: async () => null,
}))

vi.mock('../sync/api/apiClient', () => ({
  ApiException: class extends Error {},
  isSyncConfigured: () => true,
  apiRegisterDevice: async () => ({}),
  apiEncryptionStatus: async () => (steps.push('status'), h.status!()),
  apiSetupKeyHash: async () => (steps.push('setupHash'), h.setup ? h.setup() : undefined),
  apiForceResetKey: async (id: string) => void steps.push(`forceReset ${id}`),
}))

vi.mock('../sync/crypto', () => ({
  keyManager: {
    setUserEmail: () => {},
    hasKey: () => false,
    deriveKeyAndHash: async () => (steps.push('derive'), { key: {}, hash: 'H' }),
    persistKey: async () => void steps.push('persistKey'),
    setupEncryptionKey: async () => {
      steps.push('setupEncryptionKey')
      if (h.setup) await h.setup()
    },
    unlockEncryptionKey: async () => (steps.push('unlock'), h.unlockOk ? { success: true } : { success: false, itemCount: 3 }),
    forgetKey: async () => void steps.push('forgetKey'),
  },
}))

vi.mock('../sync/codec/deviceIdentity', () => ({
  getDeviceId: async () => 'dev-1',
  getDeviceName: async () => 'Desk',
  getDeviceIcon: async () => 'desktopcomputer',
  getDevicePlatform: () => 'linux',
}))

import LoginPage from './LoginPage.vue'
import {
  isValidEmail,
  syncSummaryText,
  UNREACHABLE_TEXT,
  ALREADY_SET_UP_TEXT,
  MISMATCH_TEXT,
  TOO_SHORT_TEXT,
} from './loginFlow'
import { useAuthStore } from './authStore'
import { useSyncStore } from '../sync/syncStore'
import { useSettingsStore } from '../shell/stores/settings'

let page: VueWrapper

beforeEach(() => {
  setActivePinia(createPinia())
  steps.length = 0
  h.status = async () => false
  h.setup = null
  h.unlockOk = false
  installFakeCore({ get_setting: () => '' })
  window.__TANDRELL_CONFIG__ = { oauthRedirectUrl: 'https://tandrell.example/auth-callback' }
  useSettingsStore().openLogin()
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  delete window.__TANDRELL_CONFIG__
  page?.unmount()
  removeFakeCore()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const button = (text: string) => page.findAll('button').find((b) => b.text().trim() === text)!
const disabled = (text: string) => button(text).attributes('disabled') !== undefined

async function toEncryption(): Promise<void> {
  page = mount(LoginPage)
  await page.find('#login-email').setValue('ann@example.com')
  await button('Continue with Email').trigger('click')
  await flushPromises()
  await page.find('#login-code').setValue('123456')
  await button('Verify').trigger('click')
  await flushPromises()
}

describe('e-mail and code', () => {
  it.each([
    ['ann@example.com', true],
    ['a@b.co', true],
    ['ann@example', false],
    ['ann example@x.io', false],
    ['ann@@x.io', false],
    ['@x.io', false],
    ['ann@x.io ', false],
  ])('%j is a valid address: %s', (email, valid) => {
    expect(isValidEmail(email)).toBe(valid)
  })

  it('enables each step button only for a valid address and a 6 to 8 character code', async () => {
    page = mount(LoginPage)
    await page.find('#login-email').setValue('ann@example')
    expect(disabled('Continue with Email')).toBe(true)
    await page.find('#login-email').setValue('ann@example.com')
    await page.find('#login-email').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(steps).toEqual(['otp ann@example.com'])
    expect(page.text()).toContain('We sent a verification code to ann@example.com. Enter the code below.')

    const code = page.find('#login-code')
    await code.setValue('12345')
    expect(disabled('Verify')).toBe(true)
    await code.setValue('1234567890')
    expect((code.element as HTMLInputElement).value).toBe('12345678')
    expect(disabled('Verify')).toBe(false)

    await button('Change email').trigger('click')
    expect(useAuthStore().loginStep).toBe('email')
  })

  it('moves on by itself when a browser sign-in completes while the page waits', async () => {
    page = mount(LoginPage)
    await button('Continue with Google').trigger('click')
    await flushPromises()
    const auth = useAuthStore()
    auth.user = { id: 'u', email: 'g@example.com' }
    auth.isAuthenticated = true
    await flushPromises()
    expect(auth.loginStep).toBe('encryption')
    expect(steps).toEqual(['google', 'status'])
  })
})

describe('passphrase', () => {
  it('sets up a new key, registered before it is kept, then shows the first sync and closes 3 s after', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const sync = useSyncStore()
    vi.spyOn(sync, 'enableSync').mockImplementation(async () => {
      Object.assign(sync.initialSync!, { phase: 'done', itemsPushed: 7 })
    })
    await toEncryption()
    expect(page.text()).toContain('Secure your data')
    await page.find('#login-password').setValue('correct horse')
    await page.find('#login-confirm').setValue('correct horsf')
    expect(disabled('Start Syncing')).toBe(true)
    await page.find('#login-confirm').setValue('correct horse')
    await button('Start Syncing').trigger('click')
    await flushPromises()
    expect(steps.slice(-1)).toEqual(['setupEncryptionKey'])
    expect(useAuthStore().canSync).toBe(true)
    expect(page.text()).toContain('Sync is active!')
    expect(page.text()).toContain('7 local clips uploaded to the cloud.')

    vi.advanceTimersByTime(2_999)
    expect(useSettingsStore().currentView).toBe('login')
    vi.advanceTimersByTime(1)
    expect(useSettingsStore().currentView).toBe('main')
    expect(useAuthStore().loginStep).toBe('email')
    // Turning sync off and on later is no first sync.
    expect(sync.initialSync).toBeNull()
  })

  it('shows a failed first sync with its reason, stays open, and closes 3 s after a retry that worked', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const sync = useSyncStore()
    const enable = vi.spyOn(sync, 'enableSync').mockImplementationOnce(async () => {
      sync.error = 'Server error (503).'
      sync.initialSync!.phase = 'failed'
    })
    await toEncryption()
    await page.find('#login-password').setValue('correct horse')
    await page.find('#login-confirm').setValue('correct horse')
    await button('Start Syncing').trigger('click')
    await flushPromises()
    expect(page.text()).toContain('Sync could not finish')
    expect(page.text()).toContain('Server error (503).')
    expect(page.text()).not.toContain('Sync is active!')
    vi.advanceTimersByTime(10_000)
    expect(useSettingsStore().currentView).toBe('login')

    enable.mockImplementationOnce(async () => {
      sync.error = null
      sync.initialSync!.phase = 'done'
    })
    await button('Try again').trigger('click')
    await flushPromises()
    expect(page.text()).toContain('Sync is active!')
    vi.advanceTimersByTime(3_000)
    expect(useSettingsStore().currentView).toBe('main')
  })

  it('says why the passphrase cannot be sent: a confirmation that differs, or too few characters', async () => {
    await toEncryption()
    await page.find('#login-password').setValue('short')
    await page.find('#login-password').trigger('keydown', { key: 'Enter' })
    expect(page.text()).toContain(TOO_SHORT_TEXT)
    await page.find('#login-password').setValue('correct horse')
    expect(page.text()).not.toContain(TOO_SHORT_TEXT)
    await page.find('#login-confirm').setValue('correct hor')
    expect(page.text()).toContain(MISMATCH_TEXT)
    await page.find('#login-confirm').setValue('correct horse')
    expect(page.text()).not.toContain(MISMATCH_TEXT)
  })

  it('asks for the existing key when another device set one up first', async () => {
    h.setup = () => Promise.reject(new Error('Encryption key already configured on server'))
    await toEncryption()
    await page.find('#login-password').setValue('12345678')
    await page.find('#login-confirm').setValue('12345678')
    await button('Start Syncing').trigger('click')
    await flushPromises()
    expect(steps).not.toContain('persistKey')
    expect(page.text()).toContain('Unlock sync')
    expect(page.text()).toContain(ALREADY_SET_UP_TEXT)
    expect(page.find('#login-confirm').exists()).toBe(false)
    expect(useAuthStore().canSync).toBe(false)
  })

  it('says the service cannot be reached instead of guessing the mode, and tries again', async () => {
    h.status = () => Promise.reject(new Error('Network error. Please check your connection.'))
    await toEncryption()
    expect(page.text()).toContain(UNREACHABLE_TEXT)
    expect(page.find('#login-password').exists()).toBe(false)
    h.status = async () => true
    await button('Try again').trigger('click')
    await flushPromises()
    expect(page.text()).toContain('Unlock sync')
    expect(page.find('#login-password').exists()).toBe(true)
  })

  it('offers the reset after three wrong passphrases, armed 5 s after the last warning, then asks for a new key', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    h.status = async () => true
    await toEncryption()
    for (let i = 1; i <= 3; i++) {
      expect(page.text().includes('Forgot password?')).toBe(i > 3)
      await page.find('#login-password').setValue('wrong pass')
      await page.find('#login-password').trigger('keydown', { key: 'Enter' })
      await flushPromises()
      expect(page.text()).toContain('Incorrect password')
    }
    await button('Forgot password?').trigger('click')
    expect(page.text()).toContain('All synced copies will be permanently deleted.')
    await button('I understand, continue').trigger('click')
    expect(page.text()).toContain('Last chance.')
    expect(disabled('Delete all my data')).toBe(true)
    vi.advanceTimersByTime(4_999)
    await flushPromises()
    expect(disabled('Delete all my data')).toBe(true)
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(disabled('Delete all my data')).toBe(false)

    // Going back disarms; the next visit waits the full time again.
    await button('Go back').trigger('click')
    await button('Forgot password?').trigger('click')
    await button('I understand, continue').trigger('click')
    vi.advanceTimersByTime(4_000)
    await flushPromises()
    expect(disabled('Delete all my data')).toBe(true)
    vi.advanceTimersByTime(1_000)
    await flushPromises()
    await button('Delete all my data').trigger('click')
    await flushPromises()
    expect(steps.slice(-2)).toEqual(['forceReset unknown', 'forgetKey'])
    expect(page.text()).toContain('Secure your data')
    expect(page.find('#login-confirm').exists()).toBe(true)
  })
})

describe('every way in starts at a step the user can act on or close', () => {
  it.each([
    ['a stale syncing step, signed out', 'syncing', false, false, null, 'email', 'Sign In'],
    ['a stale syncing step after a finished resync', 'syncing', true, true, 'done', 'email', 'Sign In'],
    ['the encryption step left through the tray, then signed out', 'encryption', false, false, null, 'email', 'Sign In'],
    ['signed in without a key', 'email', true, false, null, 'encryption', 'Secure your data'],
    ['a first sync that failed', 'syncing', true, true, 'failed', 'syncing', 'Sync could not finish'],
    ['a first sync that runs', 'email', true, true, 'pulling', 'syncing', 'Syncing your data...'],
  ] as const)('%s', async (_name, step, signedIn, unlocked, phase, expected, shown) => {
    const auth = useAuthStore()
    const sync = useSyncStore()
    Object.assign(auth, { loginStep: step, isAuthenticated: signedIn, encryptionKeyUnlocked: unlocked })
    if (signedIn) auth.user = { id: 'u', email: 'ann@example.com' }
    sync.initialSync = phase && { phase, itemsReceived: 0, pinboardsReceived: 0, itemsPushed: 0, pinboardsPushed: 0 }
    page = mount(LoginPage)
    await flushPromises()
    expect(auth.loginStep).toBe(expected)
    expect(page.text()).toContain(shown)
    if (phase === 'pulling') return // a running sync ends by itself
    await (button('Close') ?? page.find('button[title="Close"]')).trigger('click')
    expect(useSettingsStore().currentView).toBe('main')
  })
})

describe('first sync texts', () => {
  const p = (r: number, rp: number, u: number, up: number) => ({
    phase: 'done' as const,
    itemsReceived: r,
    pinboardsReceived: rp,
    itemsPushed: u,
    pinboardsPushed: up,
  })
  it.each([
    [p(12, 2, 0, 0), '12 clips and 2 pinboards restored from the cloud.'],
    [p(1, 0, 5, 0), '1 clip restored from the cloud.'],
    [p(0, 1, 0, 0), '0 clips and 1 pinboard restored from the cloud.'],
    [p(0, 0, 1, 3), '1 local clip and 3 pinboards uploaded to the cloud.'],
    [p(0, 0, 0, 0), 'Your clipboard is ready to sync.'],
  ])('%o reads %j', (progress, text) => {
    expect(syncSummaryText(progress)).toBe(text)
  })
})
