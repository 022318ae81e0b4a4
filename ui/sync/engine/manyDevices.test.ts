// @vitest-environment node
// Generated sequences of what users and the service do on two or three
// devices of one account (and a second account they may sign in to),
// interleaved at the engine's awaits, checked against a reference model of
// what the users did once sync has rested. Each device is the real core in a
// process of its own with an engine of its own; requests go through the real
// client over loopback HTTP to the cloud fake.
//
// One seed is one generated case. CI runs the fixed seeds below;
// bench/sync_model/run.mjs runs as many more as asked and replays one
// (SYNC_MODEL_SEED, SYNC_MODEL_PATH). A failure it finds is kept here once
// shrunk: as a seed, or as a named case where that reads better.
import { appendFileSync } from 'node:fs'
import fc from 'fast-check'
import { afterAll, beforeAll, describe, it, vi } from 'vitest'
import { uiLogger } from '../../platform/logger'
import { cases, runCase, type Case, type Step } from '../../tests/model/scenario'
import { World } from '../../tests/model/world'

let world: World
// The machine's clock: the test's own is fake.
const machineNow = Date.now.bind(Date)

beforeAll(async () => {
  // Time passes when a step says so: the push's debounce and the minute
  // pull are the page's timers, and the devices' clocks follow the page's.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], now: Date.now() })
  for (const m of ['log', 'warn', 'error', 'info'] as const) vi.spyOn(console, m).mockImplementation(() => {})
  for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(uiLogger, m).mockImplementation(() => {})
  world = await World.open()
})

afterAll(async () => {
  await world?.close()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

// The bench may set aside a kind of problem already known (a regular
// expression), so that a search finds, and shrinks to, the others.
const env = process.env
const report = env.SYNC_MODEL_REPORT
const ignored = env.SYNC_MODEL_IGNORE ? new RegExp(env.SYNC_MODEL_IGNORE) : null

async function holds(c: Case): Promise<void> {
  const { problems, log, trace } = await runCase(world, c, (p) => !ignored?.test(p))
  if (problems.length > 0) {
    const told = [...problems, ...log, '-- the last gates let through:', ...trace.slice(-40)]
    throw new Error(told.join('\n'))
  }
}

const property = fc.asyncProperty(cases, holds)

// A case of two devices on a service that pages and deduplicates as usual.
const on2 = (...steps: Step[]): Case => ({
  devices: 2,
  pageSize: 100,
  replyBytes: 64 * 1024 * 1024,
  bodyBytes: 32 * 1024 * 1024,
  dedupRepeat: false,
  steps,
})
const step = (action: Step['action'], ...picks: number[]): Step => ({ action, picks })
// The same on a service of small pages and replies: a page of three records,
// replies of 1,500 bytes (read in parts), bodies of 64,000.
const onSmallPages = (...steps: Step[]): Case => ({
  ...on2(...steps),
  pageSize: 3,
  replyBytes: 1500,
  bodyBytes: 64000,
})
// The same with a third device.
const threeOnSmallPages = (...steps: Step[]): Case => ({ ...onSmallPages(...steps), devices: 3 })

// Cases the model found, shrunk, with what each shows.
const FOUND: Array<[string, Case]> = [
  [
    'a full resync keeps where the clips copied here came from',
    on2(step({ do: 'copy text', on: 0, text: 0, owner: 0 }), step({ do: 'sync rests' }), step({ do: 'full resync', on: 0 })),
  ],
  [
    'a file copied on one device takes the title another device gives it',
    on2(step({ do: 'copy file', on: 0, files: 1 }), step({ do: 'sync rests' }), step({ do: 'title', on: 1, clip: 0 })),
  ],
  [
    'a pinned text copied again stays pinned',
    on2(
      step({ do: 'new pinboard', on: 0 }),
      step({ do: 'copy text', on: 0, text: 0, owner: 0 }),
      step({ do: 'sync rests' }),
      step({ do: 'pin', on: 0, clip: 0, board: 0 }),
      step({ do: 'sync rests' }),
      step({ do: 'copy text', on: 0, text: 0, owner: 0 }),
    ),
  ],
  [
    // b copied a's text again, a pinned it, and b's pull brought the pinned
    // item beside b's copy; b titled the copy. The service took the copy as
    // the pinned item, and b kept the held item as it was, dropping the
    // title with the copy. Seed 157989.
    'a title given to a copy of a text another device pinned meanwhile stays',
    onSmallPages(
      step({ do: 'new pinboard', on: 0 }),
      step({ do: 'copy text', on: 0, text: 0, owner: 0 }),
      step({ do: 'sync rests' }),
      step({ do: 'copy text', on: 1, text: 0, owner: 0 }),
      step({ do: 'pin', on: 0, clip: 0, board: 0 }),
      step({ do: 'title', on: 1, clip: 0 }),
    ),
  ],
  [
    // b deleted a text the service refused to delete (429) and copied it
    // again; the service took the copy as the item it still held, under its
    // id, and the replayed deletion then took it from the account. Seed
    // 157611.
    'a text deleted and copied again while the deletion waits to be sent again stays',
    onSmallPages(
      step({ do: 'copy text', on: 1, text: 1, owner: 0 }),
      step({ do: 'service answers', status: 429, to: 'items', times: 1 }, 0),
      step({ do: 'two seconds pass' }),
      step({ do: 'delete', on: 1, clip: 0 }),
      step({ do: 'title', on: 0, clip: 0 }, 0, 7, 0),
      step({ do: 'copy text', on: 1, text: 1, owner: 0 }, 0, 0, 0, 0, 0),
      step({ do: 'two seconds pass' }),
    ),
  ],
  [
    // The service took b's copy of a text as a's item while b deleted the
    // copy; the push found no copy left to rename, and b's deletion went to
    // the copy's own id, which the account never held: the account kept a's
    // item, which b's pulls left out as deleted. Seed 158969.
    'a copy deleted while the service takes it as another device\'s item leaves the account with it',
    onSmallPages(
      step({ do: 'copy text', on: 1, text: 1, owner: 0 }),
      step({ do: 'copy text', on: 0, text: 1, owner: 0 }),
      step({ do: 'new pinboard', on: 0 }),
      step({ do: 'service answers', status: 429, to: 'pull', times: 1 }, 0, 0),
      step({ do: 'two seconds pass' }),
      step({ do: 'delete', on: 1, clip: 0 }, 0),
      step({ do: 'sync off', on: 0 }, 1, 22, 0),
      step({ do: 'title', on: 0, clip: 0 }, 1, 2),
    ),
  ],
  [
    // c's deletion of its copy reached the service, which had taken the copy
    // as a's item, before the push's answer was settled here: the push found
    // no copy to rename and the deletion had gone to the copy's own id. The
    // account kept the text, which c's pulls left out. Seed 164890.
    'a copy deleted before the push that sent it settles leaves the account with it',
    threeOnSmallPages(
      step({ do: 'copy text', on: 2, text: 1, owner: 0 }),
      step({ do: 'copy text', on: 0, text: 1, owner: 0 }),
      step({ do: 'sign in', on: 1, account: 0 }, 0, 12),
      step({ do: 'two seconds pass' }),
      step({ do: 'sync off', on: 0 }, 5, 11, 4, 0),
      step({ do: 'delete', on: 2, clip: 0 }, 0, 15, 0, 10, 17),
    ),
  ],
  [
    // a deleted a text while its push was out; the push stored it, so a sent
    // the deletion again. The first deletion's answer removed the outbox
    // row, which the two share, while the second was still out, and a
    // crashed before its answer: the account kept the text. Seed 185921.
    'a deletion sent again after a push stored the item meanwhile reaches the account through a crash',
    onSmallPages(
      step({ do: 'a minute passes' }),
      step({ do: 'copy text', on: 0, text: 0, owner: 0 }, 0, 1, 7, 3, 0),
      step({ do: 'delete', on: 0, clip: 0 }),
      step({ do: 'crash', on: 0 }, 0, 0),
      step({ do: 'copy file', on: 0, files: 1 }, 0),
      step({ do: 'title', on: 0, clip: 0 }, 1),
      step({ do: 'two seconds pass' }, 31, 3),
    ),
  ],
  [
    // a favourited b's picture; b, not having pulled that, titled it and
    // sent its older favourite with the title; a's full resync then dropped
    // a's copy for the account's, and the favourite was gone. Seed 189668.
    'a favourite given before a full resync stays when another device sent the picture back older meanwhile',
    onSmallPages(
      step({ do: 'copy picture', on: 1, large: true }),
      step({ do: 'rename pinboard', on: 0, board: 0 }, 0),
      step({ do: 'a minute passes' }, 0),
      step({ do: 'title', on: 1, clip: 0 }, 0, 0, 0, 0, 24, 26, 17),
      step({ do: 'sync on', on: 0 }, 35),
      step({ do: 'favourite', on: 2, clip: 2 }, 10),
      step({ do: 'two seconds pass' }, 39, 26),
      step({ do: 'full resync', on: 2 }, 18, 20, 7, 34, 8, 30, 5, 14, 0, 35),
      step({ do: 'unpin', on: 0, clip: 4 }, 21, 6, 39, 11, 37, 28),
      step({ do: 'copy text', on: 2, text: 0, owner: 1 }, 5, 29, 8, 34, 18),
    ),
  ],
  [
    // a deleted a text b had pulled; b, not having pulled the deletion,
    // pinned the text, and its push made it again in the account. a would
    // have deleted it again when its pull brought it, but a crashed and
    // forgot the deletions it had made. Seed 185921, shrunk again once the
    // case before was mended.
    'a text deleted here, brought back by another device\'s pin, is deleted again after a crash',
    onSmallPages(
      step({ do: 'a minute passes' }),
      step({ do: 'copy text', on: 0, text: 0, owner: 0 }, 0, 1, 7, 3, 0),
      step({ do: 'delete', on: 0, clip: 0 }),
      step({ do: 'crash', on: 0 }, 0, 1),
      step({ do: 'new pinboard', on: 1 }, 5),
      step({ do: 'copy file', on: 0, files: 1 }, 0),
      step({ do: 'title', on: 0, clip: 0 }, 5, 1, 0, 0, 0, 0),
      step({ do: 'pin', on: 1, clip: 0, board: 0 }),
      step({ do: 'rename pinboard', on: 0, board: 0 }, 3, 19, 35, 13, 17, 37, 11, 22, 24),
      step({ do: 'two seconds pass' }, 31, 33, 16, 8),
    ),
  ],
  [
    'a deletion made after a push took the item, before its request left, stays',
    on2(
      step({ do: 'copy text', on: 0, text: 0, owner: 0 }, 0),
      step({ do: 'copy text', on: 0, text: 1, owner: 0 }, 0),
      step({ do: 'two seconds pass' }, 0),
      step({ do: 'delete', on: 0, clip: 0 }, 1, 1),
    ),
  ],
  [
    'a pinboard of the first account reaches the second when its device joins it',
    on2(
      step({ do: 'sign in', on: 1, account: 1 }),
      step({ do: 'copy text', on: 1, text: 2, owner: 0 }),
      step({ do: 'sync rests' }),
      step({ do: 'new pinboard', on: 0 }),
      step({ do: 'sync rests' }),
      step({ do: 'sign in', on: 0, account: 1 }),
    ),
  ],
  [
    'a pinboard made while sync is off reaches the account once sync is on again',
    on2(step({ do: 'sync off', on: 1 }), step({ do: 'new pinboard', on: 1 })),
  ],
  [
    'a text copied again before the pull that brings its older copy back keeps where it was copied',
    on2(
      step({ do: 'copy text', on: 0, text: 0, owner: 0 }, 0),
      step({ do: 'two seconds pass' }, 0, 0, 0, 0, 0, 0, 0, 0),
      step({ do: 'copy text', on: 0, text: 0, owner: 1 }, 0),
    ),
  ],
  [
    'a sign-in whose first sync is tried again keeps where the clips copied here came from',
    on2(
      step({ do: 'service answers', status: 429, to: 'pull', times: 1 }),
      step({ do: 'copy file', on: 0, files: 1 }),
      step({ do: 'sign in', on: 0, account: 0 }),
      step({ do: 'title', on: 0, clip: 0 }),
    ),
  ],
  [
    // The second title reaches the core while the push that carried the
    // first is marking it synced: the pull that follows brought the first
    // one back over it.
    'a title given again while the first one is being sent stays',
    on2(
      step({ do: 'copy text', on: 1, text: 0, owner: 0 }),
      step({ do: 'copy text', on: 0, text: 1, owner: 0 }),
      step({ do: 'title', on: 0, clip: 0 }, 3, 21),
      step({ do: 'two seconds pass' }, 0, 0, 0, 0),
      step({ do: 'title', on: 0, clip: 0 }, 15),
    ),
  ],
  [
    // The title's push carries the whole item, its pinboard as the titling
    // device last saw it, and replaced the account's copy after the pin.
    'a pin made on one device stays when another device titled the item just before',
    on2(
      step({ do: 'new pinboard', on: 0 }),
      step({ do: 'copy picture', on: 0, large: false }),
      step({ do: 'sync rests' }),
      step({ do: 'title', on: 1, clip: 0 }),
      step({ do: 'pin', on: 0, clip: 0, board: 0 }),
      step({ do: 'service answers', status: 429, to: 'push', times: 1 }),
    ),
  ],
  [
    // The join drops this device's copy of another device's picture, its
    // file with it, and the pull that brings it back cannot fetch the file;
    // the cursor moves past the record, so the file is fetched again later.
    // Seed 6282 (found with the resync on the device that copied it, which
    // keeps its own pictures since 61918).
    'a picture keeps its file through a full resync whose download is refused once',
    on2(
      step({ do: 'copy picture', on: 0, large: false }),
      step({ do: 'sync rests' }),
      step({ do: 'service answers', status: 429, to: 'files', times: 1 }),
      step({ do: 'full resync', on: 1 }),
    ),
  ],
  [
    // A push sends the record before its file: the other device's pull,
    // between the two, found no file at the service and never asked again.
    // Seed 7127, on a service of small pages and replies.
    'a file another device pulled before it went up reaches it later',
    onSmallPages(
      step({ do: 'copy file', on: 0, files: 1 }),
      step({ do: 'copy text', on: 0, text: 0, owner: 0 }, 0),
      step({ do: 'a minute passes' }),
      step({ do: 'title', on: 0, clip: 1 }),
    ),
  ],
  [
    // A picture over the upload limit stays through a join (only this device
    // holds its file) but was sent only to the account it was copied under;
    // a sign-in to another account that has data never got it. Seed 7575.
    'a picture over the upload limit reaches the next account its device signs in to',
    onSmallPages(
      step({ do: 'copy picture', on: 0, large: true }),
      step({ do: 'sign in', on: 0, account: 0 }),
      step({ do: 'copy picture', on: 0, large: false }),
      step({ do: 'sign in', on: 0, account: 1 }),
    ),
  ],
  [
    // The model counted the deletion under the account signed in to, not
    // the one the clip was copied under (seeds 7755 and 8060).
    'a clip that stays on its device, deleted after the device signed in to another account, stays deleted',
    onSmallPages(
      step({ do: 'copy file', on: 0, files: 2 }),
      step({ do: 'sign in', on: 0, account: 1 }),
      step({ do: 'delete', on: 0, clip: 0 }),
    ),
  ],
  [
    // The capture replaced the account's copy, pulled by the join, with a
    // new one; deleted before its push, only the new one's deletion went,
    // and the account kept the text b no longer held. The sign-ins only
    // bring a's copy to b. Seed 8374.
    'a text copied again and deleted before its push leaves the account too',
    onSmallPages(
      step({ do: 'copy text', on: 0, text: 1, owner: 0 }),
      step({ do: 'sign in', on: 0, account: 1 }),
      step({ do: 'sign in', on: 1, account: 1 }),
      step({ do: 'copy text', on: 1, text: 1, owner: 0 }),
      step({ do: 'delete', on: 1, clip: 0 }),
      step({ do: 'service answers', status: 429, to: 'items', times: 1 }),
    ),
  ],
  [
    // The page came in two reads, the item before its pinboard: the core
    // kept the item in the history, and nothing put it on the pinboard when
    // the pinboard came. Seed 8958, on a service of small pages and replies.
    'a file pinned on the pinboard just made reaches the other device pinned',
    onSmallPages(
      step({ do: 'new pinboard', on: 0 }),
      step({ do: 'copy file', on: 0, files: 1 }),
      step({ do: 'pin', on: 0, clip: 0, board: 0 }),
    ),
  ],
  [
    // The pull that follows the first push brought the titled copy back
    // beside the new one, and the new one, taken by the service as that
    // item, gave way to it: the first title came back and where the text was
    // copied was lost. Seed 8776.
    'a text titled and copied again while its push is under way is the new copy',
    onSmallPages(
      step({ do: 'copy text', on: 0, text: 1, owner: 0 }),
      step({ do: 'title', on: 0, clip: 0 }, 0, 0),
      step({ do: 'two seconds pass' }),
      step({ do: 'copy text', on: 0, text: 1, owner: 0 }),
    ),
  ],
  [
    // The new copy's title carried no change time, so the other device kept
    // its older one and sent it back. Seed 8811.
    'a text another device titled, copied again here, is the new copy',
    onSmallPages(
      step({ do: 'copy text', on: 1, text: 0, owner: 0 }),
      step({ do: 'title', on: 1, clip: 0 }),
      step({ do: 'sync rests' }),
      step({ do: 'copy text', on: 0, text: 0, owner: 0 }),
      step({ do: 'sync off', on: 0 }),
    ),
  ],
  [
    // The refused creation waits in the outbox under its account; the test
    // device's restart never told the new engine the account (the program's
    // start does), so the row never went. Seed 10088.
    'a pinboard whose creation the service refused reaches it after a crash',
    onSmallPages(
      step({ do: 'service answers', status: 429, to: 'pinboards', times: 1 }),
      step({ do: 'new pinboard', on: 1 }),
      step({ do: 'crash', on: 1 }),
      step({ do: 'title', on: 0, clip: 0 }),
    ),
  ],
  [
    // The outbox's creation of the pinboard (refused at first) read it, the
    // user deleted it, the deletion found nothing at the service, and the
    // creation then made it there. Seed 10507.
    'a pinboard deleted while its creation is on its way stays deleted',
    onSmallPages(
      step({ do: 'sync off', on: 1 }),
      step({ do: 'service answers', status: 429, to: 'pinboards', times: 1 }),
      step({ do: 'new pinboard', on: 0 }),
      step({ do: 'service answers', status: 429, to: 'push', times: 1 }, 0, 0, 0),
      step({ do: 'a minute passes' }),
      step({ do: 'copy picture', on: 0, large: false }, 0, 0, 0),
      step({ do: 'delete pinboard', on: 0, board: 1 }, 37, 11, 21, 35),
    ),
  ],
  [
    // The model's own fault: the picture, not sent before its device signed
    // in to another account, went to that one, as the join sends what was
    // not sent; the model still expected it in the first. Seed 11534.
    'a picture not sent before its device signs in to another account may go to that one',
    onSmallPages(
      step({ do: 'copy picture', on: 1, large: false }),
      step({ do: 'sign in', on: 1, account: 1 }),
      step({ do: 'sign in', on: 1, account: 0 }),
      step({ do: 'service answers', status: 429, to: 'pull', times: 1 }),
      step({ do: 'two seconds pass' }),
    ),
  ],
  [
    // The sign-in's join dropped this device's copy of the text and its
    // pull was refused, so the text copied again here was a new item the
    // service did not hold; its deletion reached only that one, and the
    // account's copy came back when the join was tried again. Seed 9229.
    'a text copied again after a sign-in whose pull was refused, then deleted, stays deleted',
    onSmallPages(
      step({ do: 'copy text', on: 0, text: 3, owner: 0 }),
      step({ do: 'sign in', on: 0, account: 0 }),
      step({ do: 'copy text', on: 0, text: 3, owner: 0 }),
      step({ do: 'delete', on: 0, clip: 0 }),
      step({ do: 'service answers', status: 429, to: 'pull', times: 1 }),
      step({ do: 'copy text', on: 0, text: 0, owner: 0 }),
    ),
  ],
  [
    // The sign-in's join dropped this device's copy of the file and its
    // pull was refused; where the file was copied was kept only in the
    // page, and the crash took it: the pull at the next start brought the
    // file back as copied elsewhere. Seed 13680.
    'a file copied here keeps where it was copied through a crash after a sign-in whose pull was refused',
    on2(
      step({ do: 'service answers', status: 429, to: 'pull', times: 1 }),
      step({ do: 'copy file', on: 0, files: 1 }),
      step({ do: 'sign in', on: 0, account: 0 }),
      step({ do: 'crash', on: 0 }),
    ),
  ],
  [
    // c's pull of user-one brought a's pinboard while c signed in to
    // user-two: the pull's answer, applied after the sign-in had cleared
    // what c kept for user-one, marked the pinboard as held by the service,
    // so the join never sent it and c alone held it. Seed 15235.
    'a pinboard a pull brings while its device signs in to another account goes there with the device',
    threeOnSmallPages(
      step({ do: 'new pinboard', on: 0 }),
      step({ do: 'sign in', on: 0, account: 0 }, 0),
      step({ do: 'a minute passes' }, 23, 0),
      step({ do: 'copy text', on: 2, text: 0, owner: 0 }),
      step({ do: 'sign in', on: 2, account: 1 }),
      step({ do: 'delete', on: 2, clip: 2 }, 20, 2),
      step({ do: 'copy picture', on: 0, large: false }, 3, 16, 8, 11, 32, 37, 15, 21, 20),
      step({ do: 'unpin', on: 2, clip: 1 }, 12, 12, 35, 25),
      step({ do: 'delete', on: 1, clip: 4 }, 8, 20, 2, 13, 35, 15, 3, 40),
      step({ do: 'copy text', on: 2, text: 1, owner: 0 }),
      step({ do: 'new pinboard', on: 1 }, 4, 1, 11, 5, 30, 1, 22, 28, 34),
    ),
  ],
  [
    'a pin that reaches the account after another device deleted its pinboard goes back to the history',
    onSmallPages(
      step({ do: 'new pinboard', on: 0 }),
      step({ do: 'sync rests' }),
      step({ do: 'copy text', on: 0, text: 0, owner: 0 }),
      step({ do: 'delete pinboard', on: 1, board: 0 }),
      step({ do: 'pin', on: 0, clip: 0, board: 0 }),
      step({ do: 'title', on: 1, clip: 0 }, 0, 0, 0, 0, 0),
      step({ do: 'two seconds pass' }),
    ),
  ],
  [
    'clips sent into an empty account by a sign-in whose push was refused reach it after a quit',
    onSmallPages(
      step({ do: 'copy text', on: 0, text: 0, owner: 0 }),
      step({ do: 'sync rests' }),
      step({ do: 'service answers', status: 429, to: 'push', times: 1 }),
      step({ do: 'sign in', on: 1, account: 1 }),
      step({ do: 'quit', on: 1 }),
      step({ do: 'two seconds pass' }),
    ),
  ],
  [
    'a clip a sign-in took off its device keeps where it was copied when the device signs in back to its account',
    onSmallPages(
      step({ do: 'copy text', on: 0, text: 1, owner: 0 }),
      step({ do: 'copy picture', on: 0, large: false }, 0),
      step({ do: 'two seconds pass' }),
      step({ do: 'copy file', on: 0, files: 1 }, 0),
      step({ do: 'sign in', on: 0, account: 1 }, 0),
      step({ do: 'copy picture', on: 0, large: false }, 7, 6),
      step({ do: 'copy text', on: 1, text: 0, owner: 0 }, 3, 8, 20, 21, 0),
      step({ do: 'sign in', on: 0, account: 0 }, 18, 24),
    ),
  ],
  [
    'a file whose download a full resync could not finish keeps it in the account when its title changes meanwhile',
    onSmallPages(
      step({ do: 'copy file', on: 0, files: 1 }),
      step({ do: 'sync rests' }),
      step({ do: 'service answers', status: 429, to: 'files', times: 1 }),
      step({ do: 'full resync', on: 0 }),
      step({ do: 'title', on: 0, clip: 0 }),
    ),
  ],
  [
    // The model's own fault: b's sign-in into the empty second account
    // stopped, its push refused, and was tried again, which sent the text
    // b held; the model counted the text as b's only after a sign-in that
    // ended well. Seed 29018.
    'a text a stopped sign-in sends into an empty account when it tries again is the device\'s own',
    threeOnSmallPages(
      step({ do: 'copy text', on: 0, text: 0, owner: 0 }),
      step({ do: 'title', on: 0, clip: 0 }, 0),
      step({ do: 'a minute passes' }),
      step({ do: 'sync off', on: 0 }, 13, 15, 5, 11),
      step({ do: 'sign in', on: 1, account: 1 }),
      step({ do: 'service answers', status: 429, to: 'push', times: 2 }),
      step({ do: 'two seconds pass' }),
    ),
  ],
  [
    // The model's own fault: the first title reached the first account
    // with the full resync, the second was still to be sent when a signed
    // in to the second account, which it went to. The model took only a's
    // last title as one the first account could hold. Seed 30101.
    'a device that leaves its account may have sent any of its titles there before the last',
    onSmallPages(
      step({ do: 'copy file', on: 0, files: 1 }),
      step({ do: 'title', on: 0, clip: 0 }),
      step({ do: 'sign in', on: 0, account: 0 }),
      step({ do: 'title', on: 0, clip: 0 }),
      step({ do: 'sign in', on: 0, account: 1 }),
      step({ do: 'new pinboard', on: 0 }),
    ),
  ],
  [
    // The model's own fault: a pinboard renamed (or deleted) while signed
    // out waits in the outbox for the account signed in to last, and goes
    // there when the device signs in to it again; the model counted the
    // change for no account. Seed 31747.
    'a pinboard renamed while signed out takes the new name in the account once the device signs in to it again',
    onSmallPages(
      step({ do: 'sign in', on: 0, account: 1 }),
      step({ do: 'new pinboard', on: 0 }),
      step({ do: 'sign out', on: 0 }),
      step({ do: 'rename pinboard', on: 0, board: 0 }),
      step({ do: 'sign in', on: 0, account: 1 }),
    ),
  ],
  [
    // The model's own fault, the same for a clip: its deletion while signed
    // out goes to the account when the device signs in to it again; the
    // model expected the clip there still. Seed 44885.
    'a clip deleted while signed out is gone from the account once the device signs in to it again',
    onSmallPages(
      step({ do: 'copy file', on: 0, files: 1 }),
      step({ do: 'sign out', on: 0 }),
      step({ do: 'delete', on: 0, clip: 0 }),
      step({ do: 'sign in', on: 0, account: 0 }),
    ),
  ],
  [
    // The capture told no one it replaced the first copy while sync was off:
    // the pull brought that copy back pinned, as copied on no application,
    // and the push of the new copy, matched to it, kept it and let the copy
    // go. Seed 48789.
    'a text copied again while sync is off keeps where it was copied when its first copy comes back pinned',
    on2(
      step({ do: 'copy text', on: 1, text: 1, owner: 0 }),
      step({ do: 'sync rests' }),
      step({ do: 'sync off', on: 1 }),
      step({ do: 'copy text', on: 1, text: 1, owner: 0 }),
      step({ do: 'new pinboard', on: 0 }),
      step({ do: 'pin', on: 0, clip: 0, board: 0 }),
    ),
  ],
  [
    // The second copy took the first one's place here while sync was off,
    // and its deletion went to the account alone: the first copy, which the
    // account held, came back. Seed 50764.
    'a text copied again and deleted while sync is off does not come back',
    on2(
      step({ do: 'copy text', on: 0, text: 1, owner: 0 }),
      step({ do: 'sync off', on: 0 }),
      step({ do: 'copy text', on: 0, text: 1, owner: 0 }),
      step({ do: 'delete', on: 0, clip: 0 }),
    ),
  ],
  [
    // a's pinboard had not reached the account when a signed in to it again
    // and found it empty; b deleted the pinboard meanwhile, and a's upload
    // into the account it was filling made it again. Seed 55495.
    'a pinboard deleted while its device fills the account again does not come back',
    onSmallPages(
      step({ do: 'sign in', on: 0, account: 0 }),
      step({ do: 'new pinboard', on: 0 }, 0, 0, 0, 0, 0, 0),
      step({ do: 'sign in', on: 0, account: 0 }, 0, 0),
      step({ do: 'new pinboard', on: 1 }),
      step({ do: 'two seconds pass' }, 2),
      step({ do: 'delete pinboard', on: 1, board: 0 }, 31, 33, 0),
      step({ do: 'pin', on: 0, clip: 0, board: 0 }, 0, 3, 9),
    ),
  ],
  [
    // The pull brought the first copy back before the new one was sent, as
    // copied on no application, and a signed out before the push that would
    // have matched the two. Seed 55646.
    'a text copied again keeps where it was copied when its first copy comes back before it is sent',
    onSmallPages(
      step({ do: 'sign in', on: 1, account: 0 }),
      step({ do: 'copy text', on: 0, text: 2, owner: 0 }),
      step({ do: 'title', on: 0, clip: 0 }, 0, 0, 0, 0),
      step({ do: 'two seconds pass' }, 0, 0, 3, 3, 21),
      step({ do: 'a minute passes' }, 21),
      step({ do: 'copy text', on: 0, text: 2, owner: 0 }),
      step({ do: 'sign out', on: 0 }),
      step({ do: 'sync off', on: 0 }),
    ),
  ],
  [
    // The full resync took a's picture, file and all, for the pull to bring
    // back; its download was refused, and a left the account before trying
    // again. Seed 61918.
    'a picture copied here keeps its file through a full resync and a sign-in to another account',
    on2(
      step({ do: 'copy picture', on: 0, large: false }),
      step({ do: 'sync rests' }),
      step({ do: 'service answers', status: 429, to: 'files', times: 2 }),
      step({ do: 'full resync', on: 0 }),
      step({ do: 'sign in', on: 0, account: 1 }),
    ),
  ],
  [
    // The model's own fault: c pulled a's new pinboard and renamed it while
    // a's action still awaited the push that sent it, before it had noted
    // the pinboard, so the rename counted for no pinboard. Seed 73469.
    'a pinboard renamed on another device before the push that made it has ended takes the new name',
    threeOnSmallPages(
      step({ do: 'a minute passes' }, 0),
      step({ do: 'pin', on: 0, clip: 0, board: 0 }, 0, 4, 4),
      step({ do: 'new pinboard', on: 0 }, 29, 10, 33, 3, 0, 0, 0, 1),
      step({ do: 'rename pinboard', on: 2, board: 0 }),
      step({ do: 'two seconds pass' }),
    ),
  ],
  [
    // The rename's request was refused while the creation's was still out:
    // the creation, which sent the first name, then took the outbox row the
    // rename had left for a later try. Seed 85975.
    'a pinboard renamed while its creation is being sent takes the new name when the rename is refused',
    onSmallPages(
      step({ do: 'new pinboard', on: 0 }, 0),
      step({ do: 'service answers', status: 429, to: 'pinboards', times: 1 }),
      step({ do: 'rename pinboard', on: 0, board: 0 }),
      step({ do: 'copy text', on: 0, text: 0, owner: 0 }, 0, 0),
      step({ do: 'a minute passes' }, 16, 11, 0, 8),
    ),
  ],
  [
    // b's push of its copy of a text a had copied before took the account's
    // id for it while b's user titled the card: the title went to the old
    // id, which the core no longer held, and the page said it was done.
    // Seed 96381.
    'a title given to a text while its push takes the id the account holds it under stays',
    onSmallPages(
      step({ do: 'copy text', on: 0, text: 1, owner: 0 }),
      step({ do: 'sync rests' }),
      step({ do: 'copy text', on: 1, text: 1, owner: 0 }),
      step({ do: 'sync off', on: 0 }, 0),
      step({ do: 'two seconds pass' }, 0, 0),
      step({ do: 'title', on: 1, clip: 0 }, 2, 9, 21),
      step({ do: 'new pinboard', on: 0 }, 16),
      step({ do: 'copy text', on: 0, text: 0, owner: 0 }),
    ),
  ],
  [
    // a's sign-in to the second account sent the picture a copied meanwhile
    // there before its pull was refused; back in the first account, which
    // a had joined last, a joined nothing, and the picture, counted as
    // sent, never reached it. Seed 104774.
    'a picture sent to an account whose sign-in then failed reaches the account its device goes back to',
    onSmallPages(
      step({ do: 'sign in', on: 0, account: 1 }, 0, 0, 0, 0, 0),
      step({ do: 'service answers', status: 429, to: 'pull', times: 1 }, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      step({ do: 'new pinboard', on: 0 }, 28, 34, 20, 0, 36, 16),
      step({ do: 'copy text', on: 1, text: 0, owner: 1 }, 35, 4, 34, 10, 11, 6, 13, 13),
      step({ do: 'copy picture', on: 0, large: true }, 20, 36, 13, 40),
      step({ do: 'two seconds pass' }, 12, 33, 12, 5, 15, 39, 29, 36, 39, 25),
      step({ do: 'sign in', on: 0, account: 0 }, 22, 36, 14, 2, 0, 10, 32, 28),
    ),
  ],
  [
    // a's sign-in found the account empty, before b's first push; its pull
    // then brought b's text, and its upload into the account it was filling
    // sent that text back with the title it had when pulled, over the title
    // b had given it since. Seed 114071.
    'a title given on another device while a sign-in fills the account stays',
    onSmallPages(
      step({ do: 'copy picture', on: 1, large: false }),
      step({ do: 'sign in', on: 0, account: 0 }, 0, 0, 0, 0, 0, 0, 0),
      step({ do: 'copy text', on: 1, text: 0, owner: 0 }, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      step({ do: 'copy text', on: 0, text: 1, owner: 0 }, 22),
      step({ do: 'two seconds pass' }, 3, 37, 23, 3, 12),
      step({ do: 'title', on: 1, clip: 5 }, 12, 38, 39, 10),
      step({ do: 'full resync', on: 1 }, 0, 9, 8, 39, 29, 23, 32),
    ),
  ],
  [
    // The model's own fault: a deleted, while signed out, the pinboard its
    // text was pinned on; the deletion waits for a's next sign-in, and the
    // account holds the pinboard and the text on it until then. The model
    // took the text as off the pinboard in the account already. Seed 133414.
    'a text stays on its pinboard in the account while the pinboard\'s deletion waits for a sign-in',
    onSmallPages(
      step({ do: 'copy text', on: 0, text: 0, owner: 0 }),
      step({ do: 'new pinboard', on: 0 }),
      step({ do: 'pin', on: 0, clip: 0, board: 0 }),
      step({ do: 'sign out', on: 0 }),
      step({ do: 'delete pinboard', on: 0, board: 0 }),
      step({ do: 'pin', on: 0, clip: 0, board: 0 }, 0),
      step({ do: 'two seconds pass' }),
    ),
  ],
  [
    // After a's restart its pull brought back the first copy of a text a had
    // copied twice, and the user favourited it while the second copy's push
    // ran; the service took that copy as the first, and the push, renaming
    // the copy, deleted the favourited row. Seed 136695, whose failure
    // depends on timing the interleaving does not hold: it failed in three
    // of four runs before the fix.
    'a favourite given to a copy a pull brought back while the later copy is sent stays',
    {
      devices: 2,
      pageSize: 100,
      replyBytes: 6000,
      bodyBytes: 64000,
      dedupRepeat: false,
      steps: [
        step({ do: 'pin', on: 2, clip: 1, board: 1 }, 18, 5),
        step({ do: 'two seconds pass' }, 19, 37, 5, 23, 9, 16, 10, 31),
        step({ do: 'copy text', on: 0, text: 0, owner: 2 }, 32, 10, 25),
        step({ do: 'two seconds pass' }, 0),
        step({ do: 'copy text', on: 0, text: 0, owner: 0 }, 33, 15, 5, 32, 40, 14, 5),
        step({ do: 'a minute passes' }),
        step({ do: 'crash', on: 0 }),
        step({ do: 'crash', on: 2 }, 32, 6, 8, 40, 33, 34, 40, 29),
        step({ do: 'favourite', on: 0, clip: 5 }, 19, 1, 39, 8, 3, 2, 20, 35),
        step({ do: 'two seconds pass' }),
        step({ do: 'copy picture', on: 0, large: false }, 35, 11, 33, 6),
      ],
    },
  ],
  [
    // A pull wrote the account's name of a's pinboard over the rename a had
    // just made, whose request the service then refused; the replay read the
    // name back from here and sent the old one. Seed 141644.
    'a pinboard renamed while a pull applies its record keeps the new name when the rename is refused',
    onSmallPages(
      step({ do: 'sign in', on: 0, account: 0 }),
      step({ do: 'sync rests' }),
      step({ do: 'new pinboard', on: 0 }, 0, 0, 0),
      step({ do: 'service answers', status: 429, to: 'pinboards', times: 1 }, 0, 0),
      step({ do: 'a minute passes' }),
      step({ do: 'title', on: 0, clip: 0 }, 7),
      step({ do: 'rename pinboard', on: 0, board: 0 }),
    ),
  ],
  [
    // a filled an empty second account with b's file, whose upload the
    // service refused, and left it before trying again: the account holds
    // the record without the file. b's join into that account dropped its
    // own copy as the first account's, and the pull could not bring the file
    // back. Seed 204394.
    'a file copied here keeps its file when its device joins an account that holds its record without the file',
    onSmallPages(
      step({ do: 'copy file', on: 1, files: 1 }),
      step({ do: 'sync rests' }),
      step({ do: 'sign in', on: 0, account: 1 }),
      step({ do: 'service answers', status: 429, to: 'files', times: 1 }),
      step({ do: 'two seconds pass' }, 0),
      step({ do: 'sign out', on: 0 }, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      step({ do: 'sign in', on: 1, account: 1 }),
    ),
  ],
  [
    // The other side of 204394's mend: b's own file, which the second
    // account never held, is still the first account's and goes.
    'a file copied here goes when its device joins another account in use, which does not hold it',
    onSmallPages(
      step({ do: 'sign in', on: 0, account: 1 }),
      step({ do: 'copy text', on: 0, text: 0, owner: 0 }),
      step({ do: 'copy file', on: 1, files: 1 }),
      step({ do: 'sync rests' }),
      step({ do: 'sign in', on: 1, account: 1 }),
    ),
  ],
  [
    // Found on 204394's first mend: a's file went to the second account with
    // the join's push, whose pull was then refused, and the join took it off
    // a without keeping where it was copied; the next try brought it back
    // from the account without its source application. Seed 225110.
    'a file copied just before a sign-in keeps where it was copied when the first pull is refused',
    on2(
      step({ do: 'copy file', on: 0, files: 1 }),
      step({ do: 'service answers', status: 429, to: 'pull', times: 1 }),
      step({ do: 'sign in', on: 0, account: 1 }),
    ),
  ],
  [
    // b's pull brought back the pinboard b had just made, after the user
    // deleted it and before sync heard of the deletion; the user renamed it
    // there, which made it again in the account. Seed 233313.
    'a pinboard deleted while a pull brings its record stays deleted',
    on2(
      step({ do: 'new pinboard', on: 1 }, 0, 0, 0, 0),
      step({ do: 'a minute passes' }),
      step({ do: 'delete pinboard', on: 1, board: 0 }),
      step({ do: 'rename pinboard', on: 1, board: 0 }),
    ),
  ],
  [
    // The model's own fault: the simulated device's engine could not reach
    // the key check request, so b never found the key replaced and kept
    // pulling records it could not read. Seed 23 of the widened model.
    'a device finds the account\'s key replaced from another and takes the account\'s clips under the new one',
    onSmallPages(step({ do: 'replace key', on: 0, road: 'dialog' }), step({ do: 'copy text', on: 0, text: 0, owner: 0 })),
  ],
  [
    // The model's own fault: the join after a's key replacement had its
    // pull refused, and the model never tried it again, as the store's next
    // sync does; the rest's pulls waited for it. Seed 1135, shrunk.
    'a join after a key replacement whose pull was refused is tried again',
    {
      ...onSmallPages(
        step({ do: 'service answers', status: 429, to: 'pull', times: 1 }),
        step({ do: 'copy text', on: 0, text: 0, owner: 0 }),
        step({ do: 'replace key', on: 0, road: 'dialog' }),
        step({ do: 'two seconds pass' }),
      ),
      pageSize: 1,
      bodyBytes: 32_000,
    },
  ],
  [
    // The model's own fault: its small reply bound, meant for pull pages,
    // bounded a push's results too, and a's join into the second account,
    // sending the phone's texts it pulled, could never be answered. Seed
    // 1202, shrunk.
    'a device that carries many clips into another account sends them all',
    {
      ...onSmallPages(
        step({ do: 'replace key', on: 0, road: 'dialog' }),
        step({ do: 'sign in', on: 0, account: 1 }, 0),
        step({ do: 'the phone copies many', account: 0, count: 101 }),
        step({ do: 'copy rich text', on: 0, text: 0, owner: 0 }),
      ),
      pageSize: 1,
      bodyBytes: 32_000,
    },
  ],
  [
    // The account's key replaced from the encryption dialog while the push
    // that turning sync off sends was checking the old key: its answer made
    // the page drop the new key, the start pulled without one, and the
    // replacement's deletions took this device's clips. Seed 56.
    'the clips a device holds stay when it replaces the key while its push is under way',
    {
      ...on2(
        step({ do: 'a long while passes' }),
        step({ do: 'pin', on: 0, clip: 0, board: 0 }, 0),
        step({ do: 'session expires', on: 0, lost: false }, 0, 0, 19),
        step({ do: 'copy rich text', on: 0, text: 0, owner: 0 }, 0, 0, 0, 0, 0),
        step({ do: 'rename pinboard', on: 0, board: 0 }, 0, 0, 4),
        step({ do: 'copy rich text', on: 0, text: 1, owner: 0 }, 0, 0, 30, 5, 9, 16, 3, 35, 6, 16),
        step({ do: 'replace key', on: 0, road: 'dialog' }, 11, 11, 18, 38, 25),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // a deleted a text, and b copied it after a's deletion had reached a's
    // core, while that deletion was still on its way to the service; a's
    // pull then brought b's copy back, as it should. The model's own fault:
    // it counted b's copy from when the user began it, before the deletion,
    // and took the deletion as standing. Seed 45252.
    'a text copied on another device after a deletion here shows here again',
    {
      ...on2(
        step({ do: 'copy text', on: 0, text: 2, owner: 0 }),
        step({ do: 'delete', on: 0, clip: 0 }, 0, 0, 0, 0, 0),
        step({ do: 'copy text', on: 1, text: 2, owner: 0 }),
        step({ do: 'new pinboard', on: 0 }, 0, 33),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // a made a pinboard while b replaced the account's key; a's pull in the
    // rest found the key replaced, and the rest went on without a, whose
    // user was never asked for the new key: the account held a's record of
    // the pinboard under the old key alone (sent after a's key check, as b
    // replaced the key), which the model took as deleted. When a entered
    // the key later, its join sent the pinboard again, as it should. The
    // model's own fault: everyone enters the new key while sync rests, also
    // when a pull of that rest found it replaced. Seed 40473.
    'a pinboard made while another device replaces the key reaches the account under the new key',
    {
      ...on2(
        step({ do: 'new pinboard', on: 0 }, 0, 0),
        step({ do: 'replace key', on: 1, road: 'dialog' }, 0),
        step({ do: 'sync rests' }, 3),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // a copied a text again and signed in to another account before the
    // copy was sent: the join took it there, and the account a left kept
    // the earlier copy's time, a second before another text's. The model
    // placed the text by the copy that never reached that account (the
    // model's own fault; the engine did as designed). Seed 45239.
    'a copy made just before its device signs in to another account leaves the first account its earlier place',
    {
      ...on2(
        step({ do: 'copy rich text', on: 0, text: 1, owner: 0 }),
        step({ do: 'copy rich text', on: 0, text: 0, owner: 0 }),
        step({ do: 'full resync', on: 0 }),
        step({ do: 'copy rich text', on: 0, text: 0, owner: 0 }),
        step({ do: 'sign in', on: 0, account: 1 }),
        step({ do: 'sync off', on: 0 }, 0, 0),
        step({ do: 'two seconds pass' }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // The phone put more records in the account than one pull reads (a
    // hundred pages): b read the rest only at its next pulls, and the
    // harness took sync as rested once the service stopped changing, with b
    // a pull short of the account (the model's own fault; the engine goes on
    // at its next pull). Seed 644.
    'a device reads to the end of an account longer than one pull before sync counts as rested',
    {
      ...on2(
        step({ do: 'the phone copies many', account: 0, count: 101 }),
        step({ do: 'the phone copies many', account: 0, count: 101 }),
        step({ do: 'sync off', on: 0 }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // The phone's texts came in pages of ten, its pinboard after them; a
    // titled a pinned text while it waited for the pinboard, and a's push
    // of the title was still to go when the pinboard came: the waiting
    // item was left off its pinboard and the title went up without the
    // pin, taking it out of the account. Seed 40098, shrunk.
    'a text titled while it waits for its pinboard stays on it in the account',
    {
      ...on2(
        step({ do: 'the phone copies many', account: 0, count: 101 }),
        step({ do: 'a minute passes' }),
        step({ do: 'enter key', on: 0 }, 0, 0, 0, 0, 0, 31, 9),
        step({ do: 'title', on: 0, clip: 0 }),
        step({ do: 'copy text', on: 0, text: 0, owner: 0 }),
      ),
      pageSize: 10,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // The same on a's Full resync, on pages of one record (the pull stops
    // at its page limit before the phone's pinboard): a titled a pinned
    // text while it waited, and the pinboard came before that title went
    // up. Seed 45362, shrunk.
    'a text titled after a full resync stopped before its pinboard stays on it in the account',
    {
      ...on2(
        step({ do: 'the phone copies many', account: 0, count: 101 }),
        step({ do: 'full resync', on: 0 }),
        step({ do: 'copy picture', on: 0, large: false, owner: 0 }),
        step({ do: 'title', on: 0, clip: 5 }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // a copied a text as rich text, then plain over it twice; b pulled the
    // formatted copy before the plain one reached it, kept the formatting
    // over the record without it and sent it again, as the engine does for
    // the same text copied plain elsewhere: every device and the account
    // end formatted. The model had a's plain copy take the formatting away
    // everywhere: its own fault. Seed 40067.
    'a text copied plain after its rich copy reached another device may stay formatted',
    {
      ...on2(
        step({ do: 'copy rich text', on: 0, text: 0, owner: 0 }),
        step({ do: 'copy text', on: 0, text: 0, owner: 0 }, 0),
        step({ do: 'a minute passes' }),
        step({ do: 'copy picture', on: 0, large: false, owner: 0 }, 4),
        step({ do: 'copy text', on: 0, text: 0, owner: 0 }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // b copied a text as rich text, and a pulled it; b copied the text plain
    // again later. a keeps the formatting it holds and sends it again: the
    // clip ends formatted everywhere, where the model expected it plain (its
    // own fault). Seed 35324.
    'a text copied plain where another device holds its rich copy stays formatted',
    {
      ...on2(
        step({ do: 'copy rich text', on: 1, text: 0, owner: 0 }),
        step({ do: 'a long while passes' }),
        step({ do: 'reorder pinboards', on: 0, board: 0 }, 8),
        step({ do: 'copy text', on: 1, text: 0, owner: 0 }, 34, 17, 35, 7, 0),
        step({ do: 'the phone copies many', account: 0, count: 101 }, 33),
        step({ do: 'copy text', on: 2, text: 3, owner: 2 }, 12),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // The model's own fault: b replaced the account's key while a's push of
    // a titled picture was under way; a's key check passed before the
    // replacement, and its record, encrypted with the old key, reached the
    // account after it (the service takes a push whatever key it was made
    // with). Only a can send the picture again under the new key, once its
    // user enters it, and a rest never let a device that found the key
    // replaced during it ask for the key. Seed 45275.
    'a push under way while another device replaces the key leaves nothing the new key cannot read',
    {
      ...on2(
        step({ do: 'copy picture', on: 0, large: false, owner: 0 }),
        step({ do: 'service answers', status: 429, to: 'pinboards', times: 1 }, 0),
        step({ do: 'a long while passes' }),
        step({ do: 'replace key', on: 1, road: 'dialog' }),
        step({ do: 'title', on: 0, clip: 0 }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // The model's own fault, as the one before: b replaced the account's key
    // while a's new pinboard was on its way, and its record, encrypted with
    // the old key, reached the account after the replacement; a sends it
    // again once its user enters the new key. Seed 30338.
    'a pinboard sent while another device replaces the key is sent again under the new key',
    {
      ...on2(
        step({ do: 'new pinboard', on: 0 }),
        step({ do: 'replace key', on: 1, road: 'dialog' }, 0),
        step({ do: 'sign in', on: 1, account: 0 }, 9, 21, 21),
        step({ do: 'title', on: 0, clip: 0 }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // c replaced the account's key and joined again under it, sending its
    // text; a replaced the key once more between that push and c's pull.
    // The join had dropped c's copy as one the account held, the second
    // replacement took the account's, and c's pull stopped at the key
    // check: the text was gone everywhere. Seed 40053.
    'the clips a device holds stay when the key is replaced twice over',
    {
      ...on2(
        step({ do: 'crash', on: 0 }),
        step({ do: 'copy text', on: 2, text: 0, owner: 0 }),
        step({ do: 'replace key', on: 2, road: 'dialog' }),
        step({ do: 'replace key', on: 0, road: 'dialog' }),
      ),
      devices: 3,
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // b cleared its history, which took the clip of two files that only b
    // held, as it should; a then replaced the account's key. The model's
    // own fault: the replacement made every clip of the account one that
    // any device may send again, also the clip that never leaves its
    // device, and forgot that b had cleared it. Seed 40506, shrunk.
    'a clip of several files cleared on its device stays gone when another device replaces the key',
    {
      ...on2(
        step({ do: 'copy file', on: 1, files: 2, owner: 0 }),
        step({ do: 'clear history', on: 1 }),
        step({ do: 'replace key', on: 0, road: 'dialog' }),
        step({ do: 'copy picture', on: 0, large: false, owner: 0 }, 0),
        step({ do: 'pinboard icon', on: 0, board: 0, pick: 0 }, 21, 2),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // The model's own fault: a deleted a file b held, and the service
    // confirmed it; a then replaced the account's key. b's join under the
    // new key sent the file again, as it held it, and a's pull took it, as
    // any edit made without knowing of the deletion, and deleted it again:
    // gone from b too, as the user asked. The model held b to keep every clip
    // it held at the replacement, even one a user had deleted before. Seed
    // 51153.
    'a clip deleted before the key is replaced goes again when another device sends it again',
    {
      ...on2(
        step({ do: 'copy file', on: 0, files: 1, owner: 0 }),
        step({ do: 'sync rests' }),
        step({ do: 'delete', on: 0, clip: 0 }),
        step({ do: 'replace key', on: 0, road: 'dialog' }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // The same with the deletion not yet sent when the key is replaced: it
    // goes after the join, and takes the file b sent again.
    'a deletion waiting when the key is replaced takes the clip another device sends again',
    {
      ...on2(
        step({ do: 'copy file', on: 0, files: 1, owner: 0 }),
        step({ do: 'sync rests' }),
        step({ do: 'service answers', status: 503, to: 'items', times: 1 }),
        step({ do: 'delete', on: 0, clip: 0 }),
        step({ do: 'replace key', on: 0, road: 'dialog' }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // The model's own fault: a replaced the account's key, deleted a text b
    // held (b had not entered the new key yet), and replaced the key again.
    // b's join under the last key sent the text again, as it held it, and
    // a's pull deleted it again, as the user asked: gone from b too. The
    // model held b to keep every clip it held at the second replacement,
    // as it took a's deletion, coming after the first replacement had
    // counted both devices' copies, for one another copy may outlast. Seed
    // 157510 (b's join under a key replaced again meanwhile stopped there,
    // "Sync could not send 1 item(s) to your account", and ran again).
    'a clip deleted between two key replacements goes again when another device sends it again',
    {
      ...on2(
        step({ do: 'copy rich text', on: 0, text: 0, owner: 0 }),
        step({ do: 'sync rests' }),
        step({ do: 'replace key', on: 0, road: 'dialog' }),
        step({ do: 'delete', on: 0, clip: 0 }),
        step({ do: 'replace key', on: 0, road: 'dialog' }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // a copied a text as rich text, which b pulled; a cleared its history,
    // then copied the text plain. The model's own fault: it counted b, which
    // still showed the cleared rich copy, as keeping the formatting, but b
    // drops that copy with the deletion it pulls, and the account rightly
    // ends with a's plain copy. Seed 60639, shrunk.
    'a text cleared and copied plain ends plain where its rich copy showed',
    {
      ...on2(
        step({ do: 'copy rich text', on: 0, text: 3, owner: 0 }),
        step({ do: 'sync rests' }),
        step({ do: 'clear history', on: 0 }),
        step({ do: 'copy text', on: 0, text: 3, owner: 0 }),
        step({ do: 'copy rich text', on: 0, text: 0, owner: 0 }, 0),
        step({ do: 'crash after', on: 0, call: 0 }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // b copied a text as rich text; a copied the same text plain and pinned
    // it, and its push reached the service first. b pulled a's pinned item,
    // then the service took b's rich copy as that item: b settled its copy
    // into the pinned one it held but left the copy's formatting behind,
    // and sent the held item plain again, which took the formatting out of
    // the account. Seed 61605, shrunk.
    'a rich copy the service takes as a pinned item its device holds keeps its formatting',
    {
      ...on2(
        step({ do: 'copy rich text', on: 1, text: 2, owner: 0 }),
        step({ do: 'crash after', on: 0, call: 0 }, 0),
        step({ do: 'copy text', on: 0, text: 2, owner: 0 }),
        step({ do: 'new pinboard', on: 0 }),
        step({ do: 'pin', on: 0, clip: 0, board: 0 }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // The model's own fault: a's push of a text passed its key check just
    // before a replaced the account's key from the login page and b replaced
    // it again from the encryption dialog, and reached the account after
    // both, under the first key. a's join under its own key found the key
    // replaced (its push stopped, so the join did not happen), and a's user
    // signed in to another account instead of entering the new key: no device
    // left in the account could send the text again, yet the model expected
    // the account to hold nothing its key cannot read. Seed 60130.
    'a push that reaches the account under a replaced key, from a device that then signs in elsewhere, is left to it',
    {
      ...on2(
        step({ do: 'copy text', on: 0, text: 0, owner: 0 }, 0),
        step({ do: 'replace key', on: 0, road: 'login' }, 0, 0),
        step({ do: 'sign in', on: 0, account: 1 }),
        step({ do: 'replace key', on: 1, road: 'dialog' }),
        step({ do: 'copy picture', on: 0, large: false, owner: 0 }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // a's join under the key it replaced pulled a phone's pinned text before
    // its pinboard and crashed before the text's waiting row was written;
    // the core held the text, unpinned. The join, started again, sent
    // everything a held, that text without its pin, taking it out of the
    // account for every device. Seed 50183, shrunk.
    'a text pulled before its pinboard keeps its pin in the account through a crash',
    {
      ...on2(
        step({ do: 'replace key', on: 0, road: 'dialog' }, 0, 0, 0),
        step({ do: 'title', on: 0, clip: 0 }, 0),
        step({ do: 'copy picture', on: 1, large: false, owner: 0 }, 0, 0, 0, 14, 35, 30, 26, 27, 14),
        step({ do: 'copy text', on: 1, text: 1, owner: 1 }, 1, 40, 12, 20, 7, 16, 32, 31, 35, 30),
        step({ do: 'the phone copies many', account: 0, count: 125 }, 39, 39, 12, 11, 18, 11, 15, 33, 25, 38),
        step({ do: 'reorder pinboards', on: 2, board: 3 }, 39, 37, 24, 14, 7, 11, 37, 31, 30, 27),
        step({ do: 'pinboard icon', on: 2, board: 2, pick: 2 }, 9, 16),
        step({ do: 'the phone copies many', account: 0, count: 126 }, 10, 26),
        step({ do: 'crash after', on: 2, call: 29 }, 8),
        step({ do: 'delete pinboard', on: 1, board: 1 }, 37),
        step({ do: 'pinboard icon', on: 0, board: 1, pick: 3 }, 9, 32, 27, 20, 12, 20),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // The model's own fault: a replaced the account's key from the login
    // page; between the forced reset, which emptied the account, and the new
    // key's setup (the account then checks no key), a phone of the account
    // sent its texts and pinboard under the old key. Only the phone can send
    // them again, once its user enters the new key, and the model never
    // asked it to: the account kept over a hundred records no device could
    // read. Seed 80508, shrunk.
    'texts a phone sends while another device replaces the key are sent again under the new key',
    {
      ...on2(
        step({ do: 'replace key', on: 0, road: 'login' }, 0),
        step({ do: 'the phone copies many', account: 0, count: 101 }),
        step({ do: 'copy rich text', on: 0, text: 0, owner: 0 }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // a's pull of a phone's texts, on pages of one, had passed its key check
    // when a replaced the account's key; it read on, and the pages after the
    // replacement brought its deletions, which took the phone's first text
    // (still waiting for its pinboard) from a before a's join under the new
    // key could send it again. Seed 80260, shrunk (83483 the same, on
    // another device and during a forced reset's wait for the new key).
    // Kept, the text then went up on the phone's pinboard, which the
    // replacement had deleted and no device held to send again.
    'a phone text waiting for its pinboard stays on the device that replaces the key',
    {
      ...on2(
        step({ do: 'the phone copies many', account: 0, count: 101 }),
        step({ do: 'sync now', on: 0 }),
        step({ do: 'copy text', on: 0, text: 0, owner: 0 }, 0, 0, 0, 0, 0, 0, 0),
        step({ do: 'replace key', on: 0, road: 'dialog' }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // a replaced the key from the dialog and crashed while sync started
    // under the new one; the model carried the dialog's flow on into the
    // program that started again, whose join then ran before its start-up
    // had told the engine the account, as coming from another account with
    // the key unchanged, and its pull applied the replacement's deletions to
    // a's text. No program goes on with a page that has ended: the model's
    // own fault. Seed 100913, shrunk.
    'a crash while sync starts under a key just replaced keeps what the device holds',
    {
      ...on2(
        step({ do: 'copy text', on: 0, text: 0, owner: 0 }),
        step({ do: 'reorder pinboards', on: 0, board: 0 }, 0),
        step({ do: 'replace key', on: 0, road: 'dialog' }, 0, 3, 3, 0),
        step({ do: 'sign in', on: 0, account: 0 }, 3, 7, 7, 3, 33, 3, 21, 9),
        step({ do: 'crash after', on: 0, call: 0 }, 15),
        step({ do: 'pin', on: 0, clip: 0, board: 0 }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // The core deleted the file, and the program crashed before the page
    // wrote the deletion's outbox row: nothing sent it at the next start, and
    // the account kept the file (the device itself never pulls it back, so
    // the two disagreed for good). Seed 88718, shrunk.
    'a deleted file whose device crashes right after the deletion leaves the account too',
    on2(
      step({ do: 'copy file', on: 0, files: 1, owner: 0 }),
      step({ do: 'sync rests' }),
      step({ do: 'delete', on: 0, clip: 0 }),
      step({ do: 'crash after', on: 0, call: 0 }),
    ),
  ],
  [
    // The model's own fault: a clip of several files stays in the account it
    // was copied under; cleared after its device signed in to another, the
    // model still counted it there, as a deletion it already counted right.
    // The device rightly no longer held it. Seed 88022, shrunk.
    'a clip of several files cleared after its device signed in to another account stays cleared',
    on2(
      step({ do: 'copy file', on: 1, files: 2, owner: 0 }),
      step({ do: 'sign in', on: 1, account: 1 }),
      step({ do: 'clear history', on: 1 }),
      step({ do: 'sync rests' }),
    ),
  ],
  [
    // The model's own fault: a copied a text as rich text and sent it; c
    // copied the same text before any pull brought a's copy, and deleted its
    // copy. The deletion took c's own copy, which the account never had; the
    // account kept a's, as the model allows once another device copied the
    // text meanwhile, and c's next pull showed it. The model expected c
    // never to show the text again. Seed 81293, shrunk.
    'a text another device sent just before this device copied and deleted it may come back there',
    {
      ...on2(
        step({ do: 'copy rich text', on: 0, text: 3, owner: 0 }),
        step({ do: 'two seconds pass' }, 0),
        step({ do: 'two seconds pass' }),
        step({ do: 'copy text', on: 2, text: 3, owner: 0 }),
        step({ do: 'delete', on: 2, clip: 0 }),
        step({ do: 'sync rests' }),
      ),
      devices: 3,
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // The model's own fault: a's push of a text was on its way as b copied
    // the same text and deleted its copy; the deletion took b's own copy,
    // which the account never had, and b's next pull brought a's. The model
    // let a copy still to be sent elsewhere come back, but asked whether one
    // was only once b's deletion had ended, when a's push had reached the
    // account. Seed 85137, shrunk.
    'a text another device sends while this device copies and deletes it may come back there',
    {
      ...on2(
        step({ do: 'copy text', on: 0, text: 1, owner: 0 }),
        step({ do: 'sync off', on: 0 }),
        step({ do: 'copy text', on: 1, text: 1, owner: 0 }),
        step({ do: 'delete', on: 1, clip: 0 }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // The model's own fault: b copied a text and a copied it too; before b
    // sent its copy, a replaced the account's key (its join sent a's copy
    // under the new key) and cleared its history, which deleted a's copy in
    // the account. b's copy, sent once sync rested, was another device's
    // copy the deletion never saw, and the account held the text again. The
    // model forgot at the key's replacement who held each clip, so it took
    // a's deletion as the last word. Seed 51380, shrunk.
    'a text another device holds when the key is replaced may come back after a clear',
    {
      ...on2(
        step({ do: 'copy text', on: 1, text: 3, owner: 0 }),
        step({ do: 'copy text', on: 0, text: 3, owner: 0 }),
        step({ do: 'replace key', on: 0, road: 'dialog' }),
        step({ do: 'clear history', on: 0 }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // b copied a text and signed in to its account again while a replaced
    // the account's key from the login page. b's push of the text, its key
    // check made while the forced reset left the account without a key,
    // reached the account under the old key; b's join found the account in
    // use and took b's copy off before its pull, whose key check then found
    // the new key and stopped the join. The text was on no device, and b's
    // join under the new key, once its user entered it, had nothing to send
    // again. Seed 51426, shrunk.
    'a text on a device that signs in again while another device replaces the key stays there',
    {
      ...on2(
        step({ do: 'copy text', on: 1, text: 0, owner: 0 }),
        step({ do: 'sign in', on: 1, account: 0 }),
        step({ do: 'replace key', on: 0, road: 'login' }),
        step({ do: 'copy file', on: 0, files: 1, owner: 0 }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // The model's own fault: a's session ended while its push of a text
    // waited to leave; signed out, a signed in to the second account, which
    // the push then reached, and a deleted the text there. The first
    // account never got the text, yet the model expected it there: it let a
    // device that signs in elsewhere take along what its account had not
    // got, but not one a session that ended had signed out. Seed 88601,
    // shrunk.
    'a text copied as the session ends goes with its device to the account it signs in to next',
    {
      ...on2(
        step({ do: 'new pinboard', on: 0 }),
        step({ do: 'session expires', on: 0, lost: true }),
        step({ do: 'copy text', on: 0, text: 0, owner: 0 }, 0, 0, 0, 0, 0),
        step({ do: 'sign in', on: 0, account: 1 }),
        step({ do: 'delete', on: 0, clip: 0 }),
        step({ do: 'sign in', on: 0, account: 0 }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // a gave its new pinboard a glyph; b, which held the pinboard without
    // an icon and had not pulled the glyph yet, renamed it, and its editor
    // sent back the default look it showed, written out. b's core counted
    // that as a change of the icon, later than a's, and the account dropped
    // a's glyph. Seed 84331, shrunk (there the two changes came within the
    // same millisecond or two, and which was later was a matter of chance;
    // here b renames a second after a's change).
    'a pinboard renamed on a device that shows it without an icon keeps the icon another device gave it',
    {
      ...on2(
        step({ do: 'new pinboard', on: 0 }),
        step({ do: 'sync rests' }),
        step({ do: 'pinboard icon', on: 0, board: 0, pick: 1 }, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
        step({ do: 'rename pinboard', on: 1, board: 0 }, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // a crashed; the start after it, not knowing the key of a's last join,
    // joined as under a replaced key and let go of the pinboards its texts
    // waited for. That join's pull was refused, but had brought a phone's
    // first text, waiting for the phone's pinboard. a then replaced the key
    // from the dialog: the join under the new key took the first letting go
    // as this replacement's, and sent the text onto the phone's pinboard,
    // which the replacement had deleted and no device held to send again.
    // The account kept the text on a pinboard no device showed. Seed 51579,
    // shrunk.
    'a phone text waiting for its pinboard goes as the device holds it when the key is replaced during a join tried again',
    {
      ...on2(
        step({ do: 'pages come', as: 'twice', times: 1 }),
        step({ do: 'service answers', status: 429, to: 'pull', times: 1 }),
        step({ do: 'crash', on: 0 }),
        step({ do: 'replace key', on: 0, road: 'dialog' }),
        step({ do: 'the phone copies many', account: 0, count: 101 }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // The model's own fault: a titled a phone's text still waiting for the
    // phone's pinboard in user-two, and signed in to user-one while the
    // push of the title was under way. The model switched the session at
    // once, so the push, made for user-two, went out under user-one's and
    // put the text on a pinboard user-one never held. A sign-out ends the
    // session and waits for what sync had under way before the login page
    // shows: that push leaves without a session and goes again, as the
    // device holds the text, with its join into user-one. Seed 108992,
    // shrunk.
    'a text waiting for its pinboard in one account goes to the next as its device holds it',
    {
      ...on2(
        step({ do: 'sign in', on: 0, account: 1 }),
        step({ do: 'title', on: 0, clip: 0 }),
        step({ do: 'sign in', on: 0, account: 0 }),
        step({ do: 'the phone copies many', account: 1, count: 101 }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // The model's own fault: b made a pinboard, whose creation passed its
    // key check just before a replaced the account's key from the
    // encryption dialog and reached the account after it, under the old key
    // (the service takes a pinboard whatever key made it). b's user then
    // signed out instead of entering the new key: no device left in the
    // account could send the pinboard again. The model let such a record be
    // for a clip (its record names the device that sent it) but not for a
    // pinboard, whose record names none. Seed 121142, shrunk.
    'a pinboard sent under a replaced key by a device that then signs out is left to it',
    {
      ...on2(
        step({ do: 'replace key', on: 0, road: 'dialog' }),
        step({ do: 'new pinboard', on: 1 }, 21, 31, 3),
        step({ do: 'reorder pinboards', on: 0, board: 0 }, 21, 0),
        step({ do: 'title', on: 0, clip: 0 }, 0),
        step({ do: 'sign out', on: 1 }),
        step({ do: 'title', on: 0, clip: 0 }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
  [
    // The model's own fault: a copied a text plain and pinned it, then
    // copied the same text as rich text. The capture kept the pinned copy
    // beside the new one; the service took the rich copy as the pinned
    // item, whose formatting joined it, and every device and the account
    // ended with the pinned clip formatted. The model left a copy beside a
    // pinned one out of the clip's formatting and expected it plain. Seed
    // 140564, shrunk.
    'a text copied as rich text beside its pinned plain copy ends formatted on its pinboard',
    {
      ...on2(
        step({ do: 'copy text', on: 0, text: 0, owner: 0 }),
        step({ do: 'new pinboard', on: 0 }),
        step({ do: 'pin', on: 0, clip: 0, board: 0 }),
        step({ do: 'copy rich text', on: 0, text: 0, owner: 0 }),
        step({ do: 'two seconds pass' }),
      ),
      pageSize: 1,
      replyBytes: 1500,
      bodyBytes: 32_000,
    },
  ],
]

describe.runIf(report === undefined)('cases the model found', () => {
  it.each(FOUND)('%s', (_name, c) => holds(c), 60_000)
})

// Generated cases, one a seed, each under a minute on a loaded machine. The
// seeds past 30 were kept from an earlier generator, on whose cases they
// failed (the cases they generate now are others); there 5018
// lost a pin made on one device while another changed the same picture;
// 19178 left a pin made onto a pinboard deleted meanwhile in the account;
// 48789 lost where a text was copied when it was copied again while sync was
// off; 96381 lost a favourite given while a push renamed the item; 157989
// lost a title given to a copy of a text whose pinned item a pull brought
// beside it; 157611 lost a text deleted and copied again while the service
// refused the deletion; 158969 kept in the account a text deleted on one
// device while the service took it as another device's; 204394 lost a file
// whose device joined an account that held its record without the file.
// Of the present generator: 56 lost a device's clips when its own key check
// answered about the key it had just replaced; 40053 when the key was
// replaced twice; 40098 and 45362 lost the pin of a text waiting for its
// pinboard, 50183 the same through a crash; 61605 lost the formatting of a
// rich copy taken as a pinned item; 80260 and 83483 lost texts to a pull
// under way when the key was replaced; 51426 lost a device's text when it
// signed in again while another device replaced the key; 88718 kept in the
// account a file deleted just before a crash; 62816 lost a pinboard's icon
// to a rename on a device that showed it without one.
const FIRST_SEEDS = Array.from({ length: 30 }, (_, n) => n + 1)
const SEEDS = [
  ...FIRST_SEEDS,
  5018,
  19178,
  48789,
  96381,
  157611,
  157989,
  158969,
  204394,
  56,
  40053,
  40098,
  45362,
  50183,
  61605,
  80260,
  83483,
  51426,
  88718,
  62816,
]

describe.runIf(report === undefined)('generated cases', () => {
  it.each(SEEDS)('seed %i', (seed) => fc.assert(property, { seed, numRuns: 1 }), 600_000)
})

// ---- the bench's runs --------------------------------------------------------

const from = Number(env.SYNC_MODEL_FROM ?? 1)
const count = Number(env.SYNC_MODEL_RUNS ?? 0)

describe.runIf(report !== undefined)('the bench', () => {
  it('runs the seeds asked for', async () => {
    const seeds = env.SYNC_MODEL_SEED ? [Number(env.SYNC_MODEL_SEED)] : Array.from({ length: count }, (_, n) => from + n)
    for (const seed of seeds) {
      const started = machineNow()
      const out = await fc.check(property, {
        seed,
        path: env.SYNC_MODEL_PATH,
        numRuns: 1,
        endOnFailure: env.SYNC_MODEL_SHRINK === '0',
        // Shrinking a case of real processes takes seconds a try: past the
        // limit the smallest case found so far is reported.
        interruptAfterTimeLimit: Number(env.SYNC_MODEL_SHRINK_MINUTES ?? 15) * 60_000,
      })
      const failure = out.failed
        ? {
            seed,
            path: out.counterexamplePath,
            shrinks: out.numShrinks,
            counterexample: out.counterexample?.[0],
            problems: String((out.errorInstance as Error | undefined)?.message ?? out.errorInstance),
          }
        : { seed }
      appendFileSync(report!, `${JSON.stringify({ ...failure, ms: machineNow() - started })}\n`)
    }
  }, 24 * 3_600_000)
})
