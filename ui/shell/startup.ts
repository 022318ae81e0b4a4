// The root's start-up sequence: load the stores side by side, apply the theme,
// follow the core's events and the window focus, then tell the core that the
// interface is up (which resets the crash counter). A step that throws ends
// the sequence there, so a start that never got its listeners is not
// reported ready. Everything it sets up is undone by `stop`.
import { computed } from 'vue'
import { getActivePinia, type Pinia } from 'pinia'
import { invoke, listen, onFocusChanged } from '../platform/bridge'
import { uiLogger } from '../platform/logger'
import { useClipboardStore } from '../history/stores/clipboard'
import { usePinboardStore } from '../history/stores/pinboards'
import { useSettingsStore } from './stores/settings'
import { useUpdateStore } from './stores/update'
import { useAuthStore } from '../auth/authStore'
import { useSyncStore } from '../sync/syncStore'
import { isSyncConfigured } from '../sync/api/apiClient'
import { readAutoCheck } from './updates/autoCheck'
import { followTheme } from './theme'
import { hasView } from './views'
import { checkSyncSettings } from '../sync/api/apiClient'

// A focus loss this soon after the window got the focus does not hide it, so
// the focus shuffle that comes with showing the window cannot hide it again.
export const FOCUS_GRACE_MS = 400

// The longest the ready signal waits for the first frame of the strip to be
// painted. A page that is not drawn (a window not mapped) gets no frames.
export const FIRST_PAINT_WAIT_MS = 1_000

// How often the page looks for a new build while it stays open.
export const UPDATE_CHECK_PERIOD_MS = 14_400_000

const DRAG_EVENTS = ['dragover', 'dragenter', 'dragleave', 'drop'] as const

// Hides the window when it loses the focus in the main view, unless it got
// the focus less than the grace time ago. Before any gain, a loss hides.
// The loss may reach the page after the window was shown again (a quick
// hide and show by the shortcut on a busy machine): saying that the hide
// answers a loss lets the core keep such a showing.
export function createAutoHide(isMainView: () => boolean, now: () => number = Date.now) {
  let focusedAt = 0
  return (focused: boolean): void => {
    if (focused) {
      focusedAt = now()
      return
    }
    if (isMainView() && now() - focusedAt > FOCUS_GRACE_MS) {
      invoke('hide_window', { focusLost: true }).catch(() => {})
    }
  }
}

// Nothing dropped from outside may make the web view navigate away.
function blockOutsideDrops(): () => void {
  const block = (e: Event) => {
    e.preventDefault()
    e.stopPropagation()
  }
  for (const name of DRAG_EVENTS) document.addEventListener(name, block)
  return () => {
    for (const name of DRAG_EVENTS) document.removeEventListener(name, block)
  }
}

// The ready signal reveals the window, so it goes once the frame holding the
// first lists has been painted, and no later: a frame callback runs just
// before the paint, a task queued from it just after.
function firstPaint(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function' || document.visibilityState === 'hidden') {
    return Promise.resolve()
  }
  return new Promise((done) => {
    const deadline = setTimeout(done, FIRST_PAINT_WAIT_MS)
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(deadline)
        done()
      }, 0),
    )
  })
}

function signalReady(version: Promise<string | null>): void {
  invoke('signal_app_ready')
    .then(async () => {
      uiLogger.info(`[App] Tandrell ${(await version) ?? 'unknown'} ready`)
    })
    .catch((err) => console.warn('[App] Failed to signal app ready:', err))
}

// The lists the first view draws: pinboards, settings and one page of the
// history, asked for side by side once per store set. The entry script asks
// before it mounts anything, so that the core reads them while the page is
// still empty and the first render already holds them; the start-up sequence
// then waits on the same requests instead of sending its own. The two
// answers the sequence needs after the lists (screenshot mode, and the
// version for the ready line) are asked first: the core answers in call
// order, so they are in before the lists and no round trip is left between
// the first lists and the ready signal.
interface FirstAnswers {
  lists: Promise<void>
  screenshotMode: Promise<boolean>
  version: Promise<string | null>
}

const firstAnswers = new WeakMap<Pinia, FirstAnswers>()

function askFirst(): FirstAnswers {
  const pinia = getActivePinia()
  const started = pinia && firstAnswers.get(pinia)
  if (started) return started
  const screenshotMode = invoke<boolean>('is_screenshot_mode')
  // A failure ends the sequence where the answer is needed, not before.
  screenshotMode.catch(() => {})
  const version = invoke<string>('get_app_version').catch(() => null)
  // Each store catches its own failure; a failed settings load keeps the
  // defaults (dark theme, tutorial not completed).
  const lists = Promise.all([
    usePinboardStore().fetchPinboards(),
    useSettingsStore().fetchSettings(),
    useClipboardStore().fetchHistory(),
  ]).then(() => {})
  const answers = { lists, screenshotMode, version }
  if (pinia) firstAnswers.set(pinia, answers)
  return answers
}

export function loadFirstLists(): Promise<void> {
  return askFirst().lists
}

export interface Startup {
  run(): Promise<void>
  stop(): void
}

export function createStartup(): Startup {
  const cleanups: Array<() => void> = []
  let stopped = false
  const keep = (undo: () => void) => {
    if (stopped) undo()
    else cleanups.push(undo)
  }

  async function run(): Promise<void> {
    const settings = useSettingsStore()
    const clipboard = useClipboardStore()

    checkSyncSettings()
    keep(blockOutsideDrops())
    const { lists, screenshotMode, version } = askFirst()
    await lists
    if (stopped) return

    // Sign-in restored and the key loaded: sync starts without a passphrase.
    // It runs beside the rest of the start, which never waits for the
    // network (offline the authentication client retries for about 25 s).
    if (isSyncConfigured()) {
      const auth = useAuthStore()
      void auth
        .initialize()
        .then(async () => {
          if (stopped || !auth.canSync) return
          console.log('[Startup] Auto-enabling sync (key loaded from keychain)')
          await useSyncStore().enableSync()
        })
        .catch((err) => uiLogger.error('[App] Sign-in restore failed', err))
    }

    keep(followTheme(computed(() => settings.theme)))

    if (!settings.tutorialCompleted && hasView('onboarding')) settings.openOnboarding()

    keep(await clipboard.setupEventListener())
    keep(
      await listen('open-settings', () => {
        if (hasView('settings')) settings.openSettings()
      }),
    )

    if (!(await screenshotMode)) {
      const autoHide = createAutoHide(() => settings.currentView === 'main')
      keep(await onFocusChanged(autoHide))
    }
    if (stopped) return

    // Never awaited: a slow or failing update server must not hold the start.
    // The first check honours "Auto-check on Launch"; the periodic one and
    // the tray's "Check for Updates" always run.
    const update = useUpdateStore()
    void readAutoCheck().then((auto) => {
      if (auto && !stopped) void update.checkForUpdate()
    })
    const timer = setInterval(() => void update.checkForUpdate(), UPDATE_CHECK_PERIOD_MS)
    keep(() => clearInterval(timer))
    keep(await listen('check-for-updates', () => void update.checkForUpdate()))
    if (stopped) return

    await firstPaint()
    if (stopped) return
    signalReady(version)
  }

  function stop(): void {
    stopped = true
    for (const undo of cleanups.splice(0).reverse()) undo()
  }

  return { run, stop }
}
