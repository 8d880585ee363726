// Speech through the bridge script and spd-say, with a recording stub.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { control, inHarness, freshEnv, makeStub, waitFor, sleep } from '../../harness/lib.mjs';
import { PANEL_HOST, probePage, servePage, waitReport, useShells } from './shell-lib.mjs';

const shell = useShells();

// A page that pings the relay, reports whether a pong came, then asks to speak.
function speechPage() {
  return probePage(`
    out.pong = await new Promise((resolve) => {
      const t = setTimeout(() => resolve(false), 3000);
      window.addEventListener('message', (e) => {
        if (e.data && e.data.type === 'kelvo.tts.pong') { clearTimeout(t); resolve(true); }
      });
      window.postMessage({ type: 'kelvo.tts.ping' }, '*');
    });
    window.postMessage({ type: 'kelvo.tts.speak', text: '  -r 9 hello; rm -rf /  ', lang: 'en-US', rate: 1.5 }, '*');
    await new Promise((r) => setTimeout(r, 500));
    out.speak = await call('tts_speak', { text: 'direct' });
  `);
}

function envWithSpeech() {
  const env = freshEnv({ LANG: 'en_US.UTF-8' });
  const spd = makeStub(env, 'spd-say');
  return { env, spd };
}

describe('speech', { skip: !inHarness && 'needs tests/harness/netns-run.sh' }, () => {
  before(() => control.reset());

  test('ping gets a pong and speak reaches spd-say with the exact arguments', async () => {
    const { env, spd } = envWithSpeech();
    const page = await servePage('/t/speech', speechPage());
    shell([`https://${PANEL_HOST}/t/speech`], { env });
    const r = await waitReport(page.marker);
    assert.equal(r.pong, true);
    assert.deepEqual(r.speak, { ok: null });
    const calls = await waitFor(() => {
      const c = spd.calls().filter((a) => a[0] === '-r');
      return c.length >= 2 ? c : null;
    }, { message: 'two spd-say speak calls' });
    assert.deepEqual(calls[0], ['-r', '50', '-l', 'en', '--', '-r 9 hello; rm -rf /']);
    assert.deepEqual(calls[1], ['-r', '0', '--', 'direct']);
  });

  test('without spd-say there is no pong and tts_speak answers "no tts backend"', async () => {
    const env = freshEnv({ LANG: 'en_US.UTF-8', PATH: '/nonexistent-stubs:/usr/bin:/bin' });
    // make sure no spd-say is on the path we give
    assert.equal(fs.existsSync('/usr/bin/spd-say') || fs.existsSync('/bin/spd-say'), false, 'the machine has a real spd-say');
    const page = await servePage('/t/nospeech', speechPage());
    shell([`https://${PANEL_HOST}/t/nospeech`], { env });
    const r = await waitReport(page.marker);
    assert.equal(r.pong, false);
    assert.deepEqual(r.speak, { err: 'no tts backend' });
  });
});
