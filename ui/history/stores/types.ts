// Records as the core's commands and events hand them to the UI. Optional
// fields are left out of the JSON when absent, so they read as undefined.

export type ContentType = 'text' | 'image' | 'files' | 'link' | 'audio' | 'documents'

export interface ClipboardItem {
  id: string
  device_id?: string | null
  content_type: ContentType
  content_text?: string | null
  thumbnail_base64?: string | null
  image_path?: string | null
  source_app?: string | null
  source_app_icon?: string | null
  created_at: string
  pinboard_id?: string | null
  is_favorite: boolean
  title?: string | null
  file_size?: number | null
  rtf_data?: string | null
  markdown_cache?: string | null
  content_subtype?: string | null
  highlighted_html?: string | null
  favicon_base64?: string | null
  // When the user last changed each of these fields (milliseconds, never
  // before the change it replaced); sync keeps the newer change of each.
  title_changed_at?: number | null
  favorite_changed_at?: number | null
  pinboard_changed_at?: number | null
  // Set on items of lists and events when the core cut a long text (and its
  // markdown form) to its start for display, or left out a large RTF; the
  // whole item comes from get_clipboard_item.
  content_truncated?: boolean
}

export interface Pinboard {
  id: string
  name: string
  icon?: string | null
  position: number
  created_at: string
  // When the user last changed the name, the icon (with its colour) and the
  // position on the device that holds it (Unix milliseconds); absent for a
  // field never changed.
  name_changed_at?: number | null
  icon_changed_at?: number | null
  position_changed_at?: number | null
}

export interface ClipboardChangedPayload {
  item: ClipboardItem
  replaced_item_id?: string | null
}

export interface ThumbnailUpdatedPayload {
  id: string
  thumbnail_base64: string
  favicon_base64: string | null
}

export { errorMessage } from '../../platform/errors'
