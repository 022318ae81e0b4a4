// What sync brings for the history and pinboard lists, on its way to them.
// Applied one record at a time, each pulled item made the strip lay out its
// cards again, which in the program cost more than everything else the pull
// does for the item (a first pull of 5,000 texts took minutes, most of it
// there). Here the news waits a moment and reaches the lists together, in
// the order it came: a run of items as one change of the history list, a run
// of deletions as another, a run of pinboards as one change of the tabs.
import type { ClipboardItem, Pinboard } from '../history/stores/types'

export type ListNewsItem =
  | { kind: 'item'; item: ClipboardItem }
  | { kind: 'itemUpdated'; item: ClipboardItem }
  | { kind: 'itemDeleted'; id: string }
  | { kind: 'itemMoved'; from: string; to: string }
  | { kind: 'pinboard'; board: Pinboard }
  | { kind: 'pinboardDeleted'; id: string }

// The lists' side, each change as its store makes it.
export interface ListTargets {
  addItems(items: ClipboardItem[]): void
  updateItem(item: ClipboardItem): void
  removeItems(ids: Set<string>): void
  moveItem(from: string, to: string): void
  putPinboards(boards: Pinboard[]): void
  removePinboard(id: string): void
}

// Long enough for a page of records to go together, short enough that the
// strip fills while the user watches. A hidden page's timers wait longer
// (the web view slows them to about a second), which nobody sees.
export const NEWS_WAIT_MS = 250

export class ListNews {
  private queue: ListNewsItem[] = []
  private timer: ReturnType<typeof setTimeout> | null = null
  private applying = false

  constructor(
    private readonly targets: ListTargets,
    private readonly waitMs = NEWS_WAIT_MS,
  ) {}

  get waiting(): number {
    return this.queue.length
  }

  add(news: ListNewsItem): void {
    this.queue.push(news)
    this.timer ??= setTimeout(() => {
      this.timer = null
      this.apply()
    }, this.waitMs)
  }

  // Everything waiting, now. Called again from within (a store action that
  // a change runs), it does nothing: the rest follows in order.
  apply(): void {
    if (this.applying || this.queue.length === 0) return
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
    const queue = this.queue
    this.queue = []
    this.applying = true
    try {
      for (let at = 0; at < queue.length; ) {
        let end = at + 1
        while (end < queue.length && queue[end].kind === queue[at].kind) end++
        try {
          this.applyRun(queue.slice(at, end))
        } catch (err) {
          console.error('[Sync] Failed to show what sync brought:', err)
        }
        at = end
      }
    } finally {
      this.applying = false
    }
  }

  // News of one kind, in order.
  private applyRun(run: ListNewsItem[]): void {
    const t = this.targets
    const kind = run[0].kind
    if (kind === 'item') t.addItems(run.flatMap((n) => (n.kind === 'item' ? [n.item] : [])))
    else if (kind === 'itemDeleted') t.removeItems(new Set(run.flatMap((n) => (n.kind === 'itemDeleted' ? [n.id] : []))))
    else if (kind === 'pinboard') t.putPinboards(run.flatMap((n) => (n.kind === 'pinboard' ? [n.board] : [])))
    else {
      for (const n of run) {
        if (n.kind === 'itemUpdated') t.updateItem(n.item)
        else if (n.kind === 'itemMoved') t.moveItem(n.from, n.to)
        else if (n.kind === 'pinboardDeleted') t.removePinboard(n.id)
      }
    }
  }
}
