// The device icon catalogue: the icon words the cloud service keeps for a
// device, their labels, and the line drawings shown for them. The order is
// the order of the icon picker.
import { DEVICE_ICONS as ICON_WORDS, type Device } from '../sync/api/apiClient'

export interface DeviceIcon {
  id: string
  label: string
  paths: string[]
}

// Drawn in a 24 by 24 box with the current colour as a 1.5 stroke.
const PATHS: Record<string, string[]> = {
  desktopcomputer: ['M3 4h18v12H3V4z', 'M8 20h8', 'M12 16v4'],
  laptopcomputer: ['M4 5h16v11H4V5z', 'M2 19h20'],
  macbook: ['M4 5h16v11H4V5z', 'M1 19h22'],
  display: ['M2 4h20v13H2V4z', 'M9 20h6', 'M12 17v3'],
  iphone: ['M7 2h10a2 2 0 0 1 2 2v16a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2z', 'M11 19h2'],
  'iphone.gen3': ['M8 2h8a3 3 0 0 1 3 3v14a3 3 0 0 1-3 3H8a3 3 0 0 1-3-3V5a3 3 0 0 1 3-2z', 'M10 19h4'],
  ipad: ['M6 1h12a2 2 0 0 1 2 2v18a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V3a2 2 0 0 1 2-2z', 'M11 20h2'],
  applewatch: ['M9 4h6a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2H9a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2z', 'M9 1h6', 'M9 23h6'],
  'server.rack': ['M3 3h18v6H3V3z', 'M3 13h18v6H3v-6z', 'M7 6h1', 'M7 16h1'],
  tv: ['M2 5h20v12H2V5z', 'M7 21h10', 'M12 17v4'],
  gamecontroller: ['M6 11h12a4 4 0 0 1 0 8H6a4 4 0 0 1 0-8z', 'M8 8v3', 'M16 8v3', 'M9 14v2', 'M8 15h2', 'M15 15h2'],
  homepod: ['M8 3h8l2 16H6L8 3z', 'M12 13a2 2 0 1 0 0-4 2 2 0 0 0 0 4z'],
}

export const DEVICE_ICONS: readonly DeviceIcon[] = ICON_WORDS.map((w) => ({ id: w.id, label: w.label, paths: PATHS[w.id] }))

const LAPTOP = DEVICE_ICONS[1]

// The drawing for an icon word another device reported; words this program
// does not know draw as the laptop.
export function deviceIcon(id: string | null | undefined): DeviceIcon {
  return DEVICE_ICONS.find((icon) => icon.id === id) ?? LAPTOP
}

// Rows as the account lists them, each field read as what it should be: a
// device other clients registered is shown, never trusted.
export function deviceRows(list: unknown): Device[] {
  if (!Array.isArray(list)) return []
  return list
    .filter((d): d is Record<string, unknown> => typeof d === 'object' && d !== null && typeof d.id === 'string')
    .map((d) => ({
      id: d.id as string,
      name: typeof d.name === 'string' ? d.name : '',
      platform: typeof d.platform === 'string' ? d.platform : '',
      icon: typeof d.icon === 'string' ? d.icon : '',
      last_seen_at: typeof d.last_seen_at === 'number' ? d.last_seen_at : undefined,
    }))
}
