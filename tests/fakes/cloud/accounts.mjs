// The fake cloud service's memory: one account per user id, each with its
// items, pinboards, attachments, devices and key check value, and one change
// counter that orders everything a pull returns. Nothing is kept on disk.
//
// Records are checked field by field as the service's API gives them; a
// record that fails a check is refused, never stored in part.

export const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i
const CONTENT_TYPES = new Set(['text', 'image', 'files', 'link', 'audio', 'documents'])
const HASH = /^[0-9a-f]{64}$/
// Standard padded base64 of a SHA-256 digest.
const KEY_HASH = /^[A-Za-z0-9+/]{43}=$/
// What the client's record codec accepts: a payload of 16 MiB, encrypted
// (28 bytes more) and written in base64. A service holding larger records
// would hand peers records they refuse.
export const MAX_ENCRYPTED_TEXT = Math.ceil((16 * 1024 * 1024 + 28) / 3) * 4

export class Refused extends Error {
  constructor(status, error) {
    super(error)
    this.status = status
  }
}

export function isUuid(value) {
  return typeof value === 'string' && UUID.test(value)
}

function isWhole(value) {
  return typeof value === 'number' && Number.isSafeInteger(value)
}

function isText(value, max) {
  return typeof value === 'string' && value.length <= max
}

export function checkKeyHash(value, name = 'hash') {
  if (typeof value !== 'string' || !KEY_HASH.test(value)) throw new Refused(400, `Invalid ${name}`)
  return value
}

// The item as the service keeps it and returns it, or a refusal naming the
// first field that is wrong.
export function checkItem(r) {
  if (typeof r !== 'object' || r === null || Array.isArray(r)) throw new Refused(400, 'Invalid item')
  if (!isUuid(r.id)) throw new Refused(400, 'Invalid id')
  if (!isUuid(r.device_id)) throw new Refused(400, 'Invalid device_id')
  if (!CONTENT_TYPES.has(r.content_type)) throw new Refused(400, 'Invalid content_type')
  if (!isText(r.encrypted_content, MAX_ENCRYPTED_TEXT) || r.encrypted_content === '') {
    throw new Refused(400, 'Invalid encrypted_content')
  }
  if (typeof r.content_hash !== 'string' || !HASH.test(r.content_hash)) throw new Refused(400, 'Invalid content_hash')
  if (typeof r.has_image !== 'boolean') throw new Refused(400, 'Invalid has_image')
  if (!isWhole(r.created_at)) throw new Refused(400, 'Invalid created_at')
  if (r.pinboard_id != null && !isUuid(r.pinboard_id)) throw new Refused(400, 'Invalid pinboard_id')
  if (r.is_favorite != null && typeof r.is_favorite !== 'boolean') throw new Refused(400, 'Invalid is_favorite')
  return {
    id: r.id,
    device_id: r.device_id,
    content_type: r.content_type,
    encrypted_content: r.encrypted_content,
    content_hash: r.content_hash,
    has_image: r.has_image,
    created_at: r.created_at,
    pinboard_id: r.pinboard_id == null ? null : r.pinboard_id,
    is_favorite: r.is_favorite === true,
  }
}

export function checkPinboard(r) {
  if (typeof r !== 'object' || r === null || Array.isArray(r)) throw new Refused(400, 'Invalid pinboard')
  if (!isUuid(r.id)) throw new Refused(400, 'Invalid id')
  return { id: r.id, ...checkPinboardFields(r), created_at: checkCreatedAt(r.created_at) }
}

function checkCreatedAt(value) {
  if (!isWhole(value)) throw new Refused(400, 'Invalid created_at')
  return value
}

export function checkPinboardFields(r) {
  if (typeof r !== 'object' || r === null) throw new Refused(400, 'Invalid pinboard')
  if (!isText(r.encrypted_name, 64 * 1024) || r.encrypted_name === '') throw new Refused(400, 'Invalid encrypted_name')
  if (r.icon != null && !isText(r.icon, 1024)) throw new Refused(400, 'Invalid icon')
  if (r.position != null && !isWhole(r.position)) throw new Refused(400, 'Invalid position')
  return { encrypted_name: r.encrypted_name, icon: r.icon ?? null, position: r.position ?? 0 }
}

export function checkDevice(r) {
  if (typeof r !== 'object' || r === null) throw new Refused(400, 'Invalid device')
  if (!isUuid(r.id)) throw new Refused(400, 'Invalid id')
  if (!isText(r.name, 256) || !isText(r.platform, 32) || !isText(r.icon, 64)) {
    throw new Refused(400, 'Invalid device')
  }
  return { id: r.id, name: r.name, platform: r.platform, icon: r.icon }
}

export class Account {
  constructor() {
    this.seq = 0
    this.keyHash = null
    // The device whose reset set the current key; another device's reset
    // then finds the key already replaced. A successful key check clears it.
    this.keyResetBy = null
    this.items = new Map() // id -> { record, seq }
    this.pinboards = new Map()
    this.deletedItems = new Map() // id -> seq
    this.deletedPinboards = new Map()
    this.files = new Map() // id -> Buffer
    this.devices = new Map() // id -> device with last_seen_at
  }

  next() {
    this.seq += 1
    return this.seq
  }

  putItem(record) {
    this.items.set(record.id, { record, seq: this.next() })
    this.deletedItems.delete(record.id)
  }

  // Pushed records, each answered on its own. Only text without attachment
  // of the same kind is ever taken as a duplicate: every picture shares one
  // content hash, so the hash alone says nothing. With `repeat`, an id pushed
  // again with the content it already holds is answered as a duplicate of
  // itself, whether or not its attachment ever arrived, as a service that
  // deduplicates on the id and the hash would.
  push(records, { dedup, repeat = false }) {
    return records.map((raw) => {
      let record
      try {
        record = checkItem(raw)
      } catch (err) {
        return { ok: false, error: err.message }
      }
      const held = this.items.get(record.id)?.record
      if (repeat && held && held.content_hash === record.content_hash) {
        this.putItem(record)
        return { ok: true, deduplicated: true, existing_id: record.id }
      }
      if (!held && dedup && !record.has_image) {
        for (const [id, held] of this.items) {
          const r = held.record
          if (r.content_hash === record.content_hash && r.content_type === record.content_type && !r.has_image) {
            this.putItem({ ...record, id, created_at: Math.max(r.created_at, record.created_at) })
            return { ok: true, deduplicated: true, existing_id: id }
          }
        }
      }
      this.putItem(record)
      return { ok: true, deduplicated: false }
    })
  }

  deleteItem(id) {
    if (!this.items.delete(id)) throw new Refused(404, 'Item not found')
    this.files.delete(id)
    this.deletedItems.set(id, this.next())
  }

  setItemPinboard(id, pinboardId) {
    const held = this.items.get(id)
    if (!held) throw new Refused(404, 'Item not found')
    if (pinboardId != null && !isUuid(pinboardId)) throw new Refused(400, 'Invalid pinboard_id')
    this.putItem({ ...held.record, pinboard_id: pinboardId == null ? null : pinboardId })
  }

  putPinboard(record) {
    this.pinboards.set(record.id, { record, seq: this.next() })
    this.deletedPinboards.delete(record.id)
  }

  // A create names a new pinboard; one the account holds is changed only
  // through an update.
  createPinboard(record) {
    if (this.pinboards.has(record.id)) throw new Refused(409, 'Pinboard already exists')
    this.putPinboard(record)
  }

  updatePinboard(id, fields) {
    const held = this.pinboards.get(id)
    if (!held) throw new Refused(404, 'Pinboard not found')
    this.putPinboard({ ...held.record, ...fields })
  }

  // Its items go back to the history.
  deletePinboard(id) {
    if (!this.pinboards.delete(id)) throw new Refused(404, 'Pinboard not found')
    for (const held of [...this.items.values()]) {
      if (held.record.pinboard_id === id) this.putItem({ ...held.record, pinboard_id: null })
    }
    this.deletedPinboards.set(id, this.next())
  }

  // Everything synced goes; peers learn it through deletions in their pulls.
  wipeData() {
    for (const id of [...this.items.keys()]) this.deleteItem(id)
    for (const id of [...this.pinboards.keys()]) {
      this.pinboards.delete(id)
      this.deletedPinboards.set(id, this.next())
    }
    this.files.clear()
  }

  // Changes after `since`, oldest first, at most `pageSize` of them and, past
  // the first, no more than `pageBytes` of records, so that a page stays
  // within what a client reads whole.
  page(since, pageSize, pageBytes = Infinity) {
    const changes = []
    for (const { record, seq } of this.items.values()) if (seq > since) changes.push({ seq, item: record })
    for (const { record, seq } of this.pinboards.values()) if (seq > since) changes.push({ seq, pinboard: record })
    for (const [id, seq] of this.deletedItems) if (seq > since) changes.push({ seq, deletedItem: id })
    for (const [id, seq] of this.deletedPinboards) if (seq > since) changes.push({ seq, deletedPinboard: id })
    changes.sort((a, b) => a.seq - b.seq)
    const taken = []
    let bytes = 0
    for (const c of changes) {
      if (taken.length >= pageSize) break
      const size = c.item ? c.item.encrypted_content.length : c.pinboard ? c.pinboard.encrypted_name.length : 64
      if (taken.length > 0 && bytes + size > pageBytes) break
      taken.push(c)
      bytes += size
    }
    const hasMore = changes.length > taken.length
    const page = { items: [], pinboards: [], deleted_item_ids: [], deleted_pinboard_ids: [] }
    for (const c of taken) {
      if (c.item) page.items.push(c.item)
      else if (c.pinboard) page.pinboards.push(c.pinboard)
      else if (c.deletedItem) page.deleted_item_ids.push(c.deletedItem)
      else page.deleted_pinboard_ids.push(c.deletedPinboard)
    }
    // With nothing further the cursor is the account's newest change, which
    // also brings a cursor from elsewhere (a deleted and re-created account)
    // back into range.
    page.has_more = hasMore
    page.sync_timestamp = hasMore ? taken[taken.length - 1].seq : this.seq
    return page
  }

  verify(hash) {
    const names = [...this.devices.values()].map((d) => d.name)
    const info = { item_count: this.items.size, device_count: this.devices.size, device_names: names }
    if (this.keyHash === null) return { valid: true, is_first_setup: true, ...info }
    const valid = this.keyHash === hash
    if (valid) this.keyResetBy = null
    return { valid, is_first_setup: false, ...info }
  }

  setupKey(hash) {
    if (this.keyHash !== null) throw new Refused(409, 'Encryption key already configured')
    this.keyHash = hash
  }

  forceResetKey() {
    this.keyHash = null
    this.keyResetBy = null
    this.wipeData()
  }

  resetKey(newHash, deviceId) {
    if (this.keyHash === null || (this.keyResetBy !== null && this.keyResetBy !== deviceId)) {
      throw new Refused(409, 'Key already reset')
    }
    this.wipeData()
    this.keyHash = newHash
    this.keyResetBy = deviceId
  }

  snapshot() {
    return {
      keyHash: this.keyHash,
      cursor: this.seq,
      items: [...this.items.values()].map((h) => h.record),
      pinboards: [...this.pinboards.values()].map((h) => h.record),
      deletedItemIds: [...this.deletedItems.keys()],
      deletedPinboardIds: [...this.deletedPinboards.keys()],
      devices: [...this.devices.values()].map((d) => ({ ...d })),
      files: Object.fromEntries([...this.files].map(([id, bytes]) => [id, Buffer.from(bytes)])),
    }
  }
}
