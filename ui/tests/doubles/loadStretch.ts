/// <reference types="node" />
// Limits that stretch with the machine's load, as the end-to-end runs' do
// (tests/e2e/lib.sh): a limit counts 1 + the load per usable core times, at
// most ten, the load being the busier of the last minute's average and the
// threads running right now (the average trails a load that has just
// begun). A test on a machine busy with other builds then takes longer
// instead of failing.
import { readFileSync } from 'node:fs'
import { availableParallelism, loadavg } from 'node:os'

function load(): number {
  try {
    const [average, , , threads] = readFileSync('/proc/loadavg', 'utf8').split(' ')
    return Math.max(Number(average), Number(threads.split('/')[0]))
  } catch {
    return loadavg()[0]
  }
}

export function loadFactor(): number {
  return Math.min(10, 1 + load() / Math.max(1, availableParallelism()))
}

// `ms` stretched by the load now.
export function stretched(ms: number): number {
  return Math.round(ms * loadFactor())
}

// Waits for `done`, asked every 20 ms, for at most `limitMs` stretched by
// the highest load seen while waiting; then fails naming `what`.
export async function waitUntil(done: () => boolean | Promise<boolean>, limitMs: number, what: string): Promise<void> {
  const start = performance.now()
  let factor = loadFactor()
  while (!(await done())) {
    factor = Math.max(factor, loadFactor())
    if (performance.now() - start > limitMs * factor) throw new Error(`${what}: not within ${limitMs} ms × ${factor.toFixed(1)} (load)`)
    await new Promise((resolve) => setTimeout(resolve, 20))
  }
}
