// A stand-in for the native core in store and component tests: answers
// commands from a table of handlers, records every call, and delivers core
// events the way the bridge does.
import { deliver, setTransport, type Transport } from '../../platform/bridge'

export type Handler = (args: Record<string, unknown>) => unknown

export interface FakeCore {
  calls: Array<{ command: string; args: Record<string, unknown> }>
  // Lines the UI logger sent through `js_log`, kept apart from `calls`.
  logs: Array<{ level: string; msg: string }>
  on(command: string, handler: Handler): void
  emit(event: string, payload: unknown): void
  called(command: string): Array<Record<string, unknown>>
  commands(): string[]
}

// What the core answers a card's command on an item it holds: whether the
// row changed. A missing item answers false.
export const HELD_ITEM_ANSWERS: Record<string, Handler> = {
  update_item_title: () => true,
  toggle_favorite: () => true,
  add_item_to_pinboard: () => true,
  remove_item_from_pinboard: () => true,
}

// Installs the fake; commands without a handler answer null.
export function installFakeCore(handlers: Record<string, Handler> = {}): FakeCore {
  const table = new Map(Object.entries(handlers))
  const calls: FakeCore['calls'] = []
  const logs: FakeCore['logs'] = []
  const transport: Transport = {
    async call(command, args, sent) {
      if (command === 'js_log') logs.push({ level: String(args.level), msg: String(args.msg) })
      else calls.push({ command, args })
      // The call is with the core at once.
      sent?.()
      const handler = table.get(command)
      if (!handler) return null
      return handler(args)
    },
  }
  setTransport(transport)
  return {
    calls,
    logs,
    on: (command, handler) => void table.set(command, handler),
    emit: (event, payload) => deliver(event, payload),
    called: (command) => calls.filter((c) => c.command === command).map((c) => c.args),
    commands: () => calls.map((c) => c.command),
  }
}

export function removeFakeCore(): void {
  setTransport(null)
}
