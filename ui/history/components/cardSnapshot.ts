// A picture of one card as the pointer grabbed it, for the drag image: the
// card itself, drawn to PNG in the page, never a cached picture of another.
import { toPng } from 'html-to-image'

// The strip's own base colours (App's), under the card's see-through glass.
const BASE = { light: 'rgb(250, 248, 245)', dark: 'rgb(15, 15, 20)' }

export function snapshotCard(card: HTMLElement): Promise<string> {
  const dark = document.documentElement.classList.contains('dark')
  return toPng(card, {
    pixelRatio: 1,
    cacheBust: true,
    skipFonts: true,
    backgroundColor: dark ? BASE.dark : BASE.light,
    // Drawn as it rests, not lifted by the hover nor faded by a drag.
    style: { transform: 'none', opacity: '1', transition: 'none' },
  })
}

// The snapshot as an image, loaded, so the web view can hold it under the
// pointer the moment a drag starts.
export async function snapshotImage(card: HTMLElement): Promise<HTMLImageElement> {
  const img = new Image()
  img.src = await snapshotCard(card)
  await img.decode()
  return img
}
