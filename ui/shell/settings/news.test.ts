import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  bugReportUrl,
  fetchNewsMessages,
  formatNewsBody,
  NEWS_MAX_BYTES,
  newestId,
  readLastSeenId,
  relativeAge,
  reportBug,
  unreadCount,
  writeLastSeenId,
  type NewsMessage,
} from './news'
import { installFakeCore, removeFakeCore } from '../../tests/doubles/fakeCore'

const msg = (id: number, extra: Partial<NewsMessage> = {}): NewsMessage => ({
  id,
  title: `t${id}`,
  body: '',
  created_at: '2026-01-01T00:00:00Z',
  ...extra,
})

afterEach(() => {
  localStorage.clear()
  removeFakeCore()
})

describe('the body formatting', () => {
  it.each([
    ['plain', 'plain'],
    ['a **bold** word', 'a <strong>bold</strong> word'],
    ['**one** and **two**', '<strong>one</strong> and <strong>two</strong>'],
    ['**across\nlines**', '**across<br>lines**'],
    ['line\nbreak', 'line<br>break'],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['**<b>**', '<strong>&lt;b&gt;</strong>'],
    ['a & b', 'a &amp; b'],
    ['&lt;', '&amp;lt;'],
  ])('%j becomes %j', (body, html) => {
    expect(formatNewsBody(body)).toBe(html)
  })
})

describe('the relative age', () => {
  const now = Date.parse('2026-06-01T12:00:00Z')
  const ago = (days: number) => new Date(now - days * 86_400_000).toISOString()
  it.each([
    [0, 'today'],
    [0.99, 'today'],
    [-3, 'today'],
    [1, '1 day ago'],
    [2, '2 days ago'],
    [29, '29 days ago'],
    [30, '1 month ago'],
    [45, '1 month ago'],
    [60, '2 months ago'],
    [119, '3 months ago'],
    [120, null],
    [130, null],
  ])('%d days gives %j', (days, text) => {
    expect(relativeAge(ago(days), now)).toBe(text)
  })
  it('gives nothing for a date it cannot read', () => {
    expect(relativeAge('yesterday', now)).toBeNull()
    expect(relativeAge('', now)).toBeNull()
  })
})

describe('the unread counter and the last seen id', () => {
  it('counts messages newer than the stored id', () => {
    const list = [msg(3), msg(6), msg(7)]
    expect(unreadCount(list, 5)).toBe(2)
    expect(unreadCount(list, 7)).toBe(0)
    expect(newestId(list)).toBe(7)
  })
  it('reads 0 when nothing or nonsense is stored and keeps decimal text', () => {
    expect(readLastSeenId()).toBe(0)
    localStorage.setItem('news_last_seen_id', 'abc')
    expect(readLastSeenId()).toBe(0)
    writeLastSeenId(42)
    expect(localStorage.getItem('news_last_seen_id')).toBe('42')
    expect(readLastSeenId()).toBe(42)
  })
})

describe('fetching the list', () => {
  const reply = (status: number, body: string) =>
    vi.fn(async () => new Response(body, { status, headers: { 'content-type': 'application/json' } }))

  it('asks nothing without a service address', async () => {
    const f = reply(200, '{"messages":[]}')
    expect(await fetchNewsMessages('', f)).toEqual([])
    expect(f).not.toHaveBeenCalled()
  })

  it('reads the messages of a 2xx reply from base/api/messages', async () => {
    const f = reply(200, JSON.stringify({ messages: [msg(1), msg(2)] }))
    expect(await fetchNewsMessages('https://svc.test/', f)).toEqual([msg(1), msg(2)])
    expect(f).toHaveBeenCalledWith('https://svc.test/api/messages', expect.anything())
  })

  it.each([
    ['another status', 500, '{"messages":[{"id":1}]}'],
    ['a body that is not JSON', 200, '<html>'],
    ['a reply without the field', 200, '{"other":1}'],
    ['a field that is no list', 200, '{"messages":"x"}'],
  ])('gives an empty list for %s', async (_name, status, body) => {
    expect(await fetchNewsMessages('https://svc.test', reply(status, body))).toEqual([])
  })

  it('gives an empty list for a network failure and for a reply beyond the size bound', async () => {
    expect(await fetchNewsMessages('https://svc.test', vi.fn(async () => Promise.reject(new TypeError('Load failed'))))).toEqual([])
    const huge = JSON.stringify({ messages: [msg(1, { body: 'x'.repeat(NEWS_MAX_BYTES) })] })
    expect(await fetchNewsMessages('https://svc.test', reply(200, huge))).toEqual([])
  })

  it('drops entries without an integer id and blanks fields of the wrong kind', async () => {
    const body = JSON.stringify({
      messages: [null, 'x', { id: '3', title: 'a' }, { id: 1.5 }, { id: 4, title: 5, body: null }, msg(5)],
    })
    expect(await fetchNewsMessages('https://svc.test', reply(200, body))).toEqual([
      { id: 4, title: '', body: '', created_at: '' },
      msg(5),
    ])
  })
})

describe('the bug report', () => {
  it('carries the whole percent-encoded log in the body', () => {
    const log = 'line one & two\n'.repeat(300)
    const url = bugReportUrl('bugs@x.test', log)
    const parsed = new URL(url)
    expect(parsed.protocol).toBe('mailto:')
    expect(parsed.pathname).toBe('bugs@x.test')
    expect(url).toContain('subject=Bug%20Report%20%E2%80%94%20Tandrell&body=')
    expect(decodeURIComponent(url.split('&body=')[1])).toBe(
      'Please describe what happened:\n\n\n---\nRecent logs:\n' + log,
    )
  })

  it('sends the log through shell open, or the fallback text when the log cannot be read', async () => {
    const core = installFakeCore({ get_log_content: () => 'tail of log' })
    await reportBug('bugs@x.test')
    core.on('get_log_content', () => {
      throw 'Failed to read log'
    })
    await reportBug('bugs@x.test')
    const opened = core.called('plugin:shell|open').map((a) => decodeURIComponent(String(a.path).split('&body=')[1]))
    expect(opened[0].endsWith('\ntail of log')).toBe(true)
    expect(opened[1].endsWith('\nCould not read log file.')).toBe(true)
  })
})
