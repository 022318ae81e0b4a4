// The program's own file-type drawings, 24 x 24 view box, filled.
// Shapes that must show holes use the even-odd rule; the others are unions
// drawn in one winding direction for the non-zero rule.

export interface IconShape {
  path: string
  fillRule: 'nonzero' | 'evenodd'
}

const r1 = (n: number): string => String(Math.round(n * 100) / 100)

// Axis-aligned rectangle, clockwise on screen.
const rect = (x: number, y: number, w: number, h: number): string =>
  `M${x} ${y}h${w}v${h}h${-w}z`

// Circle, clockwise on screen (sweep 1) or against it.
const circle = (cx: number, cy: number, r: number, clockwise = true): string => {
  const s = clockwise ? 1 : 0
  return `M${cx - r} ${cy}a${r} ${r} 0 1 ${s} ${2 * r} 0a${r} ${r} 0 1 ${s} ${-2 * r} 0z`
}

// Horizontal stadium (rounded ends), clockwise.
const stadium = (x: number, y: number, w: number, h: number): string => {
  const r = h / 2
  return `M${x + r} ${y}H${x + w - r}A${r} ${r} 0 0 1 ${x + w - r} ${y + h}H${x + r}A${r} ${r} 0 0 1 ${x + r} ${y}z`
}

// A sheet with its upper right corner folded over.
const SHEET =
  'M6 2h7v6a1 1 0 0 0 1 1h6v11a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2z' + 'M14.5 2.6 19.4 7.5h-4.9z'

const sheetWith = (...holes: string[]): IconShape => ({ path: SHEET + holes.join(''), fillRule: 'evenodd' })

const lines = (count: number): string[] => {
  const out: string[] = []
  for (let i = 0; i < count; i++) out.push(rect(7.5, 12 + i * 3, i === count - 1 ? 6 : 9, 1.5))
  return out
}

function gear(): string {
  const teeth = 8
  const pts: string[] = []
  for (let i = 0; i < teeth * 4; i++) {
    const angle = (i / (teeth * 4)) * Math.PI * 2
    const radius = i % 4 === 0 || i % 4 === 1 ? 10.5 : 7.8
    pts.push(`${r1(12 + radius * Math.cos(angle))} ${r1(12 + radius * Math.sin(angle))}`)
  }
  return `M${pts.join('L')}z` + circle(12, 12, 3.2, false)
}

const IMAGE_PATH =
  'M5 3.5h14a2 2 0 0 1 2 2v13a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-13a2 2 0 0 1 2-2z' +
  rect(5, 5.5, 14, 13) +
  'M5 18.5 10 11.5l4 5 2.2-2.7 2.8 4.7z' +
  circle(15.5, 9, 1.7)

const DATABASE_PATH =
  'M4 5a8 3 0 0 1 16 0V19a8 3 0 0 1-16 0z' +
  'M4 5a8 3 0 0 0 16 0v1.6a8 3 0 0 1-16 0z' +
  'M4 11.6a8 3 0 0 0 16 0v1.6a8 3 0 0 1-16 0z'

export const OWN_ICONS = {
  file: sheetWith(),
  text: sheetWith(...lines(2)),
  document: sheetWith(...lines(3)),
  sheet: sheetWith(
    rect(7, 11.5, 4.5, 2.5),
    rect(12.5, 11.5, 4.5, 2.5),
    rect(7, 15, 4.5, 2.5),
    rect(12.5, 15, 4.5, 2.5),
  ),
  slides: sheetWith('M9 11h4a3 3 0 0 1 0 6h-2v2.5H9z' + 'M11 12.8v2.4h2a1.2 1.2 0 0 0 0-2.4z'),
  pdf: sheetWith(
    rect(5.5, 11.5, 13, 6.5),
    // P
    rect(7, 13, 1, 4),
    rect(8, 13, 1.8, 1),
    rect(8.8, 14, 1, 1),
    rect(8, 15, 1.8, 1),
    // D
    rect(11, 13, 1, 4),
    rect(12, 13, 1.3, 1),
    rect(12.8, 14, 1, 2),
    rect(12, 16, 1.3, 1),
    // F
    rect(14.8, 13, 1, 4),
    rect(15.8, 13, 1.8, 1),
    rect(15.8, 14.6, 1.3, 1),
  ),
  image: { path: IMAGE_PATH, fillRule: 'evenodd' },
  audio: {
    path:
      circle(7, 17.5, 2.8) +
      circle(17.5, 15.5, 2.8) +
      rect(8.3, 5.5, 1.5, 12) +
      rect(18.8, 3.5, 1.5, 12) +
      'M8.3 5 20.3 3v2.6L8.3 7.6z',
    fillRule: 'nonzero',
  },
  video: {
    path: 'M4 6h10a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2z' + 'M16 10.5 22 7v10l-6-3.5z',
    fillRule: 'nonzero',
  },
  archive: {
    path:
      'M4 5h5.2l2 2H20a1 1 0 0 1 1 1v11a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1z' +
      'M12 9.3 8.3 13H11v4.3h2V13h2.7z',
    fillRule: 'evenodd',
  },
  database: { path: DATABASE_PATH, fillRule: 'evenodd' },
  config: { path: gear(), fillRule: 'nonzero' },
  diff: {
    path:
      'M5 3h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z' +
      'M11 7h2v4h4v2h-4v4h-2v-4H7v-2h4z',
    fillRule: 'evenodd',
  },
  link: {
    path: stadium(1.5, 7.5, 13, 9) + stadium(3.5, 9.5, 9, 5) + stadium(9.5, 7.5, 13, 9) + stadium(11.5, 9.5, 9, 5),
    fillRule: 'evenodd',
  },
  calendar: {
    path:
      'M5 4h14a2 2 0 0 1 2 2v13a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2z' +
      rect(5, 9.5, 14, 9.5) +
      rect(7, 11.5, 3, 2.5) +
      rect(11, 11.5, 3, 2.5) +
      rect(15, 11.5, 2.5, 2.5) +
      rect(7, 15, 3, 2.5) +
      rect(11, 15, 3, 2.5) +
      'M7 1.5h2V3.9H7zM15 1.5h2V3.9h-2z',
    fillRule: 'evenodd',
  },
  contact: { path: circle(12, 7.5, 4.2) + 'M3.5 21.5a8.5 7.2 0 0 1 17 0z', fillRule: 'nonzero' },
  java: {
    path:
      'M4.5 11.5h12v4a5 5 0 0 1-5 5h-2a5 5 0 0 1-5-5z' +
      'M16.5 12.2a3 3 0 0 1 0 6v-1.6a1.4 1.4 0 0 0 0-2.8z' +
      rect(3.5, 21.2, 14, 1.3) +
      'M9 2.5c1.6 1.4-1.2 3 0 4.6l.2.3H8c-1.4-1.8 1.6-3.2 0-4.9zM12.5 3.5c1.6 1.4-1.2 3 0 4.6l.2.3h-1.2c-1.4-1.8 1.6-3.2 0-4.9z',
    fillRule: 'nonzero',
  },
} satisfies Record<string, IconShape>
