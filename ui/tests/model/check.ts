/// <reference types="node" />
// What a user expects once sync has rested, checked against the reference
// model and between the devices and the accounts: the same clips and
// pinboards everywhere with the same title, favourite, pinboard, formatting
// and file, and pinboards with the same name, look and place; nothing a
// user set lost unless a later action changed it; nothing deleted back; no
// clip twice; the history in the order of the users' copies; what exists
// only on one device still there and its card saying so, and no other card;
// nothing of one account in another, and nothing its key cannot read.
import { createHash } from 'node:crypto'
import { existsSync, readFileSync } from 'node:fs'
import { decodeItem, decodePinboard } from '../../sync/codec/syncCodec'
import { keyManager } from '../../sync/crypto'
import type { EncryptedItem, EncryptedPinboard } from '../../sync/api/types'
import type { ClipboardItem } from '../../history/stores/types'
import { availability, warningLine } from '../../history/format/cardFields'
import { isLocalOnly, pinboardLook, type ExpectedAccount, type ExpectedPinboard, type Shown, type ShownPinboard } from './expected'
import { UPLOAD_LIMIT, type Device, type World } from './world'

export interface Keys {
  // The clip an item id belongs to (pictures and files keep their id).
  ofId: Map<string, string>
  // The markdown the capture made of each rich text copied (by the digest
  // of its formatting).
  markdownOf: Map<string, string | null>
}

export interface Origins {
  // By device, by clip: the source applications its copies may show.
  of: Map<string, Map<string, Set<string | null>>>
  // Clips copied on several devices, or deleted: a device may hold the
  // account's copy, which carries no source application.
  travelled: Set<string>
}

export function keyOf(keys: Keys, item: { id: string; content_type: string; content_text?: string | null }): string {
  if (item.content_type === 'text') return `text ${item.content_text ?? ''}`
  return keys.ofId.get(item.id) ?? `unknown ${item.content_type} ${item.id}`
}

function digest(path: string | null | undefined): string | null {
  if (!path || !existsSync(path)) return null
  return digestOf(readFileSync(path))
}

const digestOf = (bytes: Uint8Array) => createHash('sha256').update(bytes).digest('hex').slice(0, 16)

const byKey = (a: Shown, b: Shown) =>
  a.key < b.key ? -1 : a.key > b.key ? 1 : (b.pinboard ? 1 : 0) - (a.pinboard ? 1 : 0)

export const richDigest = (rtf: string | null | undefined) => (rtf ? digestOf(new TextEncoder().encode(rtf)) : null)

// What the card of an item says about where it is, as the page's card
// reads the sync store: "… only on this device" or not.
export function saysOnlyHere(item: ClipboardItem, device: Device): boolean {
  const { sim } = device
  const shown = availability(item, { uploadLimit: UPLOAD_LIMIT, oversizedIds: [...sim.onlyHere], currentDeviceId: sim.id })
  return shown.oversized && warningLine(shown).includes('only on this device')
}

// What a device shows, sorted by clip (a pinned copy before a loose one),
// and the clips of its history in the order it lists them.
export async function shownOn(
  keys: Keys,
  device: Device,
): Promise<{ clips: Shown[]; pinboards: ShownPinboard[]; history: string[] }> {
  const { sim } = device
  const snapshot = await sim.snapshot()
  const clips: Shown[] = []
  for (const s of snapshot.items) {
    const item = (await sim.item(s.id)) as ClipboardItem | null
    if (!item) continue
    clips.push({
      key: keyOf(keys, item),
      id: item.id,
      title: item.title ?? null,
      favorite: item.is_favorite,
      pinboard: item.pinboard_id ?? null,
      sourceApp: item.source_app ?? null,
      sha: digest(item.image_path),
      pending: s.pending,
      rich: richDigest(item.rtf_data),
      markdown: item.markdown_cache ?? null,
      createdAt: Date.parse(item.created_at),
      saysOnlyHere: saysOnlyHere(item, device),
    })
  }
  const pinboards = snapshot.pinboards
    .map((p) => ({ id: p.id, name: p.name, icon: pinboardLook(p.icon), position: p.position }))
    .sort((a, b) => (a.name < b.name ? -1 : 1))
  const listed = await sim.core.invoke<ClipboardItem[]>('get_clipboard_history', { limit: 1_000_000, offset: 0 })
  return { clips: clips.sort(byKey), pinboards, history: listed.map((item) => keyOf(keys, item)) }
}

// The clips a device shows, each with how many of its items show it: read
// at once (the history and the pinboards), as the user sees them between two
// steps.
export async function clipsShownOn(keys: Keys, device: Device): Promise<Map<string, number>> {
  const { core } = device.sim
  const boards = await core.invoke<Array<{ id: string }>>('get_pinboards')
  const items = [
    ...(await core.invoke<ClipboardItem[]>('get_clipboard_history', { limit: 1_000_000, offset: 0 })),
    ...(
      await Promise.all(boards.map((b) => core.invoke<ClipboardItem[]>('get_pinboard_items', { pinboardId: b.id, limit: 1_000_000 })))
    ).flat(),
  ]
  const shown = new Map<string, number>()
  for (const item of items) {
    const key = keyOf(keys, item)
    shown.set(key, (shown.get(key) ?? 0) + 1)
  }
  return shown
}

// Deleted clips a device shows again: `deleted` holds, by device, the clips
// it deleted (none copied again since), `shown` what each shows now.
export function deletedShown(deleted: Map<string, Set<string>>, shown: Map<string, Map<string, number>>): string[] {
  const problems: string[] = []
  for (const [device, keys] of deleted) {
    for (const key of keys) {
      if (shown.get(device)?.has(key)) problems.push(`${device} shows ${key} again, which it deleted and nobody copied since`)
    }
  }
  return problems
}

export function fileDigest(path: string | null | undefined): string | null {
  return digest(path)
}

// What an account holds, decrypted with its key; `unreadable`: the records
// that key cannot read (sent under another), which no device of the account
// can use, with the device that sent each (none known for a phone's pinboard).
export async function shownIn(
  keys: Keys,
  world: World,
  account: string,
): Promise<{ clips: Shown[]; pinboards: ShownPinboard[]; unreadable: Array<{ id: string; sender: string | null }> }> {
  const held = world.cloud.control.account(account)
  if (!held) return { clips: [], pinboards: [], unreadable: [] }
  const clips: Shown[] = []
  const unreadable: Array<{ id: string; sender: string | null }> = []
  const files = held.files as unknown as Record<string, Uint8Array>
  const read = <T>(use: () => Promise<T>) => world.withAccountKey(account, use).catch(() => null)
  for (const record of held.items as unknown as EncryptedItem[]) {
    const decoded = await read(() => decodeItem(record))
    if (!decoded) {
      unreadable.push({ id: record.id, sender: record.device_id ?? null })
      continue
    }
    const { item } = decoded
    const file = files[record.id]
    clips.push({
      key: keyOf(keys, item),
      id: record.id,
      title: item.title ?? null,
      favorite: record.is_favorite === true,
      pinboard: record.pinboard_id ?? null,
      sourceApp: null,
      sha: file ? await read(async () => digestOf(await keyManager.decryptBytes(file))) : null,
      pending: false,
      rich: richDigest(item.rtf_data),
      markdown: null,
      createdAt: Date.parse(item.created_at),
      saysOnlyHere: false,
    })
  }
  const pinboards: ShownPinboard[] = []
  for (const record of held.pinboards as unknown as EncryptedPinboard[]) {
    const board = await read(() => decodePinboard(record))
    if (!board) {
      unreadable.push({ id: record.id, sender: world.pinboardWriter(account, record.id) })
      continue
    }
    pinboards.push({ id: record.id, name: board.name, icon: pinboardLook(board.icon), position: board.position })
  }
  return { clips: clips.sort(byKey), pinboards: pinboards.sort((a, b) => (a.name < b.name ? -1 : 1)), unreadable }
}

const describeBoard = (p: ShownPinboard) => `${p.id.slice(0, 8)} ${p.name} (${p.icon}, at ${p.position})`

// Each field of a pinboard the account holds is one the users' changes allow.
export function pinboardFieldsHold(
  account: string,
  board: ExpectedPinboard,
  there: ShownPinboard,
  sent: (device: string) => boolean,
): string[] {
  const problems: string[] = []
  const names = board.name.acceptable(sent)
  if (!names.includes(there.name)) problems.push(`${account}: the pinboard "${there.name}" should be named one of ${JSON.stringify(names)}`)
  const icons = board.icon.acceptable(sent)
  if (!icons.includes(there.icon)) {
    problems.push(`${account}: the pinboard "${there.name}" shows ${there.icon}, expected one of ${JSON.stringify(icons)}`)
  }
  const places = board.position.acceptable(sent)
  if (!places.includes(there.position)) {
    problems.push(`${account}: the pinboard "${there.name}" is at ${there.position}, expected one of ${JSON.stringify(places)}`)
  }
  return problems
}

const describe = (c: Shown) =>
  `${c.key} {title ${JSON.stringify(c.title)}, favourite ${c.favorite}, pinboard ${c.pinboard ?? 'none'}` +
  `${c.rich ? `, formatted ${c.rich}` : ''}}`

// One clip, one item: a device or an account holding two items of one clip
// (two of one text, or a picture twice) shows it twice.
export function duplicatesIn(where: string, clips: Shown[]): string[] {
  const seen = new Map<string, number>()
  for (const c of clips) seen.set(c.key, (seen.get(c.key) ?? 0) + 1)
  return [...seen].filter(([, n]) => n > 1).map(([key, n]) => `${where} holds ${key} ${n} times`)
}

// The formatting of a rich text shows as the markdown the capture made of
// it; a text without formatting shows none.
export function markdownHolds(where: string, clips: Shown[], markdownOf: Keys['markdownOf']): string[] {
  const problems: string[] = []
  for (const c of clips) {
    if (!c.key.startsWith('text ')) continue
    const expected = c.rich ? markdownOf.get(c.rich) : null
    if (expected === undefined || c.markdown === expected) continue
    problems.push(`${where}: ${c.key} shows the markdown ${JSON.stringify(c.markdown)}, expected ${JSON.stringify(expected)}`)
  }
  return problems
}

// The history lists, newest first, the clips in the order the users last
// copied them, where that decides it: two clips copied more than `margin`
// apart (the clocks' disagreement and the wire's whole seconds). `listed`:
// the clips in the order shown; `copiedAt`: between which times the copy
// that decides each one's place was made.
export function orderHolds(
  where: string,
  listed: string[],
  copiedAt: Map<string, { from: number; to: number }>,
  margin: number,
): string[] {
  const problems: string[] = []
  for (let i = 0; i < listed.length; i++) {
    const above = copiedAt.get(listed[i])?.to
    if (above === undefined) continue
    for (let j = i + 1; j < listed.length; j++) {
      const below = copiedAt.get(listed[j])?.from
      if (below !== undefined && below - above > margin) {
        problems.push(`${where} lists ${listed[i]} above ${listed[j]}, which was copied ${Math.round((below - above) / 1000)} s later`)
      }
    }
  }
  return problems
}

// A card says "only on this device" where the account does not hold its
// clip, and only there. `held`: the clips the account holds.
export function onlyHereHolds(where: string, clips: Shown[], held: Set<string>): string[] {
  const problems: string[] = []
  for (const c of clips) {
    const onlyHere = !held.has(c.key)
    if (c.saysOnlyHere && !onlyHere) problems.push(`${where}: ${c.key} says it is only on this device, which the account holds`)
    if (!c.saysOnlyHere && onlyHere) problems.push(`${where}: ${c.key} is only on this device and does not say so`)
  }
  return problems
}

// Every failed expectation, in words.
// `margin`: how far apart (milliseconds) two copies must be for their order
// to be decided (see `orderHolds`).
export async function check(
  keys: Keys,
  world: World,
  model: Map<string, ExpectedAccount>,
  origins: Origins,
  margin: number,
): Promise<string[]> {
  const problems: string[] = []
  const views = new Map<Device, Awaited<ReturnType<typeof shownOn>>>()
  for (const device of world.devices) views.set(device, await shownOn(keys, device))

  for (const [account, expected] of model) {
    const held = await shownIn(keys, world, account)
    const boardsHeld = new Set(held.pinboards.map((p) => p.id))
    const heldByKey = new Map(held.clips.map((c) => [c.key, c]))
    const syncing = new Set(world.devices.filter((d) => d.syncOn && d.account === account).map((d) => d.name))
    const sent = (device: string) => syncing.has(device)
    // A pinboard's deletion reaches the account once the device that made
    // it syncs with it; until then the account holds the pinboard.
    const deletionSent = (board: ExpectedPinboard) => {
      const deleter = board.events.filter((e) => e.what === 'delete').pop()?.device
      return !deleter || syncing.has(deleter)
    }

    // A request whose key check came before a replacement can reach the
    // service after it, under the old key: only its device can send the clip
    // or pinboard again, once its user enters the new key. A device whose
    // user signed in to another account (or out) instead no longer can.
    const gone = new Set(world.devices.filter((d) => d.account !== account).map((d) => d.sim.id))
    for (const { id, sender } of held.unreadable) {
      if (sender === null || !gone.has(sender)) problems.push(`${account} holds the record ${id}, which its key cannot read`)
    }
    problems.push(...duplicatesIn(account, held.clips))
    const copiedAt = new Map<string, { from: number; to: number }>()
    for (const clip of expected.clips.values()) {
      const times = clip.copyTimes(sent)
      if (clip.orderKnown && times && !clip.crossed) copiedAt.set(clip.key, times)
    }
    const byTime = [...held.clips].filter((c) => !c.pinboard).sort((a, b) => b.createdAt - a.createdAt)
    problems.push(...orderHolds(account, byTime.map((c) => c.key), copiedAt, margin))

    // Nothing of another account, and nothing from nowhere.
    for (const c of held.clips) {
      if (!expected.allowed.has(c.key)) problems.push(`${account} holds ${c.key}, which never belonged to it`)
    }
    for (const p of held.pinboards) {
      if (!expected.allowedPinboards.has(p.id)) problems.push(`${account} holds the pinboard "${p.name}", which never belonged to it`)
    }

    // What the users did.
    for (const clip of expected.clips.values()) {
      if (clip.crossed) continue
      const there = heldByKey.get(clip.key)
      const presence = expected.presenceAfter(clip, syncing)
      if (clip.localOnly) {
        if (there) problems.push(`${account} holds ${clip.key}, which never leaves its device`)
        continue
      }
      if (presence === 'yes' && !there) problems.push(`${account} lost ${clip.key}`)
      if (presence === 'no' && there) problems.push(`${account} holds ${clip.key} again after it was deleted`)
      if (!there) continue
      const title = clip.title.acceptable(sent)
      if (!title.includes(there.title)) problems.push(`${account}: ${clip.key} has the title ${JSON.stringify(there.title)}, expected one of ${JSON.stringify(title)}`)
      const favorite = clip.favorite.acceptable(sent)
      if (!favorite.includes(there.favorite)) problems.push(`${account}: ${clip.key} is${there.favorite ? '' : ' not'} a favourite, expected ${JSON.stringify(favorite)}`)
      const rich = clip.rich.acceptable(sent)
      if (clip.plainMayStand(sent)) rich.push(false)
      if (!rich.includes(there.rich !== null)) problems.push(`${account}: ${clip.key} is${there.rich ? '' : ' not'} formatted, expected ${JSON.stringify(rich)}`)
      const gone = (board: string | null) => {
        const held = board ? expected.pinboards.get(board) : undefined
        return held && held.presence === 'no' && deletionSent(held) ? null : board
      }
      const pinboard = clip.pinboard.acceptable(sent).map(gone)
      if (expected.pinboards.size > 0 && clip.pinboard.acceptable(sent).some((b) => b && !boardsHeld.has(b))) pinboard.push(null)
      if (!pinboard.includes(there.pinboard)) problems.push(`${account}: ${clip.key} is on pinboard ${there.pinboard ?? 'none'}, expected one of ${JSON.stringify(pinboard)}`)
    }
    for (const board of expected.pinboards.values()) {
      const there = held.pinboards.find((p) => p.id === board.id)
      const waiting = !board.confirmed && !(board.creator && syncing.has(board.creator))
      if (board.presence === 'yes' && !there && !waiting) problems.push(`${account} lost the pinboard ${board.id}`)
      if (board.presence === 'no' && there && deletionSent(board)) problems.push(`${account} holds the pinboard "${there.name}" again after it was deleted`)
      if (there) problems.push(...pinboardFieldsHold(account, board, there, sent))
    }

    // Every device syncing with the account holds what it holds.
    for (const device of world.devices) {
      if (!device.syncOn || device.account !== account) continue
      const view = views.get(device)!
      const shared = view.clips.filter((c) => !isLocalOnly(c.key))
      const a = shared.map(describe).join('\n  ')
      const b = held.clips.map(describe).join('\n  ')
      if (a !== b) problems.push(`${device.name} and ${account} differ:\n ${device.name}:\n  ${a}\n ${account}:\n  ${b}`)
      for (const c of shared) if (c.pending) problems.push(`${device.name}: ${c.key} is still waiting to be sent after sync rested`)
      problems.push(...duplicatesIn(device.name, view.clips))
      problems.push(...orderHolds(device.name, view.history, copiedAt, margin))
      problems.push(...onlyHereHolds(device.name, view.clips, new Set(heldByKey.keys())))
      // The file the account holds is the one every device shows.
      for (const c of shared) {
        const sha = heldByKey.get(c.key)?.sha
        if (sha && c.sha !== sha) problems.push(`${device.name}: ${c.key} is ${c.sha ? 'with another file' : 'without the file'} the account holds`)
        // Only a picture over the upload limit stays without its file there.
        const large = c.key.startsWith('large picture ')
        if (!sha && c.sha && !large && heldByKey.has(c.key)) problems.push(`${device.name}: ${c.key} holds a file the account does not`)
      }
      const boards = view.pinboards.map(describeBoard).join(', ')
      const boardsThere = held.pinboards.map(describeBoard).join(', ')
      if (boards !== boardsThere) problems.push(`${device.name} and ${account} hold other pinboards: [${boards}] and [${boardsThere}]`)
    }
  }

  // Per device: files, source applications, formatting, what stays on it.
  for (const device of world.devices) {
    const view = views.get(device)!
    problems.push(...markdownHolds(device.name, view.clips, keys.markdownOf))
    for (const shown of view.clips) {
      const from = origins.of.get(device.name)?.get(shown.key)
      if (from && !origins.travelled.has(shown.key) && !from.has(shown.sourceApp)) {
        problems.push(`${device.name}: ${shown.key} shows the source application ${JSON.stringify(shown.sourceApp)}, copied from ${JSON.stringify([...from])}`)
      }
      const clip = [...model.values()].map((m) => m.clips.get(shown.key)).find((c) => c && !c.crossed)
      if (!clip) continue
      if (clip.sha && shown.sha && shown.sha !== clip.sha) problems.push(`${device.name}: ${clip.key} has another file`)
      if (from && clip.sha && !shown.sha && clip.kind !== 'large picture' && !origins.travelled.has(shown.key)) {
        problems.push(`${device.name}: ${clip.key} lost the file it was copied with`)
      }
    }
    for (const account of model.values()) {
      for (const clip of account.clips.values()) {
        if (!clip.localOnly || !clip.copiers.has(device.name) || account.presenceAfter(clip) === 'no') continue
        const shown = view.clips.find((c) => c.key === clip.key)
        if (!shown) problems.push(`${device.name} lost ${clip.key}, which exists only there`)
        else if (!shown.pending) problems.push(`${device.name}: ${clip.key} exists only there but is not shown as waiting`)
      }
    }
  }
  return problems
}
