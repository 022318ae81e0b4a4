import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setTransport, type Transport } from './bridge'
import { argToText, installConsoleForwarding, joinArgs, uiLogger, urlForLog, urlsForLog } from './logger'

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

describe('addresses in the log', () => {
  it.each([
    ['https://host/reset?token=SECRET#frag', 'https://host/reset'],
    ['https://host/reset#SECRET', 'https://host/reset'],
    ['https://user:SECRET@host:8443/p?q=1', 'https://host:8443/p'],
    ['https://user:SE@CRET@host/p', 'https://host/p'],
    ['http://[::1]:8080/a/b', 'http://[::1]:8080/a/b'],
    ['//user:SECRET@host/p', '//host/p'],
    ['/api/sync?since=0&device_id=SECRET', '/api/sync'],
    ['?code=SECRET', ''],
    ['mailto:someone@example.org?body=SECRET', 'mailto:someone@example.org'],
    ['https://host/a@b/c', 'https://host/a@b/c'],
  ])('urlForLog(%s)', (url, shown) => {
    expect(urlForLog(url)).toBe(shown)
  })

  it.each([
    ['[API] GET https://h/x?t=SECRET#f - Network error', '[API] GET https://h/x - Network error'],
    ['two: http://a/x?s=SECRET, tandrell://auth/callback?code=SECRET.', 'two: http://a/x, tandrell://auth/callback.'],
    ['{"url":"https://h/p?t=SECRET","n":1}', '{"url":"https://h/p","n":1}'],
    ['see <https://u:SECRET@h/p> and (https://h/q?t=SECRET)', 'see <https://h/p> and (https://h/q)'],
    ['at f (app://localhost/assets/index.js:1:2)', 'at f (app://localhost/assets/index.js:1:2)'],
    ['no address: a=b?c#d, 3://x?y', 'no address: a=b?c#d, 3://x?y'],
  ])('urlsForLog(%s)', (line, shown) => {
    expect(urlsForLog(line)).toBe(shown)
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

  it('sends and shows no query, fragment or password of an address', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    uiLogger.warn('[Auth] Could not open https://user:SECRET@host/reset?token=SECRET#SECRET')
    uiLogger.error('[Sync] Pull failed', new Error('fetch https://host/api/sync?code=SECRET failed'))
    const shown = [...vi.mocked(console.warn).mock.calls.flat(), ...transport.calls.map((c) => c.args.msg)]
    expect(shown.join('\n')).not.toContain('SECRET')
    expect(transport.calls[0].args.msg).toBe('[Auth] Could not open https://host/reset')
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
    console.warn('careful', 3, 'https://host/p?token=SECRET')
    console.log('plain')
    expect(transport.calls.map((c) => c.args)).toEqual([
      { level: 'error', msg: joinArgs(['failed:', err]) },
      { level: 'warn', msg: 'careful 3 https://host/p' },
    ])
    setTransport(null)
  })
})
