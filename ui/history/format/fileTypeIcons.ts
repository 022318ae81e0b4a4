// Maps a file name to the icon a card draws for it: brand marks for languages
// and tools, the program's own drawings for document kinds.
import {
  siApache,
  siAstro,
  siBlender,
  siC,
  siCmake,
  siCplusplus,
  siCss,
  siDart,
  siDocker,
  siDotnet,
  siElixir,
  siElm,
  siErlang,
  siFigma,
  siGit,
  siGnometerminal,
  siGnubash,
  siGo,
  siGraphql,
  siHaskell,
  siHtml5,
  siJavascript,
  siJson,
  siKotlin,
  siLatex,
  siLua,
  siMarkdown,
  siNginx,
  siNpm,
  siPerl,
  siPhp,
  siPnpm,
  siPowers,
  siPrisma,
  siPython,
  siR,
  siReact,
  siRuby,
  siRust,
  siSass,
  siScala,
  siSvelte,
  siSvg,
  siSwift,
  siToml,
  siTypescript,
  siVuedotjs,
  siWebassembly,
  siXml,
  siYaml,
  siYarn,
  siZig,
} from 'simple-icons'
import { OWN_ICONS, type IconShape } from './ownIcons'

export interface FileTypeIcon {
  path: string
  color: string
  title: string
  // Own drawings with holes need the even-odd rule; brand marks use the default.
  fillRule?: 'nonzero' | 'evenodd'
}

const brand = (mark: { path: string }, color: string, title: string): FileTypeIcon => ({
  path: mark.path,
  color,
  title,
})

const own = (shape: IconShape, color: string, title: string): FileTypeIcon => ({
  path: shape.path,
  color,
  title,
  fillRule: shape.fillRule,
})

const ICONS = {
  typescript: brand(siTypescript, '#3178C6', 'TypeScript'),
  javascript: brand(siJavascript, '#F7DF1E', 'JavaScript'),
  react: brand(siReact, '#61DAFB', 'React'),
  html: brand(siHtml5, '#E34F26', 'HTML5'),
  css: brand(siCss, '#663399', 'CSS'),
  sass: brand(siSass, '#CC6699', 'Sass'),
  less: brand(siCss, '#1d365d', 'Less'),
  vue: brand(siVuedotjs, '#4FC08D', 'Vue.js'),
  svelte: brand(siSvelte, '#FF3E00', 'Svelte'),
  astro: brand(siAstro, '#BC52EE', 'Astro'),
  rust: brand(siRust, '#000000', 'Rust'),
  go: brand(siGo, '#00ADD8', 'Go'),
  python: brand(siPython, '#3776AB', 'Python'),
  ruby: brand(siRuby, '#CC342D', 'Ruby'),
  java: own(OWN_ICONS.java, '#f89820', 'Java'),
  kotlin: brand(siKotlin, '#7F52FF', 'Kotlin'),
  swift: brand(siSwift, '#F05138', 'Swift'),
  c: brand(siC, '#A8B9CC', 'C'),
  cpp: brand(siCplusplus, '#00599C', 'C++'),
  dotnet: brand(siDotnet, '#512BD4', '.NET'),
  php: brand(siPhp, '#777BB4', 'PHP'),
  dart: brand(siDart, '#0175C2', 'Dart'),
  zig: brand(siZig, '#F7A41D', 'Zig'),
  lua: brand(siLua, '#000080', 'Lua'),
  r: brand(siR, '#276DC3', 'R'),
  scala: brand(siScala, '#DC322F', 'Scala'),
  elixir: brand(siElixir, '#4B275F', 'Elixir'),
  erlang: brand(siErlang, '#A90533', 'Erlang'),
  haskell: brand(siHaskell, '#5D4F85', 'Haskell'),
  elm: brand(siElm, '#1293D8', 'Elm'),
  perl: brand(siPerl, '#0073A1', 'Perl'),
  wasm: brand(siWebassembly, '#654FF0', 'WebAssembly'),
  bash: brand(siGnubash, '#4EAA25', 'GNU Bash'),
  powershell: brand(siPowers, '#E74536', 'POWERS'),
  terminal: brand(siGnometerminal, '#241F31', 'GNOME Terminal'),
  json: brand(siJson, '#000000', 'JSON'),
  yaml: brand(siYaml, '#CB171E', 'YAML'),
  toml: brand(siToml, '#9C4121', 'TOML'),
  xml: brand(siXml, '#005FAD', 'XML'),
  graphql: brand(siGraphql, '#E10098', 'GraphQL'),
  database: own(OWN_ICONS.database, '#336791', 'Database'),
  csv: own(OWN_ICONS.database, '#217346', 'CSV'),
  config: own(OWN_ICONS.config, '#6d8086', 'Config'),
  prisma: brand(siPrisma, '#2D3748', 'Prisma'),
  pdf: own(OWN_ICONS.pdf, '#FF0000', 'PDF'),
  word: own(OWN_ICONS.document, '#2b579a', 'Word'),
  excel: own(OWN_ICONS.sheet, '#217346', 'Excel'),
  powerpoint: own(OWN_ICONS.slides, '#d24726', 'PowerPoint'),
  rtf: own(OWN_ICONS.document, '#2b579a', 'RTF'),
  latex: brand(siLatex, '#008080', 'LaTeX'),
  text: own(OWN_ICONS.text, '#6d8086', 'Text'),
  markdown: brand(siMarkdown, '#000000', 'Markdown'),
  diff: own(OWN_ICONS.diff, '#41b883', 'Diff'),
  svg: brand(siSvg, '#FFB13B', 'SVG'),
  photoshop: own(OWN_ICONS.image, '#31a8ff', 'Photoshop'),
  illustrator: own(OWN_ICONS.image, '#ff9a00', 'Illustrator'),
  blender: brand(siBlender, '#E87D0D', 'Blender'),
  figma: brand(siFigma, '#F24E1E', 'Figma'),
  image: own(OWN_ICONS.image, '#a562c4', 'Image'),
  audio: own(OWN_ICONS.audio, '#f4511e', 'Audio'),
  video: own(OWN_ICONS.video, '#9c27b0', 'Video'),
  archive: own(OWN_ICONS.archive, '#f9a825', 'Archive'),
  docker: brand(siDocker, '#2496ED', 'Docker'),
  cmake: brand(siCmake, '#064F8C', 'CMake'),
  git: brand(siGit, '#F05032', 'Git'),
  npm: brand(siNpm, '#CB3837', 'npm'),
  nginx: brand(siNginx, '#009639', 'NGINX'),
  apache: brand(siApache, '#D22128', 'Apache'),
  calendar: own(OWN_ICONS.calendar, '#4285f4', 'Calendar'),
  contact: own(OWN_ICONS.contact, '#2196f3', 'Contact'),
  link: own(OWN_ICONS.link, '#4285f4', 'Link'),
  pnpm: brand(siPnpm, '#F69220', 'pnpm'),
  yarn: brand(siYarn, '#2C8EBB', 'Yarn'),
  file: own(OWN_ICONS.file, '#6d8086', 'File'),
} satisfies Record<string, FileTypeIcon>

type IconKey = keyof typeof ICONS

const EXTENSIONS: ReadonlyArray<[IconKey, string[]]> = [
  ['typescript', ['ts', 'tsx', 'mts', 'cts']],
  ['javascript', ['js', 'mjs', 'cjs']],
  ['react', ['jsx']],
  ['html', ['html', 'htm']],
  ['css', ['css']],
  ['sass', ['scss', 'sass']],
  ['less', ['less']],
  ['vue', ['vue']],
  ['svelte', ['svelte']],
  ['astro', ['astro']],
  ['rust', ['rs']],
  ['go', ['go']],
  ['python', ['py', 'pyw']],
  ['ruby', ['rb']],
  ['java', ['java']],
  ['kotlin', ['kt', 'kts']],
  ['swift', ['swift']],
  ['c', ['c', 'h']],
  ['cpp', ['cpp', 'cc', 'cxx', 'hpp']],
  ['dotnet', ['cs']],
  ['php', ['php']],
  ['dart', ['dart']],
  ['zig', ['zig']],
  ['lua', ['lua']],
  ['r', ['r']],
  ['scala', ['scala']],
  ['elixir', ['ex', 'exs']],
  ['erlang', ['erl']],
  ['haskell', ['hs']],
  ['elm', ['elm']],
  ['perl', ['pl', 'pm']],
  ['wasm', ['wasm']],
  ['bash', ['sh', 'bash', 'zsh', 'fish']],
  ['powershell', ['ps1']],
  ['terminal', ['bat', 'cmd']],
  ['json', ['json']],
  ['yaml', ['yaml', 'yml']],
  ['toml', ['toml']],
  ['xml', ['xml']],
  ['graphql', ['graphql', 'gql']],
  ['database', ['sql']],
  ['csv', ['csv']],
  ['config', ['env', 'ini', 'cfg', 'conf', 'lock']],
  ['prisma', ['prisma']],
  ['pdf', ['pdf']],
  ['word', ['doc', 'docx']],
  ['excel', ['xls', 'xlsx']],
  ['powerpoint', ['ppt', 'pptx']],
  ['rtf', ['rtf']],
  ['latex', ['tex', 'bib']],
  ['text', ['txt', 'log']],
  ['markdown', ['md', 'markdown']],
  ['diff', ['diff', 'patch']],
  ['svg', ['svg']],
  ['photoshop', ['psd']],
  ['illustrator', ['ai']],
  ['blender', ['blend']],
  ['figma', ['fig']],
  ['image', ['png', 'jpg', 'jpeg', 'gif', 'webp', 'ico', 'bmp', 'tiff', 'tif', 'heic']],
  ['audio', ['mp3', 'wav', 'm4a', 'flac', 'ogg', 'aac']],
  ['video', ['mp4', 'mov', 'avi', 'mkv', 'webm']],
  ['archive', ['zip', 'tar', 'gz', 'rar', '7z', 'dmg']],
  ['docker', ['dockerfile']],
  ['cmake', ['cmake']],
  ['git', ['gitignore', 'gitattributes']],
  ['npm', ['npmrc']],
  ['nginx', ['nginx']],
  ['apache', ['htaccess']],
  ['calendar', ['ics']],
  ['contact', ['vcf']],
  ['link', ['webloc', 'url']],
]

const BY_EXTENSION = new Map<string, FileTypeIcon>()
for (const [key, exts] of EXTENSIONS) for (const ext of exts) BY_EXTENSION.set(ext, ICONS[key])

// The text after the last "/" or "\".
export function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return cut >= 0 ? path.slice(cut + 1) : path
}

function byName(name: string): FileTypeIcon | null {
  if (name === 'dockerfile' || name.startsWith('dockerfile.')) return ICONS.docker
  if (name === 'makefile' || name === 'gnumakefile') return ICONS.config
  if (name === 'cmakelists.txt') return ICONS.cmake
  if (name === '.gitignore' || name === '.gitattributes') return ICONS.git
  if (name === '.editorconfig') return ICONS.config
  if (name === '.env' || name.startsWith('.env.')) return ICONS.config
  if (name === '.npmrc' || name === 'package.json') return ICONS.npm
  if (name === 'pnpm-lock.yaml' || name === 'pnpm-workspace.yaml') return ICONS.pnpm
  if (name === 'yarn.lock') return ICONS.yarn
  return null
}

export function getFileTypeIcon(fileName: string): FileTypeIcon {
  const name = baseName(fileName).toLowerCase()
  const named = byName(name)
  if (named) return named
  const dot = name.lastIndexOf('.')
  if (dot < 0 || dot === name.length - 1) return ICONS.file
  return BY_EXTENSION.get(name.slice(dot + 1)) ?? ICONS.file
}
