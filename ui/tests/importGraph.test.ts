// @vitest-environment node
// The page's modules import one way: no circle, the history knows nothing of
// sync or sign-in, sign-in reaches the history only through sync, and sync
// never asks sign-in. Read from the sources, so that a new import that breaks
// the shape fails here rather than in a later change that trips over it.
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..')
const SKIPPED = new Set(['node_modules', 'dist', 'tests'])

function productFiles(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) {
      if (!SKIPPED.has(name)) productFiles(path, out)
    } else if (/\.(ts|vue)$/.test(name) && !name.endsWith('.test.ts') && !name.endsWith('.d.ts')) {
      out.push(relative(ui, path))
    }
  }
  return out
}

// Static, re-exported, side-effect and dynamic imports, types included: a
// type import is knowledge of the other side too.
const IMPORT = /\b(?:import|export)\b[^'"`;]*?\bfrom\s*['"]([^'"]+)['"]|\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)|\bimport\s+['"]([^'"]+)['"]/g

function resolveImport(from: string, target: string): string | null {
  if (!target.startsWith('.')) return null
  const base = join(dirname(from), target)
  for (const candidate of [base, `${base}.ts`, `${base}.vue`, join(base, 'index.ts')]) {
    const full = join(ui, candidate)
    if (existsSync(full) && statSync(full).isFile()) return candidate
  }
  throw new Error(`${from}: cannot resolve ${target}`)
}

function importGraph(): Map<string, string[]> {
  const graph = new Map<string, string[]>()
  for (const file of productFiles(ui)) {
    const source = readFileSync(join(ui, file), 'utf8')
    const targets = [...source.matchAll(IMPORT)]
      .map((m) => resolveImport(file, m[1] ?? m[2] ?? m[3]))
      .filter((t): t is string => t !== null)
    graph.set(file, [...new Set(targets)])
  }
  return graph
}

// Strongly connected groups of more than one module, or one that imports
// itself (Tarjan).
function circles(graph: Map<string, string[]>): string[][] {
  let next = 0
  const index = new Map<string, number>()
  const low = new Map<string, number>()
  const stack: string[] = []
  const onStack = new Set<string>()
  const found: string[][] = []
  const visit = (v: string): void => {
    index.set(v, next)
    low.set(v, next++)
    stack.push(v)
    onStack.add(v)
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w)
        low.set(v, Math.min(low.get(v)!, low.get(w)!))
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v)!, index.get(w)!))
      }
    }
    if (low.get(v) !== index.get(v)) return
    const group: string[] = []
    let w: string
    do {
      w = stack.pop()!
      onStack.delete(w)
      group.push(w)
    } while (w !== v)
    if (group.length > 1 || (graph.get(v) ?? []).includes(v)) found.push(group.sort())
  }
  for (const v of graph.keys()) if (!index.has(v)) visit(v)
  return found
}

describe('the import graph of the page', () => {
  const graph = importGraph()
  const imports = (fromDir: string, toDir: string): string[] =>
    [...graph].flatMap(([from, targets]) =>
      from.startsWith(fromDir) ? targets.filter((t) => t.startsWith(toDir)).map((t) => `${from} -> ${t}`) : [],
    )

  it('reads the stores where they are', () => {
    expect(graph.get('sync/syncStore.ts')).toContain('history/stores/clipboard.ts')
  })

  it('has no circle', () => {
    expect(circles(graph)).toEqual([])
  })

  it.each([
    ['history/', 'sync/'],
    ['history/', 'auth/'],
    ['auth/', 'history/'],
    ['sync/', 'auth/'],
  ])('has no import from %s into %s', (from, to) => {
    expect(imports(from, to)).toEqual([])
  })
})
