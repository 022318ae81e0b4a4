// Dragging one card. Text and link cards use the web view's own drag and
// carry their text and item id. Picture and file-list cards are tracked by
// hand from the press: inside the window a floating copy follows the pointer
// over the tabs' drop zones; at the window's edge the drag becomes a native
// file drag of the desktop, and the window hides so the drop target shows.
import { onBeforeUnmount, ref, type Ref } from 'vue'
import { invoke, startDrag } from '../../platform/bridge'
import { pictureUrl } from '../format/cardFields'
import {
  atWindowEdge,
  beyondThreshold,
  getFilePaths,
  NATIVE_HIDE_DELAY_MS,
  outsideWindow,
  readableImageName,
  sanitizePath,
  TEXT_HIDE_DELAY_MS,
} from '../format/dragOut'
import { usePinboardStore } from '../stores/pinboards'
import type { ClipboardItem } from '../stores/types'
import { snapshotCard, snapshotImage } from './cardSnapshot'

// How long the pointer stays on a text card before the card is drawn for a
// drag.
const REST_MS = 300

export interface CardDragOptions {
  item: () => ClipboardItem
  card: Ref<HTMLElement | null>
  // Set while a release must not count as a click (until the next frame).
  suppressClick: Ref<boolean>
  // The card's click rule, for a press and release without movement.
  click: () => void
}

function zoneAt(x: number, y: number, hide: HTMLElement | null): HTMLElement | null {
  if (hide) hide.style.display = 'none'
  const el = document.elementFromPoint(x, y)
  if (hide) hide.style.display = ''
  return (el?.closest('[data-drop-zone]') as HTMLElement | null) ?? null
}

export function useCardDrag(o: CardDragOptions) {
  const pinboards = usePinboardStore()
  const dragging = ref(false)

  let start: { x: number; y: number } | null = null
  let preparedPaths: string[] = []
  let dragImage = ''
  let nativeStarted = false
  let floating: HTMLElement | null = null
  let inside = true

  function suppressUntilNextFrame(): void {
    o.suppressClick.value = true
    requestAnimationFrame(() => {
      o.suppressClick.value = false
    })
  }

  // ---- text drag --------------------------------------------------------------

  // A drag image must be ready when the drag starts, and drawing a card
  // takes longer than a quick press and pull: it is drawn once the pointer
  // has stopped on the card and again at the press; until a drawing is ready
  // the last one stands. Not for every card the pointer passes over: each
  // drawing keeps the page busy for a while and leaves garbage that wakes
  // the script engine's collector threads seconds after the pointer stopped.
  let textDragImage: HTMLImageElement | null = null
  let drawing = false
  let restTimer: ReturnType<typeof setTimeout> | null = null
  function cancelRest(): void {
    if (restTimer !== null) clearTimeout(restTimer)
    restTimer = null
  }
  function drawTextDragImage(): void {
    const card = o.card.value
    if (!card || drawing) return
    drawing = true
    snapshotImage(card)
      .then((img) => {
        textDragImage = img
      })
      .catch((err) => console.warn('[ClipboardCard] drag snapshot failed:', err))
      .finally(() => {
        drawing = false
      })
  }
  function onTextHover(): void {
    cancelRest()
    if (textDragImage) return
    restTimer = setTimeout(() => {
      restTimer = null
      drawTextDragImage()
    }, REST_MS)
  }
  function onTextPress(e: MouseEvent): void {
    if (e.button === 0) drawTextDragImage()
  }

  // WebKitGTK gives drag events no related target. Moving between two
  // elements of the page it sends a "dragenter" on the new one right before
  // the "dragleave" of the old one, and while the pointer rests it sends
  // nothing; leaving the window it sends a lone "dragleave" at the last point
  // inside. So a leave counts as leaving the window when it is at or beyond
  // the window's bounds, or when no enter came right before it.
  let justEntered = false

  function onDragEnter(): void {
    inside = true
    justEntered = true
  }

  function onDragOver(): void {
    inside = true
    justEntered = false
  }

  function onDragLeave(e: DragEvent): void {
    if (e.relatedTarget && document.contains(e.relatedTarget as Node)) return
    const betweenElements = justEntered
    justEntered = false
    if (betweenElements && !outsideWindow(e.clientX, e.clientY, window.innerWidth, window.innerHeight)) return
    inside = false
    setTimeout(async () => {
      if (inside || !dragging.value) return
      try {
        await invoke('hide_window')
        await invoke('restore_previous_app_focus')
      } catch (err) {
        console.error('[ClipboardCard] hide/restore error:', err)
      }
    }, TEXT_HIDE_DELAY_MS)
  }

  function onTextDragStart(e: DragEvent): void {
    const item = o.item()
    const data = e.dataTransfer
    if (!data) return
    data.setData('text/plain', item.content_text ?? '')
    data.setData('application/x-clipboard-item', item.id)
    data.effectAllowed = 'copyMove'
    const card = o.card.value
    if (card) {
      // The card drawn at the press; the web view's own picture of the card
      // element can show another card of the strip, faded.
      const r = card.getBoundingClientRect()
      data.setDragImage(textDragImage ?? card, e.clientX - r.left, e.clientY - r.top)
    }
    dragging.value = true
    inside = true
    justEntered = false
    pinboards.setDragging(true, item.id)
    document.addEventListener('dragenter', onDragEnter)
    document.addEventListener('dragover', onDragOver)
    document.addEventListener('dragleave', onDragLeave)
  }

  function onTextDragEnd(): void {
    document.removeEventListener('dragenter', onDragEnter)
    document.removeEventListener('dragover', onDragOver)
    document.removeEventListener('dragleave', onDragLeave)
    dragging.value = false
    pinboards.setDragging(false, null)
    inside = true
  }

  // ---- file drag ----------------------------------------------------------------

  function removeFloating(): void {
    floating?.remove()
    floating = null
  }

  function stopListening(): void {
    document.removeEventListener('mousemove', onMouseMove)
    document.removeEventListener('mouseup', onMouseUp)
  }

  function reset(): void {
    const wasDragging = dragging.value
    removeFloating()
    dragging.value = false
    pinboards.setDragging(false, null)
    start = null
    preparedPaths = []
    dragImage = ''
    nativeStarted = false
    if (wasDragging) suppressUntilNextFrame()
  }

  async function setFallbackDragIcon(): Promise<void> {
    const item = o.item()
    const picture = pictureUrl(item)
    if (picture) {
      dragImage = picture
      return
    }
    if (preparedPaths.length === 0) return
    try {
      dragImage = await invoke<string>('create_drag_icon', { path: preparedPaths[0] })
    } catch (err) {
      console.error('[setFallbackDragIcon]', err)
    }
  }

  async function prepareImageForDrag(item: ClipboardItem): Promise<string | null> {
    if (!item.image_path) return null
    try {
      const [copy] = await invoke<[string, string]>('prepare_image_for_drag', {
        sourcePath: item.image_path,
        readableFilename: readableImageName(item),
        ...(item.thumbnail_base64 ? { thumbnailBase64: item.thumbnail_base64 } : {}),
      })
      return copy
    } catch (err) {
      console.error('[ClipboardCard] prepareImageForDrag error:', err)
      return item.image_path
    }
  }

  async function prepare(): Promise<void> {
    const item = o.item()
    try {
      const paths =
        item.content_type === 'image'
          ? [await prepareImageForDrag(item)].filter((p): p is string => !!p)
          : getFilePaths(item)
      preparedPaths = paths.map(sanitizePath)
    } catch (err) {
      console.error('[handleMouseDown] Path preparation error:', err)
    }
  }

  // The card itself under the pointer; when it cannot be drawn, the card's
  // thumbnail or an icon the core draws for the first file (which needs the
  // prepared paths).
  async function prepareDragImage(card: HTMLElement | null, paths: Promise<void>): Promise<void> {
    try {
      if (!card) throw new Error('no card element')
      const png = await snapshotCard(card)
      if (start) dragImage = png
    } catch (err) {
      console.warn('[handleMouseDown] Snapshot failed, using the fallback icon:', err)
      await paths
      if (start) await setFallbackDragIcon()
    }
  }

  function handleMouseDown(e: MouseEvent): void {
    if (e.button !== 0) return
    e.preventDefault()
    e.stopPropagation()
    start = { x: e.clientX, y: e.clientY }
    nativeStarted = false
    document.addEventListener('mousemove', onMouseMove)
    document.addEventListener('mouseup', onMouseUp)
    const paths = prepare()
    void prepareDragImage(o.card.value, paths)
  }

  async function beginNative(x: number, y: number): Promise<void> {
    console.log('[handleMouseMove] Triggering native drag at', x, y)
    nativeStarted = true
    stopListening()
    removeFloating()
    const hide = setTimeout(async () => {
      try {
        await invoke('hide_window')
        await invoke('restore_previous_app_focus')
      } catch (err) {
        console.error('[handleMouseMove] hide/restore error:', err)
      }
    }, NATIVE_HIDE_DELAY_MS)
    try {
      const event = await startDrag(preparedPaths, dragImage)
      console.log('[startDrag] Event:', event?.result)
    } catch (err) {
      clearTimeout(hide)
      console.error('[handleMouseMove] Native drag error:', err)
      invoke('show_window').catch(() => {})
    }
    reset()
  }

  function onMouseMove(e: MouseEvent): void {
    if (!start || nativeStarted) return
    const { clientX: x, clientY: y } = e
    if (!beyondThreshold(x - start.x, y - start.y)) return
    if (!dragging.value) {
      dragging.value = true
      pinboards.setDragging(true, o.item().id)
      const card = o.card.value
      if (card) {
        const r = card.getBoundingClientRect()
        const copy = card.cloneNode(true) as HTMLElement
        Object.assign(copy.style, {
          position: 'fixed',
          pointerEvents: 'none',
          zIndex: '9999',
          opacity: '0.8',
          transform: 'scale(0.8)',
          transition: 'none',
          width: `${r.width}px`,
          height: `${r.height}px`,
          margin: '0',
        })
        copy.classList.add('drag-floating')
        document.body.appendChild(copy)
        floating = copy
      }
    }
    if (floating) {
      floating.style.left = `${x - floating.offsetWidth / 2}px`
      floating.style.top = `${y - floating.offsetHeight / 2}px`
    }
    pinboards.hoveredDropZone = zoneAt(x, y, floating)?.getAttribute('data-drop-zone') ?? null
    if (atWindowEdge(x, y, window.innerWidth, window.innerHeight) && preparedPaths.length > 0 && dragImage) {
      void beginNative(x, y)
    }
  }

  function onMouseUp(e: MouseEvent): void {
    stopListening()
    if (!start) return
    const { clientX: x, clientY: y } = e
    if (!dragging.value && !beyondThreshold(x - start.x, y - start.y)) {
      reset()
      suppressUntilNextFrame()
      o.click()
      return
    }
    if (dragging.value) {
      const zone = zoneAt(x, y, floating)
      if (zone) {
        const zoneId = zone.getAttribute('data-drop-zone')
        console.log('[handleMouseUp] Drop on zone:', zoneId)
        zone.dispatchEvent(
          new CustomEvent('tandrell-internal-drop', { bubbles: true, detail: { itemId: o.item().id, zoneId } }),
        )
      } else {
        console.log('[handleMouseUp] No drop zone found at', x, y, 'target:', document.elementFromPoint(x, y))
      }
    }
    reset()
  }

  // A card can leave the strip mid-drag (a capture pushes it out, a sync
  // deletes it), or its element go on to show another item; the tabs must
  // not stay in drag mode after it, and nothing drawn or prepared for the
  // item may serve the next one.
  function release(): void {
    cancelRest()
    stopListening()
    document.removeEventListener('dragenter', onDragEnter)
    document.removeEventListener('dragover', onDragOver)
    document.removeEventListener('dragleave', onDragLeave)
    removeFloating()
    if (dragging.value) {
      dragging.value = false
      pinboards.setDragging(false, null)
    }
    start = null
    preparedPaths = []
    dragImage = ''
    nativeStarted = false
    textDragImage = null
  }
  onBeforeUnmount(release)

  return {
    dragging,
    onTextHover,
    onTextLeave: cancelRest,
    onTextPress,
    onTextDragStart,
    onTextDragEnd,
    handleMouseDown,
    release,
  }
}
