// The web UI's logger: its lines, every console error and warning, uncaught
// errors and unhandled rejections reach the core's log through `js_log`.
// Forwarding never waits for the core and a failed call is dropped silently.
//
// The log goes with every bug report, and addresses carry secrets in their
// query or fragment (a reset token, a sign-in code) or in a user name and
// password before the host: every line forwarded has each address in it
// shortened to its scheme, host and path (`urlsForLog`), as the core does
// with its own lines; a line that names an address without its scheme (a
// request path) passes it through `urlForLog` itself.
import { invoke } from './bridge'

type Level = 'info' | 'warn' | 'error'

// Captured at load, so our own writes never pass through the wrappers below.
const original = {
  log: console.log.bind(console),
  warn: console.warn.bind(console),
  error: console.error.bind(console),
}

// An address as the log shows it: without its query, its fragment and any
// user name and password; absolute or relative.
export function urlForLog(url: string): string {
  const cut = url.search(/[?#]/)
  const kept = cut < 0 ? url : url.slice(0, cut)
  const slashes = kept.indexOf('//')
  if (slashes < 0) return kept
  const host = slashes + 2
  const end = kept.indexOf('/', host)
  const at = kept.slice(host, end < 0 ? undefined : end).lastIndexOf('@')
  return at < 0 ? kept : kept.slice(0, host) + kept.slice(host + at + 1)
}

// A scheme and "://", up to a blank, a quote, an angle bracket or a
// backslash: characters no address holds unescaped.
const ADDRESS = /[A-Za-z][A-Za-z0-9+.-]*:\/\/[^\s"'<>`\\\x00-\x1f\x7f]*/g

// `text` with every address in it shown as `urlForLog` shows it.
// Punctuation that ends a cut address ("…?t=1)." in a sentence) stays.
export function urlsForLog(text: string): string {
  return text.replace(ADDRESS, (address) => {
    const cut = address.search(/[?#]/)
    if (cut < 0) return urlForLog(address)
    const closing = /[)\]},.;:!]*$/.exec(address.slice(cut + 1))?.[0] ?? ''
    return urlForLog(address) + closing
  })
}

function sendToCore(level: string, msg: string): void {
  try {
    invoke('js_log', { level, msg }).catch(() => {})
  } catch {
    // The log must never break the caller.
  }
}

function forward(level: Level, line: string): void {
  const msg = urlsForLog(line)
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
    sendToCore('error', urlsForLog(joinArgs(args)))
  }
  console.warn = (...args: unknown[]) => {
    original.warn(...args)
    sendToCore('warn', urlsForLog(joinArgs(args)))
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
