// @vitest-environment node
// A copied link's secrets never reach the log. Links carry them in their
// query, fragment or user name and password (a password-reset token, a
// signed address); the link preview on the device that copied the link, and
// on the device that pulled it, logs every address it fetches and every
// failure. Each device is the real core writing its real log file; the
// links point at a loopback site of the test that redirects, names pictures
// and icons with secrets of their own, and fails every fetch of them.
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { randomBytes } from 'node:crypto'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { uiLogger } from '../../platform/logger'
import { linesWithSecrets } from '../../tests/doubles/secretsInLogs'
import { waitUntil } from '../../tests/doubles/loadStretch'
import { push, pull, useSyncAccount } from '../../tests/doubles/syncAccount'
import type { SimulatedDevice } from '../../tests/doubles/simulatedDevice'

const account = useSyncAccount()

const secret = (name: string) => `${name}${randomBytes(8).toString('hex')}`
const secrets = {
  token: secret('token'),
  fragment: secret('frag'),
  password: secret('pw'),
  redirect: secret('code'),
  picture: secret('sig'),
  icon: secret('icon'),
}

// The page of a redirected link names a picture and an icon with secrets;
// everything else the site has fails.
let site: Server
let origin = ''
beforeAll(async () => {
  site = createServer((req, res) => {
    const path = (req.url ?? '/').split('?')[0]
    if (path === '/reset') {
      res.writeHead(302, { Location: `/landing?code=${secrets.redirect}` }).end()
    } else if (path === '/landing') {
      res.writeHead(200, { 'Content-Type': 'text/html' }).end(
        `<html><head><meta property="og:image" content="/og.png?sig=${secrets.picture}">` +
          `<link rel="apple-touch-icon" href="/icon.png?sig=${secrets.icon}"></head><body></body></html>`,
      )
    } else {
      res.writeHead(404).end()
    }
  })
  await new Promise<void>((resolve) => site.listen(0, '127.0.0.1', resolve))
  origin = `127.0.0.1:${(site.address() as AddressInfo).port}`
})
afterAll(() => new Promise<void>((resolve) => site.close(() => resolve())))

// Each preview that finds nothing ends probing the well-known icon paths.
const previewsEnded = (d: SimulatedDevice) => d.core.log().split('\n').filter((l) => l.includes('[OG] No well-known icons found')).length

describe('secrets of copied links', { timeout: 60_000 }, () => {
  it('reach neither the log of the device that copied nor of the one that pulled', async () => {
    const links = [
      // Redirected to a page whose picture and icon cannot be fetched.
      `http://${origin}/reset?token=${secrets.token}#${secrets.fragment}`,
      // A page that is not there, with a user name and password.
      `http://user:${secrets.password}@${origin}/gone?token=${secrets.token}`,
      // A site that does not answer at all.
      `http://127.0.0.1:9/reset?token=${secrets.token}#${secrets.fragment}`,
    ]
    const a = await account.device('a')
    for (const link of links) await a.copyText(link)
    await waitUntil(() => previewsEnded(a) === links.length, 20_000, 'the link previews on the copying device')
    await push(a)

    const b = await account.device('b')
    await pull(b)
    await waitUntil(() => previewsEnded(b) === links.length, 20_000, 'the link previews on the pulling device')

    const page = [console.log, console.warn, console.error, uiLogger.info, uiLogger.warn, uiLogger.error].flatMap((write) =>
      vi.mocked(write).mock.calls.map((args) => args.map(String).join(' ')),
    )
    const lines = [...a.core.log().split('\n'), ...b.core.log().split('\n'), ...page]
    expect(lines.filter((l) => l.includes('[OG]')).length).toBeGreaterThan(links.length * 2)
    expect(linesWithSecrets(lines, Object.values(secrets))).toEqual([])
  })
})
