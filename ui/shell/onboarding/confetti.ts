// Confetti bursts of the tutorial. The animation is loaded from its own
// script file the first time a burst is fired; a load that fails is retried
// at the next burst. No burst is fired, and nothing loaded, for a user who
// asks for reduced motion. Firing never throws and is never awaited by the
// flow, so a missing animation cannot hold the tutorial up.
import type { Options } from 'canvas-confetti'
import { prefersReducedMotion } from './motion'

export type Burst = 'celebration' | 'live-copy' | 'shortcut'

export const BURSTS: Record<Burst, Options> = {
  celebration: {
    particleCount: 50,
    spread: 70,
    colors: ['#f97316', '#fbbf24', '#10b981', '#f59e0b'],
    origin: { x: 0.5, y: 0.6 },
  },
  'live-copy': {
    particleCount: 30,
    spread: 60,
    colors: ['#f97316', '#fbbf24', '#10b981'],
    origin: { x: 0.5, y: 0.6 },
  },
  shortcut: {
    particleCount: 15,
    spread: 45,
    colors: ['#f97316', '#fbbf24', '#ff944e', '#10b981'],
    origin: { x: 0.5, y: 0.5 },
    gravity: 0.8,
    scalar: 0.9,
  },
}

type Fire = ((options: Options) => unknown) & { reset?: () => void }
type Loader = () => Promise<Fire>

// The library's own full-window canvas, drawn on the page's thread: no
// worker made from a blob address is needed.
const importAnimation: Loader = async () => {
  const mod = await import('canvas-confetti')
  return mod.default.create(undefined, { resize: true, useWorker: false }) as Fire
}

let loader: Loader = importAnimation
let loading: Promise<Fire> | null = null

function load(): Promise<Fire> {
  if (!loading) {
    loading = loader().catch((err) => {
      loading = null
      throw err
    })
  }
  return loading
}

export async function fireConfetti(burst: Burst): Promise<void> {
  if (prefersReducedMotion()) return
  try {
    const fire = await load()
    void fire({ ...BURSTS[burst], disableForReducedMotion: true })
  } catch (err) {
    console.warn('[Onboarding] Confetti could not be shown:', err)
  }
}

// Takes away whatever confetti is still falling; nothing is loaded for it.
export function stopConfetti(): void {
  loading?.then((fire) => fire.reset?.()).catch(() => {})
}

// Tests swap the loader for a fake or a failing one.
export function setConfettiLoader(next: Loader | null): void {
  loader = next ?? importAnimation
  loading = null
}
