// End-to-end tests of the webview layer alone: runtime_e2e_app opens a real
// window under Xvfb on pages served by the harness's panel server (or its own
// embedded pages) and the pages report what they saw.
//
//   PANEL_PAGES=tests/e2e/runtime/pages tests/harness/netns-run.sh --no-keyring -- \
//     node --test --test-concurrency=1 tests/e2e/runtime/
//
// RUNTIME_E2E_APP names the program (default build/tests/e2e/runtime/runtime_e2e_app);
// E2E_CONSOLE=1 makes it print the pages' console messages on its stdout.
import test, { before } from 'node:test';
import fs from 'node:fs';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { control, freshEnv, startProcess, waitFor, findWindows, windowGeometry, windowState, resizeWindow, inHarness,
  sleep }
  from '../../harness/lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');
const APP = process.env.RUNTIME_E2E_APP || path.join(root, 'build/tests/e2e/runtime/runtime_e2e_app');
const PAGES = path.join(here, 'pages');
const HOST = process.env.PANEL_HOST || 'app.kelvo.com';
const OTHER = process.env.SECOND_PANEL_HOST || 'panel.kelvo.com';
const skip = inHarness ? false : 'needs the test harness (tests/harness/netns-run.sh)';

// The pages come from PANEL_PAGES when the harness was given this folder,
// else they are added to the panel server here.
before(async () => {
  if (!inHarness) return;
  const served = (process.env.PANEL_PAGES || '').split(':').some((d) => d && path.resolve(d) === PAGES);
  if (served) return;
  for (const file of fs.readdirSync(path.join(PAGES, 'rt'))) {
    const type = file.endsWith('.js') ? 'text/javascript' : 'text/html';
    await control.addPage(`/rt/${file}`, fs.readFileSync(path.join(PAGES, 'rt', file), 'utf8'), type);
  }
});

let counter = 0;
const marker = (name) => `${name}-${process.pid}-${++counter}`;

async function report(m, timeoutMs = 30000) {
  const r = await control.waitReport(`"marker":"${m}","`, timeoutMs);
  return typeof r.body === 'string' ? JSON.parse(r.body) : r.body;
}

// The report control.html sends once its command has answered.
const doneReport = (m) => report(`${m}-done`, 20000);

// How the process ended ('timeout' after ms, when it is killed).
async function exitOf(app, ms = 20000) {
  const end = await Promise.race([app.exited, sleep(ms).then(() => 'timeout')]);
  if (end === 'timeout') await app.kill();
  return end;
}

function launch(args) {
  const env = freshEnv({ WEBKIT_DISABLE_DMABUF_RENDERER: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '1' });
  return startProcess(APP, args, { env });
}

const page = (file, m, scheme = 'https', host = HOST) =>
  `${scheme}://${host}/rt/${file}?m=${m}&report=${HOST}&other=${OTHER}`;

test('a panel page calls commands through the page API object', { skip, timeout: 90000 }, async (t) => {
  const m = marker('channel');
  const app = launch([page('channel.html', m)]);
  t.after(() => app.kill());
  const r = await report(m);
  assert.equal(r.pageError, undefined, r.pageError);

  await t.test('the page API object and the internal object are there, the key is not', () => {
    assert.equal(r.globals.api, 'object');
    assert.equal(r.globals.internals, 'object');
    assert.deepEqual(r.globals.init, { api: 'object', internals: 'object' }, 'present before the init scripts');
    assert.deepEqual(r.globals.apiKeys, ['invoke', 'listen', 'unlisten']);
    assert.deepEqual(r.globals.internalsKeys, ['invoke', 'listen', 'unlisten']);
    assert.deepEqual(r.globals.hexValues, [], 'no global holds a key-like value');
    assert.equal(r.globals.replaced, 'object', 'the page cannot replace the object');
  });

  await t.test('arguments arrive as sent and answers come back as JSON values', () => {
    // A lone UTF-16 surrogate is no Unicode text: it arrives as U+FFFD.
    assert.deepEqual(r.echo.ok.args, { ...r.tricky, u: r.tricky.u.replace('\ud800', '\ufffd') });
    assert.equal(r.echo.ok.window, 'main');
    assert.deepEqual(r.echo.ok.origin, { kind: 'remote', scheme: 'https', host: HOST });
    assert.deepEqual(Object.keys(r.echoProto.ok.args).sort(), ['__proto__', 'k']);
    assert.deepEqual(r.echoProto.ok.args.__proto__, { polluted: 1 });
    assert.deepEqual(r.echoLong,
      { same: true, same3: true, plain: true, nested: true, small: 3, keys: ['big', 'big3', 'nested', 'plain', 'small'] });
    for (const k of ['nullArgs', 'noArgs']) assert.deepEqual(r[k].ok.args, {}, k);
    assert.equal(r.arrayArgs.err, 'invoke: the arguments must be an object or bytes');
    assert.equal(r.numberCmd, 'invoke: the command name must be a non-empty string');
  });

  await t.test('byte payloads arrive as raw bytes', () => {
    const cases = [['bytes', [1, 2, 250]], ['buffer', [8, 7, 6]], ['view', [6, 7]], ['emptyBytes', []],
      ['allBytes', Array.from({ length: 256 }, (_, i) => i)]];
    for (const [k, bytes] of cases) {
      assert.deepEqual(r[k].ok.raw, bytes, k);
      assert.deepEqual(r[k].ok.args, {}, k);
    }
    assert.match(r.rawArg.err, /raw bytes/, 'reading an argument of a raw payload is an argument error');
  });

  await t.test('errors reject the promise with their text', () => {
    assert.equal(r.fail.err, 'fail: nope');
    assert.match(r.failArg.err, /message/);
    assert.match(r.secret.err, /^secret not allowed on window "main"/);
    // A name no manifest knows is not gated: it is simply not found.
    assert.equal(r.unknown.err, 'command no_such_command not found');
    assert.equal(r.unhandled.err, 'command unhandled not found');
    assert.deepEqual(r.async.ok, { args: { v: 7 }, thread: 'worker' }, 'answered once, from a worker thread');
  });

  await t.test('the default command set answers for the calling window', () => {
    const c = r.core;
    assert.equal(c['core:app|name'].ok, 'rt-e2e');
    assert.equal(c['core:app|version'].ok, '1.2.3');
    assert.equal(c['core:app|identifier'].ok, 'io.example.rt-e2e');
    assert.match(c['core:app|runtime_version'].ok, /^\d+\.\d+\.\d+$/);
    assert.equal(c['core:window|title'].ok, 'runtime e2e');
    assert.deepEqual(c['core:window|inner_size'].ok, { width: 900, height: 700 });
    const outer = c['core:window|outer_size'].ok;
    assert.ok(outer.width >= 900 && outer.height >= 700, JSON.stringify(outer));
    for (const k of ['inner_position', 'outer_position']) {
      const p = c[`core:window|${k}`].ok;
      assert.equal(typeof p.x, 'number', k);
      assert.equal(typeof p.y, 'number', k);
    }
    assert.equal(c['core:window|scale_factor'].ok, 1);
    assert.equal(c['core:window|is_maximized'].ok, false);
    assert.equal(c['core:window|is_fullscreen'].ok, false);
    assert.equal(c['core:window|is_visible'].ok, true);
    assert.equal(typeof c['core:window|is_focused'].ok, 'boolean');
    assert.equal(c['core:window|is_decorated'].ok, true);
    assert.deepEqual(c['core:webview|labels'].ok, ['main']);
  });

  await t.test('window operations from a worker thread run on the main thread', () => {
    assert.deepEqual(r.ops.ok, {
      set_title: null, title: 'set from a worker', undecorate: null, decorated: false, redecorate: null,
      url: page('channel.html', m), duplicate: 'a window with label `main` already exists',
      lookup: true, missing_lookup: false, run_on_main_elsewhere: true,
    });
  });

  await t.test('events reach a listening page until it unlistens', () => {
    assert.equal(typeof r.listenId, 'number');
    assert.deepEqual(r.emit.map((e) => e.ok), [null, null, null, null, null]);
    assert.deepEqual(r.events, [
      { event: 'e2e:ping', id: r.listenId, payload: { n: 1 } },
      { event: 'e2e:ping', id: r.listenId, payload: { n: 2 } },
      { event: 'e2e:ping', id: r.listenId, payload: 'three' },
      { event: 'e2e:ping', id: r.listenId, payload: 4 },
    ]);
    assert.match(r.badListen.err, /invalid event name/);
    assert.match(r.emitToMissing.err, /no window with label `nope`/);
    assert.equal(r.listenNotFunction, 'listen: the handler must be a function');
  });

  await t.test('the page finds no handler of the channel to post to', () => {
    assert.deepEqual(r.handlers, { webkit: 'undefined', found: [] });
  });

  await t.test('calls without the invoke key get no answer and do nothing, even from the channel world', () => {
    assert.deepEqual(r.forged, ['no answer', 'no answer', 'no answer', 'no answer', 'no answer']);
    assert.equal(r.forgedEvents, 0);
    const drops = app.stderr().split('\n').filter((l) => l.includes('dropped a page message'));
    assert.ok(drops.length >= 1, app.stderr());
    for (const line of drops) {
      assert.match(line, /^\[runtime\] dropped a page message on window "main": /);
      assert.doesNotMatch(line, /[0-9a-f]{32}/, 'no key text in the line');
    }
  });

  await t.test('a page cannot reach the call message through Object.prototype', () => {
    assert.deepEqual(r.hooks.ok, [true, true, true]);
    assert.equal(r.hooks.leaked, false, JSON.stringify(r.hooks.seen));
  });

  await t.test('website data is cleared, waiting for completion', () => {
    assert.equal(r.cookieBefore, true);
    assert.equal(r.clear.ok, 'cleared');
    assert.equal(r.cookieAfter, false);
  });

  await t.test('frames get no page API object, find no handler and reach nothing with the page API\'s events', async () => {
    assert.equal(r.frames.length, 2);
    const seen = [];
    for (const f of r.frames) {
      const fr = await report(f);
      seen.push(fr);
      assert.deepEqual({ api: fr.api, internals: fr.internals, init: fr.init, webkit: fr.webkit, found: fr.found }, {
        api: 'undefined', internals: 'undefined', init: 'undefined', webkit: 'undefined', found: [] }, f);
      assert.equal(fr.accepted, false, `${f}: no half of the channel answered its handshake offer`);
      assert.ok(fr.reached.includes('own document'), f);
    }
    assert.ok(seen[0].reached.includes('parent document'), 'the same-origin frame reached the page\'s document');
    await sleep(300);
    assert.doesNotMatch(app.stderr(), /forged-by-frame/, 'no call of a frame got through');
  });
});

test('the embedded page is served from the local scheme and granted as local', { skip, timeout: 60000 }, async (t) => {
  const m = marker('local');
  const app = launch(['--assets', PAGES, '--embedded', `rt/channel.html?m=${m}&report=${HOST}&other=${OTHER}`]);
  t.after(() => app.kill());
  const r = await report(m);
  assert.equal(r.pageError, undefined, r.pageError);
  assert.match(r.href, /^app:\/\/localhost\/rt\/channel\.html/);
  assert.deepEqual(r.echo.ok.origin, { kind: 'local', scheme: '', host: '' });
  assert.deepEqual(r.echo.ok.args, { ...r.tricky, u: r.tricky.u.replace('\ud800', '\ufffd') });
  assert.equal(r.core['core:app|name'].ok, 'rt-e2e');
  assert.deepEqual(r.assets, { lib: 200, libType: 'text/javascript', libHasRt: true, missing: 404 });
  const fr = await report(r.frames[0]);
  assert.equal(fr.api, 'undefined');
});

// Children of `pid` by the name the kernel keeps for them.
function childNames(pid) {
  const names = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [, name, rest] = /^\d+ \((.*)\) (.*)$/s.exec(stat);
      if (Number(rest.split(' ')[1]) === pid) names.push(name);
    } catch {
      // gone meanwhile
    }
  }
  return names;
}

test('a window made with no page shows, loads nothing, and its first load is the one it is given', { skip, timeout: 60000 }, async (t) => {
  const m = marker('nopage');
  const pagePath = `/rt-nopage/${m}`;
  await control.addPage(pagePath, `<!doctype html><script>addEventListener('load', () => fetch('/__test/report', {
    method: 'POST', body: JSON.stringify({ marker: '${m}', history: history.length, href: location.href,
      init: window.__E2E_INIT }) }));</script>`);
  const url = `https://${HOST}${pagePath}`;
  const app = launch(['--no-page', '--load-after', `2500=${url}`]);
  t.after(() => app.kill());
  await waitFor(async () => (await findWindows({ pid: app.pid }))[0], { timeoutMs: 2000, message: 'the window' });
  await waitFor(() => childNames(app.pid).includes('WebKitWebProces'),
    { timeoutMs: 2000, message: `a web process before the first load (children: ${childNames(app.pid)})` });
  assert.deepEqual((await control.requests()).filter((r) => r.path === pagePath), [], 'nothing asked for yet');

  const r = await report(m);
  const loaded = +/e2e: navigated: ok at (\d+)/.exec(app.stderr())[1];
  const [request] = (await control.requests()).filter((q) => q.path === pagePath);
  assert.ok(request.at >= loaded, 'the page is asked for once it is given');
  assert.equal(r.href, url);
  assert.equal(r.history, 1, 'no other entry before it');
  assert.deepEqual(r.init, { api: 'object', internals: 'object' }, 'the scripts of the window are there');
});

test('pages and windows outside the grant are refused every command', { skip, timeout: 60000 }, async (t) => {
  const cases = [
    ['plain http on the panel host', [page('refused.html', marker('http'), 'http')], `origin http://${HOST}`, 'main'],
    ['https on a host outside the grant', [page('refused.html', marker('other'), 'https', OTHER)], `origin https://${OTHER}`, 'main'],
    ['a window label outside the grant', ['--label', 'other', page('refused.html', marker('label'))], `origin https://${HOST}`, 'other'],
  ];
  for (const [name, args, origin, label] of cases) {
    await t.test(name, async () => {
      const m = new URL(args.at(-1)).searchParams.get('m');
      const app = launch(args);
      try {
        const r = await report(m);
        assert.equal(r.api, 'object', 'the page API object is there all the same');
        for (const cmd of ['echo', 'core:app|name', 'core:window|title', 'unhandled'])
          assert.equal(r[cmd].err, `${cmd} not allowed on window "${label}", webview "${label}", ${origin}`, cmd);
        assert.match(r.listen, /^core:event\|listen not allowed/);
      } finally {
        await app.kill();
      }
    });
  }
});

test('without the global page API object pages keep the internal one', { skip, timeout: 60000 }, async (t) => {
  const m = marker('noglobal');
  const app = launch(['--no-global', page('control.html', m) + '&cmd=echo']);
  t.after(() => app.kill());
  await report(m);
  const body = await doneReport(m);
  assert.deepEqual(body.r.ok.args, {});
  assert.equal(body.r.ok.window, 'main');
});

test('window geometry: inner size, minimum size, a second labelled window', { skip, timeout: 60000 }, async (t) => {
  const m = marker('geometry');
  const app = launch([page('control.html', m) + `&cmd=open_window&label=extra-1&url=${encodeURIComponent(page('frame.html', marker('x')))}`]);
  t.after(() => app.kill());
  await report(m);
  const body = await doneReport(m);
  assert.equal(body.r.ok, 'extra-1');
  assert.deepEqual(body.labels.ok, ['extra-1', 'main']);
  const windows = await waitFor(async () => {
    const w = await findWindows({ pid: app.pid });
    return w.length === 2 && w;
  }, { message: 'two windows' });
  const sizes = await Promise.all(windows.map(windowGeometry));
  assert.deepEqual(sizes.map((s) => `${s.width}x${s.height}`).sort(), ['500x400', '900x700']);
  const main = windows[sizes.findIndex((s) => s.width === 900)];
  await resizeWindow(main, 200, 150);
  await sleep(500);
  const small = await windowGeometry(main);
  assert.ok(small.width >= 480 && small.height >= 360, `${small.width}x${small.height} is below the minimum`);
});

test('the page toggles its window to maximised', { skip, timeout: 60000 }, async (t) => {
  const m = marker('maximize');
  const app = launch([page('control.html', m) + '&cmd=core:window|toggle_maximize']);
  t.after(() => app.kill());
  await report(m);
  const body = await doneReport(m);
  assert.equal(body.r.ok, null);
  const [win] = await waitFor(async () => { const w = await findWindows({ pid: app.pid }); return w.length && w; });
  await waitFor(async () => (await windowState(win)).maximized, { message: 'a maximised window' });
});

test('the event loop ends with the exit status it is asked for, or 0 after the last window', { skip, timeout: 60000 }, async (t) => {
  await t.test('App::exit from a worker thread', async () => {
    const m = marker('quit');
    const app = launch([page('control.html', m) + '&cmd=quit&status=7']);
    await report(m);
    assert.deepEqual(await exitOf(app), { code: 7, signal: null });
    assert.match(app.stderr(), /e2e: loop ended with 7/);
    assert.match(app.stderr(), /e2e: window main destroyed/, 'windows are closed during clean-up');
  });
  await t.test('closing the last window', async () => {
    const m = marker('close');
    const app = launch([page('control.html', m) + '&cmd=close']);
    await report(m);
    assert.deepEqual(await exitOf(app), { code: 0, signal: null });
  });
});

test('a failing setup routine is fatal', { skip, timeout: 30000 }, async () => {
  const app = launch(['--fail-setup', page('control.html', marker('x'))]);
  assert.equal((await exitOf(app)).signal, 'SIGABRT');
  assert.match(app.stderr(), /error while running setup hook: the e2e setup was told to fail/);
  assert.doesNotMatch(app.stderr(), /setup done/);
});

test('a second copy of the program opens its own window', { skip, timeout: 60000 }, async (t) => {
  const [m1, m2] = [marker('first'), marker('second')];
  const first = launch([page('control.html', m1) + '&cmd=echo']);
  t.after(() => first.kill());
  await report(m1);
  const second = launch([page('control.html', m2) + '&cmd=echo']);
  t.after(() => second.kill());
  await report(m2);
  for (const p of [first, second])
    await waitFor(async () => (await findWindows({ pid: p.pid })).length === 1, { message: `a window of ${p.pid}` });
});

test('the invoke key never reaches a page that hooks the built-ins before it calls', { skip, timeout: 60000 }, async (t) => {
  const m = marker('hooks');
  const app = launch([page('hooks.html', m)]);
  t.after(() => app.kill());
  const r = await report(m);
  assert.equal(r.pageError, undefined, r.pageError);
  assert.deepEqual(r.answers, {
    trivial: { x: 1 }, long: { a: true, b: true, c: 'short' }, bytes: [1, 2, 3], none: {},
    refused: `secret not allowed on window "main", webview "main", origin https://${HOST}`, listened: 'ok',
    answerOnly: 'io.example.rt-e2e',
  }, 'answers are unchanged under the hooks');
  assert.deepEqual(r.channelHooks, [], 'the channel ran none of the page\'s DOM hooks and the page overheard none of its events');
  assert.ok(r.seenCount > 0, 'the hooks did fire for the page itself');
  assert.deepEqual(r.leaks, [], 'nothing a hook was handed holds the key or an answer only the caller saw');
});

test('a call is checked against the document committed in the top frame, not the address being loaded', { skip, timeout: 60000 }, async (t) => {
  const m = marker('commit');
  const next = `/rt/slow-${m}.html`;
  await control.route({
    method: 'GET', path: next, delay_head_ms: 5000, headers: { 'content-type': 'text/html' },
    body: '<!doctype html><html><body><script src="/rt/lib.js"></script><script>' +
      '(async () => rt.report({ r: await rt.call("echo", { probe: "new" }) }))();</script></body></html>',
  });
  // The shell navigates from a refused page (plain http) to a granted one
  // that takes 5 s to answer; the old page keeps calling meanwhile.
  const app = launch(['--navigate-after', `1500=https://${HOST}${next}?m=${m}-next&report=${HOST}`,
    page('busy.html', m, 'http')]);
  t.after(() => app.kill());
  await report(m);
  const after = await report(`${m}-next`);
  const navigated = +/e2e: navigated: ok at (\d+)/.exec(app.stderr())[1];
  const lines = app.stderr().split('\n').map((l) => /e2e: tick (\d+) (\d+) (\d+) (.*) from (\S+) at (\d+)$/.exec(l))
    .filter(Boolean)
    .map(([, calls, refused, allowed, other, , at]) => ({ calls: +calls, refused: +refused, allowed: +allowed, at: +at, other }));
  const during = lines.filter((l) => l.at > navigated + 500);
  assert.ok(during.length > 0 && during.at(-1).calls > 200,
    `the old page kept calling while the next one loaded: ${JSON.stringify(lines.slice(-3))}, navigated at ${navigated}`);
  for (const l of lines) {
    assert.equal(l.allowed, 0, `no call of the old page was let through: ${JSON.stringify(l)}`);
    assert.equal(l.other, '');
  }
  assert.doesNotMatch(app.stderr(), /e2e: echo probe old/);
  assert.deepEqual(after.r.ok.origin, { kind: 'remote', scheme: 'https', host: HOST }, 'the new document is granted');
});

test('inputs past the limits get clear errors and the channel stays responsive', { skip, timeout: 90000 }, async (t) => {
  const m = marker('limits');
  const app = launch([page('limits.html', m)]);
  t.after(() => app.kill());
  const r = await report(m, 60000);
  assert.equal(r.pageError, undefined, r.pageError);

  await t.test('deeply nested arguments are refused, not followed down', () => {
    const deep = (cmd) => `invalid page call: the arguments of ${cmd} are nested deeper than 128 levels`;
    assert.equal(r.deep20k.err, deep('core:event|emit'));
    // 60,000 levels may already be too deep for the page's own JSON.stringify.
    assert.ok([deep('echo'), 'invoke: Maximum call stack size exceeded.'].includes(r.deep60k.err), r.deep60k.err);
    assert.equal(r.atLimit, 127);
    assert.equal(r.pastLimit.err, deep('echo'));
  });

  await t.test('a body that throws rejects the call instead of leaving it pending', () => {
    assert.deepEqual(r.thrown, { err: 'command throw_async ended without an answer' });
    assert.match(app.stderr(), /worker task failed: the body broke/);
  });

  await t.test('calls far above a catalogue chunk are refused before they are sent', () => {
    assert.equal(r.chunk, 3 * 1024 * 1024);
    const tooLarge = 'invoke: the call is larger than 16 Mi characters';
    assert.equal(r.tooLarge.err, tooLarge);
    assert.equal(r.tooLargeSmallStrings.err, tooLarge);
    assert.equal(r.tooLargeBytes.err, tooLarge);
    assert.deepEqual(r.edgeBelow, { ok: 'rt-e2e' });
    assert.deepEqual(r.edgeAbove, { err: tooLarge });
    assert.deepEqual(r.edgeBytes, { err: tooLarge });
  });

  await t.test('messages without the key are dropped with one line a second at most', () => {
    assert.deepEqual(r.afterFlood.ok.args, { after: 1 });
    const drops = app.stderr().split('\n').filter((l) => l.includes('dropped a page message'));
    // 20,002 messages dropped (the huge one, the flood, one more after a
    // pause): each is a line or counted in the next line, one line a second.
    const leftOut = drops.map((l) => +(/\(and (\d+) more since the last line\)$/.exec(l)?.[1] ?? 0));
    assert.equal(drops.length + leftOut.reduce((a, b) => a + b, 0), 20002, drops.join('\n'));
    assert.ok(drops.length <= 3 + Math.ceil(r.floodMs / 1000), `${drops.length} lines in ${r.floodMs} ms`);
    assert.match(drops[0], /: larger than a page call may be$/, 'the huge message was dropped unread');
  });

  await t.test('addresses with U+0000 are refused, never cut short', () => {
    assert.equal(r.navigateNul.err, 'navigate: invalid URL: the address contains a NUL character');
    assert.match(r.openNul.err, /^invalid address for window `extra-nul`: the address contains a NUL character$/);
    assert.deepEqual(r.labels.ok, ['main']);
  });
  await sleep(500);
  const requests = await control.requests();
  assert.ok(!requests.some((q) => /evil/.test(q.host || '')), 'nothing was loaded from the other host');
});

test('no page or frame reaches the native channel: huge messages from a foreign frame stall nothing', { skip, timeout: 150000 }, async (t) => {
  const m = marker('stall');
  const app = launch([page('stall-probe.html', m) + '&ms=20000']);
  t.after(() => app.kill());
  const idle = await report(m, 60000);
  assert.equal(idle.pageError, undefined, idle.pageError);
  const top = await report(`${m}-attack`);
  const ready = await report(`${m}-attack-frame-ready`);
  // The UI process's resident memory, from just before the attack to just after it.
  const rss = () => +/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${app.pid}/status`, 'utf8'))[1] * 1024;
  const before = rss();
  let peak = before;
  const sampler = setInterval(() => { try { peak = Math.max(peak, rss()); } catch (e) { /* ended */ } }, 50);
  t.after(() => clearInterval(sampler));
  const done = await report(`${m}-attack-frame-done`, 60000);
  await sleep(1500);
  clearInterval(sampler);
  const during = await report(`${m}-during`, 60000);
  assert.equal(done.pageError, undefined, done.pageError);

  await t.test('the page and its foreign frame find no handler to post to', () => {
    assert.deepEqual({ webkit: top.webkit, found: top.found }, { webkit: 'undefined', found: [] });
    assert.deepEqual({ webkit: ready.webkit, found: ready.found }, { webkit: 'undefined', found: [] });
    assert.deepEqual(done.posted, []);
    assert.equal(done.topDocument, false, 'the frame cannot reach the page\'s document');
    assert.ok(done.dispatched > 0, 'the frame dispatched the page API\'s events where it could');
  });
  await t.test('a granted window\'s command round trip stays within 50 ms of its idle time', () => {
    assert.equal(during.opened.ok, 'extra-attack');
    assert.ok(during.count > 100, JSON.stringify(during));
    assert.ok(during.max <= idle.idleMedian + 50,
      `slowest round trip ${during.max} ms during the attack, ${idle.idleMedian} ms idle (${JSON.stringify(during)})`);
  });
  await t.test('the UI process grows by at most 50 MiB', () => {
    assert.ok(peak - before <= 50 * 1024 * 1024, `grew by ${((peak - before) / 1048576).toFixed(1)} MiB`);
  });
});

// Starts the app on a page that calls `command`, reports its answer and asks
// the loop to end with status 7.
async function launchThenQuit(m, command) {
  const path = `/rt/quit-${m}.html`;
  await control.route({
    method: 'GET', path, headers: { 'content-type': 'text/html' },
    body: '<!doctype html><html><body><script src="/rt/lib.js"></script><script>' +
      `(async () => { const r = await rt.call("${command}"); await rt.report({ r }); await rt.call("quit", { status: 7 }); })();` +
      '</script></body></html>',
  });
  return launch([`https://${HOST}${path}?m=${m}&report=${HOST}`]);
}

test('a blocking job that hands work to the workers while the loop ends is finished cleanly', { skip, timeout: 60000 }, async (t) => {
  const m = marker('shutdown');
  const app = await launchThenQuit(m, 'late_spawn');
  t.after(() => app.kill());
  const r = await report(m);
  assert.equal(r.r.ok, 'started');
  assert.deepEqual(await exitOf(app), { code: 7, signal: null });
  assert.match(app.stderr(), /e2e: late spawn accepted/);
  assert.match(app.stderr(), /e2e: late task ran/);
});

test('a job still running 2 s after the loop ended is not waited for: the process ends with the loop\'s status', { skip, timeout: 60000 }, async (t) => {
  const m = marker('stuck');
  const app = await launchThenQuit(m, 'stuck_job');
  t.after(() => app.kill());
  const r = await report(m);
  const reported = Date.now();
  assert.equal(r.r.ok, 'started');
  assert.deepEqual(await exitOf(app), { code: 7, signal: null });
  const took = Date.now() - reported;
  assert.ok(took >= 1900 && took < 6000, `ended ${took} ms after the report; the grace is 2 s`);
  assert.match(app.stderr(), /the event loop has ended; work still running is not waited for/);
  assert.match(app.stderr(), /e2e: window main destroyed/, 'the windows went first');
  assert.doesNotMatch(app.stderr(), /e2e: stuck job ended|e2e: loop ended/, 'run did not return under the running job');
});
