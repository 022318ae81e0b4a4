import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { defaultSettings, useSettingsStore, type AppSettings } from './settings'
import { installFakeCore, removeFakeCore, type FakeCore } from '../../tests/doubles/fakeCore'

let core: FakeCore

beforeEach(() => {
  setActivePinia(createPinia())
  core = installFakeCore()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  removeFakeCore()
  vi.restoreAllMocks()
})

const stored: AppSettings = {
  ...defaultSettings(),
  theme: 'system',
  card_size: 'large',
  tutorial_completed: true,
}

describe('settings store', () => {
  it('starts with the defaults in the main view and replaces them whole on load', async () => {
    const store = useSettingsStore()
    expect(store.settings).toEqual(defaultSettings())
    expect(store).toMatchObject({ theme: 'dark', tutorialCompleted: false, currentView: 'main', isInFullscreenView: false })
    core.on('get_settings', () => stored)
    await store.fetchSettings()
    expect(store.settings).toEqual(stored)
    expect(store.cardSize).toBe('large')
  })

  it('keeps the defaults and the message when the load fails', async () => {
    core.on('get_settings', () => {
      throw 'Failed to get setting: disk I/O error'
    })
    const store = useSettingsStore()
    await store.fetchSettings()
    expect(store.settings).toEqual(defaultSettings())
    expect(store.error).toBe('Failed to get setting: disk I/O error')
    expect(store.loading).toBe(false)
    expect(console.error).toHaveBeenCalledWith('Failed to fetch settings:', 'Failed to get setting: disk I/O error')
  })

  it('stores values as text and mirrors only the known keys', async () => {
    const store = useSettingsStore()
    await expect(store.updateSetting('start_hidden', true)).resolves.toBe(true)
    await expect(store.updateSetting('clip_font_size', 'large')).resolves.toBe(true)
    await expect(store.updateSetting('auto_check_updates', false)).resolves.toBe(true)
    expect(core.called('update_setting')).toEqual([
      { key: 'start_hidden', value: 'true' },
      { key: 'clip_font_size', value: 'large' },
      { key: 'auto_check_updates', value: 'false' },
    ])
    expect(store.settings).toEqual({ ...defaultSettings(), start_hidden: true, clip_font_size: 'large' })

    core.on('update_setting', () => {
      throw 'Failed to set setting: readonly'
    })
    await expect(store.updateSetting('theme', 'light')).resolves.toBe(false)
    expect(store.theme).toBe('dark')
    expect(store.error).toBe('Failed to set setting: readonly')
  })

  it('changes the shortcut only when the core registered it', async () => {
    const store = useSettingsStore()
    core.on('update_global_shortcut', () => {
      throw 'Failed to register shortcut: taken'
    })
    await expect(store.updateShortcut('Ctrl+Shift+V')).resolves.toBe(false)
    expect(store.shortcut).toBe('CmdOrCtrl+B')
    core.on('update_global_shortcut', () => null)
    await expect(store.updateShortcut('Ctrl+Shift+V')).resolves.toBe(true)
    expect(store.shortcut).toBe('Ctrl+Shift+V')
  })

  it('routes between the views', () => {
    const store = useSettingsStore()
    const seen: string[] = []
    for (const step of ['openSettings', 'closeSettings', 'openLogin', 'closeLogin', 'openOnboarding'] as const) {
      store[step]()
      seen.push(store.currentView)
    }
    expect(seen).toEqual(['settings', 'main', 'login', 'main', 'onboarding'])
    expect(store.isInFullscreenView).toBe(true)
    store.setView('main')
    expect(store.isInFullscreenView).toBe(false)
  })

  it('returns to the main view after the tutorial even when marking it fails', async () => {
    const store = useSettingsStore()
    store.openOnboarding()
    core.on('mark_tutorial_completed', () => {
      throw 'busy'
    })
    await store.completeTutorial()
    expect(store).toMatchObject({ currentView: 'main', tutorialCompleted: false })
    store.openOnboarding()
    core.on('mark_tutorial_completed', () => null)
    await store.completeTutorial()
    expect(store).toMatchObject({ currentView: 'main', tutorialCompleted: true })
  })

  it('leaves a view opened while the tutorial was being marked completed open', async () => {
    const store = useSettingsStore()
    store.openOnboarding()
    let reply: (v: null) => void = () => {}
    core.on('mark_tutorial_completed', () => new Promise((ok) => (reply = ok)))
    const done = store.completeTutorial()
    store.openSettings()
    reply(null)
    await done
    expect(store).toMatchObject({ currentView: 'settings', tutorialCompleted: true })
  })

  it('resets shortcut, start-hidden, theme and tray icon, and goes on past a failing step', async () => {
    core.on('get_settings', () => ({ ...stored, shortcut: 'Alt+V', start_hidden: true, show_menu_bar_icon: false }))
    core.on('update_global_shortcut', () => {
      throw 'Failed to register shortcut: taken'
    })
    const store = useSettingsStore()
    await store.fetchSettings()
    await expect(store.resetToDefaults()).resolves.toBe(true)
    expect(core.commands().slice(1)).toEqual([
      'update_global_shortcut',
      'update_setting',
      'update_setting',
      'update_setting',
    ])
    expect(store.settings).toMatchObject({
      shortcut: 'Alt+V',
      start_hidden: false,
      theme: 'dark',
      show_menu_bar_icon: true,
      card_size: 'large',
      tutorial_completed: true,
    })
  })
})
