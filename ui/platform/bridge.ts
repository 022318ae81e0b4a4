// The only code that talks to the native core. A call is posted to this
// window; the program's bridge, which only our own page's main frame holds,
// takes it from there (it never sees calls posted by other frames) and posts
// the core's answer back: either {"ok": value} or {"err": "text"}. A failed
// call rejects with that plain text, as the core's commands expect the UI to
// handle it. Events arrive as a page event that the native side dispatches on
// the window.

import { isCredentialCommand, watchCredentialCall } from './keyring'

export type UnlistenFn = () => void

export interface CoreEvent<T> {
  event: string
  payload: T
}

export type EventCallback<T> = (event: CoreEvent<T>) => void

// How a call reaches the core; tests and the browser preview swap it out.
// `sent`, when given, runs once the call is on its way to the core, and at
// the latest just before the call settles.
export interface Transport {
  call(command: string, args: Record<string, unknown>, sent?: () => void): Promise<unknown>
}

export interface InvokeOptions {
  // Runs once the call has left for the core. A caller that changes what the
  // page shows for the call (a loading state) does it here: WebKit runs its
  // rendering update before the posted message that carries the call to the
  // program's bridge, so a change made at once would be painted, in software,
  // before the call even left.
  sent?: () => void
}

interface NativeIpc {
  readonly eventName: string
  readonly callKey: string
  readonly replyKey: string
  // The stored theme when the window was made, for the page's first paint.
  readonly theme?: string
}

declare global {
  interface Window {
    __TANDRELL_IPC__?: NativeIpc
  }
}

const DEFAULT_EVENT_NAME = 'tandrell-core-event'

type Reply = { ok: unknown } | { err: string }

function unwrap(reply: unknown): unknown {
  const r = reply as Reply | null
  if (r && typeof r === 'object') {
    if ('err' in r) throw r.err
    if ('ok' in r) return r.ok
  }
  throw 'Malformed reply from the core'
}

class NativeTransport implements Transport {
  private nextId = 1
  private readonly pending = new Map<number, (reply: unknown) => void>()
  private readonly leaving = new Map<number, () => void>()

  constructor(private readonly ipc: NativeIpc) {
    window.addEventListener('message', (e: MessageEvent) => {
      const data = e.data as Record<string, unknown> | null
      // The program's bridge listens from the page's start, before this page
      // does: a call seen here has been handed to it. Whoever posted it, it
      // only tells when a call of ours is under way.
      const call = data?.[ipc.callKey] as { id?: unknown } | undefined
      if (call && typeof call.id === 'number') {
        this.left(call.id)
        return
      }
      if (e.source !== window) return
      const answer = data?.[ipc.replyKey] as { id?: unknown; reply?: unknown } | undefined
      if (!answer || typeof answer.id !== 'number') return
      const settle = this.pending.get(answer.id)
      if (!settle) return
      this.pending.delete(answer.id)
      this.left(answer.id)
      settle(answer.reply)
    })
  }

  private left(id: number): void {
    const sent = this.leaving.get(id)
    if (!sent) return
    this.leaving.delete(id)
    sent()
  }

  async call(command: string, args: Record<string, unknown>, sent?: () => void): Promise<unknown> {
    const id = this.nextId++
    const reply = await new Promise<unknown>((resolve) => {
      this.pending.set(id, resolve)
      if (sent) this.leaving.set(id, sent)
      // Posted to this window only; '*' because a custom scheme's origin
      // cannot be named as a target.
      window.postMessage({ [this.ipc.callKey]: { id, command, args: JSON.stringify(args ?? {}) } }, '*')
    })
    return unwrap(reply)
  }
}

class MissingTransport implements Transport {
  async call(command: string, _args: Record<string, unknown>, sent?: () => void): Promise<unknown> {
    sent?.()
    throw `Command ${command} not found`
  }
}

function defaultTransport(): Transport {
  if (typeof window !== 'undefined' && window.__TANDRELL_IPC__) return new NativeTransport(window.__TANDRELL_IPC__)
  return new MissingTransport()
}

let transport: Transport | null = null

export function setTransport(t: Transport | null): void {
  transport = t
}

export function invoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
  options: InvokeOptions = {},
): Promise<T> {
  if (!transport) transport = defaultTransport()
  let call: Promise<T>
  const { sent } = options
  if (sent) {
    // Exactly once, and before the caller learns the outcome, whatever the
    // transport does with it.
    let done = false
    const once = () => {
      if (done) return
      done = true
      sent()
    }
    call = (transport.call(command, args, once) as Promise<T>).then(
      (value) => {
        once()
        return value
      },
      (err) => {
        once()
        throw err
      },
    )
  } else {
    call = transport.call(command, args) as Promise<T>
  }
  return isCredentialCommand(command) ? watchCredentialCall(call) : call
}

// ---- events -------------------------------------------------------------

const listeners = new Map<string, Map<number, EventCallback<unknown>>>()
let nextListenerId = 1
let attached = false

function eventName(): string {
  return (typeof window !== 'undefined' && window.__TANDRELL_IPC__?.eventName) || DEFAULT_EVENT_NAME
}

function attach(): void {
  if (attached || typeof window === 'undefined') return
  attached = true
  window.addEventListener(eventName(), (e: Event) => {
    const detail = (e as CustomEvent<CoreEvent<unknown>>).detail
    if (detail && typeof detail.event === 'string') deliver(detail.event, detail.payload)
  })
}

// Hands one event to its listeners; a throwing listener does not stop the others.
export function deliver(event: string, payload: unknown): void {
  const byId = listeners.get(event)
  if (!byId) return
  for (const cb of [...byId.values()]) {
    try {
      cb({ event, payload })
    } catch (err) {
      console.error(`[Bridge] Listener of "${event}" failed:`, err)
    }
  }
}

export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  attach()
  const id = nextListenerId++
  let byId = listeners.get(event)
  if (!byId) {
    byId = new Map()
    listeners.set(event, byId)
  }
  byId.set(id, handler as EventCallback<unknown>)
  return () => unlisten(event, id)
}

export function unlisten(event: string, id: number): void {
  const byId = listeners.get(event)
  if (!byId) return
  byId.delete(id)
  if (byId.size === 0) listeners.delete(event)
}

// ---- window -------------------------------------------------------------

export const WINDOW_FOCUS_EVENT = 'window-focus-changed'

// Calls `handler` with true when the window gains the keyboard focus and false
// when it loses it.
export function onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn> {
  return listen<boolean>(WINDOW_FOCUS_EVENT, (e) => handler(e.payload === true))
}

// ---- plugin commands ----------------------------------------------------

// Opens a web or mail link in the user's default program.
export function openUrl(url: string): Promise<void> {
  return invoke<void>('plugin:shell|open', { path: url })
}

// The deep links the program was started with, or null.
export function getCurrentDeepLinks(): Promise<string[] | null> {
  return invoke<string[] | null>('plugin:deep-link|get_current')
}

// Drags files out of the window from the press the page is tracking; `image`
// is a picture data URL or the path of a drag icon the core made. Resolves
// when the drag ends ({result: "dropped" | "cancelled"}), rejects when it
// cannot start.
export function startDrag(item: string[], image: string): Promise<{ result: string }> {
  return invoke<{ result: string }>('plugin:drag|start_drag', { item, image })
}

// ---- updater ------------------------------------------------------------

// An update the core found; `rid` names the core's handle for it.
export interface UpdateHandle {
  rid: number
  version: string
  currentVersion?: string
  date?: string | null
  body?: string | null
}

export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown }

// The core sends the download's progress as this event while
// `downloadUpdate` runs.
export const UPDATER_DOWNLOAD_EVENT = 'updater-download-progress'

// Asks the update server for a newer build; null when there is none.
export function checkUpdate(timeoutMs: number): Promise<UpdateHandle | null> {
  return invoke<UpdateHandle | null>('plugin:updater|check', { timeout: timeoutMs })
}

// Downloads and verifies the update's package, which the core keeps until
// `installUpdate`; `onEvent` sees Started, Progress and Finished.
export async function downloadUpdate(rid: number, onEvent: (e: DownloadEvent) => void): Promise<void> {
  const stop = await listen<DownloadEvent>(UPDATER_DOWNLOAD_EVENT, (e) => onEvent(e.payload))
  try {
    await invoke<void>('plugin:updater|download', { rid })
  } finally {
    stop()
  }
}

// Installs the downloaded package over the program.
export function installUpdate(rid: number): Promise<void> {
  return invoke<void>('plugin:updater|install', { rid })
}

// Restarts the program (the process plugin's relaunch).
export function relaunch(): Promise<void> {
  return invoke<void>('plugin:process|restart')
}
