// The real shell in a real window: start-up, bootstrap, the page-call gates
// and the dispatcher.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {
  control, inHarness, waitFor, findWindows, windowState, windowGeometry, xdotool, makeStub, freshEnv, sleep,
} from '../../harness/lib.mjs';
import { PANEL_URL, PANEL_HOST, probePage, servePage, waitReport, useShells, mainWindow } from './shell-lib.mjs';

const shell = useShells();

describe('shell start-up and page calls', { skip: !inHarness && 'needs tests/harness/netns-run.sh' }, () => {
  before(() => control.reset());

  test('the panel page sees the bootstrap globals and the bridge', async () => {
    const page = await servePage('/app/vireo', probePage(''));
    shell([], { extra: { LANG: 'fa_IR.UTF-8', LC_ALL: undefined, LC_MESSAGES: undefined } });
    const r = await waitReport(page.marker);
    assert.equal(r.panelUrl, PANEL_URL);
    assert.equal(r.bootLang, 'fa');
    assert.equal(r.hasApi, true);
    assert.equal(r.desktop, true);
    assert.equal(r.href, PANEL_URL);
  });

  test('a start URL with quotes and backslashes reaches the page exactly', async () => {
    const start = `https://${PANEL_HOST}/t/quote?q="a"\\b'c`;
    const page = await servePage('/t/quote', probePage(''));
    shell([start], { extra: { LANG: 'C', LC_ALL: undefined, LC_MESSAGES: undefined } });
    const r = await waitReport(page.marker);
    assert.equal(r.panelUrl, start);
    assert.equal(r.bootLang, '');
  });

  test('granted commands reach the dispatcher; unknown names end in not-found', async () => {
    const page = await servePage('/t/dispatch', probePage(`
      out.ready = await call('kelvo_app_ready', {});
      out.tts = await call('tts_available', {});
      out.devtools = await call('lumo_devtools', {});
      out.upper = await call('TTS_STOP', {});
      out.noText = await call('tts_speak', {});
      out.badRate = await call('tts_speak', { text: 'x', rate: '1.5' });
      out.unknownOp = await call('kelvo_window_ctl', { op: 'Size' });
      out.noOp = await call('kelvo_window_ctl', {});
    `));
    const s = shell([`https://${PANEL_HOST}/t/dispatch`]);
    makeStub(s.env, 'spd-say');
    const r = await waitReport(page.marker);
    assert.deepEqual(r.ready, { ok: null });
    assert.equal(typeof r.tts.ok, 'boolean');
    for (const [key, name] of [['devtools', 'lumo_devtools'], ['upper', 'TTS_STOP']]) {
      assert.ok(r[key].err, `${key} must be refused`);
      assert.match(r[key].err, /not found/i);
      assert.ok(r[key].err.includes(name), r[key].err);
    }
    assert.match(r.noText.err, /text/);
    assert.match(r.badRate.err, /rate/);
    assert.deepEqual(r.unknownOp, { err: 'kelvo_window_ctl: unknown op' });
    assert.match(r.noOp.err, /op/);
  });

  test('every command of the table reaches its body; the three permission-only ones end in not-found', async () => {
    // Called with no arguments: each answers at once, without side effects.
    const REMOTE = ['kelvo_rd_info', 'kelvo_rd_start', 'kelvo_rd_new_password'];
    const expected = {
      tts_stop: { ok: null },
      tts_speak: /`text`/,
      tts_available: { ok: true },
      kelvo_gate_open: { ok: null },
      kelvo_gate_show: { ok: null },
      kelvo_app_ready: { ok: null },
      kelvo_window_ctl: /`op`/,
      kelvo_open_window: /`url`/,
      kelvo_open_app_window: /`url`/,
      kelvo_update_begin: /`filename`/,
      kelvo_update_chunk: /`data`/,
      kelvo_update_install: { err: 'no download in progress' },
      ...Object.fromEntries(REMOTE.map((n) => [n, { err: 'not the remote-desktop app' }])),
      kelvo_rd_set_password: /`password`/,
      kelvo_signin_mint: /`access`/,
      kelvo_signin_share: /`ticket`/,
      kelvo_signin_state: { ok: { signed_in: false } },
      kelvo_signin_forget: { ok: false },
      kelvo_tervik_begin: /`filename`/,
      kelvo_tervik_chunk: /`data`/,
      kelvo_tervik_cancel: { ok: null },
      kelvo_tervik_launch: /`path`/,
      kelvo_tervik_install: { err: 'no download in progress' },
      kelvo_tervik_installed: { ok: [] },
      lumo_devtools: /not found/,
      lumo_private_window: /not found/,
      lumo_set_options: /not found/,
    };
    // kelvo_signin_forget_here returns the window to the built-in panel page,
    // so it cannot answer this page; the sign-in tests call it from the panel.
    assert.equal(Object.keys(expected).length, 29);
    const page = await servePage('/t/every', probePage(`
      out.answers = {};
      for (const name of ${JSON.stringify(Object.keys(expected))}) out.answers[name] = await call(name, {});
    `));
    // With shared sign-in off the sign-in commands leave the shared record alone.
    const env = freshEnv({ LANG: 'en_US.UTF-8', KELVO_SHARED_SIGNIN: '0' });
    makeStub(env, 'spd-say');
    makeStub(env, 'which', { stdout: `${env.HARNESS_STUB_DIR}/spd-say\n` });
    shell([`https://${PANEL_HOST}/t/every`], { env });
    const r = await waitReport(page.marker);
    for (const [name, want] of Object.entries(expected)) {
      const got = r.answers[name];
      if (want instanceof RegExp) {
        assert.ok(got && typeof got.err === 'string', `${name}: ${JSON.stringify(got)}`);
        assert.match(got.err, want, name);
        assert.ok(got.err.includes(name), `${name}: ${got.err}`);
      } else {
        assert.deepEqual(got, want, name);
      }
    }
  });

  test('an argument error is answered before any body runs', async () => {
    const env = freshEnv({ LANG: 'en_US.UTF-8' });
    const spd = makeStub(env, 'spd-say');
    const which = makeStub(env, 'which', { stdout: `${env.HARNESS_STUB_DIR}/spd-say\n` });
    // tts_available afterwards probes once: the one `which` call the stub may see.
    const page = await servePage('/t/args', probePage(`
      out.r = await call('tts_speak', { lang: 'en' });
      out.available = await call('tts_available', {});
    `));
    shell([`https://${PANEL_HOST}/t/args`], { env });
    const r = await waitReport(page.marker);
    assert.match(r.r.err, /`tts_speak`/);
    assert.match(r.r.err, /text/);
    assert.deepEqual(r.available, { ok: true });
    await sleep(300);
    assert.deepEqual(which.calls(), [['spd-say']], 'the speak body never probed for spd-say');
    assert.deepEqual(spd.calls(), [], 'nor started it');
  });

  test('the WebKit switches: an absent one becomes "1", an empty or "0" one stays', async () => {
    // `which`, started by the shell, reports what the shell's environment holds.
    const seen = async (dmabuf, compositing) => {
      const env = freshEnv({
        LANG: 'en_US.UTF-8', WEBKIT_DISABLE_DMABUF_RENDERER: dmabuf, WEBKIT_DISABLE_COMPOSITING_MODE: compositing,
      });
      const which = makeStub(env, 'which', {
        script: 'printf "%s|%s" "${WEBKIT_DISABLE_DMABUF_RENDERER-unset}" "${WEBKIT_DISABLE_COMPOSITING_MODE-unset}" ' +
          `> ${env.HARNESS_STUB_DIR}/switches; exit 1`,
      });
      const page = await servePage('/t/switches', probePage(`out.available = await call('tts_available', {});`));
      const s = shell([`https://${PANEL_HOST}/t/switches`], { env });
      const r = await waitReport(page.marker);
      assert.deepEqual(r.available, { ok: false });
      assert.equal(which.calls().length, 1);
      await s.kill();
      return fs.readFileSync(`${env.HARNESS_STUB_DIR}/switches`, 'utf8');
    };
    assert.equal(await seen(undefined, ''), '1|');
    assert.equal(await seen('0', undefined), '0|1');
  });

  test('the default command set answers the product settings', async () => {
    const page = await servePage('/t/appinfo', probePage(`
      out.name = await call('core:app|name', {});
      out.version = await call('core:app|version', {});
      out.identifier = await call('core:app|identifier', {});
    `));
    shell([`https://${PANEL_HOST}/t/appinfo`]);
    const r = await waitReport(page.marker);
    assert.deepEqual(r.name, { ok: 'Kelvo-vireo' });
    assert.deepEqual(r.version, { ok: '1.0.0' });
    assert.deepEqual(r.identifier, { ok: 'io.kelvo.desktop.vireo' });
  });

  test('a page over plain http is refused every command', async () => {
    const second = probePage(`out.ready = await call('kelvo_app_ready', {}); out.tts = await call('tts_available', {});`);
    await servePage('/t/plain-second', second);
    const first = probePage(`location.href = 'http://${PANEL_HOST}/t/plain-second'; return;`);
    await servePage('/t/plain-first', first);
    shell([`https://${PANEL_HOST}/t/plain-first`]);
    const r = await waitReport(second.marker);
    assert.match(r.href, /^http:\/\//);
    assert.match(r.ready.err, /not allowed/i);
    assert.match(r.tts.err, /not allowed/i);
  });

  test('own-page commands from a subdomain page get their own-page texts', async () => {
    const second = probePage(`
      out.gate = await call('kelvo_gate_open', {});
      out.show = await call('kelvo_gate_show', {});
      out.ready = await call('kelvo_app_ready', {});
      out.tts = await call('tts_available', {});
    `);
    await servePage('/t/sub-second', second);
    const first = probePage(`location.href = 'https://sub.${process.env.PANEL_DOMAIN || 'kelvo.com'}/t/sub-second'; return;`);
    await servePage('/t/sub-first', first);
    shell([`https://${PANEL_HOST}/t/sub-first`]);
    const r = await waitReport(second.marker);
    assert.deepEqual(r.gate, { err: "gate: not the application's own page" });
    assert.deepEqual(r.show, { err: "gate: not the application's own page" });
    assert.deepEqual(r.ready, { err: "ready: not the application's own page" });
    assert.equal(typeof r.tts.ok, 'boolean');
  });

  test('a start URL typed as HTTPS:// opens the embedded page', async () => {
    await control.reset();
    const s = shell([`HTTPS://${PANEL_HOST}/t/upper`]);
    await mainWindow(s);
    await sleep(1500);
    const seen = (await control.requests()).filter((q) => q.path.startsWith('/t/upper') || q.path.startsWith('/app/vireo'));
    assert.deepEqual(seen, []);
    const ended = await Promise.race([s.exited.then(() => true), sleep(10).then(() => false)]);
    assert.equal(ended, false, 'the shell keeps running on its embedded page');
  });

  test('the main window opens maximised, restores to 1280 x 800 and keeps its 480 x 360 minimum', async () => {
    const page = await servePage('/t/window', probePage(`
      out.max = await call('core:window|is_maximized', {});
      out.toggle = await call('core:window|toggle_maximize', {});
      await new Promise((r) => setTimeout(r, 1000));
      out.after = await call('core:window|is_maximized', {});
      out.size = await call('core:window|inner_size', {});
    `));
    const s = shell([`https://${PANEL_HOST}/t/window`]);
    const id = await mainWindow(s);
    const r = await waitReport(page.marker);
    assert.deepEqual(r.max, { ok: true });
    assert.deepEqual(r.toggle, { ok: null });
    assert.deepEqual(r.after, { ok: false });
    assert.deepEqual(r.size, { ok: { width: 1280, height: 800 } });
    assert.equal((await windowState(id)).maximized, false);
    await xdotool('windowsize', String(id), '100', '100');
    await sleep(700);
    const g = await windowGeometry(id);
    assert.ok(g.width >= 480 && g.height >= 360, `inner size ${g.width} x ${g.height}`);
  });
});
