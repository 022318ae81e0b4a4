// Every piece of HTML a card shows comes from other applications or other
// devices, so it passes through here before it reaches the page.
import DOMPurify from 'dompurify'
import { marked } from 'marked'

// Beyond the sanitiser's defaults: no style sheets or inline styles (copied
// markup could restyle or cover the whole window), no forms or controls that
// could post or take input, and no embedded frames or plug-in content.
const FORBID_TAGS = [
  'style',
  'link',
  'meta',
  'base',
  'form',
  'input',
  'button',
  'select',
  'option',
  'textarea',
  'iframe',
  'frame',
  'frameset',
  'object',
  'embed',
  'portal',
]
const FORBID_ATTR = ['style', 'formaction', 'action', 'srcset', 'ping']

// Attributes that make the page fetch something as soon as it is drawn.
const FETCHING_ATTRS = ['src', 'poster', 'background', 'xlink:href']

// A card never loads anything from the network or the local network because
// of what was copied (a tracking picture, or a request to a router on the
// LAN): embedded resources must be inline data. Links stay, as they load
// nothing until clicked.
function dropRemoteResources(node: Element): void {
  for (const name of FETCHING_ATTRS) {
    const value = node.getAttribute(name)
    if (value !== null && !/^data:image\//i.test(value.trim())) node.removeAttribute(name)
  }
  if (node.tagName.toLowerCase() !== 'a') {
    const href = node.getAttribute('href')
    if (href !== null && !href.trim().startsWith('#') && !/^data:image\//i.test(href.trim())) node.removeAttribute('href')
  }
}

let purifier: ReturnType<typeof DOMPurify> | null = null

function getPurifier(): ReturnType<typeof DOMPurify> {
  if (!purifier) {
    purifier = DOMPurify(window)
    purifier.addHook('afterSanitizeAttributes', dropRemoteResources)
  }
  return purifier
}

export function sanitizeHtml(html: string): string {
  const p = getPurifier()
  // Where the sanitiser cannot run it hands its input back unchanged; show
  // the markup as text then rather than let it into the page.
  if (!p.isSupported) return escapeHtml(html)
  return p.sanitize(html, { FORBID_TAGS, FORBID_ATTR })
}

const ESCAPES: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
}

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c])
}

// Plain text as a paragraph: escaped first, so "a<b and c>d" shows as typed,
// then line feeds become line breaks.
export function plainTextHtml(text: string): string {
  return `<p>${escapeHtml(text).replace(/\n/g, '<br>')}</p>`
}

export interface MarkdownSource {
  content_type: string
  content_text?: string | null
  markdown_cache?: string | null
}

// A card shows only the start of a long text. Laying out a copied text of
// megabytes (worse, one long unbroken run, which the card wraps anywhere) kept
// the web view busy for minutes, and since the history loads at start a single
// such copy left the window blank on every later start too.
export const PREVIEW_CHAR_LIMIT = 10_000

function previewText(text: string, limit = PREVIEW_CHAR_LIMIT): string {
  if (text.length <= limit) return text
  let end = limit
  // Never cut a surrogate pair in half.
  const last = text.charCodeAt(end - 1)
  if (last >= 0xd800 && last <= 0xdbff) end -= 1
  return `${text.slice(0, end)}…`
}

// The HTML a text card shows, before sanitising: of a longer text, the first
// `limit` characters.
export function markdownHtml(item: MarkdownSource, limit = PREVIEW_CHAR_LIMIT): string {
  if (item.content_type !== 'text') return ''
  const cache = item.markdown_cache ? previewText(item.markdown_cache, limit) : item.markdown_cache
  if (cache) {
    if (cache.trimStart().startsWith('<')) return cache
    try {
      return marked.parse(cache, { breaks: true, async: false }) as string
    } catch (err) {
      console.error('[markdownHtml] Failed to parse markdown:', err)
    }
  }
  if (item.content_text !== null && item.content_text !== undefined) {
    return plainTextHtml(previewText(item.content_text, limit))
  }
  return ''
}

// The HTML a text card shows, ready for the page. A plain text is escaped
// here, so it skips the sanitiser, whose parse of it as a document was most
// of what building a card cost; markup from other programs always goes
// through it.
export function textCardHtml(item: MarkdownSource): string {
  if (item.content_type === 'text' && !item.markdown_cache && item.content_text != null) {
    return plainTextHtml(previewText(item.content_text))
  }
  return sanitizeHtml(markdownHtml(item))
}

// Links inside card HTML never open in the window; only web and mail links
// are handed to the default program.
export function externalLinkTarget(href: string | null): string | null {
  if (!href) return null
  try {
    const url = new URL(href)
    return ['http:', 'https:', 'mailto:'].includes(url.protocol) ? url.href : null
  } catch {
    return null
  }
}

// The longest address handed to another program: Linux takes no single
// argument of more than 128 KiB.
const LINK_CHAR_LIMIT = 131_072
// The preview's ellipsis, as the end of a link address the markdown renderer
// made of an address cut short.
const CUT_MARK = encodeURI('…')

// Whether a link of a card's preview may hold only the start of its address:
// a preview that ends inside an address links that start, the ellipsis
// included.
export function isCutLink(href: string | null): boolean {
  return externalLinkTarget(href)?.endsWith(CUT_MARK) ?? false
}

// The address a click on a link of the card of `item` (the whole item, not
// its display form) opens. A cut link's whole address comes from a render of
// the text that reaches past any address a program could be handed. Null for
// what is not a web or mail link, and for an address too long to hand over.
export function linkToOpen(item: MarkdownSource, href: string | null): string | null {
  const target = externalLinkTarget(href)
  const source = item.markdown_cache ?? ''
  if (target === null || !isCutLink(target) || source.length <= PREVIEW_CHAR_LIMIT) return target
  const start = target.slice(0, -CUT_MARK.length)
  const limit = PREVIEW_CHAR_LIMIT + LINK_CHAR_LIMIT
  const longer = new DOMParser().parseFromString(sanitizeHtml(markdownHtml(item, limit)), 'text/html')
  for (const anchor of longer.querySelectorAll('a[href]')) {
    const whole = externalLinkTarget(anchor.getAttribute('href'))
    const cutAgain = source.length > limit && isCutLink(whole)
    if (whole && whole.length > start.length && whole.startsWith(start) && !cutAgain) return whole
  }
  return null
}
