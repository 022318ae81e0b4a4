// Reads a pull page as it streams in, so that a page larger than the client
// holds in memory still moves the pulls on. The reply is JSON like any other;
// what is kept of it is bounded:
//   - an item or pinboard record over `recordChars` is not kept: only its id
//     is noted (the record codec refuses such records anyway);
//   - records are kept up to `pageChars` in all (at least one, so that every
//     read makes progress); those past the bound are counted as deferred and
//     read again from the same cursor, with the records already applied named
//     in `skip` and left out;
//   - ids of deletions are kept, and their whole counts against `pageChars`;
//     other keys of the page are read and dropped.
// At any moment the reader holds the kept records plus the record it is
// reading, so `pageChars` + `recordChars` characters at most.
//
// Malformed JSON fails with a SyntaxError, as the JSON reader's would.

export interface PageBounds {
  pageChars: number
  recordChars: number
}

export interface PageRead {
  // The page's own fields, with only the kept records in `items` and
  // `pinboards`.
  page: Record<string, unknown> | null
  // Records left out because the page was over its bound.
  deferred: number
  // Ids of item records over the record bound.
  refusedItemIds: string[]
}

// Identifies one version of a record, so that a page read again leaves out
// what was applied from it, but not a newer version that took its place.
// Encrypted texts begin with a random nonce: two versions differ there.
export function pageRecordKey(kind: 'item' | 'pinboard', record: unknown): string {
  const r = (typeof record === 'object' && record !== null ? record : {}) as Record<string, unknown>
  const text = kind === 'item' ? r.encrypted_content : r.encrypted_name
  const sealed = typeof text === 'string' ? `${text.length}:${text.slice(0, 64)}:${text.slice(-16)}` : ''
  const rest =
    kind === 'item'
      ? [r.content_hash, r.has_image, r.pinboard_id, r.is_favorite, r.created_at]
      : [r.icon, r.position, r.created_at]
  return JSON.stringify([kind, r.id, sealed, ...rest])
}

// What a value inside the page is to the reader.
type Role = 'top' | 'records' | 'record' | 'inRecord' | 'ids' | 'drop'

interface Frame {
  array: boolean
  role: Role
  // The value being built; null when it is read and dropped.
  value: unknown[] | Record<string, unknown> | null
  // The key of the value that follows (objects), or of this frame in its
  // parent object.
  key: string | null
  ownKey: string | null
  // For records: the characters they take, and whether they are over the bound.
  size: number
  oversize: boolean
  // An element or member was read; a comma must come before the next.
  filled: boolean
}

const RECORD_KEYS = new Set(['items', 'pinboards'])
const ID_KEYS = new Set(['deleted_item_ids', 'deleted_pinboard_ids'])
const SCALAR_KEYS = new Set(['has_more', 'sync_timestamp'])
// What an id of a deletion may be; longer texts are no ids and are dropped.
const ID_CHARS = 128
// Enough of an oversized record's texts to name it.
const PREFIX_CHARS = 128
// Counted for every token, so that a record of many small values is measured
// too.
const TOKEN_CHARS = 4

// What a page keeps outside its records (ids of deletions) is over the bound.
export class ReplyOverBound extends Error {}

type Mode = 'value' | 'after' | 'key' | 'colon' | 'string' | 'number' | 'literal' | 'end'

class PageParser {
  private mode: Mode = 'value'
  private readonly stack: Frame[] = []
  private top: Record<string, unknown> | null = null
  // The string being read: the parts kept, the length read, how much of it
  // is kept, whether it is a key, and an escape that a chunk boundary split.
  private parts: string[] = []
  private partsChars = 0
  private stringLimit = Infinity
  private stringIsKey = false
  private escape: string | null = null
  private token = ''
  private kept = 0
  private keptRecords = 0
  deferred = 0
  readonly refusedItemIds: string[] = []

  constructor(
    private readonly bounds: PageBounds,
    private readonly skip: ReadonlySet<string>,
  ) {}

  // Null when the reply is JSON but no object.
  get page(): Record<string, unknown> | null {
    return this.top
  }

  feed(text: string): void {
    let i = 0
    const n = text.length
    while (i < n) {
      switch (this.mode) {
        case 'string':
          i = this.readString(text, i)
          continue
        case 'number':
        case 'literal': {
          const start = i
          while (i < n && /[0-9a-zA-Z+\-.]/.test(text[i])) i++
          this.token += text.slice(start, i)
          if (this.token.length > 64) throw new SyntaxError('A number or word too long in a sync page')
          if (i < n) this.endToken()
          continue
        }
      }
      const c = text[i]
      if (c === ' ' || c === '\n' || c === '\r' || c === '\t') {
        i++
        continue
      }
      i++
      switch (this.mode) {
        case 'value':
          this.startValue(c)
          break
        case 'key':
          if (c === '"') this.startString(true)
          else if (c === '}' && !this.frame().filled) this.close(false)
          else this.unexpected(c)
          break
        case 'colon':
          if (c !== ':') this.unexpected(c)
          this.mode = 'value'
          break
        case 'after':
          this.afterValue(c)
          break
        case 'end':
          this.unexpected(c)
      }
    }
  }

  finish(): void {
    if (this.mode === 'number' || this.mode === 'literal') this.endToken()
    if (this.mode !== 'end') throw new SyntaxError('Unexpected end of JSON input')
  }

  private frame(): Frame {
    return this.stack[this.stack.length - 1]
  }

  private unexpected(c: string): never {
    throw new SyntaxError(`Unexpected token ${JSON.stringify(c)} in a sync page`)
  }

  // The role of the value that starts now, from where it stands.
  private childRole(): Role {
    const parent = this.stack.length ? this.frame() : null
    if (!parent) return 'top'
    switch (parent.role) {
      case 'top':
        if (RECORD_KEYS.has(parent.key ?? '')) return 'records'
        if (ID_KEYS.has(parent.key ?? '')) return 'ids'
        return SCALAR_KEYS.has(parent.key ?? '') ? 'inRecord' : 'drop'
      case 'records':
        return 'record'
      case 'record':
        // An oversized record's own fields are still read, texts cut short,
        // so that its id is known.
        return 'inRecord'
      case 'inRecord':
        return this.record()?.oversize ? 'drop' : 'inRecord'
      case 'ids':
        return 'ids'
      default:
        return 'drop'
    }
  }

  private record(): Frame | null {
    for (let k = this.stack.length - 1; k >= 0; k--) if (this.stack[k].role === 'record') return this.stack[k]
    return null
  }

  private count(chars: number): void {
    const record = this.record()
    if (record) {
      record.size += chars
      if (record.size > this.bounds.recordChars) record.oversize = true
    }
  }

  private startValue(c: string): void {
    if (c === ']' && this.stack.length && this.frame().array && !this.frame().filled) {
      this.close(true)
      return
    }
    let role = this.childRole()
    this.count(TOKEN_CHARS)
    if (c === '{' || c === '[') {
      const array = c === '['
      // Records are objects and record lists are lists; anything else there
      // is read and dropped, and left for the page check to refuse.
      if ((role === 'top' || role === 'record') && array) role = 'drop'
      if ((role === 'records' || role === 'ids') && !array && this.frame().role === 'top') role = 'drop'
      if (role === 'ids' && this.frame().role === 'ids') role = 'drop'
      if (role === 'inRecord' && this.record()?.oversize) role = 'drop'
      const value = role === 'drop' ? null : array ? [] : {}
      const ownKey = this.stack.length ? this.frame().key : null
      this.stack.push({ array, role, value, key: null, ownKey, size: 0, oversize: false, filled: false })
      if (role === 'top') this.top = value as Record<string, unknown>
      this.mode = array ? 'value' : 'key'
      return
    }
    if (c === '"') {
      this.startString(false)
      return
    }
    if (/[-0-9]/.test(c)) this.mode = 'number'
    else if (/[tfn]/.test(c)) this.mode = 'literal'
    else this.unexpected(c)
    this.token = c
  }

  private startString(isKey: boolean): void {
    this.stringIsKey = isKey
    this.parts = []
    this.partsChars = 0
    this.escape = null
    const role = isKey ? 'key' : this.childRole()
    const record = this.record()
    if (isKey) this.stringLimit = 256
    else if (role === 'drop') this.stringLimit = 0
    else if (role === 'ids') this.stringLimit = ID_CHARS + 1
    else if (record) this.stringLimit = record.oversize ? PREFIX_CHARS : this.bounds.recordChars - record.size + 1
    else this.stringLimit = ID_CHARS
    this.mode = 'string'
  }

  // Reads string characters from `i`; returns where it stopped.
  private readString(text: string, i: number): number {
    const n = text.length
    while (i < n) {
      if (this.escape !== null) {
        this.escape += text[i++]
        if (this.escape === 'u' || (this.escape[0] === 'u' && this.escape.length < 5)) continue
        this.keep(unescape(this.escape))
        this.escape = null
        continue
      }
      SPECIAL.lastIndex = i
      const j = SPECIAL.exec(text)?.index ?? n
      if (j > i) this.keep(text.slice(i, j))
      if (j === n) return n
      if (text.charCodeAt(j) < 0x20) throw new SyntaxError('Bad control character in string literal in a sync page')
      if (text[j] === '\\') {
        this.escape = ''
        i = j + 1
        continue
      }
      this.endString()
      return j + 1
    }
    return n
  }

  private keep(piece: string): void {
    this.count(piece.length)
    const room = this.stringLimit - this.partsChars
    if (room <= 0) {
      this.partsChars += piece.length
      return
    }
    this.parts.push(room >= piece.length ? piece : piece.slice(0, room))
    this.partsChars += piece.length
    if (this.stringIsKey && this.partsChars > 256) throw new ReplyOverBound()
  }

  private endString(): void {
    const text = this.parts.join('')
    this.parts = []
    if (this.stringIsKey) {
      const frame = this.frame()
      frame.key = text
      this.mode = 'colon'
      return
    }
    const role = this.childRole()
    if (this.partsChars > this.stringLimit || role === 'drop') {
      // Too long to be kept whole: a record becomes oversized, an id is no id.
      const record = this.record()
      if (record && role !== 'drop') record.oversize = true
      this.put(role === 'ids' || role === 'drop' ? undefined : text, role)
    } else {
      this.put(text, role)
    }
  }

  private endToken(): void {
    const token = this.token
    this.token = ''
    let value: unknown
    if (token === 'true') value = true
    else if (token === 'false') value = false
    else if (token === 'null') value = null
    else if (this.mode === 'number' && /^-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?$/.test(token)) value = Number(token)
    else throw new SyntaxError(`Unexpected token ${JSON.stringify(token.slice(0, 16))} in a sync page`)
    this.put(value, this.childRole())
  }

  // A finished scalar goes into its container.
  private put(value: unknown, role: Role): void {
    if (this.stack.length === 0) {
      // JSON, but no page: the caller refuses it.
      this.mode = 'end'
      return
    }
    const frame = this.frame()
    if (value !== undefined && role !== 'drop' && frame.value !== null) {
      if (frame.role === 'ids') this.charge(String(value).length + TOKEN_CHARS)
      if (frame.role === 'top') this.charge(TOKEN_CHARS)
      if (frame.array) (frame.value as unknown[]).push(value)
      else (frame.value as Record<string, unknown>)[frame.key ?? ''] = value
    }
    frame.filled = true
    this.mode = 'after'
  }

  // Data kept outside records counts against the page's bound.
  private charge(chars: number): void {
    this.kept += chars
    if (this.kept > this.bounds.pageChars + this.bounds.recordChars) throw new ReplyOverBound()
  }

  private afterValue(c: string): void {
    const frame = this.frame()
    if (c === ',') {
      this.mode = frame.array ? 'value' : 'key'
      if (!frame.array) frame.key = null
      return
    }
    if ((c === ']' && frame.array) || (c === '}' && !frame.array)) {
      this.close(frame.array)
      return
    }
    this.unexpected(c)
  }

  private close(array: boolean): void {
    const frame = this.stack.pop()!
    if (frame.array !== array) this.unexpected(array ? ']' : '}')
    if (this.stack.length === 0) {
      this.mode = 'end'
      return
    }
    const parent = this.frame()
    parent.filled = true
    this.mode = 'after'
    if (frame.role === 'record') {
      this.settleRecord(frame, parent)
      return
    }
    const listKey = RECORD_KEYS.has(frame.ownKey ?? '') || ID_KEYS.has(frame.ownKey ?? '')
    if (frame.value === null && parent.role === 'top' && listKey) {
      // A list of the wrong shape must fail the page, not read as none.
      ;(parent.value as Record<string, unknown>)[frame.ownKey ?? ''] = false
      return
    }
    if (frame.value === null || parent.value === null) return
    if (parent.array) (parent.value as unknown[]).push(frame.value)
    else (parent.value as Record<string, unknown>)[frame.ownKey ?? ''] = frame.value
  }

  // A whole record: refused, left out as applied, deferred, or kept.
  private settleRecord(record: Frame, list: Frame): void {
    const kind = list.ownKey === 'items' ? 'item' : 'pinboard'
    const fields = record.value as Record<string, unknown>
    if (record.oversize) {
      if (kind === 'item' && typeof fields.id === 'string' && fields.id.length <= ID_CHARS) {
        this.refusedItemIds.push(fields.id)
      }
      return
    }
    if (this.skip.has(pageRecordKey(kind, fields))) return
    if (this.keptRecords > 0 && this.kept + record.size > this.bounds.pageChars) {
      this.deferred++
      return
    }
    this.kept += record.size
    this.keptRecords++
    ;(list.value as unknown[]).push(fields)
  }
}

// What ends a run of plain string characters.
const SPECIAL = /["\\\u0000-\u001f]/g

const ESCAPES: Record<string, string> = { '"': '"', '\\': '\\', '/': '/', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t' }

function unescape(sequence: string): string {
  if (sequence[0] === 'u') {
    if (!/^u[0-9a-fA-F]{4}$/.test(sequence)) throw new SyntaxError('Bad Unicode escape in a sync page')
    return String.fromCharCode(Number.parseInt(sequence.slice(1), 16))
  }
  const plain = ESCAPES[sequence]
  if (plain === undefined) throw new SyntaxError('Bad escaped character in a sync page')
  return plain
}

// Reads the page from the reply's stream.
export async function readPage(
  body: ReadableStream<Uint8Array>,
  bounds: PageBounds,
  skip: ReadonlySet<string>,
): Promise<PageRead> {
  const parser = new PageParser(bounds, skip)
  const decoder = new TextDecoder()
  const reader = body.getReader()
  try {
    for (;;) {
      const { done, value } = await reader.read()
      if (done) break
      parser.feed(decoder.decode(value, { stream: true }))
    }
    parser.feed(decoder.decode())
    parser.finish()
  } catch (err) {
    reader.cancel().catch(() => {})
    throw err
  }
  return { page: parser.page, deferred: parser.deferred, refusedItemIds: parser.refusedItemIds }
}
