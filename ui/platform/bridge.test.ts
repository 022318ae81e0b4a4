import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { deliver, invoke, listen, onFocusChanged, setTransport } from './bridge'

type Posted = { command: string; args: string }

const CALL = '__tandrellCall'
const REPLY = '__tandrellReply'

// A reply that the core keeps back.
const HOLD = Symbol('hold')

// Plays the program's bridge: takes the calls this window posts and posts
// the core's answers back.
function installNative(reply: (m: Posted) => unknown) {
  const posted: Posted[] = []
  Object.defineProperty(window, '__TANDRELL_IPC__', {
    value: { eventName: 'tandrell-core-event', callKey: CALL, replyKey: REPLY },
    configurable: true,
  })
  const bridge = (e: MessageEvent) => {
    const call = e.data?.[CALL]
    if (!call) return
    posted.push({ command: call.command, args: call.args })
    const value = reply(call)
    if (value !== HOLD) answer({ id: call.id, reply: value })
  }
  window.addEventListener('message', bridge)
  stopBridge = () => window.removeEventListener('message', bridge)
  return posted
}
let stopBridge = () => {}

// An answer as this window's own message (the test environment's postMessage
// names another object as its source).
function answer(value: unknown) {
  window.dispatchEvent(new MessageEvent('message', { data: { [REPLY]: value }, source: window }))
}

describe('invoke over the native channel', () => {
  beforeEach(() => setTransport(null))
  afterEach(() => {
    setTransport(null)
    stopBridge()
    delete (window as { __TANDRELL_IPC__?: unknown }).__TANDRELL_IPC__
  })

  it('posts the name and the arguments as JSON text, and resolves with the value', async () => {
    const posted = installNative(() => ({ ok: '0.3.1' }))
    await expect(invoke('get_app_version', { a: 1 })).resolves.toBe('0.3.1')
    expect(posted).toEqual([{ command: 'get_app_version', args: '{"a":1}' }])
  })

  it('matches answers to their calls and ignores answers no call waits for', async () => {
    const posted = installNative((m) => ({ ok: JSON.parse(m.args).n }))
    const all = Promise.all([invoke('a', { n: 1 }), invoke('b', { n: 2 }), invoke('c', { n: 3 })])
    answer({ id: 999, reply: { ok: 'stray' } })
    // An answer that another window posted is not taken.
    window.dispatchEvent(new MessageEvent('message', { data: { [REPLY]: { id: 1, reply: { ok: 'forged' } } } }))
    expect(await all).toEqual([1, 2, 3])
    expect(posted.map((p) => p.command)).toEqual(['a', 'b', 'c'])
  })

  it('rejects with the plain error text of the core', async () => {
    installNative(() => ({ err: 'Item not found' }))
    await expect(invoke('copy_to_clipboard', { id: 'x' })).rejects.toBe('Item not found')
  })

  it('resolves null replies and rejects malformed ones', async () => {
    const replies: unknown[] = [{ ok: null }, 42]
    installNative(() => replies.shift())
    await expect(invoke('hide_window')).resolves.toBeNull()
    await expect(invoke('hide_window')).rejects.toBe('Malformed reply from the core')
  })

  // The strip shows its loading state from this moment, not before the call
  // left and not only once it is answered.
  it('tells a caller once when its call has left, before any answer', async () => {
    const events: string[] = []
    let held = 0
    installNative((m) => {
      events.push(`bridge took ${m.command}`)
      return m.command === 'search_clipboard' ? HOLD : { ok: 1 }
    })
    void invoke('search_clipboard', { query: 'a' }, { sent: () => events.push('search left') })
    events.push('invoked')
    await vi.waitFor(() => expect(events).toContain('search left'))
    expect(events).toEqual(['invoked', 'bridge took search_clipboard', 'search left'])

    const answered = invoke('get_settings', {}, { sent: () => held++ })
    await expect(answered).resolves.toBe(1)
    expect(held).toBe(1)
  })

  it('without the native bridge every call is an unknown command', async () => {
    await expect(invoke('get_settings')).rejects.toBe('Command get_settings not found')
  })
})

describe('events', () => {
  it('delivers page events to the listeners of that name until they unlisten', async () => {
    const seen: unknown[] = []
    const stop = await listen<{ id: string }>('clipboard-changed', (e) => seen.push(e.payload))
    await listen('other', () => seen.push('other'))
    window.dispatchEvent(
      new CustomEvent('tandrell-core-event', { detail: { event: 'clipboard-changed', payload: { id: '1' } } }),
    )
    stop()
    deliver('clipboard-changed', { id: '2' })
    expect(seen).toEqual([{ id: '1' }])
  })

  it('keeps delivering when one listener throws', async () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {})
    const seen: string[] = []
    const a = await listen('boom', () => {
      throw new Error('bad')
    })
    const b = await listen('boom', () => seen.push('second'))
    deliver('boom', null)
    expect(seen).toEqual(['second'])
    a()
    b()
    spy.mockRestore()
  })

  it('reports focus changes as booleans', async () => {
    const seen: boolean[] = []
    const stop = await onFocusChanged((f) => seen.push(f))
    deliver('window-focus-changed', true)
    deliver('window-focus-changed', false)
    stop()
    expect(seen).toEqual([true, false])
  })
})
