// A sign-out made elsewhere: the watcher thread and the focus check clear the
// main window's website data and return it to its start URL.
import { test, describe, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { control, inHarness, sleep, waitFor, xdotool, findWindows } from '../../harness/lib.mjs';
import { useShells, PANEL_URL, PANEL_HOST, mainWindow } from '../shell/shell-lib.mjs';
import { clearRecord, signinEnv, routeServer, setPlan, nextLoad, pageLoads, signinLines, runMode, requests } from './signin-lib.mjs';

const shell = useShells();
const START = `${PANEL_URL}&from=start`;
const SIGNED_OUT = '[kelvo-signin] signed out elsewhere: clearing this app\'s cookies and showing the sign-in wall';
// The first page of each test holds a cookie; a reset shows in the next load.
const SET_COOKIE = `if (!document.cookie) document.cookie = 'kv_session=page; Path=/; Secure'; out.cookieSet = document.cookie;`;

const watcherThreads = (pid) => {
  try {
    return fs.readdirSync(`/proc/${pid}/task`)
      .filter((t) => fs.readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim() === 'kelvo-watcher');
  } catch {
    return [];
  }
};
const signedOutLines = (shell) => signinLines(shell).filter((l) => l === SIGNED_OUT).length;
const writeStamp = (env, value) => fs.writeFileSync(`${env.KELVO_SIGNIN_DIR}/signed-out-at`, `${value}\n`);

describe('signed-out watcher and focus check', { skip: !inHarness && 'needs tests/harness/netns-run.sh' }, () => {
  beforeEach(async () => {
    await control.reset();
    clearRecord();
    await routeServer();
  });
  after(clearRecord);

  test('a sign-out in another process clears the main window within about 1.5 s', async () => {
    await setPlan(SET_COOKIE);
    const env = signinEnv();
    const s = shell([START], { env });
    const first = await nextLoad(0);
    assert.equal(first.cookieSet, 'kv_session=page');
    const r = runMode(env, '--kelvo-signout');
    assert.equal(r.status, 0, r.stderr);
    const signedOutAt = Date.now();
    const second = await nextLoad(1, 5000);
    const took = second.loadedAt - signedOutAt;
    assert.ok(took < 2800, `reset ${took} ms after the sign-out`);
    assert.equal(second.href, START, 'back to the start URL');
    const pages = await requests('/app/vireo');
    assert.equal(pages.length, 2);
    assert.doesNotMatch(pages[1].headers.cookie || '', /kv_session/, 'the server sees no cookie');
    await sleep(2000);
    assert.equal((await pageLoads()).length, 2, 'one reset per new stamp');
    assert.equal(signedOutLines(s), 1);

    // A second sign-out, with no focus change: the watcher goes on watching.
    assert.equal(runMode(env, '--kelvo-signout').status, 0);
    const againAt = Date.now();
    const third = await nextLoad(2, 5000);
    assert.ok(third.loadedAt - againAt < 2800, `second reset ${third.loadedAt - againAt} ms after the sign-out`);
    assert.equal(third.href, START);
    assert.equal(signedOutLines(s), 2);
  });

  test('a focus gain of the main window checks at once, of another window not; an equal stamp does nothing', async () => {
    await setPlan(`${SET_COOKIE}
      if (location.search.includes('from=start') && !window.name) {
        window.name = 'opened';
        out.open = await call('kelvo_open_window', { url: 'https://${PANEL_HOST}/e2e-signin/extra', label: 'private-1' });
      }`);
    await control.addPage('/e2e-signin/extra', '<!doctype html><title>extra</title><p>extra</p>');
    const env = signinEnv();
    const s = shell([START], { env });
    await nextLoad(0);
    const main = await mainWindow(s);
    await waitFor(async () => (await findWindows({ pid: s.pid })).length === 2, { message: 'the extra window' });
    const [extra] = (await findWindows({ pid: s.pid })).filter((w) => w !== main);
    const activate = (w) => xdotool('windowactivate', '--sync', String(w));
    const lineSeen = (n) => waitFor(() => signedOutLines(s) >= n && Date.now(), { intervalMs: 10, timeoutMs: 5000 });

    // A first stamp, acted on by the watcher: its line tells the watcher's
    // phase; its next check comes 1.5 s later.
    writeStamp(env, Date.now());
    const watcherAt = await lineSeen(1);
    // Well before that check: the main window gains focus with an equal
    // stamp, then a newer stamp and the extra window gains focus.
    await activate(main);
    const stamp = Date.now();
    writeStamp(env, stamp);
    await activate(extra);
    await sleep(250);
    assert.equal(signedOutLines(s), 1, 'a focus gain of another window checks nothing');
    const focusedAt = Date.now();
    await activate(main);
    const byFocusAt = await lineSeen(2);
    assert.ok(byFocusAt - watcherAt < 1400, `the focus check came ${byFocusAt - watcherAt} ms after the watcher's`);
    const byFocus = await nextLoad(2, 5000);
    assert.ok(byFocus.loadedAt - focusedAt < 900, `reset ${byFocus.loadedAt - focusedAt} ms after the focus gain`);

    // The same stamp again, with the watcher running and another focus gain.
    writeStamp(env, stamp);
    await activate(extra);
    await activate(main);
    await sleep(2000);
    assert.equal((await pageLoads()).length, 3, 'an equal stamp does nothing');
    assert.equal(signedOutLines(s), 2);
  });

  test('closing the main window ends the watcher thread', async () => {
    await control.addPage('/e2e-signin/extra', '<!doctype html><title>extra</title><p>extra</p>');
    await setPlan(`
      out.open = await call('kelvo_open_window', { url: 'https://${PANEL_HOST}/e2e-signin/extra', label: 'private-1' });
      await fetch('/__test/report', { method: 'POST', body: JSON.stringify({ ...out, stage: 'before-close' }) });
      await new Promise((r) => setTimeout(r, 300));
      out.close = await call('kelvo_window_ctl', { op: 'close' });
    `);
    const s = shell([], { env: signinEnv() });
    await nextLoad(0);
    assert.equal(watcherThreads(s.pid).length, 1, 'the watcher runs');
    await waitFor(async () => (await findWindows({ pid: s.pid })).length === 1, { message: 'the main window closed' });
    await waitFor(() => watcherThreads(s.pid).length === 0, { timeoutMs: 4000, message: 'the watcher thread ended' });
    assert.equal(fs.existsSync(`/proc/${s.pid}`), true, 'the process lives on with the extra window');
  });

  test('shared sign-in off: no watcher thread, and a newer stamp changes nothing', async () => {
    await setPlan(SET_COOKIE);
    const env = signinEnv({ KELVO_SHARED_SIGNIN: '0' });
    const s = shell([START], { env });
    await nextLoad(0);
    assert.equal(watcherThreads(s.pid).length, 0);
    fs.mkdirSync(env.KELVO_SIGNIN_DIR, { mode: 0o700 });
    writeStamp(env, Date.now());
    await sleep(2000);
    assert.equal((await pageLoads()).length, 1);
  });
});
