// Items for the component tests.
import type { ClipboardItem } from '../../history/stores/types'

let next = 0

export function makeItem(fields: Partial<ClipboardItem> = {}): ClipboardItem {
  next += 1
  return {
    id: `item-${next}`,
    content_type: 'text',
    content_text: `text ${next}`,
    created_at: new Date(Date.now() - next * 60_000).toISOString(),
    is_favorite: false,
    ...fields,
  }
}
