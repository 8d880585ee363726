// The media permission policy in real windows: geolocation (and media
// capture) only for pages on the start URL's host in the main window,
// everything else denied; extra windows and non-web start URLs get no policy.
// On this machine there is no location service, so a granted position
// request ends in "position unavailable" rather than "permission denied".
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { control, inHarness, freshEnv, startProcess } from '../../harness/lib.mjs';
import { SHELL_BIN, PANEL_HOST, useShells, probePage, servePage, waitReport } from '../shell/shell-lib.mjs';
import { signinEnv } from '../signin/signin-lib.mjs';

const shell = useShells();
// The driver of the same build as the shell.
const DRIVER = process.env.KELVO_MEDIA_DRIVER
  || path.resolve(path.dirname(SHELL_BIN), '../../tests/e2e/media/media_e2e_driver');
const DOMAIN = process.env.PANEL_DOMAIN || 'kelvo.com';
const GRANTED = 'position unavailable';
const DENIED = 'permission denied';

const ask = (host, tag, extra = {}) => {
  const q = new URLSearchParams({ tag, ...extra });
  return `https://${host}/media/ask?${q}`;
};

async function answerOf(tag, timeoutMs = 30000) {
  const r = await control.waitReport(`"tag":"${tag}"`, timeoutMs);
  return typeof r.body === 'string' ? JSON.parse(r.body) : r.body;
}

const drivers = [];
afterEach(async () => {
  while (drivers.length) await drivers.pop().kill();
});

describe('media permission policy', { skip: !inHarness && 'needs tests/harness/netns-run.sh' }, () => {
  beforeEach(() => control.reset());

  test('the main window: allowed on the start host, denied elsewhere, notifications denied', async () => {
    const back = ask(PANEL_HOST, 'back');
    const other = ask(`other.${DOMAIN}`, 'other', { go: back });
    shell([ask(PANEL_HOST, 'main', { go: other })]);
    const main = await answerOf('main');
    assert.equal(main.geo, GRANTED);
    assert.equal(main.notification, 'denied');
    assert.equal((await answerOf('other')).geo, DENIED, 'a page of another host is denied');
    assert.equal((await answerOf('back')).geo, GRANTED, 'back on the start host it is allowed again');
  });

  test('a page of another host is denied while the window loads the start host again', async () => {
    // Any granted page may sign the device out; the watcher then returns the
    // main window to the start URL. The page makes that load slow and asks for
    // the position while its own document still runs.
    const leaving = await servePage('/media/leaving', probePage(`
      await fetch('https://${PANEL_HOST}/__test/routes', { method: 'POST', body: JSON.stringify(
        { method: 'GET', path: '/media/ask', status: 200, body: '<p>late</p>', delay_head_ms: 15000 }) });
      out.forget = await call('kelvo_signin_forget', {});
      await new Promise((r) => setTimeout(r, 2500));  // the watcher checks every 1.5 s
      out.geo = await new Promise((resolve) => navigator.geolocation.getCurrentPosition(() => resolve('position'),
        (e) => resolve(e.code === e.PERMISSION_DENIED ? '${DENIED}' : e.code === e.POSITION_UNAVAILABLE ? '${GRANTED}' : 'code ' + e.code),
        { timeout: 5000 }));
      window.stop();  // else WebKit fails this document's report while the next one loads
    `));
    shell([ask(PANEL_HOST, 'start', { go: `https://other.${DOMAIN}/media/leaving` })], { env: signinEnv() });
    assert.equal((await answerOf('start')).geo, GRANTED);
    const r = await waitReport(leaving.marker, 30000);
    assert.deepEqual(r.forget, { ok: false });
    assert.equal(r.geo, DENIED);
  });

  test('an extra window gets no policy', async () => {
    const extra = ask(PANEL_HOST, 'extra');
    shell([ask(PANEL_HOST, 'opener', { open: extra })]);
    const opener = await answerOf('opener');
    assert.equal(opener.open, null);
    assert.equal(opener.geo, GRANTED);
    assert.equal((await answerOf('extra')).geo, DENIED, "the extra window is left to WebKit's default, which denies");
  });

  const drive = (start, page) => {
    drivers.push(startProcess(DRIVER, [start, page], { env: freshEnv({ LANG: 'en_US.UTF-8' }) }));
  };

  test('microphone and camera: allowed on the start host, denied elsewhere', async () => {
    const back = ask(PANEL_HOST, 'capture-back', { media: 1 });
    const other = ask(`other.${DOMAIN}`, 'capture-other', { media: 1, go: back });
    drive(`https://${PANEL_HOST}/app/vireo`, ask(PANEL_HOST, 'capture-main', { media: 1, go: other }));
    const capture = ({ microphone, camera }) => ({ microphone, camera });
    const granted = { microphone: 'granted audio', camera: 'granted video' };
    const denied = { microphone: 'NotAllowedError', camera: 'NotAllowedError' };
    assert.deepEqual(capture(await answerOf('capture-main')), granted);
    assert.deepEqual(capture(await answerOf('capture-other')), denied, 'a page of another host is denied');
    assert.deepEqual(capture(await answerOf('capture-back')), granted, 'back on the start host it is allowed again');
  });

  test('a start URL that does not begin with "http" attaches no policy', async () => {
    const run = (start, tag) => {
      drive(start, ask(PANEL_HOST, tag));
      return answerOf(tag);
    };
    assert.equal((await run(`https://${PANEL_HOST}/app/vireo`, 'web-start')).geo, GRANTED);
    assert.equal((await run(`HTTPS://${PANEL_HOST}/app/vireo`, 'upper-start')).geo, DENIED);
  });
});
