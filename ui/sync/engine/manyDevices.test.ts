// @vitest-environment node
// Generated sequences of what users and the service do on two or three
// devices of one account (and a second account they may sign in to),
// interleaved at the engine's awaits, checked against a reference model of
// what the users did once sync has rested. Each device is the real core in a
// process of its own with an engine of its own; requests go through the real
// client over loopback HTTP to the cloud fake.
//
// One seed is one generated case. CI runs the fixed seeds below;
// bench/sync_model/run.mjs runs as many more as asked and replays one
// (SYNC_MODEL_SEED, SYNC_MODEL_PATH). A failure it finds is kept here once
// shrunk: as a seed, or as a named case where that reads better.
import { appendFileSync } from 'node:fs'
import fc from 'fast-check'
import { afterAll, beforeAll, describe, it, vi } from 'vitest'
import { uiLogger } from '../../platform/logger'
import { cases, runCase, type Case } from '../../tests/model/scenario'
import { World } from '../../tests/model/world'

let world: World

beforeAll(async () => {
  // Time passes when a step says so: the push's debounce and the minute
  // pull are the page's timers.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
  for (const m of ['log', 'warn', 'error', 'info'] as const) vi.spyOn(console, m).mockImplementation(() => {})
  for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(uiLogger, m).mockImplementation(() => {})
  world = await World.open()
})

afterAll(async () => {
  await world?.close()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

async function holds(c: Case): Promise<void> {
  const { problems, trace } = await runCase(world, c)
  if (problems.length > 0) {
    throw new Error(`${problems.join('\n')}\n-- the last gates let through:\n${trace.slice(-40).join('\n')}`)
  }
}

const property = fc.asyncProperty(cases, holds)
const env = process.env

// ---- the bench's runs --------------------------------------------------------

const report = env.SYNC_MODEL_REPORT
const from = Number(env.SYNC_MODEL_FROM ?? 1)
const count = Number(env.SYNC_MODEL_RUNS ?? 0)

describe.runIf(report !== undefined)('the bench', () => {
  it('runs the seeds asked for', async () => {
    const seeds = env.SYNC_MODEL_SEED ? [Number(env.SYNC_MODEL_SEED)] : Array.from({ length: count }, (_, n) => from + n)
    for (const seed of seeds) {
      const started = Date.now()
      const out = await fc.check(property, {
        seed,
        path: env.SYNC_MODEL_PATH,
        numRuns: 1,
        endOnFailure: env.SYNC_MODEL_SHRINK === '0',
      })
      const failure = out.failed
        ? {
            seed,
            path: out.counterexamplePath,
            shrinks: out.numShrinks,
            counterexample: out.counterexample?.[0],
            problems: String((out.errorInstance as Error | undefined)?.message ?? out.errorInstance),
          }
        : { seed }
      appendFileSync(report!, `${JSON.stringify({ ...failure, ms: Date.now() - started })}\n`)
    }
  }, 24 * 3_600_000)
})
