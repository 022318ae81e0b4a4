// No secret in the page's log: its lines go with every bug report. The
// secrets are what a test's flows handled (passphrases, sign-in codes,
// refresh tokens, the sync key); an access token (a JWT) is one wherever it
// comes from.
import { afterEach, beforeEach, expect } from 'vitest'
import { joinArgs } from '../../platform/logger'
import type { FakeCore } from './fakeCore'

const ACCESS_TOKEN = /eyJ[\w-]+\.eyJ[\w-]+/
// Shorter values typed into a secret field are not secrets yet (the page
// asks for 8 characters or more, the sign-in code has 6 digits).
const SHORTEST_SECRET = 6

// The lines that hold a secret. A code counts as a whole number, not as the
// digits inside a longer one (a time, a count).
export function linesWithSecrets(lines: string[], secrets: Array<string | null | undefined>): string[] {
  const held = [...new Set(secrets)]
    .filter((s): s is string => typeof s === 'string' && s.length >= SHORTEST_SECRET)
    .map((s) => (/^\d+$/.test(s) ? (line: string) => new RegExp(`(?<!\\d)${s}(?!\\d)`).test(line) : (line: string) => line.includes(s)))
  return lines.filter((line) => ACCESS_TOKEN.test(line) || held.some((holds) => holds(line)))
}

const LEVELS = ['log', 'info', 'warn', 'error', 'debug'] as const

// After each test of the file: no line its code wrote to the console, or
// sent through the page's logger to the fake core, holds one of `secrets`.
// A console method a test puts a spy of its own on is out of the record for
// as long as the spy stays.
export function noSecretsInLogs(core: () => FakeCore | undefined, secrets: () => Array<string | null | undefined>): void {
  const lines: string[] = []
  const saved = new Map<(typeof LEVELS)[number], (...args: unknown[]) => void>()
  beforeEach(() => {
    lines.length = 0
    for (const level of LEVELS) {
      const write = console[level]
      saved.set(level, write)
      console[level] = (...args: unknown[]) => {
        lines.push(joinArgs(args))
        write.apply(console, args)
      }
    }
  })
  afterEach(() => {
    for (const [level, write] of saved) console[level] = write
    const logged = [...lines, ...(core()?.logs.map((l) => l.msg) ?? [])]
    expect(linesWithSecrets(logged, secrets())).toEqual([])
  })
}
