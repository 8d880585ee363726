// Window commands and extra panel windows in real windows.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import { control, inHarness, waitFor, findWindows, windowGeometry, windowState, sleep } from '../../harness/lib.mjs';
import { PANEL_URL, PANEL_HOST, REPORT_URL, probePage, servePage, waitReport, useShells, mainWindow } from './shell-lib.mjs';

const run = promisify(execFile);
const shell = useShells();

async function frameExtents(id) {
  const { stdout } = await run('xprop', ['-id', String(id), '_NET_FRAME_EXTENTS']);
  const m = stdout.match(/=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/);
  return m ? m.slice(1).map(Number) : null;
}

async function activeWindow() {
  const { stdout } = await run('xdotool', ['getactivewindow']);
  return Number(stdout.trim());
}

// Steps a page can wait on: `await step(name)` reports "<marker>-<name>" and
// resumes once the test calls go(page, name); `await report()` sends `out` now.
const STEPS = `
  const step = async (name) => {
    await fetch(${JSON.stringify(REPORT_URL)}, { method: 'POST', body: JSON.stringify({ marker: out.marker + '-' + name }) });
    await fetch('/__test/wait?timeout_ms=20000&contains=' + encodeURIComponent('"go":"' + out.marker + '-' + name + '"'));
  };
  const report = () => fetch(${JSON.stringify(REPORT_URL)}, { method: 'POST', body: JSON.stringify(out) });
`;

async function waitStep(page, name) {
  return waitReport(`${page.marker}-${name}`);
}

async function go(page, name) {
  const res = await fetch(REPORT_URL, { method: 'POST', body: JSON.stringify({ go: `${page.marker}-${name}` }) });
  assert.equal(res.status, 200);
}

async function windowByTitle(pid, title) {
  return waitFor(async () => {
    for (const id of await findWindows({ pid })) {
      const { stdout } = await run('xdotool', ['getwindowname', String(id)]);
      if (stdout.trim() === title) return id;
    }
    return null;
  }, { timeoutMs: 20000, message: `a window titled ${title}` });
}

describe('window commands and extra windows', { skip: !inHarness && 'needs tests/harness/netns-run.sh' }, () => {
  before(() => control.reset());

  test('size in an extra battle window is limited to 320 x 240; the main window keeps 480 x 360', async () => {
    const battle = probePage(`out.size = await call('kelvo_window_ctl', { op: 'size', width: 100, height: 100 });`);
    await servePage('/t/battle', battle);
    const main = probePage(`
      out.open = await call('kelvo_open_window', { url: 'https://${PANEL_HOST}/t/battle', label: 'kelvo-battle-1', title: 'battle' });
      out.size = await call('kelvo_window_ctl', { op: 'size', width: 100, height: 100 });
    `);
    await servePage('/t/battle-main', main);
    const s = shell([`https://${PANEL_HOST}/t/battle-main`]);
    const rm = await waitReport(main.marker);
    assert.deepEqual(rm.open, { ok: null });
    assert.deepEqual(rm.size, { ok: null });
    const rb = await waitReport(battle.marker);
    assert.deepEqual(rb.size, { ok: null });
    assert.equal(rb.panelUrl, PANEL_URL);
    assert.equal(rb.hasBootLang, false);
    const bid = await windowByTitle(s.pid, 'battle');
    await waitFor(async () => {
      const g = await windowGeometry(bid);
      return g.width === 320 && g.height === 240;
    }, { message: 'a 320 x 240 battle window' });
    // The main window left its maximised state and stopped at its own minimum.
    const mid = await mainWindow(s);
    await waitFor(async () => {
      const g = await windowGeometry(mid);
      return g.width === 480 && g.height === 360;
    }, { message: 'a 480 x 360 main window' });
    assert.equal((await windowState(mid)).maximized, false);
  });

  test('maximize, fullscreen and front act on the calling window', async () => {
    const other = probePage('');
    await servePage('/t/front-other', other);
    const page = probePage(`
      out.size = await call('kelvo_window_ctl', { op: 'size' });
      await step('restored');
      out.maximize = await call('kelvo_window_ctl', { op: 'maximize' });
      await step('maximized');
      out.fullscreen = await call('kelvo_window_ctl', { op: 'fullscreen' });
      await step('fullscreen');
      out.sizeAgain = await call('kelvo_window_ctl', { op: 'size' });
      out.other = await call('kelvo_open_window', { url: 'https://${PANEL_HOST}/t/front-other', label: 'kelvo-battle-front', title: 'other' });
      await step('opened');
      out.front = await call('kelvo_window_ctl', { op: 'front' });
    `.replace(/^/, STEPS));
    await servePage('/t/front', page);
    const s = shell([`https://${PANEL_HOST}/t/front`]);
    const id = await mainWindow(s);
    const state = async (want, key) => waitFor(async () => (await windowState(id))[key] === want, { message: `${key} ${want}` });

    await waitStep(page, 'restored');
    await state(false, 'maximized');
    await go(page, 'restored');
    await waitStep(page, 'maximized');
    await state(true, 'maximized');
    assert.equal((await windowState(id)).fullscreen, false);
    await go(page, 'maximized');
    await waitStep(page, 'fullscreen');
    await state(true, 'fullscreen');
    await go(page, 'fullscreen');

    await waitStep(page, 'opened');
    const oid = await windowByTitle(s.pid, 'other');
    await waitFor(async () => (await activeWindow()) === oid, { message: 'the new window has the focus' });
    await go(page, 'opened');
    const r = await waitReport(page.marker);
    for (const key of ['size', 'maximize', 'fullscreen', 'sizeAgain', 'other', 'front']) assert.deepEqual(r[key], { ok: null }, key);
    await waitFor(async () => (await activeWindow()) === id, { message: 'front gave the main window the focus' });
  });

  test('an extra window asked for 200 x 100 opens at 480 x 360; close closes only the calling window', async () => {
    const extra = probePage(`await step('shown'); out.closing = true; await report(); await call('kelvo_window_ctl', { op: 'close' });`
      .replace(/^/, STEPS));
    await servePage('/t/close-extra', extra);
    const main = probePage(`
      out.open = await call('kelvo_open_window', { url: 'https://${PANEL_HOST}/t/close-extra', label: 'kelvo-battle-close', title: 'closing', width: 200, height: 100 });
    `);
    await servePage('/t/close-main', main);
    const s = shell([`https://${PANEL_HOST}/t/close-main`]);
    assert.deepEqual((await waitReport(main.marker)).open, { ok: null });
    const eid = await windowByTitle(s.pid, 'closing');
    await waitFor(async () => {
      const g = await windowGeometry(eid);
      return g.width === 480 && g.height === 360;
    }, { message: 'a 480 x 360 extra window' });
    await waitStep(extra, 'shown');
    await go(extra, 'shown');
    await waitReport(extra.marker);
    const mid = await mainWindow(s);
    await waitFor(async () => {
      const ids = await findWindows({ pid: s.pid });
      return ids.length === 1 && ids[0] === mid;
    }, { message: 'only the main window left' });
    await sleep(300);
    assert.deepEqual(await findWindows({ pid: s.pid }), [mid]);
    const ended = await Promise.race([s.exited.then(() => true), sleep(10).then(() => false)]);
    assert.equal(ended, false, 'the shell keeps running');
  });

  test('frameless then framed changes the decorations; an unknown op answers its text', async () => {
    const page = probePage(`
      out.frameless = await call('kelvo_window_ctl', { op: 'frameless' });
      await new Promise((r) => setTimeout(r, 700));
      await fetch('https://${PANEL_HOST}/__test/report', { method: 'POST', body: JSON.stringify({ marker: out.marker + '-frameless' }) });
      await new Promise((r) => setTimeout(r, 1500));
      out.framed = await call('kelvo_window_ctl', { op: 'framed' });
      out.unknown = await call('kelvo_window_ctl', { op: 'FULLSCREEN' });
      out.badWidth = await call('kelvo_window_ctl', { op: 'close', width: 'wide' });
    `);
    await servePage('/t/frames', page);
    const s = shell([`https://${PANEL_HOST}/t/frames`]);
    const id = await mainWindow(s);
    await waitReport(`${page.marker}-frameless`);
    const off = await frameExtents(id);
    assert.ok(off === null || off.every((v) => v === 0), `frameless extents ${off}`);
    const r = await waitReport(page.marker);
    assert.deepEqual(r.frameless, { ok: null });
    assert.deepEqual(r.framed, { ok: null });
    assert.deepEqual(r.unknown, { err: 'kelvo_window_ctl: unknown op' });
    assert.ok(r.badWidth.err, 'a bad width is an argument error');
    await waitFor(async () => {
      const on = await frameExtents(id);
      return on && on.some((v) => v > 0);
    }, { message: 'decorations back on' });
    assert.equal((await findWindows({ pid: s.pid })).length, 1, 'close with a bad width left the window open');
  });

  test('open_window: extra window globals, reuse by label, kelvo-game gets no commands, foreign host refused', async () => {
    const game = probePage(`out.ready = await call('tts_available', {}); out.info = await call('core:app|name', {});`);
    await servePage('/t/game', game);
    const main = probePage(`
      out.game = await call('kelvo_open_window', { url: 'https://${PANEL_HOST}/t/game' });
      out.again = await call('kelvo_open_window', { url: 'https://${PANEL_HOST}/t/other', label: ' kelvo-game!', title: 'x' });
      out.foreign = await call('kelvo_open_window', { url: 'https://panel.${process.env.PANEL_DOMAIN || 'kelvo.com'}/' });
      out.http = await call('kelvo_open_window', { url: 'http://${PANEL_HOST}/' });
      out.bad = await call('kelvo_open_window', { url: 'not a url' });
      out.appForeign = await call('kelvo_open_app_window', { url: 'https://example.org/' });
      out.appBad = await call('kelvo_open_app_window', { url: '::' });
    `);
    await servePage('/t/open-main', main);
    const s = shell([`https://${PANEL_HOST}/t/open-main`]);
    const r = await waitReport(main.marker);
    assert.deepEqual(r.game, { ok: null });
    assert.deepEqual(r.again, { ok: null });
    assert.deepEqual(r.foreign, { err: 'kelvo_open_window: foreign host refused' });
    assert.deepEqual(r.http, { err: 'kelvo_open_window: foreign host refused' });
    assert.deepEqual(r.bad, { err: 'kelvo_open_window: bad address' });
    assert.deepEqual(r.appForeign, { err: 'foreign host refused' });
    assert.deepEqual(r.appBad, { err: 'bad address' });
    const g = await waitReport(game.marker);
    assert.equal(g.panelUrl, PANEL_URL);
    assert.equal(g.hasBootLang, false);
    assert.match(g.ready.err, /not allowed/i);
    assert.match(g.info.err, /not allowed/i);
    await windowByTitle(s.pid, 'کلوو');
    await sleep(500);
    const seen = (await control.requests()).filter((q) => q.path === '/t/other');
    assert.deepEqual(seen, [], 'the reused window kept its page');
    assert.equal((await findWindows({ pid: s.pid })).length, 2);
  });

  test('open_app_window starts a second shell on the normalised address', async () => {
    const second = probePage('');
    await servePage('/t/second-process', second);
    const main = probePage(`out.app = await call('kelvo_open_app_window', { url: 'HTTPS://${PANEL_HOST.toUpperCase()}/t/second-process' });`);
    await servePage('/t/app-main', main);
    const s = shell([`https://${PANEL_HOST}/t/app-main`]);
    const r = await waitReport(main.marker);
    assert.deepEqual(r.app, { ok: null });
    const r2 = await waitReport(second.marker);
    assert.equal(r2.href, `https://${PANEL_HOST}/t/second-process`);
    assert.equal(r2.panelUrl, `https://${PANEL_HOST}/t/second-process`);
    // the second copy has its own main window and process
    const { stdout } = await run('pgrep', ['-f', '/t/second-process']);
    const pids = stdout.split('\n').filter(Boolean).map(Number).filter((p) => p !== s.pid);
    assert.ok(pids.length >= 1, 'a second process runs');
    for (const pid of pids) {
      try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ }
    }
    // The shell keeps no handle of its second copy, but reaps it when it ends.
    for (const pid of pids) {
      await waitFor(() => !fs.existsSync(`/proc/${pid}`), { message: `second copy ${pid} reaped, not left a zombie` });
    }
  });

  test('gate and ready from a battle window on the panel host answer their own-page texts', async () => {
    const battle = probePage(`
      out.gate = await call('kelvo_gate_open', {});
      out.show = await call('kelvo_gate_show', {});
      out.ready = await call('kelvo_app_ready', {});
    `);
    await servePage('/t/battle-gate', battle);
    const main = probePage(`
      out.open = await call('kelvo_open_window', { url: 'https://${PANEL_HOST}/t/battle-gate', label: 'kelvo-battle-1' });
      out.gate = await call('kelvo_gate_show', {});
    `);
    await servePage('/t/gate-main', main);
    shell([`https://${PANEL_HOST}/t/gate-main`]);
    const rm = await waitReport(main.marker);
    assert.deepEqual(rm.gate, { ok: null });
    const rb = await waitReport(battle.marker);
    assert.deepEqual(rb.gate, { err: "gate: not the application's own page" });
    assert.deepEqual(rb.show, { err: "gate: not the application's own page" });
    assert.deepEqual(rb.ready, { err: "ready: not the application's own page" });
  });
});
