// The auth store's order of steps, with the sign-in service, the key manager
// and the cloud client replaced by recorders: start-up restore and key check,
// code and browser sign-in, sign-out, a lost session and account deletion.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeCore, removeFakeCore, type FakeCore } from '../tests/doubles/fakeCore'

const steps: string[] = []
const h = vi.hoisted(() => ({
  session: null as null | { access_token: string; refresh_token: string; user: { id: string; email?: string } },
  keyInKeychain: false,
  localHash: null as string | null,
  verify: null as null | (() => Promise<{ valid: boolean; is_first_setup: boolean }>),
  register: null as null | (() => Promise<unknown>),
  deleteAccount: null as null | (() => Promise<void>),
  signOutError: null as string | null,
  startLinks: [] as string[],
  linkListener: null as null | ((urls: string[]) => void),
  authLost: null as null | (() => void),
  trouble: null as null | ((trouble: boolean) => void),
  stateListener: null as null | ((s: unknown) => void),
}))

vi.mock('./authService', () => ({
  initializeAuth: async () => (steps.push('initializeAuth'), h.session),
  onAuthLost: (l: () => void) => ((h.authLost = l), () => {}),
  onSessionTrouble: (l: (trouble: boolean) => void) => ((h.trouble = l), () => {}),
  onAuthStateChange: (l: (s: unknown) => void) => (steps.push('onAuthStateChange'), (h.stateListener = l), () => {}),
  getCurrentDeepLinks: async () => (steps.push('getCurrentDeepLinks'), h.startLinks),
  onDeepLinkUrls: async (l: (urls: string[]) => void) => (steps.push('onDeepLinkUrls'), (h.linkListener = l), () => {}),
  signInWithMagicLink: async (email: string) => {
    steps.push(`otp ${email}`)
    if (email.startsWith('limit')) throw new Error(email.slice(6))
  },
  verifyOtp: async (email: string, code: string) => {
    steps.push(`verify ${code}`)
    if (code === 'bad') throw new Error('Token has expired or is invalid')
    return { access_token: 'a', refresh_token: 'r', user: { id: 'u1', email } }
  },
  signInWithApple: async () => void steps.push('apple'),
  signInWithGoogle: async () => {
    steps.push('google')
    if (h.signOutError === 'google') throw new Error('No authorization URL returned')
  },
  handleOAuthCallback: async (url: string) => {
    steps.push('exchange')
    if (url.includes('error=')) throw new Error('access_denied')
    return { access_token: 'a', refresh_token: 'r', user: { id: 'u2', email: 'g@example.com' } }
  },
  forgetSession: () => void steps.push('forgetSession'),
  signOut: async () => {
    steps.push('service signOut')
    if (h.signOutError === 'signout') throw new Error('network down')
  },
}))

vi.mock('../sync/crypto', () => ({
  keyManager: {
    setUserEmail: (e: string) => void steps.push(`setUserEmail ${e}`),
    loadKeyFromKeychain: async () => (steps.push('loadKey'), h.keyInKeychain),
    hasKey: () => false,
    getLocalKeyHash: () => h.localHash,
    forgetKey: async () => void steps.push('forgetKey'),
  },
}))

vi.mock('../sync/api/apiClient', () => ({
  isSyncConfigured: () => true,
  apiVerifyKeyHash: async () => (steps.push('verifyHash'), h.verify!()),
  apiSetupKeyHash: async () => void steps.push('setupHash'),
  apiRegisterDevice: async () => (steps.push('registerDevice'), h.register ? h.register() : {}),
  apiDeleteAccount: async () => (steps.push('apiDeleteAccount'), h.deleteAccount ? h.deleteAccount() : undefined),
}))

vi.mock('../sync/codec/deviceIdentity', () => ({
  getDeviceId: async () => 'dev-1',
  getDeviceName: async () => 'Desk',
  getDeviceIcon: async () => 'desktopcomputer',
  getDevicePlatform: () => 'linux',
}))

import { useAuthStore, RATE_LIMIT_TEXT } from './authStore'
import { WRONG_CODE_TEXT } from './authTexts'
import { useSyncStore } from '../sync/syncStore'

let core: FakeCore

beforeEach(() => {
  setActivePinia(createPinia())
  steps.length = 0
  Object.assign(h, {
    session: null,
    keyInKeychain: false,
    localHash: null,
    verify: async () => ({ valid: true, is_first_setup: false }),
    register: null,
    deleteAccount: null,
    signOutError: null,
    startLinks: [],
  })
  core = installFakeCore({ wipe_all_data: () => void steps.push('wipe_all_data') })
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  removeFakeCore()
  vi.restoreAllMocks()
})

const restored = { access_token: 'a', refresh_token: 'r', user: { id: 'u1', email: 'ann@example.com' } }

describe('start-up', () => {
  it('restores the session, unlocks the stored key, checks it, registers the device, then listens', async () => {
    Object.assign(h, { session: restored, keyInKeychain: true, localHash: 'H' })
    const auth = useAuthStore()
    await auth.initialize()
    expect(steps).toEqual([
      'initializeAuth',
      'setUserEmail ann@example.com',
      'loadKey',
      'verifyHash',
      'registerDevice',
      'onAuthStateChange',
      'getCurrentDeepLinks',
      'onDeepLinkUrls',
    ])
    expect(auth.canSync).toBe(true)
    expect(auth.loading).toBe(false)
  })

  it('registers the local key check value when the account has none yet', async () => {
    Object.assign(h, { session: restored, keyInKeychain: true, localHash: 'H' })
    h.verify = async () => ({ valid: false, is_first_setup: true })
    await useAuthStore().initialize()
    expect(steps.slice(3, 5)).toEqual(['verifyHash', 'setupHash'])
    expect(useAuthStore().canSync).toBe(true)
  })

  it('drops a key the account no longer accepts, keeps local items, and still listens for sign-in links', async () => {
    Object.assign(h, { session: restored, keyInKeychain: true, localHash: 'H' })
    h.verify = async () => ({ valid: false, is_first_setup: false })
    const auth = useAuthStore()
    await auth.initialize()
    expect(steps).toContain('forgetKey')
    expect(steps).not.toContain('wipe_all_data')
    expect(steps.slice(-4)).toEqual(['registerDevice', 'onAuthStateChange', 'getCurrentDeepLinks', 'onDeepLinkUrls'])
    expect(auth.keyMismatch).toBe(true)
    expect(auth.canSync).toBe(false)
    expect(auth.isAuthenticated).toBe(true)

    // A browser sign-in later in this run completes through its link.
    await auth.signInWithGoogle()
    h.linkListener!(['tandrell://auth-callback?code=abc'])
    await vi.waitFor(() => expect(auth.user?.email).toBe('g@example.com'))
    expect(auth.oauthInProgress).toBe(false)

    await auth.purgeLocalData() // only once the user says so
    expect(steps.slice(-2)).toEqual(['wipe_all_data', 'forgetKey'])
    expect(auth.keyMismatch).toBe(false)
  })

  it('removes only the local copy of synced data: what exists only here stays, with its pinboard', async () => {
    const clip = (id: string, fields: Record<string, unknown> = {}) => ({ id, content_type: 'text', ...fields })
    const picture = clip('big', { content_type: 'image', image_path: '/i/big.png', file_size: 30 << 20 })
    const history = [clip('synced'), clip('never-sent'), picture]
    const boards: Record<string, ReturnType<typeof clip>[]> = {
      work: [clip('on-work', { pinboard_id: 'work' }), clip('draft', { pinboard_id: 'work' })],
      old: [clip('on-old', { pinboard_id: 'old' })],
    }
    core.on('get_clipboard_history', () => history)
    core.on('get_pinboards', () => Object.keys(boards).map((id) => ({ id, name: id })))
    core.on('get_pinboard_items', (a) => boards[String(a.pinboardId)])
    core.on('get_pending_sync_items', () => [clip('never-sent'), clip('draft')])
    await useAuthStore().purgeLocalData()
    expect(core.called('delete_synced_item').map((a) => a.id).sort()).toEqual(['on-old', 'on-work', 'synced'])
    expect(core.called('delete_synced_pinboard')).toEqual([{ id: 'old' }])
    expect(steps).toEqual(['forgetKey'])
  })

  it('keeps the key and goes on offline when the key check cannot reach the service', async () => {
    Object.assign(h, { session: restored, keyInKeychain: true, localHash: 'H' })
    h.verify = () => Promise.reject(new Error('Network error. Please check your connection.'))
    const auth = useAuthStore()
    await auth.initialize()
    expect(auth.canSync).toBe(true)
    expect(steps).not.toContain('forgetKey')
    expect(steps).toContain('onDeepLinkUrls')
  })

  it('signs in without a key when the keychain has none, and a failing registry changes nothing', async () => {
    Object.assign(h, { session: restored, register: () => Promise.reject(new Error('503')) })
    const auth = useAuthStore()
    await auth.initialize()
    expect(auth.isAuthenticated).toBe(true)
    expect(auth.encryptionKeyUnlocked).toBe(false)
    expect(auth.error).toBeNull()
  })
})

describe('e-mail code', () => {
  it.each([
    ['Email rate limit exceeded', true],
    ['over_email_send_rate_limit', true],
    ['RATE-LIMIT reached', true],
    ['RateLimit', true],
    ['rate of limit', false],
    ['Unable to validate email address: invalid format', false],
  ])('a refusal saying %j shows the rate-limit text: %s', async (message, limited) => {
    const auth = useAuthStore()
    expect(await auth.sendMagicLink(`limit ${message}`)).toBe(false)
    expect(auth.error).toBe(limited ? RATE_LIMIT_TEXT : message)
    expect(auth.magicLinkSent).toBe(false)
  })

  it('verifies the code for the address it was sent to and registers the device', async () => {
    const auth = useAuthStore()
    expect(await auth.verifyCode('123456')).toBe(false)
    expect(auth.error).toBe('No pending email verification')

    await auth.sendMagicLink('ann@example.com')
    expect(await auth.verifyCode('bad')).toBe(false)
    expect(auth.error).toBe(WRONG_CODE_TEXT)
    expect(auth.pendingEmail).toBe('ann@example.com')

    h.register = () => Promise.reject(new Error('down'))
    expect(await auth.verifyCode('123456')).toBe(true)
    expect(auth.user).toEqual({ id: 'u1', email: 'ann@example.com' })
    expect(auth.pendingEmail).toBeNull()
    expect(steps.slice(-2)).toEqual(['verify 123456', 'registerDevice'])
  })
})

describe('browser sign-in', () => {
  const link = 'tandrell://auth-callback?code=abc'

  it('acts on a callback link only while a sign-in started here waits for it', async () => {
    const auth = useAuthStore()
    expect(await auth.handleOAuthCallback('tandrell://elsewhere?code=abc')).toBe(false)
    expect(await auth.handleOAuthCallback(link)).toBe(false)
    expect(steps).not.toContain('exchange')
    expect(auth.isAuthenticated).toBe(false)

    expect(await auth.signInWithGoogle()).toBe(true)
    expect(auth.oauthInProgress).toBe(true)
    expect(await auth.handleOAuthCallback(link)).toBe(true)
    expect(auth.user?.email).toBe('g@example.com')
    expect(auth.oauthInProgress).toBe(false)
    expect(core.commands()).toContain('show_window')

    // The same link again, with no sign-in waiting, does nothing.
    steps.length = 0
    expect(await auth.handleOAuthCallback(link)).toBe(false)
    expect(steps).toEqual([])
  })

  it('hands links of later starts to the callback, and reports a failed exchange', async () => {
    const auth = useAuthStore()
    await auth.initialize()
    await auth.signInWithApple()
    h.linkListener!(['tandrell://auth-callback?error=access_denied'])
    await vi.waitFor(() => expect(auth.loading).toBe(false))
    await vi.waitFor(() => expect(auth.error).toBe('access_denied'))
    expect(auth.isAuthenticated).toBe(false)
    expect(auth.oauthInProgress).toBe(false)
  })

  it('stops waiting when the browser cannot be opened', async () => {
    h.signOutError = 'google'
    const auth = useAuthStore()
    expect(await auth.signInWithGoogle()).toBe(false)
    expect(auth.oauthInProgress).toBe(false)
    expect(auth.error).toBe('No authorization URL returned')
  })
})

describe('leaving', () => {
  it('signs out and forgets the key; a failing sign-out leaves everything as it was', async () => {
    const auth = useAuthStore()
    await auth.sendMagicLink('ann@example.com')
    await auth.verifyCode('123456')
    auth.setEncryptionKeyStatus(true)

    h.signOutError = 'signout'
    await auth.signOut()
    expect(auth.isAuthenticated).toBe(true)
    expect(auth.error).toBe('network down')
    expect(steps).not.toContain('forgetKey')

    h.signOutError = null
    await auth.signOut()
    expect(steps.slice(-2)).toEqual(['service signOut', 'forgetKey'])
    expect(auth.$state).toMatchObject({ user: null, isAuthenticated: false, encryptionKeyUnlocked: false, error: null })
  })

  it('shows the banner and stops sync when the session is lost for good', async () => {
    const auth = useAuthStore()
    const sync = useSyncStore()
    sync.enabled = true
    const disable = vi.spyOn(sync, 'disableSync')
    await auth.initialize()
    // A passing refresh failure only says so, and stops saying it once renewed.
    h.trouble!(true)
    expect(auth.sessionTrouble).toBe(true)
    expect(disable).not.toHaveBeenCalled()
    h.trouble!(false)
    expect(auth.sessionTrouble).toBe(false)
    h.authLost!()
    expect(auth.authLostBanner).toBe(true)
    expect(auth.isAuthenticated).toBe(false)
    expect(disable).toHaveBeenCalledOnce()
    auth.dismissAuthLostBanner()
    expect(auth.authLostBanner).toBe(false)
    expect(auth.isAuthenticated).toBe(false)
  })

  it('deletes the account on the service before anything local goes, and lets its failure through', async () => {
    const auth = useAuthStore()
    h.deleteAccount = () => Promise.reject(new Error('Server error (500).'))
    await expect(auth.deleteAccount()).rejects.toThrow('Server error (500).')
    expect(steps).toEqual(['apiDeleteAccount'])

    h.deleteAccount = null
    localStorage.setItem('oversizedItemIds', '["x"]')
    const sync = useSyncStore()
    sync.oversizedItemIds = ['x']
    await auth.deleteAccount()
    expect(steps.slice(1)).toEqual(['apiDeleteAccount', 'wipe_all_data', 'forgetKey', 'service signOut'])
    expect(localStorage.getItem('oversizedItemIds')).toBeNull()
    expect(sync.oversizedItemIds).toEqual([])

    // The service refusing the sign-out of a deleted account ends the session here.
    h.signOutError = 'signout'
    await auth.deleteAccount()
    expect(steps.slice(-2)).toEqual(['service signOut', 'forgetSession'])
    expect(auth.isAuthenticated).toBe(false)
  })
})
