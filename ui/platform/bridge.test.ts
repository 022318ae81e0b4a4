import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { deliver, invoke, listen, onFocusChanged, setTransport } from './bridge'

type Posted = { token: string; command: string; args: string }

function installNative(reply: (m: Posted) => unknown) {
  const posted: Posted[] = []
  Object.defineProperty(window, '__TANDRELL_IPC__', {
    value: { token: 'tok-1', eventName: 'tandrell-core-event' },
    configurable: true,
  })
  window.webkit = {
    messageHandlers: {
      tandrell: {
        postMessage: async (m: unknown) => {
          posted.push(m as Posted)
          return reply(m as Posted)
        },
      },
    },
  }
  return posted
}

describe('invoke over the native channel', () => {
  beforeEach(() => setTransport(null))
  afterEach(() => {
    setTransport(null)
    delete window.webkit
    delete (window as { __TANDRELL_IPC__?: unknown }).__TANDRELL_IPC__
  })

  it('sends the token, the name and the arguments as JSON text, and resolves with the value', async () => {
    const posted = installNative(() => ({ ok: '0.3.1' }))
    await expect(invoke('get_app_version', { a: 1 })).resolves.toBe('0.3.1')
    expect(posted).toEqual([{ token: 'tok-1', command: 'get_app_version', args: '{"a":1}' }])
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
