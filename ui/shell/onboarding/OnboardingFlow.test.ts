// The tutorial's rules with fake timers: splash and keys, blocking steps and
// the visited set, celebrations, the two steps that wait for the user, timers
// ending with their step or the flow, finishing, and reduced motion.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import { MotionPlugin } from '@vueuse/motion'
import OnboardingFlow from './OnboardingFlow.vue'
import { setConfettiLoader } from './confetti'
import { defaultSettings, useSettingsStore } from '../stores/settings'
import { installFakeCore, removeFakeCore, type FakeCore } from '../../tests/doubles/fakeCore'

let core: FakeCore
let wrapper: VueWrapper | null = null
let bursts: Array<Record<string, unknown>>
let confettiLoads: number
let reducedMotion: boolean

function stubMatchMedia(): void {
  vi.stubGlobal('matchMedia', (query: string) => ({
    matches: reducedMotion && query.includes('reduce'),
    media: query,
    addEventListener: () => {},
    removeEventListener: () => {},
    addListener: () => {},
    removeListener: () => {},
  }))
}

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
  reducedMotion = false
  stubMatchMedia()
  bursts = []
  confettiLoads = 0
  setConfettiLoader(async () => {
    confettiLoads++
    return (options) => void bursts.push(options as Record<string, unknown>)
  })
  core = installFakeCore({
    get_clipboard_history: () => [],
    get_settings: () => defaultSettings(),
  })
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeCore()
  setConfettiLoader(null)
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) {
    await Promise.resolve()
    await nextTick()
  }
}

async function open(): Promise<VueWrapper> {
  useSettingsStore().openOnboarding()
  wrapper = mount(OnboardingFlow, { global: { plugins: [MotionPlugin] }, attachTo: document.body })
  await settle()
  return wrapper
}

async function pass(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms)
  await settle()
}

async function key(name: string): Promise<void> {
  document.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }))
  await settle()
}

const step = () => wrapper!.find('.onboarding').attributes('data-step')
const state = (id: string) => wrapper!.find(`.ob-step[data-step="${id}"]`).attributes('data-state')
const celebration = () => wrapper!.find('.ob-celebration')

async function copy(item: Record<string, unknown>): Promise<void> {
  core.emit('clipboard-changed', { item: { id: 'c', created_at: '2026-12-14T10:00:00Z', is_favorite: false, ...item } })
  await settle()
}

async function focus(focused: boolean): Promise<void> {
  core.emit('window-focus-changed', focused)
  await settle()
}

// From the opening to the shortcut step by the shortest road.
async function toShortcut(): Promise<void> {
  await pass(1600)
  await key('Enter')
  await copy({ content_type: 'text', content_text: 'hello' })
  await pass(3000)
  await pass(3000)
  await key('ArrowRight')
  await key('ArrowRight')
  expect(step()).toBe('shortcut')
}

// Each case walks several steps; a loaded machine needs more than the default time.
describe('OnboardingFlow', { timeout: 30_000 }, () => {
  it('waits out the splash before keys count, and seeds the tutorial items', async () => {
    await open()
    expect(wrapper!.find('.ob-splash').exists()).toBe(true)
    expect(wrapper!.find('.ob-skip').exists()).toBe(false)
    expect(core.commands()).toEqual(['seed_tutorial_data', 'get_clipboard_history'])
    await key('Escape')
    await key('Enter')
    await pass(1599)
    expect(core.commands()).not.toContain('mark_tutorial_completed')
    await pass(1)
    expect(wrapper!.find('.ob-skip').exists()).toBe(true)
    expect(step()).toBe('welcome')
    await key('Escape')
    await key('Escape')
    expect(core.called('mark_tutorial_completed')).toHaveLength(1)
    expect(useSettingsStore()).toMatchObject({ currentView: 'main', tutorialCompleted: true })
    expect(core.commands().slice(-2)).toEqual(['mark_tutorial_completed', 'get_clipboard_history'])
  })

  it('goes on when seeding fails', async () => {
    core.on('seed_tutorial_data', () => {
      throw 'Lock error: poisoned lock: another task failed inside'
    })
    await open()
    expect(console.error).toHaveBeenCalledWith('Failed to seed tutorial data:', 'Lock error: poisoned lock: another task failed inside')
    await pass(1600)
    await key('Enter')
    expect(step()).toBe('live-copy')
  })

  it('holds the live-copy step until a text copy, celebrates once, and lets a visited step pass by key', async () => {
    await open()
    await pass(1600)
    await key('ArrowRight')
    expect(step()).toBe('live-copy')
    // Blocking: neither the keys nor the dot of the next blocking step move on.
    await key('ArrowRight')
    await key('Enter')
    await wrapper!.find('.ob-dot[data-step="shortcut"]').trigger('click')
    expect(step()).toBe('live-copy')
    expect(wrapper!.find('.ob-dot[data-step="live-copy"]').classes()).toContain('ob-dot--active')
    expect(wrapper!.find('.ob-dot[data-step="shortcut"]').classes()).toContain('ob-dot--blocking')

    for (const item of [
      { content_type: 'image', content_text: 'Image' },
      { content_type: 'link', content_text: 'https://example.test/' },
      { content_type: 'files', content_text: '["/tmp/a"]' },
      { content_type: 'text', content_text: '' },
    ]) {
      await copy(item)
      expect(state('live-copy')).toBe('waiting')
    }
    const hostile = '<img src=x onerror="globalThis.__pwned=1">copied'
    await copy({ content_type: 'text', content_text: hostile })
    expect(state('live-copy')).toBe('detected')
    const card = wrapper!.find('[data-testid="copied-text"]')
    expect(card.text()).toBe(hostile)
    expect(card.find('img').exists()).toBe(false)
    expect(bursts.map((b) => b.particleCount)).toEqual([30])

    // Not yet completed: the keys still do nothing during the 3000 ms.
    await key('ArrowRight')
    await pass(2999)
    expect(step()).toBe('live-copy')
    await pass(1)
    expect(celebration().text()).toContain('One second saved')
    expect(bursts.map((b) => b.particleCount)).toEqual([30, 50])
    // The celebration moves on by itself; a key meanwhile changes nothing.
    await key('ArrowRight')
    await pass(2999)
    expect(step()).toBe('live-copy')
    await pass(1)
    expect(celebration().exists()).toBe(false)
    expect(step()).toBe('history')

    // Back to the completed step: it waits again, but the keys pass it
    // without a second celebration.
    await key('ArrowLeft')
    expect(state('live-copy')).toBe('waiting')
    await key('ArrowRight')
    expect(step()).toBe('history')
    expect(celebration().exists()).toBe(false)
    expect(wrapper!.find('.ob-dot[data-step="live-copy"]').classes()).toContain('ob-dot--visited')
    expect(confettiLoads).toBe(1)
  })

  it('ends a step’s timers when it is left and offers the fallback link after 30 s', async () => {
    await open()
    await pass(1600)
    await key('Enter')
    await copy({ content_type: 'text', content_text: 'left early' })
    await key('ArrowLeft')
    expect(step()).toBe('welcome')
    await pass(10_000)
    expect(step()).toBe('welcome')
    expect(celebration().exists()).toBe(false)

    await key('Enter')
    await pass(29_999)
    expect(wrapper!.find('.ob-link').exists()).toBe(false)
    await pass(1)
    const link = wrapper!.find('.ob-link')
    expect(link.text()).toBe('Or click here to continue')
    await link.trigger('click')
    await link.trigger('click')
    expect(celebration().text()).toContain('One second saved')
    await pass(3000)
    expect(step()).toBe('history')
  })

  it('completes the history demo on the first card click, 4 s later, touching no clipboard', async () => {
    await open()
    await pass(1600)
    await key('Enter')
    await copy({ content_type: 'text', content_text: 'x' })
    await pass(6000)
    const before = core.commands().length
    await wrapper!.findAll('.ob-demo-card')[0].trigger('click')
    await wrapper!.findAll('.ob-demo-card')[1].trigger('click')
    expect(state('history')).toBe('copied')
    expect(wrapper!.findAll('.ob-demo-card--dimmed')).toHaveLength(3)
    expect(wrapper!.text()).toContain('You can now paste it anywhere with')
    await pass(3999)
    expect(celebration().exists()).toBe(false)
    await pass(1)
    expect(celebration().text()).toContain('Five seconds saved')
    await pass(3000)
    expect(step()).toBe('paste')
    expect(core.commands().slice(before).filter((c) => c.includes('clipboard'))).toEqual([])
  })

  it('completes the shortcut step on a focus loss followed by a gain, even when confetti cannot load', async () => {
    setConfettiLoader(() => Promise.reject(new Error('chunk missing')))
    await open()
    await toShortcut()
    expect(wrapper!.findAll('.ob-key--large').map((k) => k.text())).toEqual(['Ctrl', 'B'])
    await focus(true)
    expect(state('shortcut')).toBe('hide')
    await focus(false)
    expect(state('shortcut')).toBe('reopen')
    await focus(false)
    await focus(true)
    expect(state('shortcut')).toBe('success')
    await pass(1999)
    expect(step()).toBe('shortcut')
    await pass(1)
    expect(step()).toBe('final')
  })

  it('offers "Skip for now" on the shortcut step after 15 s while nothing happened', async () => {
    await open()
    await toShortcut()
    await pass(15_000)
    const skip = wrapper!.find('.ob-shortcut .ob-link')
    expect(skip.text()).toBe('Skip for now')
    await skip.trigger('click')
    expect(step()).toBe('final')
    // The final step's button comes after 1600 ms and finishes the tutorial.
    expect(wrapper!.find('.ob-final .ob-primary').exists()).toBe(false)
    await pass(1600)
    await wrapper!.find('.ob-final .ob-primary').trigger('click')
    await settle()
    expect(core.called('mark_tutorial_completed')).toHaveLength(1)
    expect(useSettingsStore()).toMatchObject({ currentView: 'main', tutorialCompleted: true })
  })

  it('leaves no timer behind when closed from outside during a celebration', async () => {
    await open()
    await pass(1600)
    await key('Enter')
    await copy({ content_type: 'text', content_text: 'x' })
    await pass(3000)
    expect(celebration().exists()).toBe(true)
    // The tray's "Settings..." opens the settings view over the tutorial.
    const settings = useSettingsStore()
    settings.openSettings()
    wrapper!.unmount()
    wrapper = null
    expect(vi.getTimerCount()).toBe(0)
    await pass(10_000)
    expect(core.called('mark_tutorial_completed')).toHaveLength(0)
    expect(settings.currentView).toBe('settings')
    await key('Escape')
    expect(core.called('mark_tutorial_completed')).toHaveLength(0)
  })

  it('with reduced motion fires no confetti and keeps the pinboard demonstration still', async () => {
    reducedMotion = true
    await open()
    await pass(1600)
    expect(wrapper!.find('.ob-word').attributes('style') ?? '').not.toContain('opacity')
    await key('Enter')
    expect(wrapper!.find('.ob-rings--still').exists()).toBe(true)
    await copy({ content_type: 'text', content_text: 'x' })
    await pass(6000)
    await wrapper!.findAll('.ob-demo-card')[0].trigger('click')
    expect(wrapper!.find('.ob-demo-card--float').exists()).toBe(false)
    await pass(7000)
    expect(step()).toBe('paste')
    await pass(5000)
    expect(wrapper!.find('.ob-paste__ghost').exists()).toBe(false)
    expect(wrapper!.find('.ob-paste__pointer--shown').exists()).toBe(false)
    expect(confettiLoads).toBe(0)
    expect(bursts).toEqual([])
  })
})
