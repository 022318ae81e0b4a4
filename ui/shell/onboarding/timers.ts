// Timers owned by the component that starts them: every one still pending
// ends when that component is unmounted, so a step left early (or a flow
// closed from outside) can never act later.
import { getCurrentScope, onScopeDispose } from 'vue'

export interface Timers {
  after(ms: number, fn: () => void): number
  every(ms: number, fn: () => void): number
  cancel(id: number | null | undefined): void
  clear(): void
}

export function useTimers(): Timers {
  const timeouts = new Set<number>()
  const intervals = new Set<number>()
  let disposed = false

  const timers: Timers = {
    after(ms, fn) {
      if (disposed) return 0
      const id = window.setTimeout(() => {
        timeouts.delete(id)
        if (!disposed) fn()
      }, ms)
      timeouts.add(id)
      return id
    },
    every(ms, fn) {
      if (disposed) return 0
      const id = window.setInterval(() => {
        if (!disposed) fn()
      }, ms)
      intervals.add(id)
      return id
    },
    cancel(id) {
      if (!id) return
      if (timeouts.delete(id)) window.clearTimeout(id)
      if (intervals.delete(id)) window.clearInterval(id)
    },
    clear() {
      for (const id of timeouts) window.clearTimeout(id)
      for (const id of intervals) window.clearInterval(id)
      timeouts.clear()
      intervals.clear()
    },
  }

  if (getCurrentScope()) {
    onScopeDispose(() => {
      disposed = true
      timers.clear()
    })
  }
  return timers
}
