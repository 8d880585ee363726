// The start-up hand-off in the real shell: a stored shared sign-in is renewed
// and handed to the panel through a one-time ticket, or the shell says in one
// line why it shows the panel's own sign-in.
import { test, describe, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { control, inHarness, sleep } from '../../harness/lib.mjs';
import { useShells, mainWindow, PANEL_URL } from '../shell/shell-lib.mjs';
import {
  SESSION_NEXT, recordText, storeRecord, storedRecord, clearRecord, signinEnv, holdLock, routeServer, requests,
  waitLog, signinLines, nextLoad, pageLoads,
} from './signin-lib.mjs';

const shell = useShells();
const STORED = recordText({ user: 'user-1', token: 'stored-refresh-0123456789', at: 1000 });

describe('start-up sign-in hand-off', { skip: !inHarness && 'needs tests/harness/netns-run.sh' }, () => {
  beforeEach(async () => {
    await control.reset();
    clearRecord();
  });
  after(clearRecord);

  test('a stored record becomes a signed-in panel through the session address', async () => {
    storeRecord(STORED);
    await routeServer();
    const s = shell([], { env: signinEnv() });
    const load = await nextLoad();
    assert.deepEqual(signinLines(s), ['[kelvo-signin] start: shared session \u2192 ticket hand-off']);

    const [refresh] = await requests('/api/auth/refresh');
    assert.equal(refresh.body, '{"refreshToken":"stored-refresh-0123456789"}');
    const [ticket] = await requests('/api/sso/ticket');
    assert.equal(ticket.headers.authorization, 'Bearer access-from-refresh', 'the new access token asks for the ticket');
    assert.equal(ticket.connection, refresh.connection, 'both calls on one connection');

    const pages = (await control.requests()).filter((r) => r.method === 'GET' && r.path !== '/e2e-signin/plan');
    assert.equal(pages[0].path, '/api/sso/session', 'the main window opens the session address first');
    assert.equal(pages[0].query, `ticket=ticket-0123456789abcdef${SESSION_NEXT}`);
    assert.equal(pages[1].path, '/app/vireo');
    assert.match(pages[1].headers.cookie || '', /kv_session=s-1/, 'the panel arrives signed in');
    assert.equal(load.panelUrl, PANEL_URL, 'the page global keeps the start URL');
    assert.equal(load.href, PANEL_URL);

    const renewed = JSON.parse(storedRecord());
    assert.equal(renewed.user_id, 'user-1', 'the stored user id stays');
    assert.equal(renewed.refresh_token, 'renewed-refresh-0123456789');
    assert.ok(renewed.updated_at > 1000);
  });

  // Each way the hand-off can fail: the word of its one line, the calls that
  // were made, and what is left in the store.
  const cases = [
    { name: 'no record', stored: null, word: 'no-record', calls: [], left: null },
    { name: 'stored text that is no record', stored: '{"v":2}', word: 'no-record', calls: [], left: '{"v":2}' },
    {
      name: 'a secret store that cannot be reached', env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' },
      word: 'no-vault', calls: [], left: STORED,
    },
    { name: 'refresh refused', over: { refresh: { status: 401 } }, word: 'refused', calls: ['refresh'], left: null },
    { name: 'refresh answers 500', over: { refresh: { status: 500 } }, word: 'offline', calls: ['refresh'], left: STORED },
    {
      name: 'refresh not answered', over: { refresh: { close_without_reply: true } }, word: 'offline',
      calls: ['refresh'], left: STORED,
    },
    {
      name: 'refresh reply without a refresh token', over: { refresh: { body: '{"token":"a"}' } }, word: 'offline',
      calls: ['refresh'], left: STORED,
    },
    {
      name: 'new refresh token that breaks the record rules',
      over: { refresh: { body: '{"token":"a","refreshToken":"short"}' } }, word: 'no-vault', calls: ['refresh'],
      left: STORED,
    },
    { name: 'ticket refused', over: { ticket: { status: 403 } }, word: 'refused', calls: ['refresh', 'ticket'], left: null },
    {
      name: 'ticket answers 502', over: { ticket: { status: 502 } }, word: 'offline', calls: ['refresh', 'ticket'],
      left: 'renewed',
    },
  ];
  for (const c of cases) {
    test(`${c.name}: own sign-in (${c.word})`, async () => {
      if (c.stored !== null) storeRecord(c.stored ?? STORED);
      await routeServer(c.over);
      const s = shell([], { env: signinEnv(c.env) });
      const load = await nextLoad();
      assert.deepEqual(signinLines(s), [`[kelvo-signin] start: own sign-in (${c.word})`]);
      assert.equal(load.href, PANEL_URL, 'the main window opens the start URL');
      const made = [];
      if ((await requests('/api/auth/refresh')).length) made.push('refresh');
      if ((await requests('/api/sso/ticket')).length) made.push('ticket');
      assert.deepEqual(made, c.calls);
      assert.equal((await requests('/api/sso/session')).length, 0);
      const left = storedRecord();
      if (c.left === 'renewed') assert.equal(JSON.parse(left).refresh_token, 'renewed-refresh-0123456789');
      else assert.equal(left, c.left);
    });
  }

  // The hand-off runs while the window code loads and starts, but the main
  // window asks for nothing before the hand-off's last answer is in.
  const slowAnswers = [
    { name: 'a slow ticket, then the session address', over: { ticket: { delay_head_ms: 1500 } }, last: '/api/sso/ticket', first: '/api/sso/session' },
    { name: 'a slow refusal of the refresh, then the start URL', over: { refresh: { status: 500, delay_head_ms: 1500 } }, last: '/api/auth/refresh', first: '/app/vireo' },
  ];
  for (const c of slowAnswers) {
    test(`${c.name}: no page is asked for before the answer`, async () => {
      storeRecord(STORED);
      await routeServer(c.over);
      shell([], { env: signinEnv() });
      await nextLoad();
      const [last] = await requests(c.last);
      const pages = (await control.requests()).filter((r) => r.method === 'GET' && r.path !== '/e2e-signin/plan');
      assert.equal(pages[0].path, c.first);
      assert.ok(pages[0].at >= last.at + 1500, `the first page request ${pages[0].at - last.at} ms after the call`);
    });
  }

  test('the main window shows while a slow hand-off runs, with no page until the answer', async () => {
    const delay = 6000;
    storeRecord(STORED);
    await routeServer({ ticket: { delay_head_ms: delay } });
    const started = Date.now();
    const s = shell([], { env: signinEnv() });
    await mainWindow(s, delay);
    const shownAfter = Date.now() - started;
    assert.ok(shownAfter < delay - 2000, `the window showed ${shownAfter} ms after the start`);
    const early = (await control.requests()).filter((r) => r.method === 'GET' && r.path !== '/e2e-signin/plan');
    assert.deepEqual(early.map((r) => r.path), [], 'no page asked for while the ticket is awaited');
    assert.equal((await requests('/api/sso/ticket')).length, 1, 'the hand-off is in its last call');

    const load = await nextLoad();
    assert.equal(load.href, PANEL_URL);
    const [ticket] = await requests('/api/sso/ticket');
    const pages = (await control.requests()).filter((r) => r.method === 'GET' && r.path !== '/e2e-signin/plan');
    assert.deepEqual(pages.map((r) => r.path), ['/api/sso/session', '/app/vireo']);
    assert.ok(pages[0].at >= ticket.at + delay, `the session address ${pages[0].at - ticket.at} ms after the call`);
    assert.deepEqual(signinLines(s), ['[kelvo-signin] start: shared session \u2192 ticket hand-off']);
  });

  test('a sign-out stamped before the start is never acted on', async () => {
    storeRecord(STORED);
    await routeServer();
    const env = signinEnv();
    fs.mkdirSync(env.KELVO_SIGNIN_DIR, { recursive: true, mode: 0o700 });
    fs.writeFileSync(`${env.KELVO_SIGNIN_DIR}/signed-out-at`, `${Date.now() - 1000}\n`);
    const s = shell([], { env });
    await nextLoad();
    await sleep(3500);  // past two of the watcher's checks
    assert.deepEqual(signinLines(s), ['[kelvo-signin] start: shared session \u2192 ticket hand-off']);
    assert.equal((await pageLoads()).length, 1, 'no reset');
  });

  test('a device lock held for the whole wait: busy after about 3 s, nothing touched', async () => {
    storeRecord(STORED);
    await routeServer();
    const env = signinEnv();
    holdLock(env);
    fs.writeFileSync(`${env.KELVO_SIGNIN_DIR}/signed-out-at`, '5\n');
    const started = Date.now();
    const s = shell([], { env });
    await waitLog(s, 'start: own sign-in (busy)');
    const waited = Date.now() - started;
    assert.ok(waited >= 2900 && waited < 8000, `${waited} ms`);
    await nextLoad();
    assert.equal((await requests('/api/auth/refresh')).length, 0);
    assert.equal(storedRecord(), STORED);
    assert.deepEqual(signinLines(s), ['[kelvo-signin] start: own sign-in (busy)']);
  });

  test('a sign-out from before the start is not acted on, also in a directory made group-writable', async () => {
    storeRecord(STORED);
    await routeServer();
    const env = signinEnv();
    // As made under umask 002; taking the lock makes it owner-only.
    fs.mkdirSync(env.KELVO_SIGNIN_DIR);
    fs.chmodSync(env.KELVO_SIGNIN_DIR, 0o775);
    fs.writeFileSync(`${env.KELVO_SIGNIN_DIR}/signed-out-at`, `${Date.now() - 60000}\n`);
    const s = shell([], { env });
    const load = await nextLoad();
    assert.match(load.cookie, /kv_session=s-1/, 'the panel arrives signed in');
    await sleep(2500);  // past the watcher's first check
    assert.deepEqual(signinLines(s), ['[kelvo-signin] start: shared session \u2192 ticket hand-off']);
    assert.equal((await requests('/api/sso/session')).length, 1);
    assert.equal((await pageLoads()).length, 1, 'the window is not reset');
    assert.equal(fs.statSync(env.KELVO_SIGNIN_DIR).mode & 0o777, 0o700);
  });

  test('a sign-in directory linked from a shared directory is refused with one line that says why', async () => {
    storeRecord(STORED);
    await routeServer();
    const env = signinEnv();
    const shared = `${env.TMPDIR}/shared`;
    fs.mkdirSync(shared);
    fs.chmodSync(shared, 0o1777);
    fs.mkdirSync(`${env.HOME}/target`, { mode: 0o700 });
    fs.symlinkSync(`${env.HOME}/target`, `${shared}/kelvo-signin`);
    env.KELVO_SIGNIN_DIR = `${shared}/kelvo-signin/`;  // a trailing slash does not get it through
    const s = shell([], { env });
    await nextLoad();
    assert.deepEqual(signinLines(s), [
      `[kelvo-signin] sign-in directory ${env.KELVO_SIGNIN_DIR} refused: it is a symbolic link in a directory that others can write`,
      '[kelvo-signin] start: own sign-in (busy)',
    ]);
    assert.deepEqual(fs.readdirSync(`${env.HOME}/target`), []);
    assert.equal(storedRecord(), STORED);
  });

  test('shared sign-in off: one line, no directory, no request', async () => {
    storeRecord(STORED);
    await routeServer();
    const env = signinEnv({ KELVO_SHARED_SIGNIN: ' 0\n' });
    const s = shell([], { env });
    await nextLoad();
    assert.deepEqual(signinLines(s), ['[kelvo-signin] start: off']);
    assert.equal(fs.existsSync(env.KELVO_SIGNIN_DIR), false);
    assert.equal((await control.requests()).filter((r) => r.path.startsWith('/api/')).length, 0);
    assert.equal(storedRecord(), STORED);
  });
});
