// A device as the page runs it: the page's own stores (sign-in, sync,
// history, pinboards), its sign-in and cloud clients, its key manager and
// its sync engine, against the loopback fakes of the sign-in and cloud
// services, over the real core (tandrell-core-host, see coreHost.ts). Each
// device loads a module graph of its own, as each program has its own page,
// so two devices share no engine, no key and no session. The user copies
// through the clipboard and the capture, and acts through the same store
// actions and view logic (login page, Account tab, encryption dialog) the
// page's buttons call. The desktop's keyring is a map of the device's.
//
// Steps of one device run one after another: the stores (and the web
// storage) of the device that acts are the active ones (`act`). A device
// quits and starts again on the same machine: its core, credential store
// and web storage.
import { effectScope } from 'vue'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { vi } from 'vitest'
import type { ClipboardItem, Pinboard } from '../../history/stores/types'
import { startCoreHost, type CoreHost } from './coreHost'

type Graph = {
  bridge: typeof import('../../platform/bridge')
  auth: typeof import('../../auth/authStore')
  sync: typeof import('../../sync/syncStore')
  login: typeof import('../../auth/loginFlow')
  tab: typeof import('../../account/accountTab')
  clipboard: typeof import('../../history/stores/clipboard')
  pinboards: typeof import('../../history/stores/pinboards')
  engine: typeof import('../../sync/engine')
  encryption: typeof import('../../account/encryptionSetup')
}

// What outlives a run of the program.
export interface Machine {
  core: CoreHost
  keyring: Map<string, string>
  storage: Map<string, string>
}

export interface PageDevice {
  name: string
  core: CoreHost
  machine: Machine
  graph: Graph
  // Runs `step` with this device's stores active.
  act<T>(step: () => T): T
  auth(): ReturnType<Graph['auth']['useAuthStore']>
  sync(): ReturnType<Graph['sync']['useSyncStore']>
  engine(): Graph['engine']['syncEngine']
  // The login page from "Sign In" through the first sync, then closed; how
  // the first sync ended ("done" or "failed").
  signIn(email: string, passphrase: string): Promise<string | undefined>
  // The login page's road for a forgotten passphrase: sign in, replace the
  // account's key (deleting its data) and start with a new passphrase.
  forgotPassphrase(email: string, passphrase: string): Promise<string | undefined>
  // The key mismatch bar's "Enter Key": the encryption dialog, then sync.
  enterKey(passphrase: string): Promise<void>
  // The Account tab's "Sign out".
  signOut(): Promise<void>
  // Quits the program and starts it again, as its start-up does.
  restart(): Promise<PageDevice>
  // Another program copies a text; the page hears of it from the capture.
  // Resolves to the stored item's id.
  copy(text: string): Promise<string>
  createPinboard(name: string): Promise<Pinboard>
  pin(itemId: string, pinboardId: string): Promise<void>
  // Sends what waits for the push debounce now, and waits for sync to rest.
  settle(): Promise<void>
  // What the core holds.
  item(id: string): Promise<ClipboardItem | null>
  texts(): Promise<string[]>
  itemIds(): Promise<string[]>
  pendingIds(): Promise<string[]>
}

export async function openPageDevice(
  name: string,
  codeFor: (email: string) => string | null,
  started?: Machine,
): Promise<PageDevice> {
  const machine = started ?? { core: await startCoreHost(), keyring: new Map(), storage: new Map() }
  vi.resetModules()
  const graph: Graph = {
    bridge: await import('../../platform/bridge'),
    auth: await import('../../auth/authStore'),
    sync: await import('../../sync/syncStore'),
    login: await import('../../auth/loginFlow'),
    tab: await import('../../account/accountTab'),
    clipboard: await import('../../history/stores/clipboard'),
    pinboards: await import('../../history/stores/pinboards'),
    engine: await import('../../sync/engine'),
    encryption: await import('../../account/encryptionSetup'),
  }
  const { core, keyring } = machine
  // The desktop's keyring behind the credential commands, and no links the
  // program was started with.
  const desktop: Record<string, (a: Record<string, unknown>) => unknown> = {
    'plugin:deep-link|get_current': () => null,
    get_refresh_token: () => keyring.get('refresh') ?? null,
    store_refresh_token: (a) => void keyring.set('refresh', String(a.token)),
    delete_refresh_token: () => void keyring.delete('refresh'),
    get_encryption_key_from_keychain: () => keyring.get('key') ?? null,
    store_encryption_key: (a) => void keyring.set('key', String(a.keyBase64)),
    delete_encryption_key_from_keychain: () => void keyring.delete('key'),
  }
  graph.bridge.setTransport({
    async call(command, args, sent) {
      sent?.()
      const answer = desktop[command]
      return answer ? answer(args) : core.invoke(command, args)
    },
  })

  const pinia: Pinia = createPinia()
  const storage = webStorage(machine.storage)
  const act = <T>(step: () => T): T => {
    setActivePinia(pinia)
    ;(globalThis as { localStorage?: Storage }).localStorage = storage
    return step()
  }
  const auth = () => act(() => graph.auth.useAuthStore())
  const sync = () => act(() => graph.sync.useSyncStore())
  const engine = () => graph.engine.syncEngine
  // The start-up: the lists and the capture's news, the session and key
  // restored, and sync on when they allow it.
  const clipboard = () => act(() => graph.clipboard.useClipboardStore())
  const unfollow = core.onEvent((event, payload) => act(() => graph.bridge.deliver(event, payload)))
  await act(() => clipboard().setupEventListener())
  await act(() => Promise.all([graph.pinboards.usePinboardStore().fetchPinboards(), clipboard().fetchHistory()]))
  await auth().initialize()
  if (auth().canSync) await sync().enableSync()

  // Every item the core holds: the history, then each pinboard's.
  const everything = async () => {
    const boards = await core.invoke<Pinboard[]>('get_pinboards')
    return [
      ...(await core.invoke<ClipboardItem[]>('get_clipboard_history', { limit: 1_000_000, offset: 0 })),
      ...(
        await Promise.all(
          boards.map((b) => core.invoke<ClipboardItem[]>('get_pinboard_items', { pinboardId: b.id, limit: 1_000_000 })),
        )
      ).flat(),
    ]
  }

  const settle = async () => {
    await engine().idle()
    await engine().pushNow()
    await engine().idle()
  }

  const loginPage = async <T>(road: (page: ReturnType<Graph['login']['useLoginFlow']>) => Promise<T>): Promise<T> => {
    const scope = effectScope()
    const page = act(() => scope.run(() => graph.login.useLoginFlow())!)
    try {
      return await road(page)
    } finally {
      act(() => page.close())
      scope.stop()
    }
  }
  const codeStep = async (page: ReturnType<Graph['login']['useLoginFlow']>, email: string) => {
    page.email.value = email
    await act(() => page.sendCode())
    page.code.value = codeFor(email) ?? ''
    await act(() => page.verify())
    await until(() => page.serverHasKey.value !== null || page.statusUnreachable.value)
  }
  const passphraseStep = async (page: ReturnType<Graph['login']['useLoginFlow']>, passphrase: string) => {
    page.password.value = passphrase
    page.confirm.value = passphrase
    await act(() => page.submitPassphrase())
    return page.sync.initialSync?.phase
  }

  return {
    name,
    core,
    machine,
    graph,
    act,
    auth,
    sync,
    engine,
    signIn: (email, passphrase) =>
      loginPage(async (page) => {
        await codeStep(page, email)
        return passphraseStep(page, passphrase)
      }),
    forgotPassphrase: (email, passphrase) =>
      loginPage(async (page) => {
        await codeStep(page, email)
        act(() => page.forgot())
        act(() => page.continueReset())
        // The user waited for the last button to arm.
        page.resetArmed.value = true
        await act(() => page.confirmReset())
        return passphraseStep(page, passphrase)
      }),
    async enterKey(passphrase) {
      const scope = effectScope()
      let accepted: Promise<void> | null = null
      const dialog = act(() =>
        scope.run(() =>
          graph.encryption.useEncryptionSetup({
            success: () => void (accepted = act(() => sync().enableSync())),
            close: () => {},
          }),
        )!,
      )
      try {
        await act(() => dialog.open())
        dialog.fields.key = passphrase
        await act(() => dialog.submit())
        if (!accepted) throw new Error(dialog.error.value ?? 'the key was not accepted')
        await accepted
      } finally {
        act(() => dialog.dispose())
        scope.stop()
      }
    },
    async signOut() {
      const scope = effectScope()
      const tab = act(() => scope.run(() => graph.tab.useAccountTab())!)
      try {
        await act(() => tab.signOut())
      } finally {
        scope.stop()
      }
    },
    async copy(text) {
      const id = await core.copy({ text })
      if (id === null) throw new Error(`${name}: the core dropped the copy`)
      await until(() => clipboard().items.some((i) => i.id === id))
      return id
    },
    async createPinboard(boardName) {
      const board = await act(() => graph.pinboards.usePinboardStore().createPinboard(boardName))
      if (!board) throw new Error(`no pinboard ${boardName}`)
      return board
    },
    async pin(itemId, pinboardId) {
      if (!(await act(() => graph.pinboards.usePinboardStore().addItemToPinboard(itemId, pinboardId)))) {
        throw new Error(`could not pin ${itemId}`)
      }
    },
    settle,
    async restart() {
      await act(() => sync().disableSync())
      await engine().idle()
      unfollow()
      await core.restart()
      return openPageDevice(name, codeFor, machine)
    },
    item: (id) => core.invoke<ClipboardItem | null>('get_clipboard_item', { id }),
    texts: async () => (await everything()).map((i) => i.content_text ?? '').sort(),
    itemIds: async () => (await everything()).map((i) => i.id),
    pendingIds: async () => (await core.invoke<ClipboardItem[]>('get_pending_sync_items')).map((i) => i.id),
  }
}

function webStorage(kept: Map<string, string>): Storage {
  return {
    get length() {
      return kept.size
    },
    key: (i) => [...kept.keys()][i] ?? null,
    getItem: (key) => kept.get(key) ?? null,
    setItem: (key, value) => void kept.set(key, String(value)),
    removeItem: (key) => void kept.delete(key),
    clear: () => kept.clear(),
  }
}

// Waits, within a limit, for what the page does on its own: its watchers,
// and the pinboard changes it sends without waiting for them.
export async function until(done: () => boolean | Promise<boolean>): Promise<void> {
  for (let i = 0; i < 1000; i++) {
    if (await done()) return
    await new Promise((resolve) => setTimeout(resolve, 5))
  }
  throw new Error('the page did not get there')
}
