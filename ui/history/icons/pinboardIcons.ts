// The glyphs and colours a pinboard can wear, and the text form in which its
// choice is stored. The names travel to other devices inside the stored text,
// so they must never be renamed.
import type { Component } from 'vue'
import {
  Archive,
  AtSign,
  Award,
  Bell,
  Bookmark,
  Briefcase,
  Brush,
  Bug,
  Calendar,
  Camera,
  Circle,
  ClipboardList,
  Clock,
  Cloud,
  Code,
  Cpu,
  Crown,
  Database,
  Diamond,
  Eye,
  Feather,
  FileText,
  Film,
  Flag,
  Flame,
  Flower2,
  Folder,
  FolderOpen,
  GitBranch,
  Globe,
  HardDrive,
  Heart,
  Image,
  Inbox,
  Layers,
  Leaf,
  Link,
  ListTodo,
  Mail,
  Megaphone,
  MessageCircle,
  Monitor,
  Moon,
  Mountain,
  Music,
  Palette,
  PenTool,
  Phone,
  Pin,
  Radio,
  Scissors,
  Send,
  Settings,
  Share2,
  Smartphone,
  Sparkles,
  Square,
  SquareCheckBig,
  Star,
  Sun,
  Tag,
  Terminal,
  Trees,
  Triangle,
  Umbrella,
  User,
  Users,
  WandSparkles,
  Wifi,
  Zap,
} from 'lucide-vue-next'

export interface PinboardIcon {
  icon: string
  color: string
}

export interface IconCategory {
  label: string
  icons: string[]
}

export const ICON_CATEGORIES: Record<string, IconCategory> = {
  general: {
    label: 'General',
    icons: [
      'pin', 'star', 'heart', 'bookmark', 'flag', 'tag', 'circle', 'square', 'triangle', 'diamond',
      'award', 'crown',
    ],
  },
  work: {
    label: 'Work',
    icons: [
      'briefcase', 'folder-open', 'folder', 'inbox', 'calendar', 'clock', 'file-text',
      'clipboard-list', 'check-square', 'archive', 'layers', 'list-todo',
    ],
  },
  creative: {
    label: 'Creative',
    icons: [
      'palette', 'pen-tool', 'camera', 'music', 'film', 'image', 'scissors', 'brush', 'sparkles',
      'wand-2', 'eye', 'feather',
    ],
  },
  tech: {
    label: 'Tech',
    icons: [
      'code', 'terminal', 'cpu', 'globe', 'wifi', 'database', 'hard-drive', 'monitor',
      'smartphone', 'settings', 'git-branch', 'bug',
    ],
  },
  social: {
    label: 'Social',
    icons: [
      'message-circle', 'mail', 'phone', 'users', 'user', 'share-2', 'at-sign', 'bell',
      'megaphone', 'link', 'send', 'radio',
    ],
  },
  nature: {
    label: 'Nature',
    icons: [
      'sun', 'moon', 'cloud', 'zap', 'flame', 'leaf', 'flower-2', 'trees', 'mountain', 'umbrella',
    ],
  },
}

const GLYPHS: Record<string, Component> = {
  pin: Pin,
  star: Star,
  heart: Heart,
  bookmark: Bookmark,
  flag: Flag,
  tag: Tag,
  circle: Circle,
  square: Square,
  triangle: Triangle,
  diamond: Diamond,
  award: Award,
  crown: Crown,
  briefcase: Briefcase,
  'folder-open': FolderOpen,
  folder: Folder,
  inbox: Inbox,
  calendar: Calendar,
  clock: Clock,
  'file-text': FileText,
  'clipboard-list': ClipboardList,
  // A square with a large check mark.
  'check-square': SquareCheckBig,
  archive: Archive,
  layers: Layers,
  'list-todo': ListTodo,
  palette: Palette,
  'pen-tool': PenTool,
  camera: Camera,
  music: Music,
  film: Film,
  image: Image,
  scissors: Scissors,
  brush: Brush,
  sparkles: Sparkles,
  // A magic wand with sparkles.
  'wand-2': WandSparkles,
  eye: Eye,
  feather: Feather,
  code: Code,
  terminal: Terminal,
  cpu: Cpu,
  globe: Globe,
  wifi: Wifi,
  database: Database,
  'hard-drive': HardDrive,
  monitor: Monitor,
  smartphone: Smartphone,
  settings: Settings,
  'git-branch': GitBranch,
  bug: Bug,
  'message-circle': MessageCircle,
  mail: Mail,
  phone: Phone,
  users: Users,
  user: User,
  'share-2': Share2,
  'at-sign': AtSign,
  bell: Bell,
  megaphone: Megaphone,
  link: Link,
  send: Send,
  radio: Radio,
  sun: Sun,
  moon: Moon,
  cloud: Cloud,
  zap: Zap,
  flame: Flame,
  leaf: Leaf,
  'flower-2': Flower2,
  trees: Trees,
  mountain: Mountain,
  umbrella: Umbrella,
}

// Name to glyph in the order of the categories, which is also the order of
// the "All" choice. Each glyph is an outline on a 24-unit square, drawn with
// stroke width 2 at the size and colour the caller passes.
export const PINBOARD_ICONS: ReadonlyMap<string, Component> = new Map(
  Object.values(ICON_CATEGORIES).flatMap((c) => c.icons.map((name) => [name, GLYPHS[name]] as const)),
)

export const PINBOARD_COLORS: ReadonlyArray<{ name: string; value: string }> = [
  { name: 'Red', value: '#EF4444' },
  { name: 'Orange', value: '#F97316' },
  { name: 'Amber', value: '#F59E0B' },
  { name: 'Green', value: '#22C55E' },
  { name: 'Teal', value: '#14B8A6' },
  { name: 'Blue', value: '#3B82F6' },
  { name: 'Indigo', value: '#6366F1' },
  { name: 'Purple', value: '#A855F7' },
  { name: 'Pink', value: '#EC4899' },
  { name: 'Gray', value: '#6B7280' },
]

export const DEFAULT_PINBOARD_ICON = 'pin'
export const DEFAULT_PINBOARD_COLOR = '#3B82F6'

// The older stored form: a single emoji, read but never written.
export const LEGACY_EMOJI_ICONS: Readonly<Record<string, PinboardIcon>> = {
  '\u{1F4CC}': { icon: 'pin', color: '#EF4444' },
  '\u{2B50}': { icon: 'star', color: '#F59E0B' },
  '\u{1F4BC}': { icon: 'briefcase', color: '#6B7280' },
  '\u{1F4C1}': { icon: 'folder-open', color: '#F97316' },
  '\u{1F3E0}': { icon: 'monitor', color: '#3B82F6' },
  '\u{1F4A1}': { icon: 'sparkles', color: '#F59E0B' },
  '\u{1F3AF}': { icon: 'flag', color: '#EF4444' },
  '\u{1F516}': { icon: 'bookmark', color: '#6366F1' },
  '\u{1F4DD}': { icon: 'file-text', color: '#3B82F6' },
  '\u{2705}': { icon: 'check-square', color: '#22C55E' },
  '\u{1F525}': { icon: 'flame', color: '#F97316' },
  '\u{1F48E}': { icon: 'diamond', color: '#6366F1' },
  '\u{1F3A8}': { icon: 'palette', color: '#A855F7' },
  '\u{1F3B5}': { icon: 'music', color: '#EC4899' },
  '\u{1F4F7}': { icon: 'camera', color: '#6B7280' },
  '\u{1F3AC}': { icon: 'film', color: '#EF4444' },
  '\u{1F4BB}': { icon: 'code', color: '#3B82F6' },
  '\u{1F4F1}': { icon: 'smartphone', color: '#6B7280' },
  '\u{1F310}': { icon: 'globe', color: '#14B8A6' },
  '\u{1F4E7}': { icon: 'mail', color: '#3B82F6' },
  '\u{1F4AC}': { icon: 'message-circle', color: '#22C55E' },
  '\u{1F4CA}': { icon: 'layers', color: '#6366F1' },
  '\u{1F4C8}': { icon: 'zap', color: '#22C55E' },
  '\u{1F6E0}\u{FE0F}': { icon: 'settings', color: '#6B7280' },
}

function defaultIcon(): PinboardIcon {
  return { icon: DEFAULT_PINBOARD_ICON, color: DEFAULT_PINBOARD_COLOR }
}

export function serializePinboardIcon(icon: string, color: string): string {
  return JSON.stringify({ icon, color })
}

export function parsePinboardIcon(text: string | null | undefined): PinboardIcon {
  if (!text) return defaultIcon()
  try {
    const parsed: unknown = JSON.parse(text)
    if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) {
      const { icon, color } = parsed as Record<string, unknown>
      if (typeof icon === 'string' && typeof color === 'string' && PINBOARD_ICONS.has(icon)) {
        return { icon, color }
      }
    }
  } catch {
    // Not JSON: maybe the older emoji form.
  }
  if (Object.prototype.hasOwnProperty.call(LEGACY_EMOJI_ICONS, text)) {
    return { ...LEGACY_EMOJI_ICONS[text] }
  }
  return defaultIcon()
}

// Whether two stored icons draw alike: no icon, the older emoji form and
// the written-out form can all stand for one look.
export function sameLook(a: string | null | undefined, b: string | null | undefined): boolean {
  const x = parsePinboardIcon(a)
  const y = parsePinboardIcon(b)
  return x.icon === y.icon && x.color.toUpperCase() === y.color.toUpperCase()
}

export function isValidHexColor(text: string): boolean {
  return /^#[0-9A-Fa-f]{6}$/.test(text)
}

// The glyph to draw for a parsed icon; unknown names draw the pin.
export function pinboardGlyph(name: string): Component {
  return PINBOARD_ICONS.get(name) ?? Pin
}
