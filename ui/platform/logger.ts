// The web UI's logger: its lines, every console error and warning, uncaught
// errors and unhandled rejections reach the core's log through `js_log`.
// Forwarding never waits for the core and a failed call is dropped silently.
import { invoke } from './bridge'

type Level = 'info' | 'warn' | 'error'

// Captured at load, so our own writes never pass through the wrappers below.
const original = {
  log: console.log.bind(console),
  warn: console.warn.bind(console),
  error: console.error.bind(console),
}

function sendToCore(level: string, msg: string): void {
  try {
    invoke('js_log', { level, msg }).catch(() => {})
  } catch {
    // The log must never break the caller.
  }
}

function forward(level: Level, msg: string): void {
  sendToCore(level, msg)
  if (level === 'error') original.error(msg)
  else if (level === 'warn') original.warn(msg)
  else original.log(msg)
}

// An error as the log shows it: the reason ("name: message"), then where it
// was thrown. WebKit, which runs the page, writes stacks of frames alone
// ("_@tandrell-ui://…"); V8's start with the reason already.
function errorText(err: Error): string {
  const reason = err.message ? `${err.name}: ${err.message}` : err.name
  const stack = typeof err.stack === 'string' ? err.stack : ''
  if (stack === '') return reason
  return stack.startsWith(reason) ? stack : `${reason}\n${stack}`
}

function describeError(err: unknown): string {
  if (err instanceof Error) return errorText(err)
  return String(err)
}

// One console argument as log text.
export function argToText(arg: unknown): string {
  if (arg instanceof Error) return errorText(arg)
  if (typeof arg === 'string') return arg
  if (arg === null) return 'null'
  if (arg === undefined) return 'undefined'
  try {
    const json = JSON.stringify(arg)
    return json === undefined ? '' : json
  } catch {
    return String(arg)
  }
}

export function joinArgs(args: unknown[]): string {
  return args.map(argToText).join(' ')
}

export const uiLogger = {
  info(message: string): void {
    forward('info', message)
  },
  warn(message: string): void {
    forward('warn', message)
  },
  error(context: string, err?: unknown): void {
    forward('error', err === undefined ? context : `${context}: ${describeError(err)}`)
  },
}

let consoleForwarding = false

export function installConsoleForwarding(): void {
  if (consoleForwarding) return
  consoleForwarding = true
  console.error = (...args: unknown[]) => {
    original.error(...args)
    sendToCore('error', joinArgs(args))
  }
  console.warn = (...args: unknown[]) => {
    original.warn(...args)
    sendToCore('warn', joinArgs(args))
  }
}

let windowHooks = false

export function installWindowErrorHooks(): void {
  if (windowHooks) return
  windowHooks = true
  window.addEventListener('error', (e: ErrorEvent) => {
    uiLogger.error('[Window] Uncaught error', e.error ?? e.message)
  })
  window.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    uiLogger.error('[Window] Unhandled rejection', e.reason)
  })
}
