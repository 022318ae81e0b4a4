import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { reactive } from 'vue'
import EncryptionSetupModal from './EncryptionSetupModal.vue'
import DeleteAccountModal from './DeleteAccountModal.vue'
import AccountSection from './AccountSection.vue'
import KeyMismatchBanner from './KeyMismatchBanner.vue'
import { ApiException } from '../sync/api/apiClient'
import { useSyncStore } from '../sync/syncStore'
import { useSettingsStore } from '../shell/stores/settings'
import { installFakeCore, removeFakeCore, type FakeCore } from '../tests/doubles/fakeCore'

vi.setConfig({ testTimeout: 30_000 })

// The auth store, the key manager and the service calls are doubles; the
// sync and settings stores are the real ones over a fake core.
const h = vi.hoisted(() => ({
  auth: null as unknown as Record<string, any>,
  localHash: false,
  km: {
    hasLocalKeyHash: () => h.localHash,
    setUserEmail: vi.fn(),
    deriveKeyAndHash: vi.fn(async (key: string) => ({ key: { fake: key }, hash: `hash(${key})` })),
    persistKey: vi.fn(async () => {}),
    // Registers, then keeps, as the real key manager does.
    adoptNewKey: vi.fn(async (key: unknown, hash: string) => {
      await h.api.apiSetupKeyHash(hash)
      await h.km.persistKey(key, hash)
    }),
  },
  api: {
    apiEncryptionStatus: vi.fn(async () => false),
    apiVerifyKeyHash: vi.fn(async (_hash: string): Promise<Record<string, unknown>> => ({ valid: true, is_first_setup: false })),
    apiSetupKeyHash: vi.fn(async () => {}),
    apiResetKey: vi.fn(async () => {}),
    apiListDevices: vi.fn(async (): Promise<unknown> => []),
    apiRemoveDevice: vi.fn(async () => {}),
  },
  getSession: vi.fn(async () => null),
}))

vi.mock('../auth/authStore', () => ({ useAuthStore: () => h.auth }))
vi.mock('../auth/authService', () => ({ getSession: h.getSession }))
vi.mock('../sync/crypto', () => ({ keyManager: h.km }))
vi.mock('../sync/codec/deviceIdentity', async (original) => ({
  ...(await original<typeof import('../sync/codec/deviceIdentity')>()),
  getDeviceId: async () => 'dev-this',
  getDevicePlatform: () => 'linux',
}))
vi.mock('../sync/api/apiClient', async (original) => ({
  ...(await original<typeof import('../sync/api/apiClient')>()),
  ...h.api,
}))

let core: FakeCore
let wrapper: VueWrapper | null = null

beforeEach(() => {
  setActivePinia(createPinia())
  vi.clearAllMocks()
  h.localHash = false
  h.auth = reactive({
    user: { id: 'u1', email: 'ann@example.com' } as { id: string; email: string } | null,
    isAuthenticated: true,
    encryptionKeyUnlocked: false,
    keyMismatch: false,
    authLostBanner: false,
    sessionTrouble: false,
    loading: false,
    error: null as string | null,
    loginStep: 'email',
    setEncryptionKeyStatus: vi.fn((v: boolean) => (h.auth.encryptionKeyUnlocked = v)),
    setLoginStep: vi.fn((step: string) => (h.auth.loginStep = step)),
    signOut: vi.fn(async () => {}),
    deleteAccount: vi.fn(async () => {}),
    purgeLocalData: vi.fn(async () => {
      h.auth.keyMismatch = false
    }),
    dismissAuthLostBanner: vi.fn(() => (h.auth.authLostBanner = false)),
  })
  core = installFakeCore({ get_setting: () => null })
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeCore()
  vi.useRealTimers()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

const $ = (sel: string) => document.querySelector(sel) as HTMLElement | null
const testid = (id: string) => $(`[data-testid="${id}"]`)
const text = () => document.body.textContent?.replace(/\s+/g, ' ') ?? ''
const button = (label: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined

async function type(id: string, value: string) {
  const el = testid(id) as HTMLInputElement
  el.value = value
  el.dispatchEvent(new Event('input'))
  await flushPromises()
}
async function tick(id: string) {
  const el = testid(id) as HTMLInputElement
  el.checked = true
  el.dispatchEvent(new Event('change'))
  await flushPromises()
}
async function click(el: HTMLElement | null | undefined) {
  el!.click()
  await flushPromises()
}
async function key(name: string) {
  window.dispatchEvent(new KeyboardEvent('keydown', { key: name }))
  await flushPromises()
}

async function openEncryption() {
  wrapper = mount(EncryptionSetupModal, { props: { open: true }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

describe('the encryption dialog', () => {
  it('asks the service which mode to take when this device never had a key', async () => {
    let answer!: (v: boolean) => void
    h.api.apiEncryptionStatus.mockImplementationOnce(() => new Promise((r) => (answer = r)))
    await openEncryption()
    expect(text()).toContain('Checking your account...')
    answer(true)
    await flushPromises()
    expect(text()).toContain('Enter Your Encryption Key')
    expect(text()).toContain('Enter the same encryption key you use on your other devices.')

    wrapper!.unmount()
    h.api.apiEncryptionStatus.mockRejectedValueOnce(new Error('offline'))
    await openEncryption()
    expect(text()).toContain('Choose Your Encryption Key')
    expect(console.error).toHaveBeenCalledWith('[Encryption] Server check failed:', expect.any(Error))
  })

  it('takes unlock mode at once when this device held a key', async () => {
    h.localHash = true
    await openEncryption()
    expect(h.api.apiEncryptionStatus).not.toHaveBeenCalled()
    expect(text()).toContain('Enter Your Encryption Key')
  })

  it('enables set-up only for a long enough, confirmed and understood key', async () => {
    await openEncryption()
    const submit = () => testid('key-submit') as HTMLButtonElement
    expect(text()).toContain('No Recovery Possible')
    await type('key-input', 'short')
    await type('key-confirm', 'short')
    await tick('key-understood')
    expect(submit().disabled).toBe(true)
    await type('key-input', 'long enough')
    expect(text()).toContain("Encryption keys don't match")
    await type('key-confirm', 'long enough')
    expect(text()).not.toContain("Encryption keys don't match")
    expect(submit().disabled).toBe(false)
    expect(submit().textContent?.trim()).toBe('Enable Sync')
  })

  it('keeps the button off while offline and says why, until the web view is online again', async () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false)
    h.localHash = true
    await openEncryption()
    await type('key-input', 'long enough')
    expect(testid('offline-bar')?.textContent?.trim()).toBe('Internet connection required')
    expect((testid('key-submit') as HTMLButtonElement).disabled).toBe(true)
    window.dispatchEvent(new Event('online'))
    await flushPromises()
    expect(testid('offline-bar')).toBeNull()
    expect((testid('key-submit') as HTMLButtonElement).disabled).toBe(false)
  })

  it('keeps an accepted key and reports success; a first key is registered before it is kept', async () => {
    h.api.apiVerifyKeyHash.mockResolvedValueOnce({ valid: false, is_first_setup: true })
    const w = await openEncryption()
    await type('key-input', 'passphrase1')
    await type('key-confirm', 'passphrase1')
    await tick('key-understood')
    await click(testid('key-submit'))
    expect(h.km.setUserEmail).toHaveBeenCalledWith('ann@example.com')
    expect(h.api.apiSetupKeyHash).toHaveBeenCalledWith('hash(passphrase1)')
    expect(h.api.apiSetupKeyHash.mock.invocationCallOrder[0]).toBeLessThan(h.km.persistKey.mock.invocationCallOrder[0])
    expect(h.km.persistKey).toHaveBeenCalledWith({ fake: 'passphrase1' }, 'hash(passphrase1)')
    expect(h.auth.setEncryptionKeyStatus).toHaveBeenCalledWith(true)
    expect(w.emitted('success')).toHaveLength(1)
    expect(w.emitted('close')).toHaveLength(1)
  })

  it('never keeps its own key when another device set the account key first', async () => {
    h.api.apiVerifyKeyHash.mockResolvedValueOnce({ valid: false, is_first_setup: true })
    h.api.apiSetupKeyHash.mockRejectedValueOnce(new Error('Encryption key already configured on server'))
    const w = await openEncryption()
    await type('key-input', 'passphrase1')
    await type('key-confirm', 'passphrase1')
    await tick('key-understood')
    await click(testid('key-submit'))
    expect(testid('encryption-error')?.textContent).toBe('Encryption key already configured on server')
    expect(text()).toContain('Enter Your Encryption Key')
    expect(h.km.persistKey).not.toHaveBeenCalled()
    expect(w.emitted('success')).toBeUndefined()
  })

  it('turns a refused key in set-up into unlock mode with the account summary, and offers the reset from the second miss', async () => {
    h.api.apiVerifyKeyHash.mockResolvedValue({
      valid: false,
      is_first_setup: false,
      item_count: 3,
      device_count: 2,
      device_names: ['Work <b>PC</b>', 'Laptop'],
    })
    await openEncryption()
    await type('key-input', 'wrong key 1')
    await type('key-confirm', 'wrong key 1')
    await tick('key-understood')
    await click(testid('key-submit'))
    expect(testid('encryption-error')?.textContent).toBe('Incorrect encryption key')
    expect(testid('unlock-text')?.textContent?.trim()).toBe(
      'You have 3 items synced from Work <b>PC</b>, Laptop. Enter the same encryption key you use on your other devices.',
    )
    expect(testid('unlock-text')?.querySelector('b')).toBeNull()
    expect(testid('forgot-key')).toBeNull()
    await click(testid('key-submit'))
    expect(testid('forgot-key')?.textContent?.trim()).toBe('I forgot my encryption key')
    expect(h.km.persistKey).not.toHaveBeenCalled()
  })

  it('arms the final reset button three seconds after the last confirmation opens, then replaces the key', async () => {
    vi.useFakeTimers()
    h.localHash = true
    h.api.apiVerifyKeyHash.mockResolvedValue({ valid: false, is_first_setup: false, item_count: 3 })
    core.on('get_setting', () => {
      throw 'Lock error: x'
    })
    const w = await openEncryption()
    await type('key-input', 'old key 11')
    await click(testid('key-submit'))
    await click(testid('key-submit'))
    await click(testid('forgot-key'))
    expect(text()).toContain('Reset Encryption Key?')
    expect(testid('reset-confirm1')?.textContent?.replace(/\s+/g, ' ')).toContain(
      'Resetting your encryption key will permanently delete all your synced data (3 items). You will be signed out of all devices.',
    )
    await click(testid('reset-continue'))
    const final = () => testid('reset-delete-all') as HTMLButtonElement
    expect(final().disabled).toBe(true)
    await vi.advanceTimersByTimeAsync(2999)
    expect(final().disabled).toBe(true)
    // Going back and forward starts the pause again.
    await click(button('Go back'))
    await click(testid('reset-continue'))
    await vi.advanceTimersByTimeAsync(2999)
    expect(final().disabled).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(final().disabled).toBe(false)
    await click(final())
    expect(text()).toContain('New Encryption Key')

    // Escape leaves the new-key step but not the mode.
    await key('Escape')
    expect(w.emitted('close')).toBeUndefined()
    expect(text()).toContain('New Encryption Key')

    await type('new-key-input', 'brand new key')
    await type('new-key-confirm', 'brand new key')
    await tick('new-key-understood')
    await click(testid('key-submit'))
    expect(h.api.apiResetKey).toHaveBeenCalledWith('hash(brand new key)', 'hash(old key 11)', 'unknown')
    expect(h.km.persistKey).toHaveBeenCalledWith({ fake: 'brand new key' }, 'hash(brand new key)')
    expect(w.emitted('success')).toHaveLength(1)
  })

  it('closes on Escape without a reset step, and on the overlay', async () => {
    h.localHash = true
    const w = await openEncryption()
    await key('Escape')
    expect(w.emitted('close')).toHaveLength(1)
    await click(testid('encryption-modal'))
    expect(w.emitted('close')).toHaveLength(2)
  })
})

describe('the account deletion dialog', () => {
  async function openDelete() {
    wrapper = mount(DeleteAccountModal, { props: { open: true }, attachTo: document.body })
    await flushPromises()
    await click(testid('delete-continue'))
    return wrapper
  }

  it('deletes only for DELETE in capitals', async () => {
    const w = await openDelete()
    const forever = () => testid('delete-forever') as HTMLButtonElement
    await type('delete-confirm-input', 'delete')
    expect(forever().disabled).toBe(true)
    expect(testid('delete-confirm-input')?.className).not.toContain('armed')
    await type('delete-confirm-input', 'DELETE')
    expect(testid('delete-confirm-input')?.className).toContain('armed')
    await click(forever())
    expect(h.auth.deleteAccount).toHaveBeenCalledTimes(1)
    expect(w.emitted('deleted')).toHaveLength(1)
  })

  it('cannot be closed while the deletion runs, and says what failed', async () => {
    let fail!: (e: unknown) => void
    h.auth.deleteAccount.mockImplementationOnce(() => new Promise((_, r) => (fail = r)))
    const w = await openDelete()
    await type('delete-confirm-input', 'DELETE')
    await click(testid('delete-forever'))
    expect(testid('delete-forever')?.textContent).toContain('Deleting…')
    expect(button('Cancel')?.disabled).toBe(true)
    expect($('.account-close')).toBeNull()
    await key('Escape')
    await click(testid('delete-account-modal'))
    expect(w.emitted('close')).toBeUndefined()

    fail(new ApiException({ code: 'NETWORK_ERROR', message: 'Network error. Please check your connection.', status: 0 }))
    await flushPromises()
    expect(testid('delete-error')?.textContent).toBe('Network error. Check your connection and try again.')
    await key('Escape')
    expect(w.emitted('close')).toHaveLength(1)
  })
})

describe('the Account & Sync tab', () => {
  const NOW = Date.now() / 1000
  async function openTab() {
    wrapper = mount(AccountSection, { attachTo: document.body })
    await flushPromises()
    return wrapper
  }
  function syncOn() {
    h.auth.encryptionKeyUnlocked = true
    const sync = useSyncStore()
    sync.enabled = true
    sync.initialized = true
    return sync
  }

  it.each([
    ['signed out', () => (h.auth.isAuthenticated = false), ['Sign in to sync'], 'Sign In'],
    ['signed in, no key here before', () => {}, ['Signed in as', 'ann@example.com', 'Set up encryption'], 'Set Sync Password'],
    ['signed in, key held before', () => (h.localHash = true), ['Unlock sync'], 'Enter Password'],
  ])('shows the rows for %s', async (_name, arrange, texts, label) => {
    arrange()
    await openTab()
    for (const t of texts) expect(text()).toContain(t)
    expect(button(label)).toBeTruthy()
    expect(text()).not.toContain('Device name')
  })

  it('lists the devices with names as text, marks this one, and says when a removal failed', async () => {
    const sync = syncOn()
    sync.pendingCount = 2
    sync.lastSyncedAt = Math.floor(NOW) - 120
    h.api.apiListDevices.mockResolvedValue([
      { id: 'dev-this', name: 'This PC', platform: 'linux', icon: 'desktopcomputer', last_seen_at: NOW - 10 },
      { id: 'dev-2', name: '<img src=x onerror="window.pwned=1">', platform: 'macos', icon: 'unknown', last_seen_at: NOW - 5400 },
    ])
    h.api.apiRemoveDevice.mockRejectedValueOnce(new Error('Server error (500).'))
    await openTab()
    expect(testid('last-synced')?.textContent).toBe('2 min ago')
    expect(testid('pending-count')?.textContent).toBe('2 items')
    expect(testid('device-count')?.textContent).toBe('2')
    const rows = [...document.querySelectorAll('[data-testid="device-row"]')]
    expect(rows[0].textContent).toContain('This device')
    expect(rows[1].querySelector('img')).toBeNull()
    expect(rows[1].querySelector('[data-testid="device-name-text"]')?.textContent).toBe('<img src=x onerror="window.pwned=1">')
    expect(rows[1].textContent).toContain('macos · 1h ago')
    await click(rows[1].querySelector('[data-testid="remove-device"]') as HTMLElement)
    expect(h.api.apiRemoveDevice).toHaveBeenCalledWith('dev-2')
    expect(testid('device-error')?.textContent).toBe('Failed to remove device. Please try again.')
    expect(rows[0].querySelector('[data-testid="remove-device"]')).toBeNull()
  })

  it('sends one name update 800 ms after the last keystroke, and an icon at once', async () => {
    vi.useFakeTimers()
    const sync = syncOn()
    const update = vi.spyOn(sync, 'updateDevice').mockResolvedValue()
    core.on('get_setting', ({ key }) => (key === 'device_name' ? 'Desk' : null))
    await openTab()
    expect((testid('device-name') as HTMLInputElement).value).toBe('Desk')
    expect($('.device-icon-button--selected')?.getAttribute('data-icon')).toBe('desktopcomputer')
    for (const name of ['Desk 1', 'Desk 12', 'Desk 123']) {
      await type('device-name', name)
      await vi.advanceTimersByTimeAsync(500)
    }
    expect(update).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(300)
    expect(update.mock.calls).toEqual([['Desk 123', null]])
    await click($('[data-icon="tv"]'))
    expect(update.mock.calls[1]).toEqual([null, 'tv'])
    expect($('.device-icon-button--selected')?.getAttribute('data-icon')).toBe('tv')
  })

  it.each([
    ['done', 'main', 'email'],
    ['failed', 'login', 'syncing'],
  ])(
    'runs a full resync through the sign-in view; a sync that ended %s leaves the view %s on step %s',
    async (end, view, step) => {
      vi.useFakeTimers()
      const sync = syncOn()
      const settings = useSettingsStore()
      settings.currentView = 'settings'
      const steps: string[] = []
      vi.spyOn(sync, 'disableSync').mockImplementation(async () => {
        steps.push('disableSync')
        sync.enabled = false
        sync.initialized = false
      })
      vi.spyOn(sync, 'enableSync').mockImplementation(async () => {
        steps.push(`enableSync ${JSON.stringify(sync.initialSync)} ${h.auth.loginStep} ${settings.currentView}`)
        sync.initialSync!.phase = end as 'done' | 'failed'
      })
      await openTab()
      await click(testid('full-resync'))
      expect(steps).toEqual([
        'disableSync',
        'enableSync {"phase":"pulling","itemsReceived":0,"pinboardsReceived":0,"itemsPushed":0,"pinboardsPushed":0} syncing login',
      ])
      await vi.advanceTimersByTimeAsync(1999)
      expect(settings.currentView).toBe('login')
      await vi.advanceTimersByTimeAsync(5000)
      expect(settings.currentView).toBe(view)
      // The next way into the sign-in view finds no stale "syncing" step.
      expect(h.auth.loginStep).toBe(step)
      expect(sync.initialSync?.phase ?? null).toBe(end === 'done' ? null : 'failed')
    },
  )

  it('stops sync before signing out; a sign-out the service refused says so and turns sync back on', async () => {
    const sync = syncOn()
    const order: string[] = []
    vi.spyOn(sync, 'disableSync').mockImplementation(async () => void order.push('disableSync'))
    vi.spyOn(sync, 'enableSync').mockImplementation(async () => void order.push('enableSync'))
    h.auth.signOut.mockImplementationOnce(async () => {
      order.push('signOut')
      h.auth.error = 'Could not reach the sign-in service. Check your connection and try again.'
    })
    await openTab()
    await click(testid('sign-out'))
    expect(order).toEqual(['disableSync', 'signOut', 'enableSync'])
    expect(testid('sign-out-error')?.textContent?.trim()).toBe(
      'Sign-out failed: Could not reach the sign-in service. Check your connection and try again.',
    )

    order.length = 0
    h.auth.signOut.mockImplementationOnce(async () => {
      order.push('signOut')
      h.auth.isAuthenticated = false
    })
    await click(testid('sign-out'))
    expect(order).toEqual(['disableSync', 'signOut'])
    expect(testid('sign-out-error')).toBeNull()
  })

  it('opens the sign-in view after the account is deleted', async () => {
    syncOn()
    await openTab()
    h.auth.loginStep = 'syncing'
    await click(testid('delete-account'))
    await click(testid('delete-continue'))
    await type('delete-confirm-input', 'DELETE')
    await click(testid('delete-forever'))
    expect(testid('delete-account-modal')).toBeNull()
    expect(useSettingsStore().currentView).toBe('login')
    expect(h.auth.loginStep).toBe('email')
  })
})

describe('a key that no longer matches the account', () => {
  it('removes the local copy only after the user confirmed, naming the clips never synced that stay', async () => {
    h.auth.keyMismatch = true
    core.on('get_pending_sync_items', () => [{ id: 'a' }, { id: 'b' }])
    wrapper = mount(KeyMismatchBanner, { attachTo: document.body })
    await flushPromises()
    expect(text()).toContain('Your encryption key was changed on another device.')
    await click(testid('mismatch-remove'))
    expect(testid('mismatch-confirm-text')?.textContent?.replace(/\s+/g, ' ')).toContain(
      'Remove the synced clips and pinboards from this device? 2 clips were never synced and will stay.',
    )
    expect(h.auth.purgeLocalData).not.toHaveBeenCalled()
    await click(button('Cancel'))
    expect(h.auth.purgeLocalData).not.toHaveBeenCalled()
    await click(testid('mismatch-remove'))
    await click(testid('mismatch-confirm-remove'))
    expect(h.auth.purgeLocalData).toHaveBeenCalledTimes(1)
    expect(core.commands()).toContain('get_clipboard_history')
    expect(testid('key-mismatch-banner')).toBeNull()
  })
})
