// The scope guard in the real shell: a window that strays to the launcher
// at the host root comes back to its panel, without a new history entry and
// without bouncing for ever; frames are left alone.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { control, inHarness, sleep } from '../../harness/lib.mjs';
import { PANEL_HOST, useShells } from '../shell/shell-lib.mjs';

const shell = useShells();
const here = path.dirname(fileURLToPath(import.meta.url));
const LAUNCHER = fs.readFileSync(path.join(here, 'pages/scope/launcher.html'), 'utf8');

async function reportsOf(page) {
  return (await control.reports()).map((r) => (typeof r.body === 'string' ? JSON.parse(r.body) : r.body))
    .filter((b) => b.page === page);
}

async function rootRequests() {
  return (await control.requests()).filter((q) => q.path === '/' && q.method === 'GET');
}

async function waitLauncher(timeoutMs = 20000) {
  const r = await control.waitReport('"page":"launcher"', timeoutMs);
  return typeof r.body === 'string' ? JSON.parse(r.body) : r.body;
}

describe('scope guard', { skip: !inHarness && 'needs tests/harness/netns-run.sh' }, () => {
  beforeEach(() => control.reset());

  test('a panel that assigns the host root comes back without a new history entry', async () => {
    await control.addPage('/', LAUNCHER);
    const start = `https://${PANEL_HOST}/app/scope-once`;
    shell([start]);
    await control.waitReport('"first":false', 20000);
    await sleep(2500);  // the launcher would report by now had the window stayed
    const loads = await reportsOf('scope-once');
    assert.deepEqual(loads.map((l) => [l.first, l.href, l.history]), [[true, start, 1], [false, start, 2]]);
    assert.equal(loads[1].guard, true);
    assert.match(loads[1].bounce, /^\{"n":1,"t":\d+\}$/);
    assert.deepEqual(await reportsOf('launcher'), []);
    assert.equal((await rootRequests()).length, 1);
  });

  test('with session storage the window rests on the launcher after three returns', async () => {
    await control.addPage('/', LAUNCHER);
    const start = `https://${PANEL_HOST}/app/scope-always?x=1`;
    shell([start]);
    const rested = await waitLauncher();
    assert.equal(rested.href, `https://${PANEL_HOST}/?x=1`);
    assert.match(rested.bounce, /^\{"n":3,"t":\d+\}$/);
    const loads = await reportsOf('scope-always');
    assert.deepEqual(loads.map((l) => l.href), [start, start, start, start]);
    assert.equal((await rootRequests()).length, 4);
  });

  test('without session storage the count travels in "kvb" and stops at 2', async () => {
    // A sandboxed launcher has an opaque origin: session storage throws there.
    await control.route({
      method: 'GET', path: '/', status: 200, body: LAUNCHER,
      headers: { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': 'sandbox allow-scripts', 'cache-control': 'no-store' },
    });
    const start = `https://${PANEL_HOST}/app/scope-always?x=1`;
    shell([start]);
    const rested = await waitLauncher();
    assert.equal(rested.bounce, 'storage refused');
    assert.equal(rested.href, `https://${PANEL_HOST}/?x=1&kvb=2`);
    const loads = await reportsOf('scope-always');
    assert.deepEqual(loads.map((l) => l.href), [start, `${start}&kvb=1`, `${start}&kvb=2`]);
    assert.deepEqual((await rootRequests()).map((q) => q.query), ['x=1', 'x=1&kvb=1', 'x=1&kvb=2']);
  });

  test('a frame that navigates to the host root is left alone', async () => {
    await control.addPage('/', LAUNCHER);
    shell([`https://${PANEL_HOST}/app/scope-frame`]);
    const inFrame = await waitLauncher();
    assert.equal(inFrame.top, false);
    assert.equal(inFrame.guard, false, 'frames get no bridge script');
    await sleep(500);
    assert.equal((await reportsOf('scope-frame')).length, 1, 'the panel was not reloaded');
  });
});
