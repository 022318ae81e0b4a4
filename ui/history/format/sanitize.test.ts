// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { PREVIEW_CHAR_LIMIT, externalLinkTarget, linkToOpen, markdownHtml, plainTextHtml, sanitizeHtml, textCardHtml } from './sanitize'

describe('sanitizeHtml', () => {
  it.each([
    ['<img src=x onerror=alert(1)>', /onerror/],
    ['<script>alert(1)</script>hi', /script/],
    ['<style>body{display:none}</style>hi', /style/],
    ['<iframe src="https://example.test"></iframe>', /iframe/],
    ['<form action="https://example.test"><input name=a><button>Go</button></form>', /form|input|button/],
    ['<p style="position:fixed;inset:0">cover</p>', /style/],
    ['<a href="javascript:alert(1)">x</a>', /javascript/],
    ['<svg><script>alert(1)</script></svg>', /script/],
    ['<object data="x"></object><embed src="y">', /object|embed/],
  ])('strips the hostile part of %s', (html, hostile) => {
    expect(sanitizeHtml(html)).not.toMatch(hostile)
  })

  it.each([
    ['<img src="https://tracker.test/p.png" alt="t">', /tracker/],
    ['<img src="http://192.168.1.1/reboot">', /192\.168/],
    ['<video poster="https://x.test/p.jpg"></video>', /x\.test/],
    ['<table background="https://x.test/b.png"><tr><td>a</td></tr></table>', /x\.test/],
    ['<svg><image href="https://x.test/i.png"></image></svg>', /x\.test/],
  ])('loads nothing from the network: %s', (html, remote) => {
    expect(sanitizeHtml(html)).not.toMatch(remote)
  })

  // A forbidden tag after allowed content: the sanitiser drops a leading
  // style block anyway, so only a later one shows whether style is forbidden.
  it.each([
    ['<p>x</p><style>body{display:none}</style>', '<p>x</p>'],
    ['<p>x</p><link rel="stylesheet" href="data:text/css,p{}"><meta http-equiv="refresh" content="0">', '<p>x</p>'],
    ['<p>x</p><form><input name="a"><button>Go</button></form>', '<p>x</p>Go'],
    ['<p>x</p><iframe srcdoc="<b>y</b>"></iframe><object data="z"></object>', '<p>x</p>'],
  ])('drops a forbidden tag that follows content: %s', (html, kept) => {
    expect(sanitizeHtml(html)).toBe(kept)
  })

  it('keeps inline pictures and links', () => {
    const html = '<img src="data:image/png;base64,iVBOR" alt="a"><a href="https://example.test/">x</a>'
    expect(sanitizeHtml(html)).toBe(html)
  })

  it('keeps highlighted code markup intact', () => {
    const html = '<pre class="syntax-highlight"><code><span class="syn-keyword">const</span> a = 1</code></pre>'
    expect(sanitizeHtml(html)).toBe(html)
  })
})

describe('plainTextHtml', () => {
  it('escapes before turning line feeds into breaks', () => {
    expect(plainTextHtml('if a<b and c>d\n<b>x</b> & "q"')).toBe(
      '<p>if a&lt;b and c&gt;d<br>&lt;b&gt;x&lt;/b&gt; &amp; &quot;q&quot;</p>',
    )
  })
})

describe('markdownHtml', () => {
  afterEach(() => vi.restoreAllMocks())

  it('uses a cache that starts with a tag as HTML', () => {
    expect(markdownHtml({ content_type: 'text', markdown_cache: '  \n<h1>T</h1>', content_text: 'T' })).toBe(
      '  \n<h1>T</h1>',
    )
  })

  it('renders markdown with breaks on single newlines', () => {
    const html = markdownHtml({ content_type: 'text', markdown_cache: '**bold**\nnext', content_text: 'x' })
    expect(html).toContain('<strong>bold</strong><br>')
  })

  it('falls back to the escaped text without a cache, and is empty for other types', () => {
    expect(markdownHtml({ content_type: 'text', content_text: 'a<b' })).toBe('<p>a&lt;b</p>')
    expect(markdownHtml({ content_type: 'text' })).toBe('')
    expect(markdownHtml({ content_type: 'link', content_text: 'https://a.test' })).toBe('')
  })

  it('shows only the start of a huge text, plain or cached, without splitting a character', () => {
    const huge = 'x'.repeat(5_000_000)
    expect(markdownHtml({ content_type: 'text', content_text: huge })).toBe(
      `<p>${'x'.repeat(PREVIEW_CHAR_LIMIT)}…</p>`,
    )
    expect(markdownHtml({ content_type: 'text', markdown_cache: huge, content_text: huge }).length).toBeLessThan(
      PREVIEW_CHAR_LIMIT + 100,
    )
    const cachedHtml = markdownHtml({ content_type: 'text', markdown_cache: `<p>${huge}</p>`, content_text: huge })
    expect(sanitizeHtml(cachedHtml)).toBe(`<p>${'x'.repeat(PREVIEW_CHAR_LIMIT - 3)}…</p>`)
    const emoji = `${'a'.repeat(PREVIEW_CHAR_LIMIT - 1)}😀tail`
    expect(markdownHtml({ content_type: 'text', content_text: emoji })).toBe(
      `<p>${'a'.repeat(PREVIEW_CHAR_LIMIT - 1)}…</p>`,
    )
    const exact = 'y'.repeat(PREVIEW_CHAR_LIMIT)
    expect(markdownHtml({ content_type: 'text', content_text: exact })).toBe(`<p>${exact}</p>`)
  })

  it('shows script in a cached HTML form only after sanitising', () => {
    const html = markdownHtml({ content_type: 'text', markdown_cache: '<p>x</p><script>alert(1)</script>' })
    expect(sanitizeHtml(html)).toBe('<p>x</p>')
  })
})

describe('textCardHtml', () => {
  // Whatever way a card's HTML is made, nothing of the copied text becomes markup.
  it.each([
    ['plain text', { content_type: 'text', content_text: '<img src=x onerror=alert(1)>\n<script>x</script>' }],
    ['a cached HTML form', { content_type: 'text', markdown_cache: '<p>x</p><img src=x onerror=alert(1)><script>' }],
    ['cached markdown', { content_type: 'text', markdown_cache: '**b** <img src=x onerror=alert(1)>', content_text: 'b' }],
  ])('%s', (_name, item) => {
    const box = document.createElement('div')
    box.innerHTML = textCardHtml(item)
    expect(box.querySelector('script, [onerror]')).toBeNull()
  })

  it('shows a long plain text cut like every other text', () => {
    const item = { content_type: 'text', content_text: 'y'.repeat(PREVIEW_CHAR_LIMIT + 10) }
    expect(textCardHtml(item)).toBe(markdownHtml(item))
  })
})

describe('externalLinkTarget', () => {
  it.each([
    ['https://example.test/a', 'https://example.test/a'],
    ['mailto:a@example.test', 'mailto:a@example.test'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['/relative', null],
    [null, null],
  ])('%s', (href, target) => {
    expect(externalLinkTarget(href)).toBe(target)
  })
})

describe('linkToOpen', () => {
  // The links a card's preview shows, and what a click on each opens.
  const shownLinks = (markdown: string) => {
    const box = document.createElement('div')
    box.innerHTML = textCardHtml({ content_type: 'text', markdown_cache: markdown })
    return [...box.querySelectorAll('a')].map((a) => linkToOpen({ content_type: 'text', markdown_cache: markdown }, a.getAttribute('href')))
  }
  const address = (length: number) => {
    const head = 'https://maps.example.test/route?stops='
    return head + 'a1b2'.repeat(Math.ceil((length - head.length) / 4)).slice(0, length - head.length)
  }
  const long = address(12_000)
  const tooLong = address(PREVIEW_CHAR_LIMIT + 131_072 + 10)

  it.each([
    ['a link in a short text', '[a](https://example.test/a) b', ['https://example.test/a']],
    ['a link cut by the preview', `See [the route](${long}) and back.`, [long]],
    ['a whole link before the cut one', `[a](https://example.test/a) [the route](${long})`, ['https://example.test/a', long]],
    ['a cut link too long to hand to a program', `[the route](${tooLong})`, [null]],
    ['a link that is no web or mail link', `[a](file:///etc/passwd) ${'x'.repeat(PREVIEW_CHAR_LIMIT)}`, [null]],
  ])('%s', (_name, markdown, opened) => {
    expect(shownLinks(markdown)).toEqual(opened)
  })
})
