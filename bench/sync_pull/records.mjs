// Encrypted records as another device of the account would have pushed
// them: the UI's own record codec and AES-GCM key handling, bundled from
// its sources for Node, with the sync key given as its base64 bytes (the
// keyring's form). Nothing of the test doubles comes in.
import { createRequire } from 'node:module'
import { randomUUID } from 'node:crypto'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const ui = resolve(here, '../../ui')

// The page's bridge answers the key manager's keyring read; nothing else of
// the core is called while records are made.
const bridgeStub = `
export function invoke(command) {
  if (command === 'get_encryption_key_from_keychain') return Promise.resolve(globalThis.__benchSyncKey)
  return Promise.reject('not in the benchmark: ' + command)
}
export function listen() { return Promise.resolve(() => {}) }
`

async function loadCodec() {
  const esbuild = createRequire(join(ui, 'package.json'))('esbuild')
  const built = await esbuild.build({
    stdin: {
      contents: `
        export { encodeItem, encodePinboard } from './sync/codec/syncCodec'
        export { keyManager } from './sync/crypto'
      `,
      resolveDir: ui,
      loader: 'ts',
    },
    bundle: true,
    platform: 'node',
    format: 'esm',
    write: false,
    logLevel: 'error',
    plugins: [
      {
        name: 'bridge-stub',
        setup(build) {
          build.onResolve({ filter: /platform\/bridge$/ }, () => ({ path: 'bridge', namespace: 'stub' }))
          build.onLoad({ filter: /.*/, namespace: 'stub' }, () => ({ contents: bridgeStub, loader: 'js' }))
        },
      },
    ],
  })
  const dir = mkdtempSync(join(tmpdir(), 'tandrell-bench-codec-'))
  try {
    const file = join(dir, 'codec.mjs')
    writeFileSync(file, built.outputFiles[0].text)
    return await import(pathToFileURL(file).href)
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}

// A copied text of a few hundred characters, the size of most clips.
export const clipText = (n) => `clip ${n} ` + 'lorem ipsum dolor sit amet '.repeat(12)

// `keyBase64`: the 32-byte sync key as the keyring holds it.
export async function recordMaker(keyBase64) {
  const { encodeItem, encodePinboard, keyManager } = await loadCodec()
  globalThis.__benchSyncKey = keyBase64
  // Its log lines are the key manager's, not the benchmark's.
  const log = console.log
  console.log = () => {}
  const loaded = await keyManager.loadKeyFromKeychain()
  console.log = log
  if (!loaded) throw new Error('the sync key could not be loaded')
  const keyHash = await keyManager.keyCheckValue()
  const base = Date.parse('2026-01-01T00:00:00Z')
  return {
    keyHash,
    // Texts copied on `deviceId`, one second apart, the newest last.
    async texts(count, deviceId, first = 0) {
      const records = []
      for (let n = first; n < first + count; n++) {
        const item = {
          id: randomUUID(),
          content_type: 'text',
          content_text: clipText(n),
          created_at: new Date(base + n * 1000).toISOString(),
          is_favorite: false,
          title: null,
        }
        records.push(await encodeItem(item, deviceId))
      }
      return records
    },
    async pinboards(count) {
      const records = []
      for (let n = 0; n < count; n++) {
        const board = {
          id: randomUUID(),
          name: `Board ${n}`,
          icon: null,
          position: n,
          created_at: new Date(base + n * 1000).toISOString(),
        }
        records.push(await encodePinboard(board))
      }
      return records
    },
  }
}
