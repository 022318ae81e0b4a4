// The settings view's own state and actions, apart from its markup: the
// copies of the toggles, launch at login, the usage switch, the shortcut
// recorder, the statistics, the two buttons that arm before they act, and
// the news list with its unread counter. Every core call is caught; a
// toggle whose change the core refused shows its old state again.
import { computed, onBeforeUnmount, ref } from 'vue'
import { invoke } from '../../platform/bridge'
import { pageConfig } from '../../platform/pageConfig'
import { useClipboardStore } from '../../history/stores/clipboard'
import { useSettingsStore } from '../stores/settings'
import {
  fetchNewsMessages,
  newestId,
  readLastSeenId,
  unreadCount,
  writeLastSeenId,
  type NewsMessage,
} from './news'
import { recordKey, type KeyPress } from './shortcutRecorder'

export type SettingsTab = 'general' | 'display' | 'account' | 'data' | 'updates' | 'news'

export interface ClipboardStats {
  history: number
  local_clips: number
  pinboards: Array<{ count: number; id: string; name: string }>
  total: number
}

export const ARM_MS = 3000
export const SHORTCUT_FAILED = 'Failed to register shortcut'

// A button that needs a second click within ARM_MS; the first arms it, a
// click while armed disarms it and acts.
export function useArmedAction(action: () => Promise<void> | void) {
  const armed = ref(false)
  let timer: ReturnType<typeof setTimeout> | null = null
  const disarm = () => {
    armed.value = false
    if (timer !== null) clearTimeout(timer)
    timer = null
  }
  async function click(): Promise<void> {
    if (!armed.value) {
      armed.value = true
      timer = setTimeout(disarm, ARM_MS)
      return
    }
    disarm()
    await action()
  }
  return { armed, click, disarm }
}

export function createSettingsView() {
  const settings = useSettingsStore()
  const clipboard = useClipboardStore()
  const config = pageConfig()

  const activeTab = ref<SettingsTab>('general')
  const startHidden = ref(settings.startHidden)
  const theme = ref(settings.theme)
  const showMenuBarIcon = ref(settings.showMenuBarIcon)
  const launchAtLogin = ref(false)
  const telemetryEnabled = ref(true)
  const recording = ref(false)
  const shortcutError = ref<string | null>(null)
  const stats = ref<ClipboardStats | null>(null)
  const newsMessages = ref<NewsMessage[]>([])
  const newsLastSeenId = ref(readLastSeenId())
  const newsShownLastSeenId = ref(0)
  let open = true

  const newsUnread = computed(() => unreadCount(newsMessages.value, newsLastSeenId.value))

  function copyFromStore(): void {
    startHidden.value = settings.startHidden
    theme.value = settings.theme
    showMenuBarIcon.value = settings.showMenuBarIcon
  }

  // The tab shows what the user had not seen before it opened; the counter
  // clears. Only once the list is there: marking an empty list would badge
  // every message that arrives later as new.
  function markNewsSeen(): void {
    if (newsMessages.value.length === 0) return
    newsShownLastSeenId.value = newsLastSeenId.value
    const newest = newestId(newsMessages.value)
    newsLastSeenId.value = newest
    writeLastSeenId(newest)
  }

  async function loadNews(): Promise<void> {
    const messages = await fetchNewsMessages(config.productServiceUrl)
    if (!open) return
    newsMessages.value = messages
    if (activeTab.value === 'news') markNewsSeen()
  }

  async function loadStats(): Promise<void> {
    try {
      stats.value = await invoke<ClipboardStats>('get_clipboard_stats')
    } catch (err) {
      console.error('[Settings] Failed to load stats:', err)
    }
  }

  async function openView(): Promise<void> {
    await settings.fetchSettings()
    copyFromStore()
    try {
      launchAtLogin.value = (await invoke<boolean>('plugin:autostart|is_enabled')) === true
    } catch {
      launchAtLogin.value = false
    }
    try {
      telemetryEnabled.value = (await invoke<boolean>('get_telemetry_enabled')) !== false
    } catch {
      telemetryEnabled.value = true
    }
    void loadNews()
  }

  function selectTab(tab: SettingsTab): void {
    activeTab.value = tab
    if (tab === 'data') void loadStats()
    if (tab === 'news') markNewsSeen()
  }

  // --- general -------------------------------------------------------------

  async function startRecording(): Promise<void> {
    shortcutError.value = null
    // Registered again first, so a shortcut lost to another program comes back.
    await invoke('update_global_shortcut', { shortcut: settings.shortcut }).catch(() => {})
    recording.value = true
  }

  function stopRecording(): void {
    recording.value = false
    shortcutError.value = null
  }

  async function recordPress(e: KeyPress): Promise<void> {
    const step = recordKey(e)
    if (step.kind === 'cancel') return stopRecording()
    if (step.kind === 'ignore') return
    if (step.kind === 'error') {
      shortcutError.value = step.message
      return
    }
    settings.clearError()
    if (await settings.updateShortcut(step.text)) {
      stopRecording()
    } else {
      shortcutError.value = settings.error || SHORTCUT_FAILED
    }
  }

  async function toggleLaunchAtLogin(): Promise<void> {
    const on = launchAtLogin.value
    try {
      await invoke(on ? 'plugin:autostart|disable' : 'plugin:autostart|enable')
      launchAtLogin.value = !on
    } catch (err) {
      console.error('Failed to toggle autostart:', err)
    }
  }

  async function toggleStartHidden(): Promise<void> {
    const next = !startHidden.value
    startHidden.value = next
    if (!(await settings.updateSetting('start_hidden', next))) startHidden.value = !next
  }

  async function toggleMenuBarIcon(): Promise<void> {
    const next = !showMenuBarIcon.value
    showMenuBarIcon.value = next
    await settings.updateSetting('show_menu_bar_icon', next)
    await invoke('set_menu_bar_icon_visible', { visible: next }).catch((err) =>
      console.error('Failed to set menu bar icon:', err),
    )
  }

  async function toggleTelemetry(): Promise<void> {
    const next = !telemetryEnabled.value
    telemetryEnabled.value = next
    try {
      await invoke('set_telemetry_enabled', { enabled: next })
    } catch (err) {
      telemetryEnabled.value = !next
      console.error('Failed to set telemetry:', err)
    }
  }

  // --- display -------------------------------------------------------------

  async function setTheme(value: string): Promise<void> {
    theme.value = value
    await settings.updateSetting('theme', value)
  }

  // --- data ----------------------------------------------------------------

  const clear = useArmedAction(async () => {
    await clipboard.clearHistory()
    // The cards showed the old counts until the view was opened again.
    await loadStats()
  })

  const reset = useArmedAction(async () => {
    await settings.resetToDefaults()
    copyFromStore()
    await invoke('set_menu_bar_icon_visible', { visible: settings.showMenuBarIcon }).catch((err) =>
      console.error('Failed to set menu bar icon:', err),
    )
  })

  function quit(): void {
    invoke('quit_app').catch((err) => console.error('Failed to quit:', err))
  }

  onBeforeUnmount(() => {
    open = false
    clear.disarm()
    reset.disarm()
  })

  return {
    config,
    activeTab,
    startHidden,
    theme,
    showMenuBarIcon,
    launchAtLogin,
    telemetryEnabled,
    recording,
    shortcutError,
    stats,
    newsMessages,
    newsLastSeenId,
    newsShownLastSeenId,
    newsUnread,
    clearArmed: clear.armed,
    resetArmed: reset.armed,
    openView,
    selectTab,
    startRecording,
    stopRecording,
    recordPress,
    toggleLaunchAtLogin,
    toggleStartHidden,
    toggleMenuBarIcon,
    toggleTelemetry,
    setTheme,
    clickClear: clear.click,
    clickReset: reset.click,
    quit,
  }
}
