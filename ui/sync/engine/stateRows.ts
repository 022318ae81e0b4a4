// The engine's own facts that grow with the history (confirmed deletions,
// files still to fetch, items waiting for their pinboard, copies a capture
// or a join replaced, where dropped items were copied), each one row of a
// named list in the core (sync_state), written when it changes. A list is
// read whole when sync starts; the core keeps its newest `keep` rows.
//
// Errors: reads of a list that fail read as empty (what it held is lost, as
// an unreadable setting was before); writes reject, and the callers say what
// a lost write costs.
import type { CoreInvoke } from './types'

export class StateList {
  constructor(
    private readonly core: CoreInvoke,
    readonly name: string,
    private readonly keep: number,
  ) {}

  // Oldest first.
  async read(): Promise<Array<[string, string]>> {
    try {
      const rows = (await this.core<Array<{ key: string; value: string }>>('sync_state_list', { list: this.name })) ?? []
      return rows.map((r) => [r.key, r.value])
    } catch (err) {
      console.error(`[Sync] Could not read ${this.name}:`, err)
      return []
    }
  }

  put(key: string, value = ''): Promise<void> {
    return this.putMany([[key, value]])
  }

  async putMany(entries: Array<[string, string]>): Promise<void> {
    if (entries.length === 0) return
    await this.core('sync_state_put', {
      list: this.name,
      keys: entries.map(([k]) => k),
      values: entries.map(([, v]) => v),
      keep: this.keep,
    })
  }

  async remove(keys: Iterable<string>): Promise<void> {
    const list = [...keys]
    if (list.length === 0) return
    await this.core('sync_state_remove', { list: this.name, keys: list })
  }

  async clear(): Promise<void> {
    await this.core('sync_state_clear', { list: this.name })
  }

  // An earlier version kept the whole list in one setting: its entries
  // become rows once, and the setting is emptied.
  async adopt(setting: string, entries: (value: string) => Array<[string, string]>): Promise<void> {
    let value: string | null = null
    try {
      value = await this.core<string | null>('get_setting', { key: setting })
    } catch {
      return
    }
    if (!value) return
    try {
      await this.putMany(entries(value))
      await this.core('update_setting', { key: setting, value: '' })
    } catch (err) {
      console.error(`[Sync] Could not move ${setting} into rows:`, err)
    }
  }
}

// Changes of a list gathered during a pull and written together before the
// cursor moves past the records that made them: a quit before that fetches
// those records again, which makes the same changes.
export class PendingRows {
  private readonly puts = new Map<string, string>()
  private readonly removes = new Set<string>()

  constructor(readonly list: StateList) {}

  put(key: string, value = ''): void {
    this.removes.delete(key)
    this.puts.set(key, value)
  }

  remove(key: string): void {
    this.puts.delete(key)
    this.removes.add(key)
  }

  // Another account signed in: nothing gathered for the last one is written.
  async discard(): Promise<void> {
    this.puts.clear()
    this.removes.clear()
    await this.list.clear()
  }

  get empty(): boolean {
    return this.puts.size === 0 && this.removes.size === 0
  }

  async flush(): Promise<void> {
    if (this.empty) return
    const puts = [...this.puts]
    const removes = [...this.removes]
    this.puts.clear()
    this.removes.clear()
    try {
      await this.list.remove(removes)
      await this.list.putMany(puts)
    } catch (err) {
      // Kept for the next flush, unless changed again meanwhile.
      for (const key of removes) if (!this.puts.has(key)) this.removes.add(key)
      for (const [key, value] of puts) if (!this.puts.has(key) && !this.removes.has(key)) this.puts.set(key, value)
      throw err
    }
  }
}

// A list whose rows the engine also asks in memory: every change goes to
// both through here, so the index cannot part from the rows, and an account
// change discards the two at once. The core keeps the newest `keep` rows;
// the index keeps as many.
export class IndexedRows<V> {
  private readonly index = new Map<string, V>()
  private readonly pending: PendingRows

  constructor(
    list: StateList,
    private readonly keep: number,
    private readonly encode: (value: V) => string,
  ) {
    this.pending = new PendingRows(list)
  }

  get list(): StateList {
    return this.pending.list
  }

  get size(): number {
    return this.index.size
  }

  has(key: string): boolean {
    return this.index.has(key)
  }

  get(key: string): V | undefined {
    return this.index.get(key)
  }

  values(): IterableIterator<V> {
    return this.index.values()
  }

  // A copy: callers change the list while they walk it.
  entries(): Array<[string, V]> {
    return [...this.index]
  }

  // Written at the next flush.
  set(key: string, value: V): void {
    this.index.delete(key)
    this.index.set(key, value)
    this.pending.put(key, this.encode(value))
    if (this.index.size > this.keep) this.index.delete(this.index.keys().next().value!)
  }

  delete(key: string): boolean {
    if (!this.index.delete(key)) return false
    this.pending.remove(key)
    return true
  }

  // The rows as they are in the core; a row `decode` cannot read is left
  // out of the index (its item keeps what it has).
  async load(decode: (key: string, value: string) => V | null): Promise<void> {
    this.index.clear()
    for (const [key, value] of (await this.pending.list.read()).slice(-this.keep)) {
      const held = decode(key, value)
      if (held !== null) this.index.set(key, held)
    }
  }

  flush(): Promise<void> {
    return this.pending.flush()
  }

  async discard(): Promise<void> {
    this.index.clear()
    await this.pending.discard()
  }
}
