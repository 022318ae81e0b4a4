import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setTransport, type Transport } from './bridge'
import { argToText, installConsoleForwarding, joinArgs, uiLogger } from './logger'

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

  it('uses the stack of an error, else its message, and the plain text of a cycle', () => {
    const withStack = new Error('boom')
    expect(argToText(withStack)).toBe(withStack.stack)
    const noStack = new Error('bare')
    noStack.stack = ''
    expect(argToText(noStack)).toBe('bare')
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

  it('adds the stack of an error object to the context', () => {
    const err = new Error('nope')
    uiLogger.error('[API] Failed', err)
    expect(transport.calls[0].args.msg).toBe(`[API] Failed: ${err.stack}`)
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
