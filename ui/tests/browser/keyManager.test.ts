// @vitest-environment node
// The key manager's own code in a browser engine's Web Crypto, which is not
// the one the unit tests run on: the module is bundled as it is and run in a
// loopback page (a secure context, as our scheme is in the program). It must
// derive the same pinned key and check value as every other device, read what
// another implementation sealed, and refuse a wrong key.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { createCipheriv } from 'node:crypto'
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { resolve } from 'node:path'
import { build, type Rollup } from 'vite'
import type { Browser } from 'playwright-core'
import { canRun, launch } from './harness'

const PASSPHRASE = 'correct horse battery staple'
const DERIVED_KEY_BASE64 = 'huaeVIRSEK50RBSqGD5AWip1c9GHo91f4I2Jw+Tle9U='
const DERIVED_KEY_HASH = 'TM+D3jNaBoFnL8IrpQ7Mu4e5a6XVEADKFOeVo5Fc+i4='

async function bundleKeyManager(): Promise<string> {
  const out = (await build({
    configFile: false,
    logLevel: 'silent',
    // The bridge it calls watches credential calls with Vue's reactivity,
    // whose bundle reads the mode from process.env, which no page has.
    define: { 'process.env.NODE_ENV': JSON.stringify('production') },
    build: {
      write: false,
      minify: false,
      lib: { entry: resolve(__dirname, '../../sync/crypto/keyManager.ts'), formats: ['iife'], name: 'keys' },
    },
  })) as Rollup.RollupOutput[]
  return out[0].output[0].code
}

// Sealed by Node's own AES-GCM in the wire layout: nonce, ciphertext, tag.
function sealedElsewhere(keyBase64: string, text: string): string {
  const nonce = Buffer.from('0102030405060708090a0b0c', 'hex')
  const cipher = createCipheriv('aes-256-gcm', Buffer.from(keyBase64, 'base64'), nonce)
  const body = Buffer.concat([cipher.update(text, 'utf8'), cipher.final()])
  return Buffer.concat([nonce, body, cipher.getAuthTag()]).toString('base64')
}

describe.skipIf(!canRun)('key manager in Chromium', () => {
  let server: Server
  let url: string
  let browser: Browser
  beforeAll(async () => {
    const script = await bundleKeyManager()
    server = createServer((req, res) => {
      if (req.url === '/keys.js') res.writeHead(200, { 'content-type': 'text/javascript' }).end(script)
      else res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><script src="/keys.js"></script>')
    })
    await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
    url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`
    browser = await launch()
  }, 60_000)
  afterAll(async () => {
    await browser?.close()
    await new Promise((ok) => server?.close(ok))
  }, 60_000)

  it('derives the pinned key, reads another implementation and refuses a wrong key', async () => {
    const page = await browser.newPage()
    await page.goto(url)
    const result = await page.evaluate(
      async ({ passphrase, foreign }) => {
        type Keys = typeof import('../../sync/crypto/keyManager')
        const keys = (window as unknown as { keys: Keys }).keys
        const service = { verifyKeyHash: async () => ({}) as never, setupKeyHash: async () => {} }
        const m = new keys.KeyManager(service)
        m.setUserEmail('User@Example.COM')
        const { key, hash } = await m.deriveKeyAndHash(passphrase)
        // No core in this page: storing in the credential store fails, is
        // logged, and the key stays in memory.
        await m.persistKey(key, hash)
        const raw = new Uint8Array(await crypto.subtle.exportKey('raw', key))
        const sealed = await m.encryptString('grüße 𝄞')
        const other = new keys.KeyManager(service)
        const zero = await crypto.subtle.importKey('raw', new Uint8Array(32), 'AES-GCM', true, ['encrypt', 'decrypt'])
        await other.persistKey(zero, 'unused')
        const wrong = await other.decryptString(sealed).then(
          () => 'decrypted',
          (e: Error) => e.name,
        )
        return {
          secure: isSecureContext,
          raw: btoa(String.fromCharCode(...raw)),
          hash,
          roundTrip: await m.decryptString(sealed),
          foreign: await m.decryptString(foreign),
          wrong,
        }
      },
      { passphrase: PASSPHRASE, foreign: sealedElsewhere(DERIVED_KEY_BASE64, 'sealed by Node') },
    )
    expect(result).toEqual({
      secure: true,
      raw: DERIVED_KEY_BASE64,
      hash: DERIVED_KEY_HASH,
      roundTrip: 'grüße 𝄞',
      foreign: 'sealed by Node',
      wrong: 'OperationError',
    })
  }, 60_000)
})
