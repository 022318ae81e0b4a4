import { describe, expect, it } from 'vitest'
import { getFileTypeIcon } from './fileTypeIcons'

describe('getFileTypeIcon', () => {
  it.each([
    ['Dockerfile.dev', 'Docker', '#2496ED'],
    ['/srv/app/Dockerfile', 'Docker', '#2496ED'],
    ['CMakeLists.txt', 'CMake', '#064F8C'],
    ['package.json', 'npm', '#CB3837'],
    ['tsconfig.json', 'JSON', '#000000'],
    ['C:\\work\\GNUmakefile', 'Config', '#6d8086'],
    ['.gitignore', 'Git', '#F05032'],
    ['.env.local', 'Config', '#6d8086'],
    ['pnpm-lock.yaml', 'pnpm', '#F69220'],
    ['yarn.lock', 'Yarn', '#2C8EBB'],
    ['poetry.lock', 'Config', '#6d8086'],
    ['.bashrc', 'File', '#6d8086'],
    ['.zsh', 'GNU Bash', '#4EAA25'],
    ['notes.', 'File', '#6d8086'],
    ['README', 'File', '#6d8086'],
    ['HOLIDAY.JPEG', 'Image', '#a562c4'],
    ['styles.less', 'Less', '#1d365d'],
    ['Main.java', 'Java', '#f89820'],
    ['data.csv', 'CSV', '#217346'],
    ['a/b/report.pdf', 'PDF', '#FF0000'],
    ['archive.tar.gz', 'Archive', '#f9a825'],
    ['lib.rs', 'Rust', '#000000'],
    ['photo.xyz', 'File', '#6d8086'],
  ])('%s gets the %s icon', (name, title, color) => {
    const icon = getFileTypeIcon(name)
    expect(icon.title).toBe(title)
    expect(icon.color).toBe(color)
    expect(icon.path.length).toBeGreaterThan(10)
  })

  it('draws every icon as SVG path data only', () => {
    for (const name of ['a.ts', 'a.java', 'a.pdf', 'a.png', 'a.mp3', 'a.ini', 'a.vcf', 'a.url']) {
      expect(getFileTypeIcon(name).path).toMatch(/^[MmLlHhVvCcSsQqTtAaZz0-9.,\s-]+$/)
    }
  })
})
