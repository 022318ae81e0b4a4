import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { mount, type VueWrapper } from '@vue/test-utils'
import UpdateModal from './UpdateModal.vue'
import UpdateBanner from './UpdateBanner.vue'
import UpdatesSection from './UpdatesSection.vue'
import { useUpdateStore } from '../stores/update'
import { installFakeCore, removeFakeCore, type FakeCore } from '../../tests/doubles/fakeCore'

vi.setConfig({ testTimeout: 30_000 })

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0))
}

let core: FakeCore
let wrapper: VueWrapper | null = null

beforeEach(() => {
  setActivePinia(createPinia())
  core = installFakeCore({
    'plugin:updater|check': () => ({ rid: 3, version: '1.4.0', body: 'Faster search\nrollout:100' }),
    get_app_version: () => '1.3.2',
  })
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeCore()
  localStorage.clear()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

const modal = () => document.body.querySelector<HTMLElement>('[data-testid="update-modal"]')

describe('update dialog', () => {
  it('shows when the download is ready, with the whole notes, and installs', async () => {
    wrapper = mount(UpdateModal, { attachTo: document.body })
    expect(modal()).toBeNull()
    const store = useUpdateStore()
    await store.checkForUpdate()
    await flush()
    expect(modal()?.querySelector('h2')?.textContent).toBe('Tandrell v1.4.0 available')
    expect(modal()?.querySelector('[data-testid="update-notes"]')?.textContent?.trim()).toBe('Faster search\nrollout:100')
    ;[...modal()!.querySelectorAll('button')].find((b) => b.textContent?.includes('Install'))!.click()
    await flush()
    expect(core.commands().slice(-2)).toEqual(['plugin:updater|install', 'plugin:process|restart'])
  })

  it.each([
    ['Later', (m: HTMLElement) => [...m.querySelectorAll('button')].find((b) => b.textContent === 'Later')!.click()],
    ['a click beside the card', (m: HTMLElement) => m.click()],
    ['Escape', (m: HTMLElement) => m.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
  ])('%s postpones it', async (_name, act) => {
    core.on('plugin:updater|check', () => ({ rid: 3, version: '1.4.0', body: null }))
    wrapper = mount(UpdateModal, { attachTo: document.body })
    const store = useUpdateStore()
    await store.checkForUpdate()
    await flush()
    expect(modal()?.textContent).toContain('A new version is available.')
    modal()!.querySelector<HTMLElement>('.update-dialog')!.click()
    expect(store.dismissed).toBe(false)
    act(modal()!)
    expect(store.dismissed).toBe(true)
    expect(store.shouldShowBanner).toBe(true)
  })

  it('shows a failed install in the dialog', async () => {
    core.on('plugin:updater|install', () => {
      throw 'No space left on device'
    })
    wrapper = mount(UpdateModal, { attachTo: document.body })
    const store = useUpdateStore()
    await store.checkForUpdate()
    await store.installAndRelaunch()
    await flush()
    expect(modal()?.querySelector('[data-testid="update-error"]')?.textContent).toBe('No space left on device')
  })
})

describe('update banner', () => {
  it('names the version and installs', async () => {
    const store = useUpdateStore()
    await store.checkForUpdate()
    wrapper = mount(UpdateBanner)
    expect(wrapper.text()).toContain('Tandrell v1.4.0 available')
    await wrapper.get('button').trigger('click')
    await flush()
    expect(core.called('plugin:updater|install')).toEqual([{ rid: 3 }])
  })
})

describe('Updates tab', () => {
  const status = () => wrapper!.get('[data-testid="update-status"]').text()

  it('shows the version, checks on request and installs', async () => {
    let answer: (v: unknown) => void = () => {}
    core.on('plugin:updater|check', () => new Promise((r) => (answer = r)))
    wrapper = mount(UpdatesSection)
    await flush()
    expect(wrapper.get('[data-testid="current-version"]').text()).toBe('1.3.2')
    expect(status()).toBe('Not checked yet')

    await wrapper.get('[data-testid="check-updates"]').trigger('click')
    expect(status()).toBe('Checking…')
    expect(wrapper.get('[data-testid="check-updates"]').attributes('disabled')).toBeDefined()
    answer({ rid: 3, version: '1.4.0', body: null })
    await flush()
    expect(status()).toContain('Version 1.4.0 available')
    await wrapper.get('[data-testid="section-install"]').trigger('click')
    await flush()
    expect(core.commands().slice(-2)).toEqual(['plugin:updater|install', 'plugin:process|restart'])
  })

  it.each([
    ['no update', () => null, 'Up to date'],
    ['outside the roll-out', () => ({ rid: 1, version: '1.4.0', body: 'rollout:0' }), 'Up to date'],
    [
      'a failure',
      () => {
        throw 'Update server answered 503'
      },
      'Check failed',
    ],
    [
      'updates off',
      () => {
        throw 'Updates are off: this build has no update address'
      },
      'Updates are off: this build has no update address',
    ],
  ])('%s → %s', async (_name, reply, text) => {
    core.on('plugin:updater|check', reply)
    core.on('get_app_version', () => {
      throw 'boom'
    })
    wrapper = mount(UpdatesSection)
    await wrapper.get('[data-testid="check-updates"]').trigger('click')
    await flush()
    expect(status()).toBe(text)
    expect(wrapper.get('[data-testid="current-version"]').text()).toBe('—')
  })

  it('offers no check and no auto-check once the build turns out to have updates off', async () => {
    core.on('plugin:updater|check', () => {
      throw 'Updates are off: this build has no update address'
    })
    core.on('get_setting', () => 'true')
    wrapper = mount(UpdatesSection)
    await flush()
    const check = () => wrapper!.get('[data-testid="check-updates"]')
    const toggle = () => wrapper!.get('[data-testid="toggle-auto-check"]')
    expect(check().attributes('disabled')).toBeUndefined()
    expect(toggle().text()).toBe('On')
    await check().trigger('click')
    await flush()
    expect(status()).toBe('Updates are off: this build has no update address')
    expect(check().attributes('disabled')).toBeDefined()
    expect(toggle().text()).toBe('Off')
    expect(toggle().attributes('disabled')).toBeDefined()
    expect(toggle().classes()).not.toContain('toggle--on')
  })

  it('shows the download progress', async () => {
    const store = useUpdateStore()
    wrapper = mount(UpdatesSection)
    store.$patch({ downloading: true, downloadProgress: 42 })
    await flush()
    expect(status()).toBe('Downloading… 42%')
  })

  it.each([
    [null, 'On'],
    ['true', 'On'],
    ['false', 'Off'],
  ])('reads auto_check_updates %j as %s and flips it back when storing fails', async (stored, shown) => {
    core.on('get_setting', () => stored)
    wrapper = mount(UpdatesSection)
    await flush()
    const toggle = () => wrapper!.get('[data-testid="toggle-auto-check"]')
    expect(toggle().text()).toBe(shown)
    await toggle().trigger('click')
    await flush()
    expect(toggle().text()).toBe(shown === 'On' ? 'Off' : 'On')
    expect(core.called('update_setting')).toEqual([{ key: 'auto_check_updates', value: shown === 'On' ? 'false' : 'true' }])
    core.on('update_setting', () => {
      throw 'disk I/O error'
    })
    await toggle().trigger('click')
    await flush()
    expect(toggle().text()).toBe(shown === 'On' ? 'Off' : 'On')
  })
})
