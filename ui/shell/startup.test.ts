import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createAutoHide, createStartup, loadFirstLists, type Startup } from './startup'
import { defaultSettings, useSettingsStore } from './stores/settings'
import { useClipboardStore } from '../history/stores/clipboard'
import { installFakeCore, removeFakeCore, type FakeCore } from '../tests/doubles/fakeCore'
import { useAuthStore } from '../auth/authStore'
import { useSyncStore } from '../sync/syncStore'

const flush = () => new Promise((r) => setTimeout(r, 0))

function item(id: string) {
  return { id, content_type: 'text', content_text: id, created_at: '2026-12-14T10:00:00Z', is_favorite: false }
}

let core: FakeCore
let startup: Startup | null = null

beforeEach(() => {
  setActivePinia(createPinia())
  core = installFakeCore({
    get_pinboards: () => [],
    get_settings: () => ({ ...defaultSettings(), theme: 'light', tutorial_completed: true }),
    get_clipboard_history: () => [item('a')],
    is_screenshot_mode: () => false,
    get_app_version: () => '0.3.1',
  })
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  startup?.stop()
  startup = null
  removeFakeCore()
  vi.restoreAllMocks()
  vi.useRealTimers()
  delete window.__TANDRELL_CONFIG__
  document.documentElement.classList.remove('dark')
})

async function start() {
  startup = createStartup()
  await startup.run()
  await flush()
}

describe('start-up sequence', () => {
  it('draws from the lists the entry script asked for, without asking again', async () => {
    const early = loadFirstLists()
    expect(loadFirstLists()).toBe(early)
    await start()
    const first = ['is_screenshot_mode', 'get_app_version', 'get_pinboards', 'get_settings', 'get_clipboard_history']
    expect(core.commands().filter((c) => first.includes(c))).toEqual(first)
    expect(useClipboardStore().items.map((i) => i.id)).toEqual(['a'])
    // A new set of stores (a new page) loads its own.
    setActivePinia(createPinia())
    expect(loadFirstLists()).not.toBe(early)
  })

  it('loads the stores, applies the stored theme, follows captures and then signals ready', async () => {
    await start()
    expect(core.commands()).toEqual([
      'is_screenshot_mode',
      'get_app_version',
      'get_pinboards',
      'get_settings',
      'get_clipboard_history',
      'get_setting',
      'plugin:updater|check',
      'signal_app_ready',
    ])
    expect(document.documentElement.classList.contains('dark')).toBe(false)
    expect(document.documentElement.style.colorScheme).toBe('light')
    expect(core.logs).toContainEqual({ level: 'info', msg: '[App] Tandrell 0.3.1 ready' })

    core.emit('clipboard-changed', { item: item('b') })
    expect(useClipboardStore().items.map((i) => i.id)).toEqual(['b', 'a'])
  })

  it('goes on with the dark default when the settings fail, and opens the tutorial', async () => {
    core.on('get_settings', () => {
      throw 'Failed to get setting: locked'
    })
    await start()
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    expect(useSettingsStore().currentView).toBe('onboarding')
    expect(core.commands()).toContain('signal_app_ready')
  })

  it('hides on focus loss outside screenshot mode only', async () => {
    await start()
    core.emit('window-focus-changed', false)
    expect(core.called('hide_window')).toHaveLength(1)

    startup?.stop()
    setActivePinia(createPinia())
    core.calls.length = 0
    core.on('is_screenshot_mode', () => true)
    await start()
    core.emit('window-focus-changed', false)
    expect(core.called('hide_window')).toHaveLength(0)
  })

  it('writes a warning when the ready signal fails and keeps working', async () => {
    core.on('signal_app_ready', () => {
      throw 'Could not determine data directory'
    })
    await start()
    expect(console.warn).toHaveBeenCalledWith('[App] Failed to signal app ready:', 'Could not determine data directory')
    core.emit('clipboard-changed', { item: item('b') })
    expect(useClipboardStore().items).toHaveLength(2)
  })

  it('ends at a step that throws, without signalling ready', async () => {
    core.on('is_screenshot_mode', () => {
      throw 'Command is_screenshot_mode not found'
    })
    startup = createStartup()
    await expect(startup.run()).rejects.toBe('Command is_screenshot_mode not found')
    expect(core.commands()).not.toContain('signal_app_ready')
  })

  it('cancels drops from outside, and undoes every listener on stop', async () => {
    await start()
    const drop = new Event('drop', { bubbles: true, cancelable: true })
    document.body.dispatchEvent(drop)
    expect(drop.defaultPrevented).toBe(true)

    startup?.stop()
    const later = new Event('drop', { bubbles: true, cancelable: true })
    document.body.dispatchEvent(later)
    expect(later.defaultPrevented).toBe(false)
    core.emit('clipboard-changed', { item: item('late') })
    core.emit('window-focus-changed', false)
    expect(useClipboardStore().items.map((i) => i.id)).toEqual(['a'])
    expect(core.called('hide_window')).toHaveLength(0)
  })
})

describe('auto-hide', () => {
  it.each([
    ['a loss before any gain', null, true, true],
    ['a loss 300 ms after the gain', 300, true, false],
    ['a loss 500 ms after the gain', 500, true, true],
    ['a loss 500 ms after the gain in a full-window view', 500, false, false],
  ])('%s', async (_name, after, main, hides) => {
    let now = 10_000
    const onFocus = createAutoHide(() => main, () => now)
    if (after !== null) {
      onFocus(true)
      now += after
    }
    onFocus(false)
    await flush()
    // The core keeps a window shown after the loss only when told the hide
    // answers a loss.
    expect(core.called('hide_window')).toEqual(hides ? [{ focusLost: true }] : [])
  })
})

describe('update checks of the start-up', () => {
  it.each([
    [null, 1],
    ['true', 1],
    ['false', 0],
  ])('with auto_check_updates %j checks %i time(s) at launch', async (stored, checks) => {
    core.on('get_setting', (args) => (args.key === 'auto_check_updates' ? stored : null))
    await start()
    await flush()
    expect(core.called('plugin:updater|check')).toHaveLength(checks)
    expect(core.commands()).toContain('signal_app_ready')
  })

  it('checks at launch when the setting cannot be read, and a slow server does not hold the start', async () => {
    core.on('get_setting', () => {
      throw 'database is locked'
    })
    core.on('plugin:updater|check', () => new Promise(() => {}))
    await start()
    await flush()
    expect(core.called('plugin:updater|check')).toHaveLength(1)
    expect(core.commands()).toContain('signal_app_ready')
  })

  it('checks every four hours and on the tray event until stopped', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    try {
      core.on('get_setting', () => 'false')
      await start()
      await flush()
      const checks = () => core.called('plugin:updater|check').length
      expect(checks()).toBe(0)
      vi.advanceTimersByTime(14_400_000 - 1)
      expect(checks()).toBe(0)
      vi.advanceTimersByTime(1)
      await flush()
      expect(checks()).toBe(1)
      core.emit('check-for-updates', null)
      await flush()
      expect(checks()).toBe(2)

      startup?.stop()
      vi.advanceTimersByTime(14_400_000 * 3)
      core.emit('check-for-updates', null)
      await flush()
      expect(checks()).toBe(2)
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('sign-in restore at start', () => {
  it('never holds the ready signal (no network), and starts sync when it ends', async () => {
    window.__TANDRELL_CONFIG__ = { syncApiUrl: 'http://127.0.0.1:9', authServiceUrl: 'http://127.0.0.1:9', authAnonKey: 'k' }
    const auth = useAuthStore()
    let finish = () => {}
    vi.spyOn(auth, 'initialize').mockImplementation(
      () =>
        new Promise<void>((done) => {
          finish = () => {
            auth.isAuthenticated = true
            auth.encryptionKeyUnlocked = true
            done()
          }
        }),
    )
    const enable = vi.spyOn(useSyncStore(), 'enableSync').mockResolvedValue()
    await start()
    expect(core.commands()).toContain('signal_app_ready')
    expect(enable).not.toHaveBeenCalled()

    finish()
    await flush()
    expect(enable).toHaveBeenCalledOnce()
  })
})

describe('ready signal and the first frame', () => {
  it('waits for the frame holding the first lists to be painted, unless the page is not drawn', async () => {
    const frames: FrameRequestCallback[] = []
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb))
    startup = createStartup()
    const running = startup.run()
    await vi.waitFor(() => expect(frames).toHaveLength(1))
    expect(useClipboardStore().items.map((i) => i.id)).toEqual(['a'])
    expect(core.commands()).not.toContain('signal_app_ready')
    frames.splice(0).forEach((cb) => cb(0))
    await running
    expect(core.commands()).toContain('signal_app_ready')

    startup?.stop()
    setActivePinia(createPinia())
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden')
    await start()
    expect(frames).toEqual([])
    expect(core.commands().filter((c) => c === 'signal_app_ready')).toHaveLength(2)
  })
})

describe('build settings of sign-in and sync', () => {
  it('names the missing ones before anything else', async () => {
    vi.stubGlobal('__TANDRELL_CONFIG__', { syncApiUrl: 'https://api.example', authServiceUrl: '', authAnonKey: '' })
    try {
      await start()
    } finally {
      vi.unstubAllGlobals()
    }
    expect(vi.mocked(console.warn).mock.calls.slice(0, 2)).toEqual([
      ['Missing environment variables: TANDRELL_AUTH_SERVICE_URL, TANDRELL_AUTH_ANON_KEY'],
      ['Sync features will be disabled.'],
    ])
  })
})
