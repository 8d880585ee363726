// The sign-in commands called from the real panel page in the main window.
import { test, describe, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { control, inHarness, sleep } from '../../harness/lib.mjs';
import { useShells, PANEL_URL, PANEL_HOST, probePage, servePage, waitReport } from '../shell/shell-lib.mjs';
import {
  recordText, storeRecord, storedRecord, clearRecord, signinEnv, holdLock, routeServer, requests, setPlan, nextLoad,
  pageLoads, signinLines, runMode, waitLog,
} from './signin-lib.mjs';

const shell = useShells();
// A start URL other than the built-in one, so that a reset to the built-in
// panel URL can be told apart from one to the start URL.
const START = `${PANEL_URL}&from=start`;
// Reports what the plan has gathered so far, for a call that replaces the page.
const REPORT_NOW = `await fetch('/__test/report', { method: 'POST', body: JSON.stringify(out) });`;

describe('sign-in commands', { skip: !inHarness && 'needs tests/harness/netns-run.sh' }, () => {
  beforeEach(async () => {
    await control.reset();
    clearRecord();
  });
  after(clearRecord);

  test('mint, state, share and forget from the own page', async () => {
    await routeServer();
    await setPlan(`
      out.mint = await call('kelvo_signin_mint', { access: '  page-access-token  ' });
      out.state = await call('kelvo_signin_state', {});
      out.share = await call('kelvo_signin_share', { ticket: 'page-ticket-0123456789' });
      out.forget1 = await call('kelvo_signin_forget', {});
      out.forget2 = await call('kelvo_signin_forget', {});
      out.after = await call('kelvo_signin_state', {});
    `);
    const env = signinEnv();
    const s = shell([], { env });
    const r = await nextLoad();
    assert.deepEqual(r.mint, { ok: true });
    assert.deepEqual(r.state, { ok: { signed_in: true } });
    assert.deepEqual(r.share, { ok: true });
    assert.deepEqual(r.forget1, { ok: true });
    assert.deepEqual(r.forget2, { ok: false });
    assert.deepEqual(r.after, { ok: { signed_in: false } });

    const [ticket] = await requests('/api/sso/ticket');
    // The server's parser drops the trailing white space of a header value;
    // the leading run after "Bearer " shows that the token was not trimmed.
    assert.equal(ticket.headers.authorization, 'Bearer   page-access-token');
    const exchanges = await requests('/api/sso/client-session');
    assert.deepEqual(exchanges.map((e) => e.body),
      ['{"ticket":"ticket-0123456789abcdef"}', '{"ticket":"page-ticket-0123456789"}']);
    const logouts = await requests('/api/auth/logout');
    assert.deepEqual(logouts.map((l) => l.body), ['{"everywhere":true,"refreshToken":"minted-refresh-0123456789"}']);
    assert.deepEqual(signinLines(s), [
      '[kelvo-signin] start: own sign-in (no-record)',
      '[kelvo-signin] mint: shared record written',
      '[kelvo-signin] adopt: shared record written',
      '[kelvo-signin] forget: record removed',
      '[kelvo-signin] forget: no record',
    ]);
    assert.ok(fs.readFileSync(`${env.KELVO_SIGNIN_DIR}/signed-out-at`, 'utf8').match(/^\d+\n$/));
  });

  test('a minted record is readable by another process', async () => {
    await routeServer();
    await setPlan(`out.mint = await call('kelvo_signin_mint', { access: 'tok' });`);
    const env = signinEnv();
    shell([], { env });
    assert.deepEqual((await nextLoad()).mint, { ok: true });
    const record = JSON.parse(storedRecord());
    assert.equal(record.user_id, 'user-9');
    assert.equal(record.refresh_token, 'minted-refresh-0123456789');
    assert.equal(runMode(env, '--kelvo-signin-state').stdout, 'shared sign-in: signed in\n');
  });

  // Server answers that make no new record: the word of each command, and the
  // stored record stays (the hand-off's refresh is answered 500 and keeps it).
  const json = JSON.stringify;
  const failures = [
    {
      name: 'a refused ticket, an exchange reply without a user id',
      over: { ticket: { status: 401 }, exchange: { body: '{"user":{}}' } }, mint: 'refused', share: 'bad-reply',
    },
    {
      name: 'a new refresh token that breaks the record rules',
      over: { exchange: { body: json({ user: { id: 'user-9' }, token: 'a', refreshToken: 'short' }) } },
      mint: 'no-vault', share: 'no-vault',
    },
    {
      name: 'a user id that breaks the record rules',
      over: { exchange: { body: json({ user: { id: 'user 9' }, token: 'a', refreshToken: 'minted-refresh-0123456789' }) } },
      mint: 'no-vault', share: 'no-vault',
    },
  ];
  for (const c of failures) {
    test(`${c.name}: mint ${c.mint}, share ${c.share}, the stored record kept`, async () => {
      const stored = recordText({ at: 7 });
      storeRecord(stored);
      await routeServer({ refresh: { status: 500 }, ...c.over });
      await setPlan(`
        out.mint = await call('kelvo_signin_mint', { access: 'tok' });
        out.share = await call('kelvo_signin_share', { ticket: 'page-ticket-0123456789' });
      `);
      const s = shell([], { env: signinEnv() });
      const r = await nextLoad();
      assert.deepEqual(r.mint, { err: c.mint });
      assert.deepEqual(r.share, { err: c.share });
      assert.equal(storedRecord(), stored);
      assert.deepEqual(signinLines(s).slice(1), [`[kelvo-signin] mint: ${c.mint}`, `[kelvo-signin] adopt: ${c.share}`]);
    });
  }

  test('a secret store that cannot be reached: signed out, and every write answers no-vault', async () => {
    storeRecord(recordText());
    await routeServer();
    await setPlan(`
      out.state = await call('kelvo_signin_state', {});
      out.mint = await call('kelvo_signin_mint', { access: 'tok' });
      out.forget = await call('kelvo_signin_forget', {});
    `);
    const s = shell([], { env: signinEnv({ DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' }) });
    const r = await nextLoad();
    assert.deepEqual(r.state, { ok: { signed_in: false } });
    assert.deepEqual(r.mint, { err: 'no-vault' });
    assert.deepEqual(r.forget, { err: 'no-vault' });
    assert.equal((await requests('/api/sso/client-session')).length, 1, 'the store fails only after the exchange');
    assert.deepEqual(signinLines(s), [
      '[kelvo-signin] start: own sign-in (no-vault)',
      '[kelvo-signin] mint: no-vault',
      '[kelvo-signin] forget: no-vault',
    ]);
    assert.ok(storedRecord(), 'the record is still there');
  });

  test('a blank or over-long token or ticket is refused without the lock and without a request', async () => {
    await routeServer();
    await setPlan(`
      const t0 = Date.now();
      out.mint = await call('kelvo_signin_mint', { access: ' \\u00a0\\t\\n\\u2003' });
      out.share = await call('kelvo_signin_share', { ticket: '' });
      out.longMint = await call('kelvo_signin_mint', { access: 'x'.repeat(16385) });
      out.longShare = await call('kelvo_signin_share', { ticket: 'x'.repeat(16385) });
      out.took = Date.now() - t0;
    `);
    const env = signinEnv({ KELVO_SHARED_SIGNIN: 'off' });  // any text but "0" is on
    fs.mkdirSync(env.KELVO_SIGNIN_DIR, { mode: 0o700 });
    // A held lock would make any take wait 3 s and answer "busy".
    holdLock(env);
    const s = shell([], { env });
    const r = await nextLoad();
    assert.deepEqual(r.mint, { err: 'bad-token' });
    assert.deepEqual(r.share, { err: 'bad-ticket' });
    assert.deepEqual(r.longMint, { err: 'bad-token' }, 'an over-long token');
    assert.deepEqual(r.longShare, { err: 'bad-ticket' }, 'an over-long ticket');
    assert.ok(r.took < 2000, `${r.took} ms: no lock was waited for`);
    assert.equal((await requests('/api/sso/ticket')).length + (await requests('/api/sso/client-session')).length, 0);
    assert.ok(signinLines(s).includes('[kelvo-signin] mint: bad-token'));
    assert.ok(signinLines(s).includes('[kelvo-signin] adopt: bad-ticket'));
  });

  test('a lock held by another process: busy, and forget_here leaves the window alone', async () => {
    await routeServer();
    const env = signinEnv();
    fs.mkdirSync(env.KELVO_SIGNIN_DIR, { mode: 0o700 });
    await setPlan(`
      if (!location.search.includes('from=start')) return;
      const [mint, share, forget] = await Promise.all([
        call('kelvo_signin_mint', { access: 'tok' }),
        call('kelvo_signin_share', { ticket: 'page-ticket-0123456789' }),
        call('kelvo_signin_forget', {}),
      ]);
      Object.assign(out, { mint, share, forget, here: await call('kelvo_signin_forget_here', {}) });
    `);
    const s = shell([START], { env });
    await waitLog(s, 'start: own sign-in');
    holdLock(env);
    const r = await nextLoad();
    for (const k of ['mint', 'share', 'forget', 'here']) assert.deepEqual(r[k], { err: 'busy' }, k);
    await sleep(500);
    assert.equal((await pageLoads()).length, 1, 'no reset');
    assert.equal((await requests('/api/sso/ticket')).length, 0);
  });

  test('forget_here resets the window to the built-in URL and the watcher leaves it there', async () => {
    storeRecord(recordText());
    await routeServer({ refresh: { status: 500 } });
    await setPlan(`
      if (!location.search.includes('from=start')) return;
      document.cookie = 'kv_session=page; Path=/; Secure';
      out.cookieSet = document.cookie;
      ${REPORT_NOW}
      out.here = await call('kelvo_signin_forget_here', {});
    `);
    const s = shell([START], { env: signinEnv() });
    const first = await nextLoad(0);
    assert.equal(first.cookieSet, 'kv_session=page');
    // The reset replaces the calling page before its answer can arrive; the
    // log shows that the sign-out answered true.
    const second = await nextLoad(1);
    assert.equal(second.href, PANEL_URL, 'the built-in panel URL, not the start URL');
    assert.equal(second.cookie, '', 'website data cleared');
    assert.equal(storedRecord(), null);
    await sleep(3500);  // two watcher periods
    assert.equal((await pageLoads()).length, 2, 'the watcher does not reset it again');
    assert.deepEqual(signinLines(s), [
      '[kelvo-signin] start: own sign-in (offline)',
      '[kelvo-signin] forget: record removed',
      '[kelvo-signin] forget: this app clears its cookies now',
    ]);
  });

  test('shared sign-in off: writes answer false, state signed out, forget_here still resets', async () => {
    storeRecord(recordText());
    await routeServer();
    await setPlan(`
      if (!location.search.includes('from=start')) return;
      document.cookie = 'kv_session=page; Path=/; Secure';
      out.mint = await call('kelvo_signin_mint', { access: 'tok' });
      out.share = await call('kelvo_signin_share', { ticket: 'page-ticket-0123456789' });
      out.forget = await call('kelvo_signin_forget', {});
      out.state = await call('kelvo_signin_state', {});
      ${REPORT_NOW}
      out.here = await call('kelvo_signin_forget_here', {});
    `);
    const env = signinEnv({ KELVO_SHARED_SIGNIN: '0' });
    const s = shell([START], { env });
    const r = await nextLoad(0);
    for (const k of ['mint', 'share', 'forget']) assert.deepEqual(r[k], { ok: false }, k);
    assert.deepEqual(r.state, { ok: { signed_in: false } });
    const second = await nextLoad(1);
    assert.equal(second.href, PANEL_URL);
    assert.equal(second.cookie, '');
    assert.ok(storedRecord(), 'the record is left alone');
    assert.equal((await control.requests()).filter((q) => q.path.startsWith('/api/')).length, 0);
    assert.deepEqual(signinLines(s), ['[kelvo-signin] start: off', '[kelvo-signin] forget: this app clears its cookies now']);
    assert.equal(fs.existsSync(env.KELVO_SIGNIN_DIR), false);
  });

  test('pages that are not the own page get "no"; forget has no such check', async () => {
    storeRecord(recordText());
    await routeServer({ refresh: { status: 500 } });
    const other = await servePage('/e2e-signin/other', probePage(`
      out.mint = await call('kelvo_signin_mint', { access: 'tok' });
      out.share = await call('kelvo_signin_share', { ticket: 'page-ticket-0123456789' });
      out.state = await call('kelvo_signin_state', {});
      out.here = await call('kelvo_signin_forget_here', {});
      out.forget = await call('kelvo_signin_forget', {});
    `));
    const second = process.env.SECOND_PANEL_HOST || 'panel.kelvo.com';
    await setPlan(`location.href = 'https://${second}/e2e-signin/other';`);
    shell([], { env: signinEnv() });
    const r = await waitReport(other.marker);
    for (const k of ['mint', 'share', 'state', 'here']) assert.deepEqual(r[k], { err: 'no' }, k);
    assert.deepEqual(r.forget, { ok: true });
    assert.equal(storedRecord(), null);
  });

  // A page on another host (granted by the table, not the own page) in the
  // main window, while the window loads a slow own page: `start` begins that
  // load; the page then calls the own-page commands for `ms` and stops the
  // load (WebKit fails the leaving document's own requests while the next one
  // loads, the report included). Every call must be that page's: "no".
  const leavingCases = [
    { name: 'a navigation the page started', ms: 1000,
      start: `location.href = 'https://${PANEL_HOST}/e2e-signin/slow';` },
    // Any granted page may sign the device out; the watcher then returns the
    // main window to the start URL.
    { name: 'the watcher\'s return to the start URL after a sign-out', ms: 4500,
      start: `out.forget = await call('kelvo_signin_forget', {});` },
  ];
  for (const c of leavingCases) {
    test(`calls during ${c.name} are still the leaving page's`, async () => {
      await routeServer();
      const leaving = await servePage('/e2e-signin/leaving', probePage(`
        for (const path of ['/e2e-signin/slow', '/app/vireo']) {
          await fetch('https://${PANEL_HOST}/__test/routes', { method: 'POST', body: JSON.stringify(
            { method: 'GET', path, status: 200, body: '<p>late</p>', delay_head_ms: 10000 }) });
        }
        ${c.start}
        out.answers = [];
        for (const end = Date.now() + ${c.ms}; Date.now() < end;) {
          out.answers.push(await call('kelvo_signin_state', {}));
          out.answers.push(await call('kelvo_signin_mint', { access: 'attacker-access-token' }));
          await new Promise((r) => setTimeout(r, 50));
        }
        window.stop();
      `));
      const second = process.env.SECOND_PANEL_HOST || 'panel.kelvo.com';
      await setPlan(`location.href = 'https://${second}/e2e-signin/leaving';`);
      shell([], { env: signinEnv() });
      const r = await waitReport(leaving.marker);
      assert.equal(r.pageError, undefined);
      assert.ok(r.answers.length >= 8, `${r.answers.length} answers`);
      assert.deepEqual(r.answers.filter((a) => a.err !== 'no'), []);
      assert.equal(storedRecord(), null);
      assert.equal((await control.requests()).filter((q) => q.path.startsWith('/api/sso')).length, 0);
    });
  }

  test('a window other than "main" on the own host gets "no"', async () => {
    const page = await servePage('/e2e-signin/battle', probePage(`
      out.state = await call('kelvo_signin_state', {});
      out.mint = await call('kelvo_signin_mint', { access: 'tok' });
    `));
    await setPlan(`out.open = await call('kelvo_open_window',
      { url: 'https://${PANEL_HOST}/e2e-signin/battle', label: 'kelvo-battle-1' });`);
    shell([], { env: signinEnv() });
    const r = await waitReport(page.marker);
    assert.deepEqual(r.state, { err: 'no' });
    assert.deepEqual(r.mint, { err: 'no' });
  });
});
