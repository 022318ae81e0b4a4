// The product service's short list of messages for the News tab: fetching
// it, counting what the user has not seen, and the bubbles' texts. The list
// comes from outside: anything but a 2xx reply with a JSON body gives an
// empty list, entries without an integer id are dropped, and the body is
// escaped before it becomes HTML.
import { invoke, openUrl } from '../../platform/bridge'

export interface NewsMessage {
  id: number
  title: string
  body: string
  created_at: string
}

export const LAST_SEEN_KEY = 'news_last_seen_id'

// A stalled service must not hold a request open for the life of the page,
// and a huge reply must not fill its memory.
export const NEWS_TIMEOUT_MS = 10_000
export const NEWS_MAX_BYTES = 1024 * 1024

const DAY_MS = 86_400_000

export function newsUrl(base: string): string {
  return base.replace(/\/+$/, '') + '/api/messages'
}

async function readCapped(res: Response, max: number): Promise<string | null> {
  if (!res.body) return await res.text()
  const reader = res.body.getReader()
  const chunks: Uint8Array[] = []
  let size = 0
  for (;;) {
    const { done, value } = await reader.read()
    if (done) break
    size += value.byteLength
    if (size > max) {
      await reader.cancel().catch(() => {})
      return null
    }
    chunks.push(value)
  }
  const all = new Uint8Array(size)
  let at = 0
  for (const c of chunks) {
    all.set(c, at)
    at += c.byteLength
  }
  return new TextDecoder().decode(all)
}

function toMessages(reply: unknown): NewsMessage[] {
  if (reply === null || typeof reply !== 'object') return []
  const list = (reply as { messages?: unknown }).messages
  if (!Array.isArray(list)) return []
  const out: NewsMessage[] = []
  for (const m of list) {
    if (m === null || typeof m !== 'object') continue
    const r = m as Record<string, unknown>
    if (typeof r.id !== 'number' || !Number.isSafeInteger(r.id)) continue
    out.push({
      id: r.id,
      title: typeof r.title === 'string' ? r.title : '',
      body: typeof r.body === 'string' ? r.body : '',
      created_at: typeof r.created_at === 'string' ? r.created_at : '',
    })
  }
  return out
}

// The list, or an empty one for every failure; no request without a base.
export async function fetchNewsMessages(
  base: string,
  fetchImpl: typeof fetch = (...a) => fetch(...a),
): Promise<NewsMessage[]> {
  if (!base) return []
  const abort = new AbortController()
  const timer = setTimeout(() => abort.abort(), NEWS_TIMEOUT_MS)
  try {
    const res = await fetchImpl(newsUrl(base), { signal: abort.signal })
    if (res.status < 200 || res.status > 299) return []
    const body = await readCapped(res, NEWS_MAX_BYTES)
    if (body === null) return []
    return toMessages(JSON.parse(body))
  } catch {
    return []
  } finally {
    clearTimeout(timer)
  }
}

export function readLastSeenId(storage: Storage = localStorage): number {
  const n = Number.parseInt(storage.getItem(LAST_SEEN_KEY) ?? '', 10)
  return Number.isFinite(n) ? n : 0
}

export function writeLastSeenId(id: number, storage: Storage = localStorage): void {
  try {
    storage.setItem(LAST_SEEN_KEY, String(id))
  } catch {
    // Storage full or off: the counter comes back next time, nothing worse.
  }
}

export function unreadCount(messages: NewsMessage[], lastSeenId: number): number {
  return messages.filter((m) => m.id > lastSeenId).length
}

export function newestId(messages: NewsMessage[]): number {
  return messages.reduce((max, m) => Math.max(max, m.id), 0)
}

// Escaped first, so the service's text can never become markup; then bold
// between double asterisks on one line; then line breaks.
export function formatNewsBody(body: string): string {
  return body
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
    .replace(/\n/g, '<br>')
}

// "today", "3 days ago", "2 months ago"; null when older than three months
// or unreadable, which leaves the meta line out.
export function relativeAge(createdAt: string, now: number = Date.now()): string | null {
  const at = Date.parse(createdAt)
  if (Number.isNaN(at)) return null
  const days = Math.floor((now - at) / DAY_MS)
  if (days < 1) return 'today'
  if (days === 1) return '1 day ago'
  if (days < 30) return `${days} days ago`
  const months = Math.floor(days / 30)
  if (months === 1) return '1 month ago'
  if (months <= 3) return `${months} months ago`
  return null
}

export const BUG_REPORT_SUBJECT = 'Bug Report \u2014 Tandrell'
export const LOG_UNREADABLE = 'Could not read log file.'

export function mailtoUrl(address: string): string {
  return `mailto:${address}`
}

export function bugReportUrl(address: string, log: string): string {
  const body = `Please describe what happened:\n\n\n---\nRecent logs:\n${log}`
  return (
    `mailto:${address}?subject=${encodeURIComponent(BUG_REPORT_SUBJECT)}` +
    `&body=${encodeURIComponent(body)}`
  )
}

export async function reportBug(address: string): Promise<void> {
  const log = await invoke<string>('get_log_content').catch(() => LOG_UNREADABLE)
  await openUrl(bugReportUrl(address, typeof log === 'string' ? log : LOG_UNREADABLE))
}
