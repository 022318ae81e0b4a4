// Mirror of the user settings and the view router. Actions catch their own
// failures: they log them (the UI logger forwards console errors), keep the
// message in `error` and answer false instead of rejecting.
import { defineStore } from 'pinia'
import { invoke } from '../../platform/bridge'
import { errorMessage } from '../../history/stores/types'

export type Theme = 'light' | 'dark' | 'system'
export type View = 'main' | 'settings' | 'login' | 'onboarding'

export interface AppSettings {
  shortcut: string
  start_hidden: boolean
  theme: string
  show_menu_bar_icon: boolean
  tutorial_completed: boolean
  card_size: string
  tab_size: string
  clip_font_size: string
}

export const DEFAULT_SHORTCUT = 'CmdOrCtrl+B'

export function defaultSettings(): AppSettings {
  return {
    shortcut: DEFAULT_SHORTCUT,
    start_hidden: false,
    theme: 'dark',
    show_menu_bar_icon: true,
    tutorial_completed: false,
    card_size: 'medium',
    tab_size: 'medium',
    clip_font_size: 'medium',
  }
}

const BOOLEAN_KEYS = new Set(['start_hidden', 'show_menu_bar_icon', 'tutorial_completed'])
const SETTING_KEYS = new Set(Object.keys(defaultSettings()))

export const useSettingsStore = defineStore('settings', {
  state: () => ({
    settings: defaultSettings(),
    loading: false,
    error: null as string | null,
    currentView: 'main' as View,
  }),

  getters: {
    shortcut: (state) => state.settings.shortcut,
    startHidden: (state) => state.settings.start_hidden,
    theme: (state) => state.settings.theme,
    showMenuBarIcon: (state) => state.settings.show_menu_bar_icon,
    tutorialCompleted: (state) => state.settings.tutorial_completed,
    cardSize: (state) => state.settings.card_size,
    tabSize: (state) => state.settings.tab_size,
    clipFontSize: (state) => state.settings.clip_font_size,
    isInFullscreenView: (state) => state.currentView !== 'main',
  },

  actions: {
    async fetchSettings(): Promise<void> {
      this.loading = true
      try {
        this.settings = await invoke<AppSettings>('get_settings')
      } catch (err) {
        this.error = errorMessage(err)
        console.error('Failed to fetch settings:', err)
      } finally {
        this.loading = false
      }
    },

    async updateSetting(key: string, value: string | boolean): Promise<boolean> {
      const text = typeof value === 'boolean' ? (value ? 'true' : 'false') : value
      try {
        await invoke('update_setting', { key, value: text })
        if (SETTING_KEYS.has(key)) {
          const fields = this.settings as unknown as Record<string, string | boolean>
          fields[key] = BOOLEAN_KEYS.has(key) ? text === 'true' : text
        }
        return true
      } catch (err) {
        this.error = errorMessage(err)
        console.error('Failed to update setting:', err)
        return false
      }
    },

    async updateShortcut(shortcut: string): Promise<boolean> {
      try {
        await invoke('update_global_shortcut', { shortcut })
        this.settings.shortcut = shortcut
        return true
      } catch (err) {
        this.error = errorMessage(err)
        console.error('Failed to update shortcut:', err)
        return false
      }
    },

    setView(view: View): void {
      this.currentView = view
    },
    openSettings(): void {
      this.currentView = 'settings'
    },
    closeSettings(): void {
      this.currentView = 'main'
    },
    openLogin(): void {
      this.currentView = 'login'
    },
    closeLogin(): void {
      this.currentView = 'main'
    },
    openOnboarding(): void {
      this.currentView = 'onboarding'
    },

    async completeTutorial(): Promise<void> {
      try {
        await invoke('mark_tutorial_completed')
        this.settings.tutorial_completed = true
      } catch (err) {
        console.error('Failed to mark tutorial completed:', err)
      } finally {
        // A view opened while the call was under way stays open.
        if (this.currentView === 'onboarding') this.currentView = 'main'
      }
    },

    // Shortcut, start-hidden, theme and tray icon go back to their defaults;
    // the sizes and the tutorial flag stay. A failing step has reported
    // itself and the next ones still run.
    async resetToDefaults(): Promise<boolean> {
      try {
        await this.updateShortcut(DEFAULT_SHORTCUT)
        await this.updateSetting('start_hidden', false)
        await this.updateSetting('theme', 'dark')
        await this.updateSetting('show_menu_bar_icon', true)
        return true
      } catch (err) {
        this.error = errorMessage(err)
        console.error('Failed to reset settings:', err)
        return false
      }
    },

    clearError(): void {
      this.error = null
    },
  },
})
