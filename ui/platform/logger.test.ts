import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setTransport, type Transport } from './bridge'
import { argToText, installConsoleForwarding, joinArgs, uiLogger } from './logger'

class MalformedRecord extends Error {
  constructor() {
    super('Malformed item record: created_at')
    this.name = 'MalformedRecordError'
  }
}

function stacked(err: Error, stack: string): Error {
  err.stack = stack
  return err
}

class RecordingTransport implements Transport {
  calls: { command: string; args: Record<string, unknown> }[] = []
  fail = false
  async call(command: string, args: Record<string, unknown>) {
    this.calls.push({ command, args })
    if (this.fail) throw 'no core'
    return null
  }
}

describe('argToText', () => {
  it.each([
    ['text', 'text'],
    [null, 'null'],
    [undefined, 'undefined'],
    [{ a: [1, 2] }, '{"a":[1,2]}'],
    [42, '42'],
    [() => 1, ''],
  ])('%s', (value, expected) => {
    expect(argToText(value)).toBe(expected)
  })

  // WebKit, which runs the page, gives frames alone; V8 starts with the
  // error's own line.
  const webKitStack = '_@tandrell-ui://localhost/assets/index-3f2a.js:2:1337\nasyncFunctionResume@[native code]'
  it.each<[string, () => Error, string]>([
    ['a stack of frames alone', () => stacked(new MalformedRecord(), webKitStack), `MalformedRecordError: Malformed item record: created_at\n${webKitStack}`],
    ['a stack that starts with the reason', () => stacked(new MalformedRecord(), `MalformedRecordError: Malformed item record: created_at\n    at f (a.js:1:2)`), 'MalformedRecordError: Malformed item record: created_at\n    at f (a.js:1:2)'],
    ['no stack', () => stacked(new TypeError('x is null'), ''), 'TypeError: x is null'],
    ['no message', () => stacked(new Error(''), webKitStack), `Error\n${webKitStack}`],
  ])('writes an error with %s as its name and message, then its frames', (_what, make, expected) => {
    expect(argToText(make())).toBe(expected)
  })

  it('gives the plain text of a cycle', () => {
    const cyclic: Record<string, unknown> = {}
    cyclic.self = cyclic
    expect(argToText(cyclic)).toBe('[object Object]')
  })
})

describe('uiLogger', () => {
  let transport: RecordingTransport
  beforeEach(() => {
    transport = new RecordingTransport()
    setTransport(transport)
    vi.spyOn(console, 'log').mockImplementation(() => {})
  })
  afterEach(() => {
    setTransport(null)
    vi.restoreAllMocks()
  })

  it('forwards each level to js_log without waiting', () => {
    uiLogger.info('[Sync] Pulled')
    uiLogger.warn('[Sync] Slow')
    uiLogger.error('[Sync] Pull failed')
    uiLogger.error('[Sync] Pull failed', 'offline')
    expect(transport.calls.map((c) => c.args)).toEqual([
      { level: 'info', msg: '[Sync] Pulled' },
      { level: 'warn', msg: '[Sync] Slow' },
      { level: 'error', msg: '[Sync] Pull failed' },
      { level: 'error', msg: '[Sync] Pull failed: offline' },
    ])
    expect(transport.calls.every((c) => c.command === 'js_log')).toBe(true)
  })

  it('adds the reason and the stack of an error object to the context', () => {
    const err = stacked(new Error('nope'), '_@tandrell-ui://localhost/assets/index.js:1:2')
    uiLogger.error('[API] Failed', err)
    expect(transport.calls[0].args.msg).toBe('[API] Failed: Error: nope\n_@tandrell-ui://localhost/assets/index.js:1:2')
  })

  it('ignores a core that refuses the line', async () => {
    transport.fail = true
    expect(() => uiLogger.info('x')).not.toThrow()
    await Promise.resolve()
  })
})

describe('console forwarding', () => {
  it('forwards console errors and warnings once, joined by blanks, and leaves console.log alone (the console still shows them)', () => {
    const transport = new RecordingTransport()
    setTransport(transport)
    installConsoleForwarding()
    installConsoleForwarding()
    const err = new Error('bad')
    console.error('failed:', err)
    console.warn('careful', 3)
    console.log('plain')
    expect(transport.calls.map((c) => c.args)).toEqual([
      { level: 'error', msg: joinArgs(['failed:', err]) },
      { level: 'warn', msg: 'careful 3' },
    ])
    setTransport(null)
  })
})
