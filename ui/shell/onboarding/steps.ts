// The tutorial's steps, their celebrations and the rules for moving between
// them. Pure data and functions, so the rules are tested without a page.

export type StepId = 'welcome' | 'permissions' | 'live-copy' | 'history' | 'paste' | 'shortcut' | 'final'

export interface StepDef {
  id: StepId
  // A blocking step waits for a real action and cannot be passed before it
  // has been completed.
  blocking: boolean
}

const ALL_STEPS: ReadonlyArray<StepDef & { macOnly?: boolean }> = [
  { id: 'welcome', blocking: false },
  { id: 'permissions', blocking: false, macOnly: true },
  { id: 'live-copy', blocking: true },
  { id: 'history', blocking: false },
  { id: 'paste', blocking: false },
  { id: 'shortcut', blocking: true },
  { id: 'final', blocking: false },
]

// The accessibility permission exists only on Mac platforms.
export function stepsFor(mac: boolean): StepDef[] {
  return ALL_STEPS.filter((s) => mac || !s.macOnly).map(({ id, blocking }) => ({ id, blocking }))
}

export function isMacPlatform(nav: Pick<Navigator, 'platform' | 'userAgent'> | undefined = globalThis.navigator): boolean {
  if (!nav) return false
  return /mac/i.test(nav.platform || '') || /Macintosh|Mac OS X/.test(nav.userAgent || '')
}

export interface Celebration {
  title: string
  subtitle: string
  icon: 'clock' | 'infinity'
}

export const CELEBRATIONS: Partial<Record<StepId, Celebration>> = {
  'live-copy': {
    title: 'One second saved',
    subtitle: 'Every copy is automatically added to your history',
    icon: 'clock',
  },
  history: {
    title: 'Five seconds saved',
    subtitle: 'You now have access to everything you have ever copied',
    icon: 'clock',
  },
  paste: {
    title: 'Infinite time saved',
    subtitle: 'Organize your clips into pinboards and never lose anything',
    icon: 'infinity',
  },
}

export const SPLASH_MS = 1600
export const CELEBRATION_MS = 3000

// Whether the keyboard may move on from the current step.
export function canAdvance(steps: StepDef[], index: number, visited: ReadonlySet<number>): boolean {
  const step = steps[index]
  return step !== undefined && (!step.blocking || visited.has(index))
}

// Whether a click on the dot of `target` may show that step.
export function canJump(steps: StepDef[], target: number, visited: ReadonlySet<number>): boolean {
  if (!Number.isInteger(target) || target < 0 || target >= steps.length) return false
  return !steps[target].blocking || visited.has(target)
}

export type DotState = 'active' | 'visited' | 'blocking' | 'pending'

export function dotState(steps: StepDef[], index: number, current: number, visited: ReadonlySet<number>): DotState {
  if (index === current) return 'active'
  if (visited.has(index)) return 'visited'
  if (steps[index].blocking) return 'blocking'
  return 'pending'
}

// The stored shortcut as key-cap names; Mac platforms show their modifier
// symbols. Elsewhere "CmdOrCtrl" is the Ctrl key, and the cap says so.
export function shortcutKeys(shortcut: string, mac: boolean): string[] {
  let text = shortcut
  if (!mac) text = text.replace(/CmdOrCtrl|CommandOrControl/g, 'Ctrl')
  if (mac) {
    text = text
      .replace(/CmdOrCtrl/g, '⌘')
      .replace(/Cmd/g, '⌘')
      .replace(/Ctrl/g, '⌃')
      .replace(/Shift/g, '⇧')
      .replace(/Alt/g, '⌥')
  }
  return text.split('+').filter((k) => k !== '')
}

// Times of the steps themselves, in milliseconds.
export const LIVE_COPY_DONE_MS = 3000
export const LIVE_COPY_FALLBACK_MS = 30_000
export const HISTORY_DONE_MS = 4000
export const PASTE_GOT_IT_MS = 4000
export const SHORTCUT_DONE_MS = 2000
export const SHORTCUT_SKIP_MS = 15_000
export const FINAL_CONTINUE_MS = 1600
