// A stand-in for the native core, injected into the built page before its
// scripts run. It answers the bridge's script-message channel the way the
// program does ({ok} or {err}), records every call in order, and delivers
// core events through the page event the bridge listens to.
// The page reads window.__FAKE_SEED__ = { theme, items: 'realistic' | number,
// config, stats, pinboards, tutorialCompleted (true unless false),
// update: { version, body } offered by the updater; without it updates are
// off, as in a build with no update source, pageHistory: the history in pages
// of `limit` as the program hands it }.
;(() => {
  const seed = window.__FAKE_SEED__ || { theme: 'light', items: 'realistic' }
  const EVENT = 'tandrell-core-event'
  const calls = []
  let items = null

  // Every line the page writes, to its console or through the core's log,
  // and every secret it handles (what the user types as a passphrase or a
  // sign-in code, what the credential store is handed or gives back) go to
  // the test when it listens: no line may hold a secret.
  const record = (kind, text) => {
    if (typeof text === 'string' && text !== '') window.__fakeCoreRecord?.(kind, text)
  }
  const textOf = (arg) => {
    if (typeof arg === 'string') return arg
    if (arg instanceof Error) return arg.stack || arg.message
    try {
      return JSON.stringify(arg) ?? String(arg)
    } catch {
      return String(arg)
    }
  }
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const write = console[level].bind(console)
    console[level] = (...args) => {
      record('line', args.map(textOf).join(' '))
      write(...args)
    }
  }
  document.addEventListener(
    'input',
    (e) => {
      const field = e.target
      if (field instanceof HTMLInputElement && (field.type === 'password' || field.autocomplete === 'one-time-code')) {
        record('secret', field.value)
      }
    },
    true,
  )

  const iso = (minutesAgo) => new Date(Date.now() - minutesAgo * 60000).toISOString()

  function canvas(w, h, draw, type) {
    const c = document.createElement('canvas')
    c.width = w
    c.height = h
    draw(c.getContext('2d'), w, h)
    return c.toDataURL(type || 'image/png').split(',')[1]
  }

  function photo() {
    return canvas(
      480,
      360,
      (g, w, h) => {
        const sky = g.createLinearGradient(0, 0, 0, h)
        sky.addColorStop(0, '#fbbf77')
        sky.addColorStop(0.55, '#f472b6')
        sky.addColorStop(1, '#6d28d9')
        g.fillStyle = sky
        g.fillRect(0, 0, w, h)
        g.fillStyle = '#fde68a'
        g.beginPath()
        g.arc(w * 0.68, h * 0.42, 46, 0, Math.PI * 2)
        g.fill()
        g.fillStyle = '#3b0764'
        g.beginPath()
        g.moveTo(0, h)
        g.lineTo(0, h * 0.7)
        g.lineTo(w * 0.22, h * 0.48)
        g.lineTo(w * 0.42, h * 0.68)
        g.lineTo(w * 0.63, h * 0.52)
        g.lineTo(w, h * 0.74)
        g.lineTo(w, h)
        g.fill()
        g.fillStyle = '#1e1b4b'
        g.fillRect(0, h * 0.86, w, h * 0.14)
      },
      'image/jpeg',
    )
  }

  function linkPreview() {
    return canvas(600, 315, (g, w, h) => {
      const bg = g.createLinearGradient(0, 0, w, h)
      bg.addColorStop(0, '#ecfdf5')
      bg.addColorStop(1, '#d1fae5')
      g.fillStyle = bg
      g.fillRect(0, 0, w, h)
      g.fillStyle = '#42b883'
      g.beginPath()
      g.moveTo(w / 2 - 90, 70)
      g.lineTo(w / 2 + 90, 70)
      g.lineTo(w / 2, 225)
      g.fill()
      g.fillStyle = '#35495e'
      g.beginPath()
      g.moveTo(w / 2 - 50, 70)
      g.lineTo(w / 2 + 50, 70)
      g.lineTo(w / 2, 150)
      g.fill()
      g.fillStyle = '#1f2937'
      g.font = 'bold 30px sans-serif'
      g.textAlign = 'center'
      g.fillText('The Progressive Framework', w / 2, 280)
    })
  }

  function appIcon(colour, letter) {
    return canvas(64, 64, (g) => {
      g.fillStyle = colour
      g.beginPath()
      g.roundRect(4, 4, 56, 56, 14)
      g.fill()
      g.fillStyle = '#ffffff'
      g.font = 'bold 32px sans-serif'
      g.textAlign = 'center'
      g.textBaseline = 'middle'
      g.fillText(letter, 32, 34)
    })
  }

  function favicon() {
    return canvas(32, 32, (g) => {
      g.fillStyle = '#42b883'
      g.beginPath()
      g.moveTo(2, 4)
      g.lineTo(30, 4)
      g.lineTo(16, 28)
      g.fill()
    })
  }

  const CODE =
    '<pre class="syntax-highlight"><code>' +
    '<span class="syn-keyword">export</span> <span class="syn-keyword">async</span> <span class="syn-keyword">function</span> <span class="syn-function">fetchUser</span>(<span class="syn-variable">id</span>: <span class="syn-type">string</span>) {\n' +
    '  <span class="syn-keyword">const</span> <span class="syn-variable">res</span> <span class="syn-operator">=</span> <span class="syn-keyword">await</span> <span class="syn-function">fetch</span>(<span class="syn-string">`/api/users/${id}`</span>)\n' +
    '  <span class="syn-comment">// A missing user is no error here</span>\n' +
    '  <span class="syn-keyword">if</span> (<span class="syn-variable">res</span>.<span class="syn-variable">status</span> <span class="syn-operator">===</span> <span class="syn-number">404</span>) <span class="syn-keyword">return</span> <span class="syn-constant">null</span>\n' +
    '  <span class="syn-keyword">return</span> <span class="syn-variable">res</span>.<span class="syn-function">json</span>()\n' +
    '}</code></pre>'

  function realistic() {
    const editor = appIcon('#2563eb', 'E')
    const browser = appIcon('#ea580c', 'W')
    const term = appIcon('#111827', '$')
    const files = appIcon('#16a34a', 'F')
    const viewer = appIcon('#7c3aed', 'V')
    return [
      {
        id: 'text-1',
        content_type: 'text',
        content_subtype: 'plain',
        content_text:
          'Remember to send the quarterly report to Dana before Friday.\nThe figures for March still need a check: revenue 12% up, costs flat.',
        source_app: 'Text Editor',
        source_app_icon: editor,
        created_at: iso(0.2),
      },
      {
        id: 'code-1',
        content_type: 'text',
        content_subtype: 'typescript',
        content_text: 'export async function fetchUser(id: string) { ... }',
        highlighted_html: CODE,
        source_app: 'Code Editor',
        source_app_icon: editor,
        created_at: iso(4),
      },
      {
        id: 'link-1',
        content_type: 'link',
        content_text: 'https://vuejs.org/guide/introduction.html',
        title: 'Introduction | Vue.js',
        thumbnail_base64: linkPreview(),
        favicon_base64: favicon(),
        source_app: 'Web Browser',
        source_app_icon: browser,
        created_at: iso(18),
      },
      {
        id: 'color-1',
        content_type: 'text',
        content_subtype: 'color:#7C3AED',
        content_text: '#7C3AED',
        source_app: 'Code Editor',
        source_app_icon: editor,
        created_at: iso(42),
      },
      {
        id: 'image-1',
        content_type: 'image',
        image_path: '/home/ann/.local/share/tandrell/images/9c1d6c1e-2f0e-4a55-9d43-5b0f1a3e7c11.png',
        thumbnail_base64: photo(),
        file_size: 284311,
        source_app: 'Image Viewer',
        source_app_icon: viewer,
        created_at: iso(95),
      },
      {
        id: 'files-1',
        content_type: 'files',
        content_text: JSON.stringify([
          '/home/ann/Documents/Q1 report.pdf',
          '/home/ann/Documents/budget-2026.xlsx',
          '/home/ann/src/engine/main.rs',
          '/home/ann/src/engine/Dockerfile',
        ]),
        source_app: 'Files',
        source_app_icon: files,
        created_at: iso(180),
      },
      {
        id: 'file-1',
        content_type: 'files',
        content_text: JSON.stringify(['/home/ann/src/web/package.json']),
        source_app: 'Files',
        source_app_icon: files,
        created_at: iso(60 * 26),
      },
      {
        id: 'md-1',
        content_type: 'text',
        content_subtype: 'plain',
        title: 'Meeting notes',
        content_text: 'Agenda',
        markdown_cache:
          '## Agenda\n- Launch date **April 14**\n- Owner: *Sam*\n- Open: pricing page copy\n\nSee [the plan](https://example.test/plan).',
        source_app: 'Terminal',
        source_app_icon: term,
        created_at: iso(60 * 24 * 3),
      },
      {
        id: 'audio-1',
        content_type: 'audio',
        content_text: JSON.stringify(['/home/ann/Music/voice memo 12.m4a']),
        created_at: iso(60 * 24 * 9),
      },
    ].map((i) => ({ is_favorite: false, ...i }))
  }

  function many(n) {
    const out = []
    for (let i = 0; i < n; i++) {
      const kind = i % 4
      const base = { id: `bench-${i}`, is_favorite: false, created_at: iso(i), source_app: 'Text Editor' }
      if (kind === 0)
        out.push({ ...base, content_type: 'text', content_text: `Item ${i}: the quick brown fox jumps over the lazy dog.\nLine two of item ${i}.` })
      else if (kind === 1)
        out.push({ ...base, content_type: 'text', content_subtype: 'js', content_text: `const a${i} = ${i}`, highlighted_html: `<pre class="syntax-highlight"><code><span class="syn-keyword">const</span> a${i} = <span class="syn-number">${i}</span></code></pre>` })
      else if (kind === 2) out.push({ ...base, content_type: 'link', content_text: `https://example.test/page/${i}` })
      else out.push({ ...base, content_type: 'text', content_subtype: 'color:#3b82f6', content_text: '#3b82f6' })
    }
    return out
  }

  function list() {
    if (items === null) items = typeof seed.items === 'number' ? many(seed.items) : seed.items === 'realistic' ? realistic() : seed.items || []
    return items
  }

  const settings = {
    shortcut: 'CmdOrCtrl+B',
    start_hidden: false,
    theme: seed.theme || 'light',
    show_menu_bar_icon: true,
    tutorial_completed: seed.tutorialCompleted !== false,
    card_size: 'medium',
    tab_size: 'medium',
    clip_font_size: 'medium',
  }

  // Lists and events of the core carry a long text only as far as a card
  // shows it (and its markdown form likewise); get_clipboard_item hands the
  // whole item.
  const DISPLAY_CHARS = 10240
  const long = (text) => typeof text === 'string' && text.length > DISPLAY_CHARS
  function shown(item) {
    const cutText = (item.content_type === 'text' || item.content_type === 'link') && long(item.content_text)
    if (!cutText && !long(item.markdown_cache)) return item
    const cut = (text) => (long(text) ? text.slice(0, DISPLAY_CHARS) : text)
    return { ...item, content_text: cutText ? cut(item.content_text) : item.content_text, markdown_cache: cut(item.markdown_cache), content_truncated: true }
  }

  let autostart = false
  let telemetry = true
  // Settings the page keeps by key (device identity, sync cursor) and the
  // credential store's two entries.
  const keyed = {}
  const credentials = { refresh: seed.refreshToken ?? null, key: seed.encryptionKey ?? null }
  for (const [k, v] of Object.entries(seed.webStorage || {})) localStorage.setItem(k, v)
  let pinboards = (seed.pinboards || []).slice()
  const pinned = (id) => list().filter((i) => i.pinboard_id === id)

  const handlers = {
    get_app_version: () => '0.3.1',
    // A copy, as the real bridge hands the page: the page's store must not
    // share the object the handlers below change.
    get_settings: () => ({ ...settings }),
    get_pinboards: () => pinboards.slice(),
    update_setting: ({ key, value }) => {
      if (key in settings) settings[key] = typeof settings[key] === 'boolean' ? value === 'true' : value
      else keyed[key] = value
      return null
    },
    get_setting: ({ key }) => keyed[key] ?? null,
    get_refresh_token: () => credentials.refresh,
    store_refresh_token: ({ token }) => {
      credentials.refresh = token
      return null
    },
    delete_refresh_token: () => {
      credentials.refresh = null
      return null
    },
    get_encryption_key_from_keychain: () => credentials.key,
    store_encryption_key: ({ keyBase64 }) => {
      credentials.key = keyBase64
      return null
    },
    delete_encryption_key_from_keychain: () => {
      credentials.key = null
      return null
    },
    // Every item counts as never synced when the seed says so, or its first n.
    get_pending_sync_items: () =>
      typeof seed.pendingSync === 'number' ? list().slice(0, seed.pendingSync) : seed.pendingSync ? list() : [],
    delete_synced_item: ({ id }) => {
      items = list().filter((i) => i.id !== id)
      return null
    },
    delete_synced_pinboard: ({ id }) => {
      pinboards = pinboards.filter((p) => p.id !== id)
      for (const i of list()) if (i.pinboard_id === id) i.pinboard_id = null
      return null
    },
    wipe_all_data: () => {
      items = []
      pinboards = []
      return null
    },
    update_global_shortcut: ({ shortcut }) => {
      settings.shortcut = shortcut
      return null
    },
    'plugin:autostart|is_enabled': () => autostart,
    'plugin:autostart|enable': () => {
      autostart = true
      return null
    },
    'plugin:autostart|disable': () => {
      autostart = false
      return null
    },
    'plugin:shell|open': ({ path }) => {
      // A desktop with no program registered for the link's scheme.
      if (seed.noOpener) throw `shell open: no program on this desktop opens ${String(path).split(':')[0]} links`
      return null
    },
    get_telemetry_enabled: () => telemetry,
    set_telemetry_enabled: ({ enabled }) => {
      telemetry = enabled
      return null
    },
    get_clipboard_stats: () =>
      seed.stats || { history: list().length, local_clips: list().length, pinboards: [], total: list().length },
    get_log_content: () => '[2026-01-01][INFO] started\n',
    create_pinboard: ({ name, icon }) => {
      const board = { id: crypto.randomUUID(), name, icon: icon ?? null, position: pinboards.length, created_at: new Date().toISOString() }
      pinboards.push(board)
      return board
    },
    update_pinboard: ({ id, name, icon }) => {
      const board = pinboards.find((p) => p.id === id)
      if (board) Object.assign(board, { name, icon: icon ?? null })
      return !!board
    },
    delete_pinboard: ({ id }) => {
      const before = pinboards.length
      pinboards = pinboards.filter((p) => p.id !== id)
      for (const i of pinned(id)) delete i.pinboard_id
      return pinboards.length < before
    },
    add_item_to_pinboard: ({ itemId, pinboardId }) => {
      const item = list().find((i) => i.id === itemId)
      if (item) item.pinboard_id = pinboardId
      return !!item
    },
    prepare_image_for_drag: ({ readableFilename }) => [`/run/drag/${readableFilename}`, `/run/drag/icon_${readableFilename}`],
    remove_item_from_pinboard: ({ itemId }) => {
      const item = list().find((i) => i.id === itemId)
      if (item) delete item.pinboard_id
      return !!item
    },
    is_screenshot_mode: () => true,
    // The program hands a page of the history; with `pageHistory` set the
    // fake does too, and otherwise the whole history, as the strip's
    // scrolling benchmark wants.
    get_clipboard_history: ({ limit, offset }) => {
      const history = list().filter((i) => !i.pinboard_id)
      return (seed.pageHistory ? history.slice(offset ?? 0, (offset ?? 0) + (limit ?? history.length)) : history).map(shown)
    },
    search_clipboard: ({ query, limit }) =>
      list()
        .filter((i) => (i.title || '').toLowerCase().includes(query.toLowerCase()) || (i.content_text || '').toLowerCase().includes(query.toLowerCase()))
        .slice(0, limit)
        .map(shown),
    get_pinboard_items: ({ pinboardId, limit }) => pinned(pinboardId).slice(0, limit ?? 100).map(shown),
    get_clipboard_item: ({ id }) => list().find((i) => i.id === id) ?? null,
    copy_to_clipboard: ({ id }) => {
      if (!list().some((i) => i.id === id)) throw 'Item not found'
      return null
    },
    delete_clipboard_item: ({ id }) => {
      const before = list().length
      items = list().filter((i) => i.id !== id)
      return items.length < before
    },
    // As the program: whether an item was changed.
    update_item_title: ({ id, title }) => {
      const item = list().find((i) => i.id === id)
      if (item) item.title = title
      return !!item
    },
    toggle_favorite: ({ id }) => {
      const item = list().find((i) => i.id === id)
      if (item) item.is_favorite = !item.is_favorite
      return !!item
    },
    'plugin:updater|check': () => {
      if (!seed.update) throw 'Updates are off: this build has no update address'
      return { rid: 1, currentVersion: '0.3.1', version: seed.update.version, body: seed.update.body ?? null }
    },
    // The progress reaches the page as core events before the reply.
    'plugin:updater|download': () => {
      const send = (payload) =>
        window.dispatchEvent(new CustomEvent(EVENT, { detail: { event: 'updater-download-progress', payload } }))
      send({ event: 'Started', data: { contentLength: 2048 } })
      send({ event: 'Progress', data: { chunkLength: 1024 } })
      send({ event: 'Progress', data: { chunkLength: 1024 } })
      send({ event: 'Finished' })
      return null
    },
    'plugin:updater|install': () => null,
    'plugin:process|restart': () => null,
    seed_tutorial_data: () => null,
    mark_tutorial_completed: () => {
      settings.tutorial_completed = true
      return null
    },
  }

  // Plays the program's bridge: answers the calls the page posts to itself,
  // from another process, so in a later task. The core hands the stored
  // theme to the page with the bridge's keys.
  window.__TANDRELL_IPC__ = {
    eventName: EVENT,
    callKey: '__tandrellCall',
    replyKey: '__tandrellReply',
    theme: settings.theme,
  }
  window.addEventListener('message', async (e) => {
    const message = e.source === window && e.data && e.data.__tandrellCall
    if (!message) return
    const args = JSON.parse(message.args || '{}')
    if (message.command !== 'js_log') calls.push({ command: message.command, args })
    else record('line', String(args.msg))
    if (message.command === 'store_refresh_token') record('secret', args.token)
    if (message.command === 'store_encryption_key') record('secret', args.keyBase64)
    // A test's look at the page at the moment the bridge takes a call.
    window.__fakeCore.onCall?.(message.command, args)
    let handler = handlers[message.command]
    await new Promise((resolve) => setTimeout(resolve, 0))
    // A settings load that never ends shows the page as it starts.
    if (seed.holdSettings && message.command === 'get_settings') await new Promise(() => {})
    // A locked keyring holds its calls until its prompt is answered (never,
    // here); an absent one fails them.
    const credential = /refresh_token|encryption_key/.test(message.command)
    if (credential && seed.keyring === 'locked') await new Promise(() => {})
    if (credential && seed.keyring === 'unavailable') handler = () => {
      throw 'keychain get: no Secret Service is available'
    }
    let reply
    try {
      // Replies cross the bridge as JSON, never as shared objects.
      const value = handler ? handler(args) : null
      if (credential && typeof value === 'string' && value !== '') record('secret', value)
      reply = { ok: value === undefined ? null : JSON.parse(JSON.stringify(value)) }
    } catch (err) {
      reply = { err: String(err) }
    }
    window.postMessage({ __tandrellReply: { id: message.id, reply } }, '*')
  })
  if (seed.config) window.__TANDRELL_CONFIG__ = Object.freeze({ ...seed.config })
  window.__fakeCore = {
    calls,
    emit: (event, payload) => {
      // A capture is stored before the core announces it.
      if (event === 'clipboard-changed') {
        items = [payload.item, ...list().filter((i) => i.id !== payload.item.id && i.id !== payload.replaced_item_id)]
      }
      window.dispatchEvent(new CustomEvent(EVENT, { detail: { event, payload } }))
    },
    commands: () => calls.map((c) => c.command),
    clearCalls: () => void calls.splice(0),
  }
})()
