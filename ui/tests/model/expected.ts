// The reference model of the model-based sync test: what the users did, per
// account, and so what every device and the account must hold once sync has
// rested. Clips are known by their content (a text by its text, a picture or
// a file by the copy that made it): the service takes a text pushed again as
// the item it holds, under that item's id.
//
// A field (title, favourite, pinboard, a pinboard's name, icon and place)
// may end as any
// value that no later action superseded: each device's last write since the
// last check, where a device's write supersedes its own earlier ones and any
// write whose value it was showing (titles and names are unique, so a shown
// one names its write). Writes made on two devices without either seeing the
// other's are concurrent, and the engine's rule (local changes not yet
// confirmed win) lets either end up everywhere. After each check the values
// every device agreed on become the new starting point.

import { parsePinboardIcon } from '../../history/icons/pinboardIcons'

export type Presence = 'yes' | 'no' | 'either'

export class Field<T> {
  // What the field may hold when nobody wrote it since the last check.
  base: T[]
  // Each device's writes since the last check, in order: its last one
  // stands, but one that left the account may have sent any of them there
  // before it went.
  private readonly writes = new Map<string, T[]>()
  // A write that may or may not take the place of the base (a copy the
  // service may merge into the item it holds, keeping that item's fields).
  keepsBase = false

  constructor(initial: T) {
    this.base = [initial]
  }

  write(device: string, value: T, shown?: T): void {
    this.note(device, value)
    this.keepsBase = false
    if (shown === undefined) return
    for (const [other, values] of this.writes) {
      if (other !== device && values[values.length - 1] === shown) this.writes.delete(other)
    }
  }

  // The account lost its data, and the devices send it again: any value one
  // of them holds (`values`; none: as it was) may be the one that stays.
  resetTo(values: T[]): void {
    if (values.length > 0) this.base = [...new Set(values)]
    this.writes.clear()
    this.keepsBase = false
  }

  mayWrite(device: string, value: T): void {
    this.note(device, value)
    this.keepsBase = true
  }

  private note(device: string, value: T): void {
    this.writes.set(device, [...(this.writes.get(device) ?? []), value])
  }

  // `sent`: whether a device's writes reached the account (it syncs with
  // it now); a write still waiting on a device that left may never arrive.
  acceptable(sent: (device: string) => boolean = () => true): T[] {
    const last = [...this.writes.values()].map((values) => values[values.length - 1])
    const waiting = [...this.writes].filter(([device]) => !sent(device)).flatMap(([, values]) => values)
    return last.length === 0 || this.keepsBase || waiting.length > 0 ? [...this.base, ...last, ...waiting] : last
  }

  settleAt(value: T): void {
    this.base = [value]
    this.writes.clear()
    this.keepsBase = false
  }
}

export type ClipKind = 'text' | 'picture' | 'large picture' | 'file' | 'files'

// Several files in one clip never travel: they stay on the copying device.
export function isLocalOnly(key: string): boolean {
  return key.startsWith('files ')
}

export class ExpectedClip {
  presence: Presence = 'yes'
  readonly title = new Field<string | null>(null)
  readonly favorite = new Field<boolean>(false)
  readonly pinboard = new Field<string | null>(null)
  // Whether it carries the formatting of a rich text copy. A device that
  // holds the formatting keeps it over a record without it and sends it
  // again, so a plain copy of the same text supersedes no formatted one:
  // it may leave the clip plain only where the formatting reached no other
  // device that still holds it (see `plainMayStand`).
  readonly rich = new Field<boolean>(false)
  // When each device last copied it (the page's clock): the newest copy the
  // account got decides its place in the history. Unknown once a copy met a
  // pinned one, which stays as it was.
  readonly copiedAt = new Map<string, number>()
  // Each plain copy of the text since its formatting was last settled,
  // with the other devices of its account that showed the clip formatted
  // then.
  readonly plainCopies: Array<Set<string>> = []
  orderKnown = true
  // The newest copy the account is known to have got: one made on a device
  // that synced with it when sync rested.
  reachedAt: number | null = null
  // The devices that copied it.
  readonly copiers = new Set<string>()
  // The file's digest, for pictures and files.
  sha: string | null = null
  // Since the last check: deletions and copies, in order, by device.
  readonly events: Array<{ device: string; what: 'copy' | 'delete' }> = []
  // The account held it at the last check.
  confirmed = false
  // Joined into another account from a device's local history: only its
  // presence in each account and agreement between devices are checked.
  crossed = false

  constructor(
    readonly key: string,
    readonly kind: ClipKind,
  ) {}

  get localOnly(): boolean {
    return isLocalOnly(this.key)
  }

  copied(device: string, at: number): void {
    this.copiedAt.set(device, at)
  }

  // Between which times the copy that decides its place in the account was
  // made. `sent`: whether a device's copies reached the account (it syncs
  // with it now); a copy still waiting on a device that left for another
  // account, signed out or turned sync off may never arrive (its join takes
  // it elsewhere), and then an earlier copy decides, which may be any.
  copyTimes(sent: (device: string) => boolean): { from: number; to: number } | null {
    const all = [...this.copiedAt.values()]
    if (this.reachedAt !== null) all.push(this.reachedAt)
    if (all.length === 0) return null
    const reached = [...this.copiedAt].filter(([device]) => sent(device)).map(([, at]) => at)
    if (this.reachedAt !== null) reached.push(this.reachedAt)
    return { from: reached.length > 0 ? Math.max(...reached) : -Infinity, to: Math.max(...all) }
  }

  // Sync rested: the copies of the devices syncing with the account are in it.
  settleCopies(sent: (device: string) => boolean): void {
    const times = this.copyTimes(sent)
    if (times && times.from > -Infinity) this.reachedAt = times.from
  }

  // The formatting is settled, at a copy nobody else held or at a key reset.
  settleFormatting(values: boolean[]): void {
    this.rich.resetTo(values)
    this.plainCopies.length = 0
  }

  // A device stopped holding the formatting: it copied the text plain, or
  // the clip was deleted (every device drops it with the pulled deletion).
  formattingLeft(device: string | null): void {
    for (const holders of this.plainCopies) {
      if (device === null) holders.clear()
      else holders.delete(device)
    }
  }

  // A device holds the formatting from now on (a rich copy that joins the
  // clip): a plain copy made before no longer stands while it keeps it.
  formattingHeld(device: string): void {
    for (const holders of this.plainCopies) holders.add(device)
  }

  // A plain copy may stand where none of the devices that held the
  // formatting then still holds it and syncs with the account (`sent`).
  plainMayStand(sent: (device: string) => boolean): boolean {
    return this.plainCopies.some((holders) => [...holders].every((device) => !sent(device)))
  }
}

export class ExpectedPinboard {
  presence: Presence = 'yes'
  confirmed = false
  creator: string | null = null
  readonly name: Field<string>
  // Its glyph and colour, as one (see `pinboardLook`).
  readonly icon: Field<string>
  // Its place among the pinboards (the tabs' order).
  readonly position: Field<number>
  // Since the last check: changes (of any field) and deletions, by device.
  readonly events: Array<{ device: string; what: 'change' | 'delete' }> = []

  constructor(
    readonly id: string,
    name: string,
    icon: string,
    position: number,
  ) {
    this.name = new Field(name)
    this.icon = new Field(icon)
    this.position = new Field(position)
  }
}

export class ExpectedAccount {
  readonly clips = new Map<string, ExpectedClip>()
  readonly pinboards = new Map<string, ExpectedPinboard>()
  // Everything that may reach this account: made while signed in to it, or
  // held by a device that joined it.
  readonly allowed = new Set<string>()
  readonly allowedPinboards = new Set<string>()

  clip(key: string, kind: ClipKind): ExpectedClip {
    let clip = this.clips.get(key)
    if (!clip) {
      clip = new ExpectedClip(key, kind)
      this.clips.set(key, clip)
    }
    this.allowed.add(key)
    return clip
  }

  // Presence at the end of an epoch from its deletions and copies: a
  // deletion stands unless the same device copied the clip again after it,
  // or another device copied it meanwhile (then the service may have taken
  // that copy before or after the deletion).
  // `syncing`: the devices syncing with this account now. A clip none of
  // them copied, that the account did not hold before, may still wait on a
  // device that signed out or left for another account.
  // A deletion made on a device that left may never arrive either.
  presenceAfter(clip: ExpectedClip, syncing?: Set<string>): Presence {
    const presence = this.presenceOfEvents(clip)
    if (!syncing) return presence
    if (presence === 'no') {
      const deleter = clip.events.filter((e) => e.what === 'delete').pop()?.device
      return deleter && syncing.has(deleter) ? 'no' : 'either'
    }
    if (presence !== 'yes' || clip.confirmed) return presence
    return [...clip.copiers].some((d) => syncing.has(d)) ? 'yes' : 'either'
  }

  private presenceOfEvents(clip: ExpectedClip): Presence {
    const lastDelete = clip.events.map((e) => e.what).lastIndexOf('delete')
    if (lastDelete < 0) return clip.presence
    const deleter = clip.events[lastDelete].device
    const copies = clip.events.filter((e) => e.what === 'copy')
    if (copies.some((e) => e.device !== deleter)) return 'either'
    return clip.events.slice(lastDelete).some((e) => e.what === 'copy') ? 'yes' : 'no'
  }
}

// What one device shows of a clip, read back through the product's commands.
export interface Shown {
  key: string
  id: string
  title: string | null
  favorite: boolean
  pinboard: string | null
  sourceApp: string | null
  sha: string | null
  pending: boolean
  // A digest of its rich text's formatting, and the markdown shown for it.
  rich: string | null
  markdown: string | null
  // Its time (milliseconds), by which the history is ordered.
  createdAt: number
  // Its card says it is only on this device.
  saysOnlyHere: boolean
}

export interface ShownPinboard {
  id: string
  name: string
  // Its glyph and colour as the tab draws them (see `pinboardLook`).
  icon: string
  position: number
}

// A pinboard's glyph and colour as its tab draws them: a pinboard without an
// icon shows the default one, which its editor then sends back written out.
export function pinboardLook(icon: string | null | undefined): string {
  const { icon: glyph, color } = parsePinboardIcon(icon)
  return `${glyph} ${color}`
}
