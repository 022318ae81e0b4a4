/// <reference types="node" />
// The cases of the model-based sync test: what users and the service do on
// two or three devices, step by step, and how their work interleaves. Each
// step starts one action (a user's on one device, time passing, the service
// answering otherwise) and then lets through the gates its picks name (see
// interleaver.ts); the work still waiting runs to its end after the last
// step. Between two steps no device may show a clip it deleted; then sync
// rests on every device and the expectations are checked.
import fc from 'fast-check'
import { vi } from 'vitest'
import { PULL_INTERVAL_MS, PUSH_DEBOUNCE_MS } from '../../sync/engine/syncEngine'
import type { CopyOwner } from '../doubles/coreHost'
import type { ClipboardItem, Pinboard } from '../../history/stores/types'
import { pngPicture } from '../doubles/simulatedDevice'
import { check, clipsShownOn, deletedShown, fileDigest, keyOf, richDigest, shownIn, shownOn, type Keys, type Origins } from './check'
import { PINBOARD_COLORS, serializePinboardIcon } from '../../history/icons/pinboardIcons'
import { ExpectedAccount, ExpectedPinboard, isLocalOnly, pinboardLook, type ExpectedClip, type Shown, type ShownPinboard } from './expected'
import { ACCOUNTS, type Device, type World } from './world'

// A user's actions come a second apart; the longest wait of the outbox's
// back-off is ten minutes.
const STEP_MS = 1_000
const LONG_WHILE_MS = 11 * 60_000

// Few texts, so that a text is often copied again, here or elsewhere.
const TEXTS = ['a note', 'the plan', 'groceries', 'meeting at ten']
const OWNERS: Array<CopyOwner | undefined> = [{ program: '/usr/bin/gedit' }, { program: '/usr/bin/mousepad' }, undefined]

export type Action =
  | { do: 'copy text' | 'copy rich text'; on: number; text: number; owner: number }
  | { do: 'copy picture'; on: number; large: boolean; owner?: number }
  | { do: 'copy file'; on: number; files: 1 | 2; owner?: number }
  // Settings' Clear history: the loose clips that are no favourites go.
  | { do: 'clear history'; on: number }
  | { do: 'title' | 'favourite' | 'unpin' | 'delete'; on: number; clip: number }
  | { do: 'pin'; on: number; clip: number; board: number }
  | { do: 'new pinboard'; on: number }
  | { do: 'rename pinboard' | 'delete pinboard'; on: number; board: number }
  // A pinboard's glyph or colour picked in its editor (`pick` counted round).
  | { do: 'pinboard icon' | 'pinboard colour'; on: number; board: number; pick: number }
  // The tab at `board` (in the tabs' order) dragged to the first place.
  | { do: 'reorder pinboards'; on: number; board: number }
  | { do: 'sync off' | 'sync on' | 'full resync' | 'quit' | 'crash' | 'sign out' | 'sync now'; on: number }
  // "I forgot my encryption key": the account's key replaced from this
  // device (see World.replaceKey), and the new one entered on another.
  | { do: 'replace key'; on: number; road: 'dialog' | 'login' }
  | { do: 'enter key'; on: number }
  // A crash right after the core gets the next of the page's commands now
  // waiting (`call` picks one, counted round); nothing when none waits.
  | { do: 'crash after'; on: number; call: number }
  | { do: 'sign in'; on: number; account: number }
  | { do: 'two seconds pass' }
  | { do: 'a minute passes' }
  // Longer than the longest wait of the outbox's back-off.
  | { do: 'a long while passes' }
  // A phone of the account copies many texts (see World.phoneCopies): more
  // than a pull takes at once on small pages.
  | { do: 'the phone copies many'; account: number; count: number }
  | { do: 'sync rests' }
  | { do: 'service answers'; status: 429 | 503 | 0 | 401; to: keyof typeof ROUTES; times: number }
  // The device's access token expires (a refresh brings a new one), or its
  // session ends for good (`lost`: the refresh fails).
  | { do: 'session expires'; on: number; lost: boolean }
  // The service carries the requests out, and their answers are lost.
  | { do: 'answers are lost'; to: keyof typeof ROUTES; times: number }
  // Pull pages with each record twice, or with their lists in another order.
  | { do: 'pages come'; as: 'twice' | 'reversed'; times: number }

export interface Step {
  action: Action
  picks: number[]
}

export interface Case {
  devices: number
  pageSize: number
  replyBytes: number
  // The largest JSON body the service takes; a larger one is answered 413.
  bodyBytes: number
  dedupRepeat: boolean
  // Seconds each device's clock is ahead of the others' (none: together).
  clocks?: number[]
  steps: Step[]
}

const ROUTES = {
  push: { method: 'POST', path: '/api/sync/push' },
  pull: { method: 'GET', path: '/api/sync' },
  items: { path: /^\/api\/items\// },
  pinboards: { path: /^\/api\/pinboards/ },
  files: { path: /^\/api\/storage\// },
} as const

// What a word processor offers beside the text when its text is copied.
function richText(text: string): string {
  return `{\\rtf1\\ansi {\\b ${text}}}`
}

// A few of the editor's glyphs.
const GLYPHS = ['pin', 'star', 'briefcase', 'code', 'music']

// What the editor sends for a look (see `pinboardLook`).
function iconText(look: ShownPinboard['icon']): string {
  const [glyph, colour] = look.split(' ')
  return serializePinboardIcon(glyph, colour)
}

// ---- generating cases -------------------------------------------------------

const on = fc.nat({ max: 2 })
const index = fc.nat({ max: 7 })

const action: fc.Arbitrary<Action> = fc.oneof(
  { weight: 6, arbitrary: fc.record({ do: fc.constant('copy text' as const), on, text: fc.nat({ max: TEXTS.length - 1 }), owner: fc.nat({ max: OWNERS.length - 1 }) }) },
  { weight: 2, arbitrary: fc.record({ do: fc.constant('copy rich text' as const), on, text: fc.nat({ max: TEXTS.length - 1 }), owner: fc.nat({ max: OWNERS.length - 1 }) }) },
  { weight: 2, arbitrary: fc.record({ do: fc.constant('copy picture' as const), on, large: fc.boolean(), owner: fc.nat({ max: OWNERS.length - 1 }) }) },
  {
    weight: 2,
    arbitrary: fc.record({ do: fc.constant('copy file' as const), on, files: fc.constantFrom(1 as const, 1 as const, 2 as const), owner: fc.nat({ max: OWNERS.length - 1 }) }),
  },
  { weight: 1, arbitrary: fc.record({ do: fc.constant('clear history' as const), on }) },
  { weight: 8, arbitrary: fc.record({ do: fc.constantFrom('title' as const, 'favourite' as const, 'unpin' as const, 'delete' as const), on, clip: index }) },
  { weight: 4, arbitrary: fc.record({ do: fc.constant('pin' as const), on, clip: index, board: index }) },
  { weight: 2, arbitrary: fc.record({ do: fc.constant('new pinboard' as const), on }) },
  { weight: 2, arbitrary: fc.record({ do: fc.constantFrom('rename pinboard' as const, 'delete pinboard' as const), on, board: index }) },
  {
    weight: 2,
    arbitrary: fc.record({ do: fc.constantFrom('pinboard icon' as const, 'pinboard colour' as const), on, board: index, pick: index }),
  },
  { weight: 1, arbitrary: fc.record({ do: fc.constant('reorder pinboards' as const), on, board: index }) },
  {
    weight: 4,
    arbitrary: fc.record({
      do: fc.constantFrom('sync off' as const, 'sync on' as const, 'full resync' as const, 'quit' as const, 'crash' as const, 'sign out' as const, 'sync now' as const),
      on,
    }),
  },
  { weight: 3, arbitrary: fc.record({ do: fc.constant('sign in' as const), on, account: fc.constantFrom(0, 1, 1) }) },
  { weight: 2, arbitrary: fc.record({ do: fc.constant('crash after' as const), on, call: fc.nat({ max: 40 }) }) },
  { weight: 1, arbitrary: fc.record({ do: fc.constant('replace key' as const), on, road: fc.constantFrom('dialog' as const, 'login' as const) }) },
  { weight: 1, arbitrary: fc.record({ do: fc.constant('enter key' as const), on }) },
  { weight: 1, arbitrary: fc.record({ do: fc.constant('session expires' as const), on, lost: fc.boolean() }) },
  { weight: 5, arbitrary: fc.record({ do: fc.constantFrom('two seconds pass' as const, 'a minute passes' as const) }) },
  { weight: 1, arbitrary: fc.record({ do: fc.constant('a long while passes' as const) }) },
  { weight: 1, arbitrary: fc.record({ do: fc.constant('the phone copies many' as const), account: fc.constantFrom(0, 0, 1), count: fc.integer({ min: 101, max: 130 }) }) },
  { weight: 2, arbitrary: fc.record({ do: fc.constant('sync rests' as const) }) },
  {
    weight: 1,
    arbitrary: fc.record({
      do: fc.constant('answers are lost' as const),
      to: fc.constantFrom(...(Object.keys(ROUTES) as Array<keyof typeof ROUTES>)),
      times: fc.integer({ min: 1, max: 3 }),
    }),
  },
  {
    weight: 1,
    arbitrary: fc.record({
      do: fc.constant('pages come' as const),
      as: fc.constantFrom('twice' as const, 'reversed' as const),
      times: fc.integer({ min: 1, max: 3 }),
    }),
  },
  {
    weight: 2,
    arbitrary: fc.record({
      do: fc.constant('service answers' as const),
      status: fc.constantFrom(429 as const, 503 as const, 0 as const, 401 as const),
      to: fc.constantFrom(...(Object.keys(ROUTES) as Array<keyof typeof ROUTES>)),
      times: fc.integer({ min: 1, max: 3 }),
    }),
  },
)

export const cases: fc.Arbitrary<Case> = fc.record({
  devices: fc.integer({ min: 2, max: 3 }),
  // A page of one record makes a pull of many changes stop at its page
  // limit (100 pages) and go on at the next.
  pageSize: fc.constantFrom(1, 3, 3, 10, 100),
  // The client's bound on a page's records: small ones make pages read in parts.
  replyBytes: fc.constantFrom(1_500, 6_000, 64 * 1024 * 1024),
  // The service's bound on a request's body. The smallest refuses (413) a
  // push of a large picture's record (about 28 KB once the core made its
  // thumbnail) beside a file's (about 20 KB with its icon) or a few more,
  // which the client then sends in halves, but never one record alone.
  bodyBytes: fc.constantFrom(32_000, 64_000, 32 * 1024 * 1024),
  dedupRepeat: fc.boolean(),
  clocks: fc.option(fc.array(fc.constantFrom(-7_200, -90, 0, 90, 7_200), { minLength: 3, maxLength: 3 }), {
    nil: undefined,
    freq: 3,
  }),
  steps: fc.array(fc.record({ action, picks: fc.array(fc.nat({ max: 40 }), { maxLength: 10 }) }), { minLength: 1, maxLength: 30 }),
})

// ---- running a case -----------------------------------------------------------

class Run {
  readonly keys: Keys = { ofId: new Map(), markdownOf: new Map() }
  readonly model = new Map<string, ExpectedAccount>(ACCOUNTS.map((a) => [a, new ExpectedAccount()]))
  // Clips copied while signed out: they go to the account the device joins.
  private readonly unjoined = new Map<string, Set<string>>()
  private counter = 0
  readonly log: string[] = []
  // Where each device's copies of a clip came from, whatever the account:
  // the copy's source application, and that of a copy of the same text it
  // held then (the capture keeps a loose one's, a pinned one stays).
  readonly origins: Origins = { of: new Map(), travelled: new Set() }
  // By device, the clips it deleted that nobody copied since: it never shows
  // them again, at any step (with the account they were deleted in).
  private readonly deletedOn = new Map<string, Map<string, string | null>>()
  // Copies of texts, counted as each reaches its core, and the count at
  // each text's last copy.
  private copies = 0
  private readonly copiedAt = new Map<string, number>()
  // By device, what it held in an account whose key was replaced since the
  // last rest: it keeps it (unless somebody deleted it since).
  private readonly heldAtReset = new Map<string, { account: string; keys: Set<string> }>()

  // `margin`: how far apart two copies must be for their order to be decided.
  constructor(
    readonly world: World,
    private readonly margin: number,
  ) {}

  private next(): number {
    return ++this.counter
  }

  private device(n: number): Device | null {
    return this.world.devices[n % this.world.devices.length] ?? null
  }

  private account(device: Device): ExpectedAccount | null {
    return device.account ? this.model.get(device.account)! : null
  }

  // The account a change of a clip or a pinboard is for: signed out, the
  // one signed in to last, where its outbox row waits to be sent.
  private accountOfChange(device: Device): ExpectedAccount | null {
    const account = device.account ?? device.lastAccount
    return account ? this.model.get(account)! : null
  }

  private async view(device: Device): Promise<Shown[]> {
    return (await shownOn(this.keys, device)).clips
  }

  // A user's action runs after the same user's previous one, and after the
  // program started again from a crash that came meanwhile.
  private asUser(device: Device, what: string, work: () => Promise<void>): void {
    const run = device.user.then(async () => {
      for (let restart = device.restarting; ; restart = device.restarting) {
        await restart
        if (restart === device.restarting) break
      }
      try {
        await work()
      } catch (err) {
        this.log.push(`${device.name}: ${what} did not happen (${String(err).slice(0, 160)})`)
      }
    })
    device.user = run
  }

  start(action: Action): void {
    const { world } = this
    if (action.do === 'two seconds pass') return void vi.advanceTimersByTime(PUSH_DEBOUNCE_MS)
    if (action.do === 'a minute passes') return void vi.advanceTimersByTime(PULL_INTERVAL_MS)
    if (action.do === 'a long while passes') return void vi.advanceTimersByTime(LONG_WHILE_MS)
    if (action.do === 'service answers') {
      const { status, to, times } = action
      const error = status === 401 ? 'Unauthorized' : `status ${status}`
      world.cloud.control.fail({ ...ROUTES[to], times, ...(status === 0 ? { drop: true } : { status, body: { error } }) })
      return
    }
    if (action.do === 'answers are lost') {
      world.cloud.control.fail({ ...ROUTES[action.to], times: action.times, lose: true })
      return
    }
    if (action.do === 'pages come') {
      const quirk = action.as === 'twice' ? { duplicate: true } : { reorder: true }
      world.cloud.control.fail({ ...ROUTES.pull, times: action.times, ...quirk })
      return
    }
    if (action.do === 'the phone copies many') return void this.phoneCopies(ACCOUNTS[action.account], action.count)
    if (action.do === 'sync rests') return
    const device = this.device(action.on)
    if (!device) return
    const { sim } = device
    switch (action.do) {
      case 'sync now':
        if (device.syncOn) void sim.engine.pullChanges()
        return
      case 'crash after': {
        const own = `${device.name} `
        const calls = world.il.pending
          .map((g) => g.label)
          .filter((label) => label.startsWith(own) && /^[a-z_]+$/.test(label.slice(own.length)))
        if (calls.length > 0) device.crashAfter = calls[action.call % calls.length].slice(own.length)
        return
      }
      case 'copy text':
        return this.asUser(device, action.do, () => this.copyText(device, TEXTS[action.text], OWNERS[action.owner]))
      case 'copy rich text': {
        const text = TEXTS[action.text]
        return this.asUser(device, action.do, () => this.copyText(device, text, OWNERS[action.owner], richText(text)))
      }
      case 'copy picture':
        return this.asUser(device, action.do, () => this.copyPicture(device, action.large, OWNERS[action.owner ?? 2]))
      case 'copy file':
        return this.asUser(device, action.do, () => this.copyFile(device, action.files, OWNERS[action.owner ?? 2]))
      case 'clear history':
        return this.asUser(device, action.do, () => this.clearHistory(device))
      case 'replace key':
        return this.asUser(device, action.do, () => {
          const account = device.account
          return world.replaceKey(device, action.road, () => (account ? this.keyReplaced(account) : Promise.resolve()))
        })
      case 'enter key':
        return this.asUser(device, action.do, () => world.enterKey(device))
      case 'session expires':
        if (device.account !== null) device.session = action.lost ? 'ending' : 'expired'
        return
      case 'new pinboard':
        return this.asUser(device, action.do, async () => {
          const account = this.account(device) ?? null
          // Noted as soon as it exists: another device may pull it and
          // change it before the push that sent it has ended here.
          const made = (board: Pinboard) => {
            if (!account || account.pinboards.has(board.id)) return
            const expected = new ExpectedPinboard(board.id, board.name, pinboardLook(board.icon), board.position)
            expected.creator = device.name
            account.pinboards.set(board.id, expected)
            account.allowedPinboards.add(board.id)
          }
          made(await sim.createPinboard(`board ${this.next()}`, made))
        })
      case 'rename pinboard':
      case 'delete pinboard':
        return this.asUser(device, action.do, () => this.changePinboard(device, action.do, action.board))
      case 'pinboard icon':
      case 'pinboard colour':
        return this.asUser(device, action.do, () => this.changeLook(device, action))
      case 'reorder pinboards':
        return this.asUser(device, action.do, () => this.reorder(device, action.board))
      case 'sync off':
        return this.asUser(device, action.do, async () => world.stopSync(device))
      case 'sync on':
        return this.asUser(device, action.do, async () => {
          if (!device.syncOn) await world.startSync(device)
        })
      case 'full resync':
        return this.asUser(device, action.do, async () => {
          if (device.syncOn) await world.join(device)
        })
      case 'quit':
      case 'crash':
        return this.asUser(device, action.do, () => world.restart(device, action.do === 'crash'))
      case 'sign out':
        return this.asUser(device, action.do, async () => world.signOut(device))
      case 'sign in':
        return this.asUser(device, action.do, () => this.signIn(device, ACCOUNTS[action.account]))
      default:
        return this.asUser(device, action.do, () => this.changeClip(device, action))
    }
  }

  // What the phone copied is in the account at once (its pushes went
  // through), its pinned texts on its pinboard.
  private phoneCopies(name: string, count: number): Promise<void> {
    const run = this.world.phoneCopies(name, count).then(({ texts, pinned, board }) => {
      const account = this.model.get(name)!
      const expected = new ExpectedPinboard(board.id, board.name, pinboardLook(board.icon), board.position)
      expected.confirmed = true
      account.pinboards.set(board.id, expected)
      account.allowedPinboards.add(board.id)
      const at = Date.now()
      for (const text of texts) {
        const clip = account.clip(`text ${text}`, 'text')
        clip.confirmed = true
        clip.copiers.add('phone')
        clip.copied('phone', at)
        clip.reachedAt = Math.max(clip.reachedAt ?? at, at)
        clip.pinboard.settleAt(pinned.has(text) ? board.id : null)
      }
    })
    this.phoneWork = this.phoneWork.then(() => run)
    return run
  }
  phoneWork: Promise<void> = Promise.resolve()

  // ---- the user's actions and what they change in the model ---------------

  // `rtf`: the formatting of a rich text copy.
  private async copyText(device: Device, text: string, owner: CopyOwner | undefined, rtf?: string): Promise<void> {
    const key = `text ${text}`
    const before = (await this.view(device)).filter((c) => c.key === key)
    const formattedElsewhere = rtf ? [] : await this.formattedOn(device, key)
    // A deletion of the clip that stands takes the formatting other devices
    // still show with it, when they pull it.
    const deleted = [...this.deletedOn.values()].some((mine) => mine.has(key) && mine.get(key) === device.account)
    let id: string
    try {
      id = rtf ? await device.sim.copyRichText(text, rtf, owner) : await device.sim.copyText(text, owner)
    } finally {
      // Copied once the core has it, not when the user began: a deletion
      // that reached a core meanwhile came before this copy.
      this.copiedAgain(key)
    }
    const copied = await device.sim.item(id)
    const rich = !!copied?.rtf_data
    if (rich) this.keys.markdownOf.set(richDigest(copied!.rtf_data)!, copied!.markdown_cache ?? null)
    this.origin(device, key, [copied?.source_app, ...before.map((c) => c.sourceApp)])
    const known = this.account(device)?.clips.get(key)
    const clip = this.clipFor(device, key, 'text')
    if (!clip) return
    // A text nobody holds is a new clip, as the capture titles it.
    if (!known || (known.presence === 'no' && known.events.length === 0)) {
      this.fresh(clip, copied?.title ?? null)
      clip.favorite.settleAt(false)
      clip.pinboard.settleAt(null)
      clip.settleFormatting([rich])
    }
    const pinned = before.find((c) => c.pinboard)
    const loose = before.find((c) => !c.pinboard)
    this.copiedOn(clip, device)
    if (rich) clip.formattingHeld(device.name)
    // The formatting another device holds stays there, and comes back here
    // with its record: a plain copy leaves the clip plain only where it
    // reached no device that keeps it.
    if (!rich && !pinned) {
      clip.formattingLeft(device.name)
      clip.plainCopies.push(new Set(deleted ? [] : formattedElsewhere))
    }
    // The capture keeps a pinned copy, and the new one is the same clip: the
    // pinned one stays as it is, where it was in time, but for a rich copy's
    // formatting, which joins it once the service takes the copy as that
    // item (as a pull keeps formatting held here over a record without it).
    if (pinned) {
      clip.orderKnown = false
      if (rich) clip.rich.write(device.name, rich)
      return
    }
    if (loose) {
      // The capture replaces the loose copy with a new one, titled as new.
      clip.title.write(device.name, copied?.title ?? null)
      clip.favorite.write(device.name, false)
      clip.pinboard.write(device.name, null)
      if (rich) clip.rich.write(device.name, rich)
    } else {
      // The service may hold the text already (another device's copy): it
      // takes this copy as that item, and how it merges the two is its own.
      clip.title.mayWrite(device.name, copied?.title ?? null)
      clip.favorite.mayWrite(device.name, false)
      clip.pinboard.mayWrite(device.name, null)
      if (rich) clip.rich.mayWrite(device.name, rich)
    }
  }

  // The other devices signed in to this device's account that show the
  // clip formatted.
  private async formattedOn(device: Device, key: string): Promise<string[]> {
    const holders: string[] = []
    for (const other of this.world.devices) {
      if (other === device || device.account === null || other.account !== device.account) continue
      const shown = await this.view(other).catch(() => [])
      if (shown.some((c) => c.key === key && c.rich !== null)) holders.push(other.name)
    }
    return holders
  }

  // Clear history takes every loose clip that is no favourite; a clip with
  // another copy here (pinned, or a favourite) stays.
  private async clearHistory(device: Device): Promise<void> {
    const since = this.copies
    let before: Shown[] | null = null
    device.sim.faults.before = async (command) => {
      if (command !== 'clear_clipboard_history_items') return
      device.sim.faults.before = null
      before = await this.view(device)
    }
    try {
      await device.sim.clearHistory()
    } finally {
      device.sim.faults.before = null
    }
    const was: Shown[] = before ?? []
    if (was.length === 0) return
    const clip = (key: string) => this.accountOfChange(device)?.clips.get(key)
    const cleared = new Set(was.filter((c) => !c.pinboard && !c.favorite).map((c) => c.key))
    for (const key of cleared) {
      if (was.some((c) => c.key === key && (c.pinboard || c.favorite))) continue
      this.origins.travelled.add(key)
      this.heldNoLonger(key)
      await this.deletedHere(device, key, since)
      this.localOnlyGone(device, key, clip(key))
      clip(key)?.events.push({ device: device.name, what: 'delete' })
      clip(key)?.formattingLeft(null)
    }
  }

  private async copyPicture(device: Device, large: boolean, owner: CopyOwner | undefined): Promise<void> {
    const n = this.next()
    const id = await device.sim.copyImage(large ? pngPicture(n, 64, 64) : pngPicture(n), owner)
    const key = `${large ? 'large picture' : 'picture'} ${n}`
    this.keys.ofId.set(id, key)
    this.origin(device, key, [(await device.sim.item(id))?.source_app])
    const clip = this.clipFor(device, key, large ? 'large picture' : 'picture')
    if (!clip) return
    const item = await device.sim.item(id)
    clip.sha = fileDigest(item?.image_path)
    this.fresh(clip, item?.title ?? null)
    this.copiedOn(clip, device)
  }

  private async copyFile(device: Device, files: 1 | 2, owner: CopyOwner | undefined): Promise<void> {
    const n = this.next()
    const paths = Array.from({ length: files }, (_, k) =>
      device.sim.writeFile(`Documents/file-${n}-${k}.txt`, new TextEncoder().encode(`file ${n} part ${k}`)),
    )
    const id = await device.sim.copyFiles(paths, owner)
    const key = `${files > 1 ? 'files' : 'file'} ${n}`
    this.keys.ofId.set(id, key)
    this.origin(device, key, [(await device.sim.item(id))?.source_app])
    const clip = this.clipFor(device, key, files > 1 ? 'files' : 'file')
    if (!clip) return
    const item = await device.sim.item(id)
    clip.sha = fileDigest(item?.image_path)
    this.fresh(clip, item?.title ?? null)
    this.copiedOn(clip, device)
  }

  private origin(device: Device, key: string, sources: Array<string | null | undefined>): void {
    const { of, travelled } = this.origins
    if ([...of.entries()].some(([name, keys]) => name !== device.name && keys.has(key))) travelled.add(key)
    let mine = of.get(device.name)
    if (!mine) of.set(device.name, (mine = new Map()))
    let set = mine.get(key)
    if (!set) mine.set(key, (set = new Set()))
    for (const source of sources) set.add(source ?? null)
  }

  // A picture or a file is a new clip of its own, titled by the capture.
  private fresh(clip: ExpectedClip, title: string | null): void {
    clip.title.settleAt(title)
  }

  private copiedOn(clip: ExpectedClip, device: Device): void {
    clip.copied(device.name, Date.now())
    if (!clip.events.some((e) => e.what === 'delete')) clip.presence = 'yes'
    clip.copiers.add(device.name)
    clip.events.push({ device: device.name, what: 'copy' })
  }

  // The clip a copy makes in the model: the account's, or, signed out, one
  // that goes to whichever account the device joins next.
  private clipFor(device: Device, key: string, kind: ExpectedClip['kind']): ExpectedClip | null {
    const account = this.account(device)
    if (account) return account.clip(key, kind)
    let waiting = this.unjoined.get(device.name)
    if (!waiting) this.unjoined.set(device.name, (waiting = new Set()))
    waiting.add(key)
    return null
  }

  private async changeClip(device: Device, action: Extract<Action, { clip: number }>): Promise<void> {
    const since = this.copies
    const view = await this.view(device)
    if (view.length === 0) return
    const shown = view[action.clip % view.length]
    const { sim } = device
    const clip = this.accountOfChange(device)?.clips.get(shown.key)
    switch (action.do) {
      case 'title': {
        const title = `title ${this.next()}`
        await sim.setTitle(shown.id, title)
        // Only a user's titles are unique: a capture's ("Text") names no write.
        clip?.title.write(device.name, title, shown.title?.startsWith('title ') ? shown.title : undefined)
        return
      }
      case 'favourite':
        await sim.toggleFavorite(shown.id)
        clip?.favorite.write(device.name, !shown.favorite)
        return
      case 'pin': {
        const boards = (await shownOn(this.keys, device)).pinboards
        if (boards.length === 0) return
        const board = boards[action.board % boards.length]
        await sim.pin(shown.id, board.id)
        clip?.pinboard.write(device.name, board.id)
        return
      }
      case 'unpin':
        if (!shown.pinboard) return
        await sim.unpin(shown.id)
        clip?.pinboard.write(device.name, null)
        return
      case 'delete':
        await sim.deleteItem(shown.id)
        this.heldNoLonger(shown.key)
        if (view.filter((c) => c.key === shown.key).length === 1) await this.deletedHere(device, shown.key, since)
        this.origins.travelled.add(shown.key)
        this.localOnlyGone(device, shown.key, clip)
        if (!clip) return
        // With two copies of one text here (a pinned one and a new one not
        // sent yet) the clip stays in the other. A deleted rich copy's
        // formatting may have joined the other already, or never will: the
        // plain one left may stand.
        const others = view.filter((c) => c.key === shown.key && c !== shown)
        if (others.length > 0) {
          clip.presence = 'either'
          if (shown.rich && !others.some((c) => c.rich)) clip.plainCopies.push(new Set())
        } else {
          clip.events.push({ device: device.name, what: 'delete' })
          clip.formattingLeft(null)
        }
        return
    }
  }

  // A clip that never leaves its device stays in the account it was copied
  // under, whichever account the device is signed in to now: deleted or
  // cleared here, it is gone from there too (`clip`: the one of the
  // account of the change, which the caller settles).
  private localOnlyGone(device: Device, key: string, clip: ExpectedClip | null | undefined): void {
    if (!isLocalOnly(key)) return
    for (const other of this.model.values()) {
      const held = other.clips.get(key)
      if (held && held !== clip && held.copiers.has(device.name)) held.events.push({ device: device.name, what: 'delete' })
    }
  }

  private async changePinboard(device: Device, what: 'rename pinboard' | 'delete pinboard', n: number): Promise<void> {
    const { clips, pinboards } = await shownOn(this.keys, device)
    if (pinboards.length === 0) return
    const board = pinboards[n % pinboards.length]
    const account = this.accountOfChange(device)
    const expected = account?.pinboards.get(board.id)
    if (what === 'rename pinboard') {
      const name = `board ${this.next()}`
      // The editor sends the icon it shows with the new name.
      await device.sim.renamePinboard(board.id, name, iconText(board.icon))
      expected?.name.write(device.name, name, board.name)
      expected?.events.push({ device: device.name, what: 'change' })
      return
    }
    await device.sim.deletePinboard(board.id)
    if (expected) expected.events.push({ device: device.name, what: 'delete' })
    for (const c of clips) if (c.pinboard === board.id) account?.clips.get(c.key)?.pinboard.write(device.name, null)
  }

  // The editor sends the name it shows with the new glyph or colour.
  private async changeLook(device: Device, action: Extract<Action, { do: 'pinboard icon' | 'pinboard colour' }>): Promise<void> {
    const { pinboards } = await shownOn(this.keys, device)
    if (pinboards.length === 0) return
    const board = pinboards[action.board % pinboards.length]
    const [glyph, colour] = board.icon.split(' ')
    const look =
      action.do === 'pinboard icon'
        ? `${GLYPHS[action.pick % GLYPHS.length]} ${colour}`
        : `${glyph} ${PINBOARD_COLORS[action.pick % PINBOARD_COLORS.length].value}`
    await device.sim.renamePinboard(board.id, board.name, iconText(look))
    const expected = this.accountOfChange(device)?.pinboards.get(board.id)
    expected?.icon.write(device.name, look)
    expected?.events.push({ device: device.name, what: 'change' })
  }

  private async reorder(device: Device, n: number): Promise<void> {
    const tabs = await device.sim.pinboards()
    if (tabs.length < 2) return
    const moved = tabs[n % tabs.length]
    const order = [moved, ...tabs.filter((b) => b !== moved)]
    await device.sim.reorderPinboards(order.map((b) => b.id))
    const account = this.accountOfChange(device)
    order.forEach((board, position) => {
      const expected = account?.pinboards.get(board.id)
      expected?.position.write(device.name, position)
      expected?.events.push({ device: device.name, what: 'change' })
    })
  }

  // ---- deletions that must not come back ----------------------------------

  // The device deleted its one copy of the clip: it must not show it again
  // until somebody copies it again. Not when another device holds a copy
  // of its own it has not sent yet, which may bring the clip back, nor when
  // a copy of it reached a core while the deletion was under way (`since`:
  // the copies counted when the user began it): that copy may have come
  // after the deletion. Nor when this device and another of the account
  // both copied it since sync last rested: the deletion takes this device's
  // copy and those it held, and the other copy may have reached the account
  // (or been on its way) without reaching this device first; the account
  // may then keep it (see `presenceAfter`), and this device shows what the
  // account holds. A copy another device made that only a pull brought
  // here is the one this device deletes.
  private async deletedHere(device: Device, key: string, since: number): Promise<void> {
    if ((this.copiedAt.get(key) ?? 0) > since) return
    const copiers = new Set(this.accountOfChange(device)?.clips.get(key)?.events.filter((e) => e.what === 'copy').map((e) => e.device))
    if (copiers.has(device.name) && copiers.size > 1) return
    for (const other of this.world.devices) {
      if (other === device) continue
      const pending = await other.sim.core.invoke<ClipboardItem[]>('get_pending_sync_items')
      if (pending.some((item) => keyOf(this.keys, item) === key)) return
    }
    let mine = this.deletedOn.get(device.name)
    if (!mine) this.deletedOn.set(device.name, (mine = new Map()))
    mine.set(key, device.account ?? device.lastAccount)
  }

  private copiedAgain(key: string): void {
    this.copiedAt.set(key, ++this.copies)
    for (const mine of this.deletedOn.values()) mine.delete(key)
  }

  // The account's key was replaced, and its data deleted at the service:
  // each device keeps what it holds and sends it again under the new key,
  // so each clip and pinboard may come back as any device held it. A
  // deletion made before may not reach a device that sends the clip again,
  // nor one made after on another device: each holder's sending it again is
  // a copy of its own, which may reach the account after the deletion (a
  // copy still unsent, or a device that joins under the new key later).
  // A clip that never leaves its device was never in the account: what its
  // device did to it stands.
  private async keyReplaced(account: string): Promise<void> {
    const expected = this.model.get(account)!
    const views: Array<Awaited<ReturnType<typeof shownOn>> & { name: string }> = []
    this.heldAtReset.clear()
    // A clip a user deleted before, and did not copy again, is not held to
    // stay: the deletion (sent or waiting) deletes it again where a device
    // sends it again, as it does an edit made without knowing of it.
    const deleted = new Set<string>()
    for (const mine of this.deletedOn.values()) for (const [key, where] of mine) if (where === account) deleted.add(key)
    // So is one deleted since the last rest or replacement and not copied
    // again after: the device that deleted it deletes it again when a
    // holder sends it again, even where the deletion was not sure to stand
    // (another device's copy counted since, as every holder's at a
    // replacement).
    for (const clip of expected.clips.values()) {
      const what = clip.events.map((e) => e.what)
      if (what.lastIndexOf('delete') > what.lastIndexOf('copy')) deleted.add(clip.key)
    }
    for (const device of this.world.devices) {
      if ((device.account ?? device.lastAccount) !== account) continue
      const view = await shownOn(this.keys, device)
      views.push({ ...view, name: device.name })
      if (device.account === account) this.heldAtReset.set(device.name, { account, keys: new Set(view.clips.map((c) => c.key).filter((k) => !deleted.has(k))) })
    }
    for (const clip of expected.clips.values()) {
      if (clip.localOnly) continue
      const copies = views.flatMap((v) => v.clips.filter((c) => c.key === clip.key))
      clip.presence = 'either'
      clip.events.length = 0
      for (const v of views) if (v.clips.some((c) => c.key === clip.key)) clip.events.push({ device: v.name, what: 'copy' })
      clip.confirmed = false
      clip.title.resetTo(copies.map((c) => c.title))
      clip.favorite.resetTo(copies.map((c) => c.favorite))
      clip.pinboard.resetTo(copies.map((c) => c.pinboard))
      clip.settleFormatting(copies.map((c) => c.rich !== null))
    }
    for (const board of expected.pinboards.values()) {
      const copies = views.flatMap((v) => v.pinboards.filter((p) => p.id === board.id))
      board.presence = 'either'
      board.events.length = 0
      board.confirmed = false
      board.name.resetTo(copies.map((p) => p.name))
      board.icon.resetTo(copies.map((p) => p.icon))
      board.position.resetTo(copies.map((p) => p.position))
    }
    for (const mine of this.deletedOn.values()) {
      for (const [key, where] of mine) if (where === account && !isLocalOnly(key)) mine.delete(key)
    }
  }

  // Somebody deleted the clip: a device that held it when the key was
  // replaced need not keep it.
  private heldNoLonger(key: string): void {
    for (const { keys } of this.heldAtReset.values()) keys.delete(key)
  }

  // Once sync rests: what each device held when the key was replaced, it
  // still holds.
  async keptThroughReset(): Promise<string[]> {
    const problems: string[] = []
    for (const [name, { account, keys }] of this.heldAtReset) {
      const device = this.world.devices.find((d) => d.name === name)
      if (!device || device.account !== account) continue
      const shown = await clipsShownOn(this.keys, device)
      for (const key of keys) if (!shown.has(key)) problems.push(`${name} lost ${key}, which it held when the account's key was replaced`)
    }
    this.heldAtReset.clear()
    return problems
  }

  // A device that signs in leaves its deletions behind, and brings what it
  // holds to the account it joins.
  private joined(device: Device, account: string, holds: Iterable<string>): void {
    this.deletedOn.delete(device.name)
    const brought = new Set(holds)
    for (const mine of this.deletedOn.values()) {
      for (const [key, where] of mine) if (where === account && brought.has(key)) mine.delete(key)
    }
  }

  // Between two steps: no device shows a clip it deleted.
  async deletionsHold(): Promise<string[]> {
    const deleted = new Map<string, Set<string>>()
    const shown = new Map<string, Map<string, number>>()
    for (const device of this.world.devices) {
      const mine = this.deletedOn.get(device.name)
      if (!mine || mine.size === 0) continue
      deleted.set(device.name, new Set(mine.keys()))
      shown.set(device.name, await clipsShownOn(this.keys, device))
    }
    return deletedShown(deleted, shown)
  }

  // Signing in joins the account: what the device holds may go to it, and
  // is checked from then on only for agreement and for where it may be.
  private async signIn(device: Device, account: string): Promise<void> {
    const { clips, pinboards } = await shownOn(this.keys, device)
    this.joined(device, account, clips.map((c) => c.key))
    const target = this.model.get(account)!
    const from = device.account
    for (const key of [...clips.map((c) => c.key), ...(this.unjoined.get(device.name) ?? [])]) {
      target.allowed.add(key)
      const clip = target.clips.get(key)
      if (from !== account && clip) clip.crossed = true
      if (!clip) {
        const crossed = target.clip(key, 'text')
        crossed.crossed = true
      }
      // Its join sends what the device holds, as a copy of its own: that
      // may reach the account after another device there copied and
      // deleted the clip, without reaching that device first.
      if (from !== account) target.clips.get(key)!.events.push({ device: device.name, what: 'copy' })
    }
    this.unjoined.delete(device.name)
    for (const p of pinboards) target.allowedPinboards.add(p.id)
    // A clip the account it leaves does not hold yet goes with the device
    // (its join sends what was not sent): that account may never get it.
    // Signed out (a session that ended, say), it left the account it was
    // signed in to last, as surely as by signing in elsewhere.
    const leaves = from ?? device.lastAccount
    if (leaves && leaves !== account) {
      const left = this.model.get(leaves)!
      const heldThere = new Set((await shownIn(this.keys, this.world, leaves)).clips.map((c) => c.key))
      for (const c of clips) {
        const clip = left.clips.get(c.key)
        if (clip && !heldThere.has(c.key)) clip.crossed = true
      }
    }
    try {
      await this.world.signIn(device, account)
    } finally {
      // What the device held when the join read its history: a pull of the
      // account it left may still have been bringing clips in. A join that
      // stopped is tried again, and sends the same.
      const after = await shownOn(this.keys, device)
      for (const c of after.clips) {
        if (target.allowed.has(c.key)) continue
        target.allowed.add(c.key)
        target.clip(c.key, 'text').crossed = true
      }
      for (const p of after.pinboards) target.allowedPinboards.add(p.id)
    }
  }

  // ---- after the steps -----------------------------------------------------

  // Sync rests and the expectations are checked; then what every device
  // agreed on is where the next writes start from.
  async rest(): Promise<string[]> {
    const problems: string[] = []
    // A session still to end does when its device next asks the service,
    // as all do while sync rests; the user answers the banner of a session
    // that ended and signs in again.
    this.world.cloud.control.clearFaults()
    for (const device of this.world.devices) {
      if (device.session === 'ending') this.world.sessionEnded(device)
      const lost = device.sessionLost
      device.sessionLost = null
      if (lost && device.account === null) await this.signIn(device, lost).catch(() => {})
    }
    if (!(await this.world.settle())) problems.push('sync never rested')
    problems.push(...(await check(this.keys, this.world, this.model, this.origins, this.margin)))
    problems.push(...(await this.keptThroughReset()))
    for (const [account, expected] of this.model) {
      const { clips, pinboards } = await shownIn(this.keys, this.world, account)
      const syncing = new Set(this.world.devices.filter((d) => d.syncOn && d.account === account).map((d) => d.name))
      for (const clip of expected.clips.values()) {
        clip.settleCopies((device) => syncing.has(device))
        const there = clips.find((c) => c.key === clip.key)
        // What the account does not hold is gone, unless it still waits on
        // a device that has not sent it.
        const presence = expected.presenceAfter(clip)
        clip.events.length = 0
        clip.confirmed = !!there
        if (there) clip.presence = 'yes'
        else if (presence === 'no') clip.presence = 'no'
        else if (!clip.localOnly) clip.presence = 'either'
        if (!there) continue
        clip.title.settleAt(there.title)
        clip.favorite.settleAt(there.favorite)
        clip.pinboard.settleAt(there.pinboard)
      }
      for (const board of expected.pinboards.values()) {
        const there = pinboards.find((p) => p.id === board.id)
        board.confirmed = !!there
        if (there || board.presence !== 'yes') board.presence = there ? 'yes' : 'no'
        board.events.length = 0
        if (!there) continue
        board.name.settleAt(there.name)
        board.icon.settleAt(there.icon)
        board.position.settleAt(there.position)
      }
    }
    return problems
  }

  boardPresence(): void {
    for (const account of this.model.values()) {
      for (const board of account.pinboards.values()) {
        const last = board.events.map((e) => e.what).lastIndexOf('delete')
        if (last < 0) continue
        const deleter = board.events[last].device
        board.presence = board.events.some((e) => e.what === 'change' && e.device !== deleter) ? 'either' : 'no'
      }
    }
  }
}

// Runs one case on fresh devices; resolves to what went wrong (only what
// `counts` keeps), the actions that did not happen, and the gates let through.
export async function runCase(
  world: World,
  c: Case,
  counts: (problem: string) => boolean = () => true,
): Promise<{ problems: string[]; log: string[]; trace: string[] }> {
  // The devices' clocks disagree by up to twice the largest offset; the
  // service keeps whole seconds.
  const apart = Math.max(0, ...(c.clocks ?? []).map(Math.abs))
  const run = new Run(world, 2_000 + 2 * apart * 1000)
  const { il } = world
  await world.begin(c.devices, c, c.steps.some((s) => s.action.do === 'replace key'))
  const problems: string[] = []
  const rest = async () => {
    await run.phoneWork
    await drain(world)
    il.active = false
    run.boardPresence()
    problems.push(...(await run.rest()).filter(counts))
  }
  try {
    il.active = true
    for (const step of c.steps) {
      vi.setSystemTime(Date.now() + STEP_MS)
      run.start(step.action)
      await il.quiet()
      for (const pick of step.picks) if (!(await il.step(pick))) break
      problems.push(...(await run.deletionsHold()).filter(counts))
      if (problems.length > 0) break
      if (step.action.do !== 'sync rests') continue
      await rest()
      if (problems.length > 0) break
      il.active = true
    }
    if (problems.length === 0) {
      await rest()
      if (problems.length === 0) problems.push(...(await run.deletionsHold()).filter(counts))
    }
    return { problems, log: run.log, trace: [...il.trace] }
  } finally {
    await world.end()
  }
}

// Lets all waiting work run to its end, oldest gate first. A crash set to
// come and not come by then does not.
async function drain(world: World): Promise<void> {
  for (;;) {
    const waits = world.devices.flatMap((d) => [d.user, d.restarting])
    let done = false
    const all = Promise.all(waits).then(() => (done = true))
    // Work that answers later than the interleaver looks (a thread of the
    // machine's) may reach a gate after a drain: drained again.
    while (!done) {
      await world.il.drain()
      await Promise.race([all, new Promise((resolve) => setImmediate(resolve))])
    }
    await world.il.drain()
    if (world.devices.every((d, n) => d.user === waits[2 * n] && d.restarting === waits[2 * n + 1])) break
  }
  for (const device of world.devices) device.crashAfter = null
}

export { keyOf }
