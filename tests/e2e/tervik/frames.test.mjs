// The catalogue relay answers its own page only: a frame of another origin
// inside the catalogue page posts the same requests to the page's window and
// gets nothing done, nothing fetched and no reply.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { control, inHarness, freshEnv } from '../../harness/lib.mjs';
import { waitReport, useShells, REPORT_URL } from '../shell/shell-lib.mjs';
import { cataloguePage, serveFile } from './catalogue-lib.mjs';

const shell = useShells();
const DOMAIN = process.env.PANEL_DOMAIN || 'kelvo.com';

describe('catalogue relay and frames', { skip: !inHarness && 'needs tests/harness/netns-run.sh' }, () => {
  test('requests a frame of another origin posts to the page are ignored', async () => {
    // The paths and markers here are this file's own; the server is not
    // reset, so that files run side by side keep their pages.
    const env = freshEnv({ LANG: 'en_US.UTF-8' });
    const url = await serveFile('/dl/Kelvo-Framed.AppImage', Buffer.alloc(5000, 7));
    fs.mkdirSync(path.join(env.HOME, 'Applications'));
    fs.writeFileSync(path.join(env.HOME, 'Applications', 'kelvo-present.AppImage'), 'x', { mode: 0o755 });
    await control.addPage('/e2e-frames/poster', `<!doctype html><script>
      const post = (m) => parent.postMessage(Object.assign({ kelvoTervik: 1 }, m), '*');
      post({ op: 'install', key: 'framed', url: ${JSON.stringify(url)} });
      post({ op: 'installed', id: 'framed-list' });
      post({ op: 'launch', id: 'framed-launch', path: '/bin/kelvo-none' });
      post({ op: 'hello' });
      fetch(${JSON.stringify(REPORT_URL)}, { method: 'POST', body: JSON.stringify({ marker: 'frame-posted-${process.pid}' }) });
    </script>`);
    const page = await cataloguePage(`
      const frame = document.createElement('iframe');
      frame.src = 'https://other.${DOMAIN}/e2e-frames/poster';
      document.body.appendChild(frame);
      await signal('/e2e-frames/go');
      await sleep(1500);
      // The page's own request, as a check that the relay is listening.
      out.own = (await installed()).map((a) => a.key);
    `);
    shell([page.url], { env });
    await waitReport(`frame-posted-${process.pid}`, 30000);
    await control.addPage('/e2e-frames/go', 'go');
    const r = await waitReport(page.marker, 30000);
    assert.equal(r.pageError, undefined);
    assert.deepEqual(r.own, ['kelvo-present.AppImage']);
    // One hello when the relay started, one for the page's own request; none
    // answers the frame.
    assert.deepEqual(r.replies.filter((m) => m.op === 'hello').length, 2);
    assert.deepEqual(r.replies.filter((m) => m.key === 'framed' || String(m.id).startsWith('framed')), []);
    assert.ok(!(await control.requests()).some((q) => q.path === '/dl/Kelvo-Framed.AppImage'), 'never fetched');
    assert.deepEqual(fs.readdirSync(path.join(env.HOME, 'Applications')), ['kelvo-present.AppImage']);
  });
});
