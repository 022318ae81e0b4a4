// One simulated device's core for the engine's tests: an in-memory history
// (items with their sync status, pinboards, settings, outbox) and a small
// disk of files, answering the commands the sync engine sends with the
// native commands' rules (synced rows, kept columns on update, back-off of
// the outbox, adoption of a service id, the images folder). Tests also act as
// the user through it (copy, delete, favourite, pinboards), then tell the
// engine as the stores would.
import type { ClipboardItem, ContentType, Pinboard } from '../../history/stores/types'
import type { CoreInvoke, DirtyOp } from '../../sync/engine/types'

type Row = ClipboardItem & { sync_status: 'pending' | 'synced' }

export interface DeviceCore {
  invoke: CoreInvoke
  items: Map<string, Row>
  pinboards: Map<string, Pinboard>
  settings: Map<string, string>
  files: Map<string, Uint8Array>
  outbox: DirtyOp[]
  // Every command the engine sent, in order.
  calls: Array<{ command: string; args: Record<string, unknown> }>
  // Paths read through read_image_file and retry_store_file_for_item.
  reads: string[]
  imagesDir: string
  // Makes one command fail with the given text until cleared.
  failing: Map<string, string>
  // Runs before each command is handled: a test acts as the user (or as a
  // crash) at that exact point of the engine's work.
  before: ((command: string, args: Record<string, unknown>) => void) | null
  copy(fields: Partial<ClipboardItem> & { content_type?: ContentType }): Row
  deleteLocal(id: string): void
  toggleFavorite(id: string): void
  retitle(id: string, title: string): void
  createPinboard(name: string): Pinboard
  renamePinboard(id: string, name: string): Pinboard
  deletePinboard(id: string): void
  moveItem(id: string, pinboardId: string | null): void
}

const SYNC_LIMIT = 1000
const PINBOARD_SYNC_LIMIT = 500

export function createDeviceCore(name: string): DeviceCore {
  const items = new Map<string, Row>()
  const pinboards = new Map<string, Pinboard>()
  const settings = new Map<string, string>()
  const files = new Map<string, Uint8Array>()
  const outbox: DirtyOp[] = []
  const calls: DeviceCore['calls'] = []
  const reads: string[] = []
  const failing = new Map<string, string>()
  const imagesDir = `/home/${name}/.tandrell/images`
  let clock = 0

  const nowSeconds = () => Math.floor(Date.now() / 1000)
  // Creation times must order strictly like the core's stored texts do.
  const nextTime = () => new Date(Date.now() + clock++).toISOString()
  // Items, pinboards and outbox rows hold only plain values: a copy of the
  // top level is a whole copy (and keeps a long text from being copied).
  const clone = <T>(v: T): T => (v == null || typeof v !== 'object' ? v : ({ ...v } as T))
  const asItem = (row: Row): ClipboardItem => {
    const { sync_status: _s, ...item } = row
    return clone(item)
  }
  const sanitize = (text: string) => text.replace(/[\u0000-\u001f\u007f-\u009f"*/:<>?\\|]/g, '_')
  const byNewest = (a: Row, b: Row) => (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : 0)

  const handlers: Record<string, (a: Record<string, unknown>) => unknown> = {
    get_setting: (a) => settings.get(String(a.key)) ?? null,
    update_setting: (a) => void settings.set(String(a.key), String(a.value)),
    get_clipboard_item: (a) => {
      const row = items.get(String(a.id))
      return row ? asItem(row) : null
    },
    insert_synced_item: (a) => {
      const item = clone(a.item as ClipboardItem)
      if (item.pinboard_id && !pinboards.has(item.pinboard_id)) item.pinboard_id = null
      items.set(item.id, { ...item, sync_status: 'synced' })
      return item.markdown_cache ?? null
    },
    update_synced_item: (a) => {
      const item = a.item as ClipboardItem
      const row = items.get(item.id)
      if (!row) return null
      for (const key of [
        'content_type', 'content_text', 'thumbnail_base64', 'image_path', 'created_at', 'pinboard_id',
        'is_favorite', 'title', 'device_id', 'file_size', 'rtf_data',
      ] as const) {
        ;(row as unknown as Record<string, unknown>)[key] = clone(item[key]) ?? null
      }
      row.markdown_cache = null
      row.sync_status = 'synced'
      return null
    },
    delete_synced_item: (a) => {
      const row = items.get(String(a.id))
      if (row?.image_path) files.delete(row.image_path)
      items.delete(String(a.id))
      return null
    },
    insert_synced_pinboard: (a) => {
      const board = a.pinboard as Pinboard
      const old = pinboards.get(board.id)
      pinboards.set(board.id, { ...clone(board), created_at: old?.created_at ?? board.created_at })
      return null
    },
    delete_synced_pinboard: (a) => {
      pinboards.delete(String(a.id))
      for (const row of items.values()) if (row.pinboard_id === a.id) row.pinboard_id = null
      return true
    },
    detect_content_for_item: (a) => {
      if (!items.has(String(a.id))) throw 'Item not found'
      return null
    },
    fetch_link_thumbnail: () => null,
    save_synced_file: (a) => {
      const named = typeof a.name === 'string' && a.name !== ''
      const file = named ? `${sanitize(String(a.id))}_${sanitize(String(a.name)).slice(0, 200)}` : `${sanitize(String(a.id))}.${sanitize(String(a.ext))}`
      const path = `${imagesDir}/${file}`
      files.set(path, Uint8Array.from(a.data as number[]))
      return path
    },
    regenerate_image_thumbnail_png: (a) => (files.has(String(a.path)) ? `png-thumb-of:${a.path}` : null),
    generate_thumbnail_for_file: (a) => (files.has(String(a.path)) ? `thumb-of:${a.path}` : null),
    get_pending_sync_items: () => [...items.values()].filter((r) => r.sync_status === 'pending').sort(byNewest).map(asItem),
    adopt_server_id: (a) => {
      const local = items.get(String(a.localId))
      if (!local || a.localId === a.serverId) return false
      items.delete(String(a.serverId))
      items.delete(local.id)
      items.set(String(a.serverId), { ...local, id: String(a.serverId), sync_status: 'synced' })
      return true
    },
    mark_item_synced: (a) => {
      const row = items.get(String(a.id))
      if (row) row.sync_status = 'synced'
      return !!row
    },
    get_clipboard_history: (a) => {
      const offset = Number(a.offset ?? 0)
      const limit = Number(a.limit ?? 50)
      return [...items.values()].filter((r) => !r.pinboard_id).sort(byNewest).slice(offset, offset + limit).map(asItem)
    },
    get_pinboard_items: (a) =>
      [...items.values()]
        .filter((r) => r.pinboard_id === a.pinboardId)
        .sort(byNewest)
        .slice(0, Number(a.limit ?? 100))
        .map(asItem),
    get_pinboards: () => [...pinboards.values()].sort((x, y) => x.position - y.position).map(clone),
    get_pinboard: (a) => clone(pinboards.get(String(a.id)) ?? null),
    wipe_all_data: () => {
      const count = items.size
      items.clear()
      pinboards.clear()
      for (const path of [...files.keys()]) if (path.startsWith(`${imagesDir}/`)) files.delete(path)
      return count
    },
    get_sync_eligible_items: () => {
      const rows = [...items.values()].sort(byNewest)
      const history = rows.filter((r) => !r.pinboard_id).slice(0, SYNC_LIMIT)
      const pinned = [...pinboards.keys()].flatMap((id) =>
        rows.filter((r) => r.pinboard_id === id).slice(0, PINBOARD_SYNC_LIMIT),
      )
      return [...history, ...pinned].map(asItem)
    },
    retry_store_file_for_item: (a) => {
      const source = String(a.sourcePath)
      reads.push(source)
      const data = files.get(source)
      if (!data) return null
      const dot = source.lastIndexOf('.')
      const ext = dot > source.lastIndexOf('/') + 1 ? source.slice(dot + 1) : 'bin'
      const path = `${imagesDir}/${crypto.randomUUID()}.${ext}`
      files.set(path, data.slice())
      const row = items.get(String(a.itemId))
      if (row) {
        row.image_path = path
        row.file_size = data.length
      }
      return [path, data.length]
    },
    get_file_size: (a) => {
      const data = files.get(String(a.path))
      if (!data) throw `File not found: ${a.path}`
      return data.length
    },
    read_image_file: (a) => {
      reads.push(String(a.path))
      const data = files.get(String(a.path))
      if (!data) throw `Image file not found: ${a.path}`
      return Array.from(data)
    },
    dirty_queue_enqueue: (a) => {
      const kind = String(a.kind)
      if (!['pinboard_upsert', 'pinboard_delete', 'item_pinboard', 'item_delete'].includes(kind)) {
        throw `unknown dirty op kind: ${kind}`
      }
      const existing = outbox.find((o) => o.kind === kind && o.payload === a.payload)
      if (existing) return existing.id
      const op: DirtyOp = {
        id: crypto.randomUUID(),
        kind: kind as DirtyOp['kind'],
        payload: String(a.payload),
        attempts: 0,
        next_attempt_at: 0,
        created_at: nowSeconds(),
      }
      outbox.push(op)
      return op.id
    },
    dirty_queue_due_ops: () => outbox.filter((o) => o.next_attempt_at <= nowSeconds()).map(clone),
    dirty_queue_remove: (a) => {
      const at = outbox.findIndex((o) => o.id === a.id)
      if (at >= 0) outbox.splice(at, 1)
      return null
    },
    dirty_queue_bump_attempt: (a) => {
      const op = outbox.find((o) => o.id === a.id)
      if (!op) throw `dirty op not found: ${a.id}`
      op.next_attempt_at = nowSeconds() + Math.min(60 * (1 << Math.min(op.attempts + 1, 4)), 600)
      op.attempts++
      return null
    },
  }

  const invoke = (async (command: string, args: Record<string, unknown> = {}) => {
    calls.push({ command, args })
    core.before?.(command, args)
    const failure = failing.get(command)
    if (failure !== undefined) throw failure
    const handler = handlers[command]
    if (!handler) throw `Command ${command} not found`
    return handler(args)
  }) as CoreInvoke

  const core: DeviceCore = {
    invoke,
    items,
    pinboards,
    settings,
    files,
    outbox,
    calls,
    reads,
    imagesDir,
    failing,
    before: null,
    copy(fields) {
      const row: Row = {
        id: crypto.randomUUID(),
        content_type: 'text',
        content_text: 'text',
        created_at: nextTime(),
        is_favorite: false,
        ...clone(fields),
        sync_status: 'pending',
      }
      items.set(row.id, row)
      return row
    },
    deleteLocal(id) {
      items.delete(id)
    },
    toggleFavorite(id) {
      const row = items.get(id)
      if (row) {
        row.is_favorite = !row.is_favorite
        row.sync_status = 'pending'
      }
    },
    retitle(id, title) {
      const row = items.get(id)
      if (!row) throw new Error(`no item ${id}`)
      row.title = title
      row.sync_status = 'pending'
    },
    createPinboard(boardName) {
      const board: Pinboard = {
        id: crypto.randomUUID(),
        name: boardName,
        icon: null,
        position: pinboards.size,
        created_at: nextTime(),
      }
      pinboards.set(board.id, board)
      return clone(board)
    },
    renamePinboard(id, newName) {
      const board = pinboards.get(id)
      if (!board) throw new Error(`no pinboard ${id}`)
      board.name = newName
      return clone(board)
    },
    deletePinboard(id) {
      handlers.delete_synced_pinboard({ id })
    },
    moveItem(id, pinboardId) {
      const row = items.get(id)
      if (!row) throw new Error(`no item ${id}`)
      row.pinboard_id = pinboardId
      row.sync_status = 'pending'
    },
  }
  return core
}
