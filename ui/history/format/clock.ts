// The time the cards measure their ages against. It moves on every half
// minute while a strip is mounted and the window is shown, and at once when
// the window is shown again. A hidden window (the strip's usual state) has
// no timer at all: the page and the core sleep until the next show.
import { onBeforeUnmount, onMounted, ref, type Ref } from 'vue'

const TICK_MS = 30_000

export const now = ref(Date.now())

let users = 0
let timer: ReturnType<typeof setInterval> | null = null

function tick(): void {
  now.value = Date.now()
}

function stopTimer(): void {
  if (timer !== null) clearInterval(timer)
  timer = null
}

function follow(): void {
  if (document.visibilityState === 'hidden') {
    stopTimer()
    return
  }
  tick()
  if (timer === null) timer = setInterval(tick, TICK_MS)
}

function start(): void {
  follow()
  window.addEventListener('focus', follow)
  document.addEventListener('visibilitychange', follow)
}

function stop(): void {
  stopTimer()
  window.removeEventListener('focus', follow)
  document.removeEventListener('visibilitychange', follow)
}

// Keeps `now` moving for as long as the calling component is mounted and
// the window shown.
export function useNow(): Ref<number> {
  onMounted(() => {
    if (users++ === 0) start()
  })
  onBeforeUnmount(() => {
    if (--users === 0) stop()
  })
  return now
}
