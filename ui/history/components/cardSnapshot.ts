// A picture of one card as the pointer grabbed it, for the drag image: the
// card itself, drawn to PNG in the page, never a cached picture of another.
import { toSvg } from 'html-to-image'

// The strip's own base colours (App's), under the card's see-through glass.
const BASE = { light: 'rgb(250, 248, 245)', dark: 'rgb(15, 15, 20)' }

// The card is copied into an SVG picture, which is then drawn. WebKit draws
// that picture before the pictures inside it (the card's thumbnail, its
// source's icon) have loaded: they start loading when it is first drawn,
// and a picture or file card came out as an empty dark box. So a card with
// pictures is drawn again, a frame apart, until the drawing has changed and
// then stayed the same for a few frames (under Xvfb the pictures were there
// one or two frames after the first drawing). A drawing that does not
// change for longer had its pictures from the start.
const FRAME_MS = 16
const STEADY_FRAMES = 5
const UNCHANGED_FRAMES = 20
const MOST_FRAMES = 60

function fingerprint(pixels: Uint8ClampedArray): number {
  const words = new Uint32Array(pixels.buffer, pixels.byteOffset, pixels.byteLength >> 2)
  let hash = 0x811c9dc5
  for (let i = 0; i < words.length; i++) hash = Math.imul(hash ^ words[i], 0x01000193)
  return hash >>> 0
}

export async function snapshotCard(card: HTMLElement): Promise<string> {
  const dark = document.documentElement.classList.contains('dark')
  const width = card.offsetWidth
  const height = card.offsetHeight
  const svg = await toSvg(card, {
    width,
    height,
    cacheBust: true,
    skipFonts: true,
    // Drawn as it rests, not lifted by the hover nor faded by a drag.
    style: { transform: 'none', opacity: '1', transition: 'none' },
  })
  const copy = new Image()
  copy.src = svg
  await copy.decode()

  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  const context = canvas.getContext('2d', { willReadFrequently: true })
  if (!context) throw new Error('no 2D canvas')
  const draw = (): number => {
    context.fillStyle = dark ? BASE.dark : BASE.light
    context.fillRect(0, 0, width, height)
    context.drawImage(copy, 0, 0, width, height)
    return fingerprint(context.getImageData(0, 0, width, height).data)
  }

  let last = draw()
  if (card.querySelector('img')) {
    let changed = false
    let steady = 0
    for (let frame = 0; frame < MOST_FRAMES; frame++) {
      await new Promise((resolve) => setTimeout(resolve, FRAME_MS))
      const now = draw()
      if (now !== last) {
        changed = true
        steady = 0
      } else {
        steady++
      }
      last = now
      if (steady >= (changed ? STEADY_FRAMES : UNCHANGED_FRAMES)) break
    }
  }
  return canvas.toDataURL()
}

// The snapshot as an image, loaded, so the web view can hold it under the
// pointer the moment a drag starts.
export async function snapshotImage(card: HTMLElement): Promise<HTMLImageElement> {
  const img = new Image()
  img.src = await snapshotCard(card)
  await img.decode()
  return img
}
