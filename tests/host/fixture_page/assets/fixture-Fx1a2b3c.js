// Drives one scenario (chosen by ?scenario=) and reports the outcome through the application
// command "done"; the native test ends its loop there.
const q = window.__QUOLM__;
const params = new URLSearchParams(location.search);

async function settle(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (e) {
    return { ok: false, value: e };
  }
}

function violations() {
  const seen = [];
  let wake = null;
  document.addEventListener('securitypolicyviolation', (e) => {
    seen.push({ directive: e.violatedDirective, blocked: e.blockedURI });
    if (wake) wake();
  });
  return {
    seen,
    async until(predicate) {
      while (!seen.some(predicate)) await new Promise((resolve) => { wake = resolve; });
    },
  };
}

const scenarios = {
  async ready() {
    return { bridge: typeof q === 'object', ua: navigator.userAgent };
  },

  async invoke() {
    const r = {};
    r.echo = await settle(q.invoke('echo', { text: 'h\u00e9 "quoted"', n: 1, list: [true, null] }));
    r.bytes = await settle(q.invoke('echo_bytes', new Uint8Array([0, 1, 127, 128, 254, 255])));
    r.buffer = await settle(q.invoke('echo_bytes', new Uint8Array([9, 8, 7]).buffer));
    r.empty_bytes = await settle(q.invoke('echo_bytes', new Uint8Array([])));
    // Answers whose text begins with a digit that could be read as the reply's mark.
    r.numbers = await settle(Promise.all([0, 1, 12, 10.5, -1, 7].map((n) => q.invoke('echo', n))));
    r.failing = await settle(q.invoke('fail_with', { text: 'service unreachable' }));
    r.unknown = await settle(q.invoke('no_such_command'));
    r.fetch_cancel_body = await settle(q.invoke('plugin:http|fetch_cancel_body', { rid: 1 }));
    r.window_close = await settle(q.invoke('plugin:window|close'));
    r.window_set_size = await settle(q.invoke('plugin:window|set_size', { width: 1, height: 1 }));
    r.granted_not_built = await settle(q.invoke('plugin:menu|new'));
    r.version = await settle(q.invoke('plugin:app|version'));
    r.name = await settle(q.invoke('plugin:app|name'));
    r.bad_args = await settle(q.invoke('plugin:app|set_app_theme', { theme: 5 }));
    r.bytes_to_json_command = await settle(q.invoke('plugin:event|emit', new Uint8Array([1])));
    r.not_a_string = await settle(q.invoke(42));
    r.cyclic = await settle((() => { const o = {}; o.self = o; return q.invoke('echo', o); })());
    const flood = [];
    for (let i = 0; i < 2000; ++i) flood.push(q.invoke('echo', { i }));
    const answers = await Promise.all(flood);
    r.flood = answers.every((a, i) => a.i === i) ? answers.length : -1;
    return r;
  },

  async csp() {
    const v = violations();
    window.inlineRan = false;
    const s = document.createElement('script');
    s.textContent = 'window.inlineRan = true;';
    document.body.append(s);
    await v.until((x) => x.directive.startsWith('script-src'));
    const fetched = await settle(fetch(`http://127.0.0.1:${params.get('port')}/`));
    await v.until((x) => x.directive.startsWith('connect-src'));
    const styled = document.createElement('div');
    styled.setAttribute('style', 'color: rgb(1, 2, 3)');
    document.body.append(styled);
    const image = await new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(img.naturalWidth > 0);
      img.onerror = () => resolve(false);
      img.src = '/assets/flag-Ab_c-123.svg';
    });
    return {
      inline_ran: window.inlineRan,
      fetch_ok: fetched.ok,
      violations: v.seen.map((x) => x.directive.split('-').slice(0, 2).join('-')),
      inline_style: getComputedStyle(styled).color,
      own_image: image,
    };
  },

  async events() {
    const got = [];
    let wake = null;
    const unlisten = await q.listen('native-ping', (e) => {
      got.push({ event: e.event, payload: e.payload });
      if (wake) wake();
    });
    await q.invoke('start_events', { count: 3 });
    while (got.length < 3)
      await new Promise((resolve) => {
        wake = resolve;
      });
    await unlisten();
    const emitted = await settle(q.emit('page-event', { from: 'page', n: 7 }));
    const badName = await settle(q.listen('bad name!', () => {}));
    return { got, emitted: emitted.ok, bad_name: badName.value };
  },

  async frames() {
    const v = violations();
    // A same-origin sub-frame posting straight to the handler, without the page's bridge.
    const blank = document.createElement('iframe');
    document.body.append(blank);
    const handler = blank.contentWindow.webkit.messageHandlers.quolm;
    const fromFrame = await settle(handler.postMessage(JSON.stringify({ c: 'echo', a: { from: 'frame' } })));
    const pluginFromFrame = await settle(
      handler.postMessage(JSON.stringify({ c: 'plugin:app|version', a: {} })));
    const guessedToken = await settle(
      handler.postMessage(JSON.stringify({ t: '0', c: 'echo', a: { from: 'guess' } })));
    const junk = await settle(handler.postMessage(42));
    // A data: frame would be a foreign origin with the handler in reach.
    const data = document.createElement('iframe');
    data.src = 'data:text/html,<script>webkit.messageHandlers.quolm.postMessage(' +
        'JSON.stringify({c:"echo",a:{from:"data"}}))</script>';
    document.body.append(data);
    await v.until((x) => x.directive.startsWith('frame-src'));
    const popup = window.open('quolm://localhost/index.html?scenario=ready');
    return {
      from_frame: fromFrame.value,
      plugin_from_frame: pluginFromFrame.value,
      guessed_token: guessedToken.value,
      junk: junk.value,
      popup_opened: popup !== null,
      violations: v.seen.map((x) => x.directive.split('-').slice(0, 2).join('-')),
    };
  },

  async oversized() {
    // Straight to the handler, as a hostile page would: past the text bound (50 M numbers and one
    // text), past the value bound, and then an ordinary call, which must still be answered.
    const blank = document.createElement('iframe');
    document.body.append(blank);
    const handler = blank.contentWindow.webkit.messageHandlers.quolm;
    const array = (n) => '{"c":"echo","a":{"d":[' +
        '0,'.repeat(n - 1) + '"x"]}}';
    const huge = await settle(handler.postMessage(array(50000000)));
    const many = await settle(handler.postMessage(array(300000)));
    const after = await settle(q.invoke('echo', {n: 1}));
    return {huge: huge.value, many: many.value, after: after.value};
  },

  async window() {
    const out = {};
    const focus = [];
    let focused = null;
    await q.listen('quolm://focus-changed', (e) => {
      focus.push(e.payload);
      if (focused && e.payload === true) focused();
    });
    out.initial = await q.invoke('window_probe');
    out.shown = await q.invoke('window_show');
    const gotFocus = new Promise((resolve) => { focused = resolve; });
    await q.invoke('window_focus_in');
    await gotFocus;
    const resized = new Promise((resolve) =>
      addEventListener('resize', () => resolve([innerWidth, innerHeight]), { once: true }));
    await q.invoke('window_resize', { width: 260, height: 475 });
    out.resized = await resized;
    out.moved = await q.invoke('window_move', { x: 100, y: 200 });
    out.close_requested = await q.invoke('window_close_request');
    out.reshown = await q.invoke('window_show');
    out.hide = await q.invoke('plugin:window|hide');
    out.hidden = await q.invoke('window_probe');
    out.focus = focus;
    return out;
  },

  // Timings for the benchmark program: the full bridge against a bare echo handler that the
  // benchmark registers on this web view, and the bridge's own message (token, command,
  // arguments, the answer's mark) through that bare echo, which tells the host's share from
  // the message's. The page's clock counts whole milliseconds, so every batch is timed by the
  // benchmark's own clock handler, which answers with the native clock's microseconds; an empty
  // batch times the clock's own round trip.
  async bench() {
    // Each round runs one short batch per side, in rotating order, so drift in the machine's
    // load falls on every side alike.
    const rounds = Number(params.get('rounds') || 300);
    const batch = Number(params.get('batch') || 20);
    const bare = window.webkit.messageHandlers.bare;
    const clock = window.webkit.messageHandlers.clock;
    const now = () => clock.postMessage('').then(Number);
    const token = 'x'.repeat(32);  // as long as the bridge's token
    const viaInvoke = (i) => q.invoke('echo', { i });
    const viaBare = (i) => bare.postMessage(JSON.stringify({ i })).then(JSON.parse);
    const viaMessage = (i) => bare.postMessage(JSON.stringify({ t: token, c: 'echo', a: { i } })).then((reply) => {
      const mark = reply[0];
      if (mark === '0') throw JSON.parse(reply.slice(1));
      return JSON.parse(mark === '1' ? reply.slice(1) : reply);
    });
    for (let i = 0; i < 200; ++i) {
      await viaInvoke(i);
      await viaBare(i);
      await viaMessage(i);
      await now();
    }
    const sides = [[viaInvoke, []], [viaBare, []], [viaMessage, []], [null, []]];
    for (let r = 0; r < rounds; ++r) {
      let start = await now();
      for (let k = 0; k < sides.length; ++k) {
        const [fn, times] = sides[(r + k) % sides.length];
        if (fn)
          for (let i = 0; i < batch; ++i) await fn(i);
        const end = await now();
        times.push((end - start) / 1000);
        start = end;
      }
    }
    return { batch, invoke_ms: sides[0][1], bare_ms: sides[1][1], message_ms: sides[2][1], clock_ms: sides[3][1] };
  },

  async paint() {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return { painted: true };
  },

  async navigate() {
    // The native side reports the refusal; the page stays and says so afterwards.
    location.href = params.get('to');
    return { stayed: true };
  },

  async storage() {
    if (params.get('phase') === 'write') {
      localStorage.setItem('quolm.test', 'kept');
      return { wrote: localStorage.getItem('quolm.test') };
    }
    return { read: localStorage.getItem('quolm.test') };
  },

  async theme() {
    const mq = matchMedia('(prefers-color-scheme: dark)');
    await q.invoke('show_window');
    const seen = [mq.matches];
    const next = () => new Promise((resolve) => mq.addEventListener('change', () => resolve(mq.matches), { once: true }));
    for (const theme of ['dark', 'light']) {
      const want = theme === 'dark';
      if (mq.matches === want) continue;
      const changed = next();
      await q.invoke('plugin:app|set_app_theme', { theme });
      seen.push(await changed);
    }
    return { seen };
  },
};

async function main() {
  const name = params.get('scenario') || 'ready';
  const run = scenarios[name];
  let result;
  try {
    result = run ? await run() : { error: `no scenario ${name}` };
  } catch (e) {
    result = { error: String(e && e.message ? e.message : e) };
  }
  await q.invoke('done', { scenario: name, result });
}

main();
