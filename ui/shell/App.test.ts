import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, nextTick, type Component } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import App from './App.vue'
import { defaultSettings, useSettingsStore } from './stores/settings'
import { useClipboardStore } from '../history/stores/clipboard'
import { usePinboardStore } from '../history/stores/pinboards'
import { useUpdateStore } from './stores/update'
import { useSyncStore } from '../sync/syncStore'
import ClipboardCard from '../history/components/ClipboardCard.vue'
import { makeItem } from '../tests/doubles/testItems'
import { installFakeCore, removeFakeCore, type FakeCore } from '../tests/doubles/fakeCore'

const flush = () => new Promise((r) => setTimeout(r, 0))
// The full-window views are chunks of their own, imported on first use; a
// loaded machine takes its time over that.
const VIEW_LOAD = { timeout: 10_000 }

const strip = {
  navigateLeft: vi.fn(),
  navigateRight: vi.fn(),
  selectCurrent: vi.fn(),
  deleteCurrent: vi.fn(),
  clearSelection: vi.fn(),
  pasteByIndex: vi.fn(),
}

const TimelineStub = defineComponent({
  name: 'Timeline',
  props: { altHeld: Boolean },
  setup(_props, { expose }) {
    expose(strip)
    return () => h('div', { class: 'timeline-stub' })
  },
})

const Thrower = defineComponent({
  name: 'Timeline',
  setup() {
    throw new Error('card exploded')
  },
})

let core: FakeCore
let wrapper: VueWrapper | null = null

beforeEach(() => {
  setActivePinia(createPinia())
  core = installFakeCore({
    get_pinboards: () => [],
    get_settings: () => ({ ...defaultSettings(), tutorial_completed: true }),
    get_clipboard_history: () => [],
    is_screenshot_mode: () => true,
  })
  Object.values(strip).forEach((f) => f.mockClear())
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeCore()
  vi.restoreAllMocks()
})

const OnboardingStub = defineComponent({
  name: 'OnboardingFlow',
  setup: () => () => h('div', { class: 'onboarding-stub' }),
})

async function mountApp(timeline: Component = TimelineStub) {
  wrapper = mount(App, {
    global: { stubs: { Timeline: timeline, OnboardingFlow: OnboardingStub } },
    attachTo: document.body,
  })
  await flush()
  await nextTick()
  return wrapper
}

function press(init: KeyboardEventInit) {
  window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }))
}

describe('App', () => {
  it('shows the strip with the search field and the settings button', async () => {
    const app = await mountApp()
    expect(app.find('.timeline-stub').exists()).toBe(true)
    expect(app.find('.search-bar').exists()).toBe(true)
    expect(app.find('button[title="Settings"]').exists()).toBe(true)
    // Once the strip's first frame has been painted.
    await vi.waitFor(() => expect(core.commands()).toContain('signal_app_ready'))
  })

  it('opens the settings view from its button and from the tray, in place of the strip', async () => {
    const app = await mountApp()
    await app.get('button[title="Settings"]').trigger('click')
    // The view's chunk arrives first.
    await vi.waitFor(() => expect(app.find('[data-testid="settings-page"]').exists()).toBe(true), VIEW_LOAD)
    expect(app.find('.timeline-stub').exists()).toBe(false)
    await app.get('[title="Back"]').trigger('click')
    await flush()
    expect(app.find('.timeline-stub').exists()).toBe(true)
    core.emit('open-settings', null)
    await flush()
    expect(useSettingsStore().currentView).toBe('settings')
    expect(app.find('[data-testid="settings-page"]').exists()).toBe(true)
  })

  it('opens the tutorial in large mode on a first start and shows the strip once it is completed', async () => {
    core.on('get_settings', () => defaultSettings())
    const app = await mountApp()
    const settings = useSettingsStore()
    expect(settings.currentView).toBe('onboarding')
    await vi.waitFor(() => expect(app.find('.onboarding-stub').exists()).toBe(true), VIEW_LOAD)
    expect(app.find('.timeline-stub').exists()).toBe(false)
    expect(core.commands()).toContain('enter_large_mode')

    await settings.completeTutorial()
    await nextTick()
    expect(core.commands()).toContain('mark_tutorial_completed')
    expect(app.find('.timeline-stub').exists()).toBe(true)
    expect(core.commands().filter((c) => c.endsWith('_large_mode'))).toEqual(['enter_large_mode', 'exit_large_mode'])
  })

  it('checks for updates at start, offers the update over everything and keeps the banner in the main view', async () => {
    core.on('plugin:updater|check', () => ({ rid: 4, version: '2.0.0', body: null }))
    const app = await mountApp()
    await flush()
    expect(core.called('plugin:updater|check')).toEqual([{ timeout: 5000 }])
    // The dialog's chunk arrives first.
    await vi.waitFor(() => expect(document.body.querySelector('[data-testid="update-modal"]')).not.toBeNull(), VIEW_LOAD)
    expect(app.find('[data-testid="update-banner"]').exists()).toBe(false)

    useUpdateStore().dismiss()
    await nextTick()
    expect(app.find('[data-testid="update-banner"]').text()).toContain('Tandrell v2.0.0 available')
    useSettingsStore().openSettings()
    await nextTick()
    expect(app.find('[data-testid="update-banner"]').exists()).toBe(false)
  })

  it('hands the clip font sizes to the cards', async () => {
    const app = await mountApp()
    const style = () => app.find('.app-container').attributes('style')
    expect(style()).toContain('--clip-text-size: 13px')
    useSettingsStore().settings.clip_font_size = 'small'
    await nextTick()
    expect(style()).toContain('--clip-text-size: 11px')
    expect(style()).toContain('--clip-code-size: 10px')
  })

  it('switches the window size with the full-window views and re-places the strip on a new card size', async () => {
    await mountApp()
    const settings = useSettingsStore()
    const sizing = () => core.commands().filter((c) => c.endsWith('_large_mode'))
    settings.openSettings()
    await nextTick()
    settings.settings.card_size = 'large'
    await nextTick()
    expect(sizing()).toEqual(['enter_large_mode'])
    settings.closeSettings()
    await nextTick()
    expect(sizing()).toEqual(['enter_large_mode', 'exit_large_mode'])
    settings.settings.card_size = 'small'
    await nextTick()
    expect(sizing()).toEqual(['enter_large_mode', 'exit_large_mode', 'exit_large_mode'])
  })

  it('loads the shown pinboard or the history when the active pinboard changes', async () => {
    await mountApp()
    const pinboards = usePinboardStore()
    pinboards.setActivePinboard('board')
    await flush()
    expect(core.called('get_pinboard_items')).toEqual([{ pinboardId: 'board', limit: 100 }])
    expect(useClipboardStore().activePinboardId).toBe('board')
    pinboards.setActivePinboard(null)
    await flush()
    expect(core.called('get_clipboard_history')).toHaveLength(2)
    expect(useClipboardStore().activePinboardId).toBeNull()
  })

  it('drives the strip from the keyboard only while it is shown', async () => {
    await mountApp()
    press({ key: 'ArrowRight', code: 'ArrowRight' })
    press({ key: 'Enter', code: 'Enter' })
    press({ key: '3', code: 'Digit3', altKey: true })
    expect(strip.navigateRight).toHaveBeenCalledTimes(1)
    expect(strip.selectCurrent).toHaveBeenCalledTimes(1)
    expect(strip.pasteByIndex).toHaveBeenCalledWith(3)

    useSettingsStore().openSettings()
    await nextTick()
    press({ key: 'ArrowLeft', code: 'ArrowLeft' })
    expect(strip.navigateLeft).not.toHaveBeenCalled()
  })

  it('logs a failing descendant and keeps the page up', async () => {
    const app = await mountApp(Thrower)
    expect(core.logs.some((l) => l.level === 'error' && l.msg.startsWith('[App] Unhandled component error: Error: card exploded'))).toBe(true)
    expect(app.find('.app-container').exists()).toBe(true)
  })

  it('stops following the core once unmounted', async () => {
    await mountApp()
    wrapper?.unmount()
    wrapper = null
    core.emit('clipboard-changed', { item: { id: 'x', content_type: 'text', created_at: '2026-12-14T10:00:00Z', is_favorite: false } })
    expect(useClipboardStore().items).toEqual([])
  })

  it("gives the cards the sync store's devices and the items that stay off the cloud", async () => {
    const sync = useSyncStore()
    sync.deviceId = 'this-device'
    sync.deviceCache = { laptop: { id: 'laptop', name: 'Erin Laptop', platform: 'macos', icon: 'laptopcomputer' } }
    sync.oversizedItemIds = ['big']
    const card = (id: string, device_id: string) => makeItem({ id, device_id })
    const TwoCards = defineComponent({
      name: 'Timeline',
      setup: () => () =>
        h('div', [
          h(ClipboardCard, { item: card('from-laptop', 'laptop') }),
          h(ClipboardCard, { item: card('big', 'this-device') }),
        ]),
    })
    const app = await mountApp(TwoCards)
    expect(app.findAll('.source-device').map((e) => e.attributes('title'))).toEqual(['Erin Laptop'])
    expect(app.findAll('.oversized')).toHaveLength(1)
  })
})
