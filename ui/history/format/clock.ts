// The time the cards measure their ages against. It moves on every half
// minute while a strip is mounted, and at once when the window is shown
// again (it may have been hidden for hours, with its timers held back).
import { onBeforeUnmount, onMounted, ref, type Ref } from 'vue'

const TICK_MS = 30_000

export const now = ref(Date.now())

let users = 0
let timer: ReturnType<typeof setInterval> | null = null

function tick(): void {
  now.value = Date.now()
}

function onShown(): void {
  if (document.visibilityState !== 'hidden') tick()
}

function start(): void {
  tick()
  timer = setInterval(tick, TICK_MS)
  window.addEventListener('focus', onShown)
  document.addEventListener('visibilitychange', onShown)
}

function stop(): void {
  if (timer !== null) clearInterval(timer)
  timer = null
  window.removeEventListener('focus', onShown)
  document.removeEventListener('visibilitychange', onShown)
}

// Keeps `now` moving for as long as the calling component is mounted.
export function useNow(): Ref<number> {
  onMounted(() => {
    if (users++ === 0) start()
  })
  onBeforeUnmount(() => {
    if (--users === 0) stop()
  })
  return now
}
