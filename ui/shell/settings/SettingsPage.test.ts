import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { mount, type VueWrapper } from '@vue/test-utils'
import SettingsPage from './SettingsPage.vue'
import { defaultSettings, useSettingsStore } from '../stores/settings'
import { installFakeCore, removeFakeCore, type FakeCore } from '../../tests/doubles/fakeCore'
import { MODIFIER_REQUIRED } from './shortcutRecorder'

// The first mount pays for compiling the view; a loaded machine needs longer
// than the default.
vi.setConfig({ testTimeout: 30_000 })

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0))
}

const STATS = { history: 3, local_clips: 4, pinboards: [{ count: 2, id: 'p1', name: 'Work' }], total: 5 }

let core: FakeCore
let wrapper: VueWrapper | null = null

beforeEach(() => {
  setActivePinia(createPinia())
  core = installFakeCore({
    get_settings: () => ({ ...defaultSettings(), card_size: 'large', tutorial_completed: true }),
    'plugin:autostart|is_enabled': () => false,
    get_telemetry_enabled: () => true,
    get_clipboard_stats: () => STATS,
    clear_clipboard_history_items: () => ['a', 'b', 'c', 'd', 'e'],
    get_clipboard_history: () => [],
  })
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeCore()
  delete window.__TANDRELL_CONFIG__
  localStorage.clear()
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

async function open(): Promise<VueWrapper> {
  wrapper = mount(SettingsPage, { attachTo: document.body })
  await flush()
  return wrapper
}

const button = (w: VueWrapper, id: string) => w.get(`[data-testid="${id}"]`)
const tab = (w: VueWrapper, id: string) => w.get(`[data-tab="${id}"]`)

describe('opening the view', () => {
  it('loads the settings, launch at login and the usage switch, and shows the tabs of this build', async () => {
    const w = await open()
    expect(core.commands().slice(0, 3)).toEqual(['get_settings', 'plugin:autostart|is_enabled', 'get_telemetry_enabled'])
    expect(w.findAll('.settings-tab').map((t) => t.text())).toEqual(['General', 'Display', 'Data', 'Updates', 'News'])
    expect(button(w, 'shortcut-box').text()).toBe('CmdOrCtrl+B')
    expect(button(w, 'toggle-launch').text()).toBe('Off')
    expect(button(w, 'toggle-telemetry').text()).toBe('On')
    expect(w.text()).toContain('Helps improve Tandrell. No personal data is collected.')
    expect(w.text()).not.toContain('Menu Bar Icon')
  })

  it('counts a failed launch-at-login question as off and a failed usage question as on', async () => {
    core.on('plugin:autostart|is_enabled', () => {
      throw 'plugin:autostart|is_enabled is not available'
    })
    core.on('get_telemetry_enabled', () => {
      throw 'Lock error: x'
    })
    const w = await open()
    expect(button(w, 'toggle-launch').text()).toBe('Off')
    expect(button(w, 'toggle-telemetry').text()).toBe('On')
  })

  it('has an Account tab between Display and Data only in a build with the cloud service', async () => {
    window.__TANDRELL_CONFIG__ = { syncApiUrl: 'http://127.0.0.1:9', authServiceUrl: 'http://127.0.0.1:9', authAnonKey: 'k' }
    const w = await open()
    expect(w.findAll('.settings-tab').map((t) => t.text())).toEqual(['General', 'Display', 'Account', 'Data', 'Updates', 'News'])
    await tab(w, 'account').trigger('click')
    expect(w.get('[data-section="account"]').text()).toContain('Account & Sync')
    expect(w.get('[data-section="account"]').text()).toContain('Sign in to sync')
  })

  it('goes back to the strip with the back button', async () => {
    const w = await open()
    const settings = useSettingsStore()
    settings.openSettings()
    await w.get('[title="Back"]').trigger('click')
    expect(settings.currentView).toBe('main')
  })
})

describe('the toggles', () => {
  it('launch at login asks the plugin and shows the new state only when it agreed', async () => {
    const w = await open()
    await button(w, 'toggle-launch').trigger('click')
    await flush()
    expect(core.commands()).toContain('plugin:autostart|enable')
    expect(button(w, 'toggle-launch').text()).toBe('On')
    core.on('plugin:autostart|disable', () => {
      throw 'Failed to remove the autostart entry: Permission denied'
    })
    await button(w, 'toggle-launch').trigger('click')
    await flush()
    expect(button(w, 'toggle-launch').text()).toBe('On')
    expect(console.error).toHaveBeenCalledWith('Failed to toggle autostart:', expect.anything())
  })

  it('start hidden and the usage switch show their old state again when the core refuses', async () => {
    const w = await open()
    await button(w, 'toggle-start-hidden').trigger('click')
    await flush()
    expect(button(w, 'toggle-start-hidden').text()).toBe('On')
    expect(core.called('update_setting').slice(-1)[0]).toEqual({ key: 'start_hidden', value: 'true' })

    core.on('update_setting', () => {
      throw 'Failed to set setting: disk full'
    })
    core.on('set_telemetry_enabled', () => {
      throw 'Lock error: x'
    })
    await button(w, 'toggle-start-hidden').trigger('click')
    await button(w, 'toggle-telemetry').trigger('click')
    await flush()
    expect(button(w, 'toggle-start-hidden').text()).toBe('On')
    expect(button(w, 'toggle-telemetry').text()).toBe('On')
    expect(core.called('set_telemetry_enabled')).toEqual([{ enabled: false }])
  })
})

describe('the shortcut recorder', () => {
  async function record(w: VueWrapper, init: KeyboardEventInit) {
    await button(w, 'shortcut-box').trigger('keydown', init)
    await flush()
  }

  it('registers the stored shortcut again, then stores and registers what was pressed', async () => {
    const w = await open()
    await button(w, 'shortcut-box').trigger('click')
    await flush()
    expect(core.called('update_global_shortcut')).toEqual([{ shortcut: 'CmdOrCtrl+B' }])
    expect(button(w, 'shortcut-box').text()).toBe('Press a key combo...')
    expect(document.activeElement).toBe(button(w, 'shortcut-box').element)

    await record(w, { key: 'Shift', code: 'ShiftLeft', shiftKey: true })
    await record(w, { key: 'v', code: 'KeyV', shiftKey: true })
    expect(button(w, 'shortcut-error').text()).toBe(MODIFIER_REQUIRED)
    await record(w, { key: 'v', code: 'KeyV', metaKey: true })
    expect(core.called('update_global_shortcut').slice(-1)[0]).toEqual({ shortcut: 'Super+V' })
    expect(button(w, 'shortcut-box').text()).toBe('Super+V')
    expect(w.find('[data-testid="shortcut-error"]').exists()).toBe(false)
  })

  it('takes the Super key from its own press when the web view sets no meta flag', async () => {
    const w = await open()
    await button(w, 'shortcut-box').trigger('click')
    await flush()
    await record(w, { key: 'Meta', code: 'MetaLeft' })
    await record(w, { key: 'v', code: 'KeyV' })
    expect(core.called('update_global_shortcut').slice(-1)[0]).toEqual({ shortcut: 'Super+V' })
    await button(w, 'shortcut-box').trigger('click')
    await flush()
    await button(w, 'shortcut-box').trigger('keyup', { key: 'Meta', code: 'MetaLeft' })
    await record(w, { key: 'v', code: 'KeyV' })
    expect(button(w, 'shortcut-error').text()).toBe(MODIFIER_REQUIRED)
  })

  it.each<[string, (box: HTMLElement) => void]>([
    ['the window loses the focus', () => window.dispatchEvent(new Event('blur'))],
    ['the box loses the focus', (box) => box.dispatchEvent(new FocusEvent('blur'))],
    [
      'the release reaches another element',
      () => document.body.dispatchEvent(new KeyboardEvent('keyup', { key: 'Meta', code: 'MetaLeft', bubbles: true })),
    ],
  ])('forgets a held Super when %s', async (_name, release) => {
    const w = await open()
    await button(w, 'shortcut-box').trigger('click')
    await flush()
    await record(w, { key: 'Meta', code: 'MetaLeft' })
    release(button(w, 'shortcut-box').element as HTMLElement)
    await record(w, { key: 'v', code: 'KeyV', ctrlKey: true })
    expect(core.called('update_global_shortcut').slice(-1)[0]).toEqual({ shortcut: 'Ctrl+V' })
  })

  it('keeps recording with the core\'s text when the registration fails, and Escape stops it', async () => {
    const w = await open()
    await button(w, 'shortcut-box').trigger('click')
    await flush()
    core.on('update_global_shortcut', () => {
      throw 'Failed to register shortcut: the key combination is already taken by another application'
    })
    await record(w, { key: 'k', code: 'KeyK', ctrlKey: true, altKey: true })
    expect(button(w, 'shortcut-error').text()).toBe(
      'Failed to register shortcut: the key combination is already taken by another application',
    )
    expect(button(w, 'shortcut-box').text()).toBe('Press a key combo...')
    await record(w, { key: 'Escape', code: 'Escape' })
    expect(button(w, 'shortcut-box').text()).toBe('CmdOrCtrl+B')
    expect(w.find('[data-testid="shortcut-error"]').exists()).toBe(false)
  })

  it('keeps its key presses from the window-wide keys', async () => {
    const w = await open()
    const seen = vi.fn()
    window.addEventListener('keydown', seen)
    await button(w, 'shortcut-box').trigger('click')
    await flush()
    await record(w, { key: 'Enter', code: 'Enter', ctrlKey: true })
    window.removeEventListener('keydown', seen)
    expect(seen).not.toHaveBeenCalled()
    expect(core.called('update_global_shortcut').slice(-1)[0]).toEqual({ shortcut: 'Ctrl+Enter' })
  })
})

describe('the display tab', () => {
  it('stores each choice and highlights the sizes only once the core stored them', async () => {
    const w = await open()
    await tab(w, 'display').trigger('click')
    const active = (row: string) => w.get(`[data-row="${row}"] .segment--active`).text()
    expect(active('card_size')).toBe('Large')
    await w.findAll('[data-row="theme"] .segment')[0].trigger('click')
    expect(active('theme')).toBe('Light')
    let release: () => void = () => {}
    core.on('update_setting', () => new Promise<null>((ok) => (release = () => ok(null))))
    await w.findAll('[data-row="card_size"] .segment')[0].trigger('click')
    expect(active('card_size')).toBe('Large')
    release()
    await flush()
    expect(active('card_size')).toBe('Small')
    expect(core.called('update_setting').slice(-2)).toEqual([
      { key: 'theme', value: 'light' },
      { key: 'card_size', value: 'small' },
    ])
  })
})

describe('the data tab', () => {
  it('shows the statistics with a card per pinboard', async () => {
    const w = await open()
    await tab(w, 'data').trigger('click')
    await flush()
    expect(w.findAll('.stat-count').map((c) => c.text())).toEqual(['5', '3', '4', '2'])
    expect(w.findAll('.stat-label').map((c) => c.text())).toEqual(['Total clips', 'History', 'From this device', 'Work'])
  })

  it('"Clear All History" clears nothing when the second click comes after 3 seconds', async () => {
    const w = await open()
    await tab(w, 'data').trigger('click')
    await flush()
    vi.useFakeTimers()
    await button(w, 'clear-history').trigger('click')
    expect(button(w, 'clear-history').text()).toBe('Click again to confirm')
    await vi.advanceTimersByTimeAsync(3001)
    expect(button(w, 'clear-history').text()).toBe('Clear All History')
    await button(w, 'clear-history').trigger('click')
    expect(core.commands()).not.toContain('clear_clipboard_history_items')
  })

  it('two clicks within 3 seconds clear the history and reload it and the statistics', async () => {
    const w = await open()
    await tab(w, 'data').trigger('click')
    await flush()
    vi.useFakeTimers()
    await button(w, 'clear-history').trigger('click')
    await vi.advanceTimersByTimeAsync(2900)
    core.on('get_clipboard_stats', () => ({ ...STATS, history: 0, total: 2, local_clips: 2 }))
    const before = core.called('get_clipboard_stats').length
    await button(w, 'clear-history').trigger('click')
    await vi.advanceTimersByTimeAsync(1)
    expect(button(w, 'clear-history').text()).toBe('Clear All History')
    const commands = core.commands()
    expect(commands.indexOf('clear_clipboard_history_items')).toBeLessThan(commands.lastIndexOf('get_clipboard_history'))
    expect(core.called('get_clipboard_stats').length).toBe(before + 1)
    expect(w.findAll('.stat-count').map((c) => c.text())).toEqual(['2', '0', '2', '2'])
  })

  it('"Reset to Defaults" resets shortcut, start hidden, theme and tray icon and leaves the sizes', async () => {
    const w = await open()
    await tab(w, 'data').trigger('click')
    vi.useFakeTimers()
    await button(w, 'reset-settings').trigger('click')
    expect(button(w, 'reset-settings').text()).toBe('Click again to confirm')
    await button(w, 'reset-settings').trigger('click')
    await vi.advanceTimersByTimeAsync(1)
    expect(core.called('update_global_shortcut')).toEqual([{ shortcut: 'CmdOrCtrl+B' }])
    expect(core.called('update_setting').map((a) => a.key)).toEqual(['start_hidden', 'theme', 'show_menu_bar_icon'])
    expect(core.called('set_menu_bar_icon_visible')).toEqual([{ visible: true }])
    expect(useSettingsStore().cardSize).toBe('large')
  })

  it('"Quit Tandrell" quits', async () => {
    const w = await open()
    await tab(w, 'data').trigger('click')
    await button(w, 'quit').trigger('click')
    expect(core.commands()).toContain('quit_app')
  })
})

describe('the news tab', () => {
  function serveNews(messages: unknown[]) {
    let release: () => void = () => {}
    const fetched = vi.fn(
      () =>
        new Promise<Response>((ok) => {
          release = () => ok(new Response(JSON.stringify({ messages })))
        }),
    )
    vi.stubGlobal('fetch', fetched)
    return { fetched, release: () => release() }
  }
  const now = new Date().toISOString()
  const messages = [3, 6, 7].map((id) => ({ id, title: `m${id}`, body: `**b${id}**`, created_at: now }))

  it('counts the unseen messages, badges them once and clears the counter', async () => {
    window.__TANDRELL_CONFIG__ = { productServiceUrl: 'https://svc.test' }
    localStorage.setItem('news_last_seen_id', '5')
    const news = serveNews(messages)
    const w = await open()
    expect(news.fetched).toHaveBeenCalledWith('https://svc.test/api/messages', expect.anything())
    news.release()
    await flush()
    expect(button(w, 'news-unread').text()).toBe('2')
    await tab(w, 'news').trigger('click')
    await flush()
    const bubbles = w.findAll('[data-testid="news-message"]')
    expect(bubbles.map((b) => b.find('.news-badge').exists())).toEqual([false, true, true])
    expect(bubbles[0].get('.news-body').html()).toContain('<strong>b3</strong>')
    expect(localStorage.getItem('news_last_seen_id')).toBe('7')
    expect(w.find('[data-testid="news-unread"]').exists()).toBe(false)
  })

  it('marks the list as seen when it arrives after the tab was opened', async () => {
    window.__TANDRELL_CONFIG__ = { productServiceUrl: 'https://svc.test' }
    localStorage.setItem('news_last_seen_id', '5')
    const news = serveNews(messages)
    const w = await open()
    await tab(w, 'news').trigger('click')
    await flush()
    expect(w.text()).toContain('No messages yet.')
    expect(localStorage.getItem('news_last_seen_id')).toBe('5')
    news.release()
    await flush()
    const badges = w.findAll('[data-testid="news-message"]').map((b) => b.find('.news-badge').exists())
    expect(badges).toEqual([false, true, true])
    expect(localStorage.getItem('news_last_seen_id')).toBe('7')
    expect(w.find('[data-testid="news-unread"]').exists()).toBe(false)
  })

  it('asks nothing and shows "No messages yet." without a service address', async () => {
    const fetched = vi.fn()
    vi.stubGlobal('fetch', fetched)
    const w = await open()
    await tab(w, 'news').trigger('click')
    expect(fetched).not.toHaveBeenCalled()
    expect(w.text()).toContain('No messages yet.')
  })

  it('writes to the contact address and hides a button whose address the build left empty', async () => {
    window.__TANDRELL_CONFIG__ = { contactEmail: 'hello@x.test', bugReportEmail: '' }
    const w = await open()
    await tab(w, 'news').trigger('click')
    await button(w, 'contact-us').trigger('click')
    expect(core.called('plugin:shell|open')).toEqual([{ path: 'mailto:hello@x.test' }])
    expect(w.find('[data-testid="report-bug"]').exists()).toBe(false)
    expect(w.find('[data-testid="open-failed"]').exists()).toBe(false)
  })

  it('says so, with the address, when the desktop has no program for mail links', async () => {
    window.__TANDRELL_CONFIG__ = { contactEmail: 'hello@x.test', bugReportEmail: 'bugs@x.test' }
    core.on('plugin:shell|open', () => {
      throw 'shell open: no program on this desktop opens mailto links'
    })
    const w = await open()
    await tab(w, 'news').trigger('click')
    for (const [id, address] of [
      ['contact-us', 'hello@x.test'],
      ['report-bug', 'bugs@x.test'],
    ]) {
      await button(w, id).trigger('click')
      await vi.waitFor(() =>
        expect(w.find('[data-testid="open-failed"]').text()).toBe(
          `No mail program is set up on this desktop. Write to ${address}.`,
        ),
      )
    }
  })
})

describe('the tutorial row', () => {
  it('opens the guide through shell open and names its domain', async () => {
    window.__TANDRELL_CONFIG__ = { tutorialPageUrl: 'https://guide.test/tutorial' }
    const w = await open()
    expect(w.text()).toContain('Open the complete tutorial on guide.test.')
    await button(w, 'full-guide').trigger('click')
    expect(core.called('plugin:shell|open')).toEqual([{ path: 'https://guide.test/tutorial' }])
    expect(w.find('[data-testid="open-failed"]').exists()).toBe(false)
  })

  it('gives the guide\'s address when the desktop has no program for web links', async () => {
    window.__TANDRELL_CONFIG__ = { tutorialPageUrl: 'https://guide.test/tutorial' }
    core.on('plugin:shell|open', () => {
      throw 'shell open: no program on this desktop opens https links'
    })
    const w = await open()
    await button(w, 'full-guide').trigger('click')
    await vi.waitFor(() =>
      expect(w.find('[data-testid="open-failed"]').text()).toBe(
        'No web browser is set up on this desktop. The guide is at https://guide.test/tutorial.',
      ),
    )
  })
})
