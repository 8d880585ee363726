// In the normal build the remote-desktop commands are closed: each answers
// "not the remote-desktop app" and starts nothing.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { control, inHarness, freshEnv, makeStub } from '../../harness/lib.mjs';
import { PANEL_HOST, probePage, servePage, waitReport, useShells } from '../shell/shell-lib.mjs';
import { RD_CALLS } from './remote-lib.mjs';

const shell = useShells();

describe('remote desktop in the normal build', { skip: !inHarness && 'needs tests/harness/netns-run.sh' }, () => {
  before(() => control.reset());

  test('each command answers "not the remote-desktop app" and runs nothing', async () => {
    const env = freshEnv({ LANG: 'en_US.UTF-8' });
    const systemctl = makeStub(env, 'systemctl');
    const pkexec = makeStub(env, 'pkexec');
    const page = await servePage('/t/rd-normal', probePage(RD_CALLS('a good password')));
    shell([`https://${PANEL_HOST}/t/rd-normal`], { env });
    const r = await waitReport(page.marker);
    const closed = { err: 'not the remote-desktop app' };
    for (const key of ['info', 'start', 'newPassword', 'short', 'quote', 'nul', 'good']) assert.deepEqual(r[key], closed, key);
    // The argument is read before the gate.
    assert.match(r.noPassword.err, /password/);
    assert.notEqual(r.noPassword.err, closed.err);
    assert.deepEqual(systemctl.calls(), []);
    assert.deepEqual(pkexec.calls(), []);
  });
});
