// The shell's end while a job still runs: with a catalogue .deb install
// waiting in a stand-in pkexec (25 s, as one waiting for the administrator
// would), the process ends about 2 s after its last window closes, or after
// the update's exit request, and the stand-in runs on by itself.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { control, inHarness, freshEnv, makeStub, waitFor } from '../../harness/lib.mjs';
import { REPORT_URL, useShells } from './shell-lib.mjs';
import { cataloguePage, serveFile } from '../tervik/catalogue-lib.mjs';

const shell = useShells();
// The runtime's grace for running work is 2 s; the rest is start-up of the
// clean-up and the test's own polling.
const ENDS_WITHIN_MS = 4500;
const PKEXEC_SECONDS = 25;
let counter = 0;

// The process's own end (its 'exit'), not the end of its output pipes, which
// the stand-in holds as long as it runs.
function exitOf(s) {
  return new Promise((resolve) => {
    if (s.proc.exitCode !== null || s.proc.signalCode !== null)
      resolve({ code: s.proc.exitCode, signal: s.proc.signalCode, at: Date.now() });
    else s.proc.once('exit', (code, signal) => resolve({ code, signal, at: Date.now() }));
  });
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// A fresh environment with a pkexec that writes its pid and waits; its output
// goes to a file of its own.
function stuckPkexec() {
  const env = freshEnv({ LANG: 'en_US.UTF-8' });
  const pidFile = path.join(env.HARNESS_STUB_DIR, 'pkexec.pid');
  const log = path.join(env.HARNESS_STUB_DIR, 'pkexec.out');
  makeStub(env, 'pkexec', { script: `exec >'${log}' 2>&1; echo $$ > '${pidFile}.tmp'; mv '${pidFile}.tmp' '${pidFile}'; sleep ${PKEXEC_SECONDS}` });
  const pid = async () => Number(await waitFor(() => fs.existsSync(pidFile) && fs.readFileSync(pidFile, 'utf8').trim(),
                                               { timeoutMs: 30000, message: 'the stand-in pkexec' }));
  return { env, pid };
}

// Starts the shell on a catalogue page that begins a .deb install (its
// pkexec waits), waits for the test's go, then runs `then`, in which
// /*REPORT*/ stands for the report that the test takes as the moment the end
// was asked for. Gives how the process ended, the milliseconds from that
// moment, the stand-in's pid and the environment.
async function installThen(then) {
  const { env, pid } = stuckPkexec();
  const n = ++counter;
  const marker = `exit-${process.pid}-${n}`;
  const deb = await serveFile(`/dl/exit-${process.pid}-${n}_1.0_amd64.deb`, Buffer.from('!<arch>\nfake\n'));
  const go = `/t/exit-go-${process.pid}-${n}`;
  const report = `await fetch(${JSON.stringify(REPORT_URL)}, { method: 'POST', body: JSON.stringify({ marker: ${JSON.stringify(marker)} }) });`;
  const page = await cataloguePage(`
    post({ op: 'install', key: 'tool', url: ${JSON.stringify(deb)} });
    await signal(${JSON.stringify(go)});
    const api = window.__RT__;
    ${then.replace('/*REPORT*/', report)}
  `);
  const s = shell([page.url], { env });
  const ended = exitOf(s);
  const pkexec = await pid();
  await control.addPage(go, 'go');
  await control.waitReport(`"marker":"${marker}"`, 20000);
  const asked = Date.now();
  const end = await ended;
  assert.deepEqual({ code: end.code, signal: end.signal }, { code: 0, signal: null }, s.stderr());
  assert.ok(alive(pkexec), 'the stand-in pkexec still runs after the shell has gone');
  return { ms: end.at - asked, stderr: s.stderr(), env };
}

describe('the end of the shell while a job runs', { skip: !inHarness && 'needs tests/harness/netns-run.sh' }, () => {
  before(() => control.reset());

  test('the last window closes while pkexec waits: the process ends within about 2 s, pkexec runs on', async () => {
    const { ms, stderr } = await installThen(`/*REPORT*/ await api.invoke('kelvo_window_ctl', { op: 'close' });`);
    assert.ok(ms < ENDS_WITHIN_MS, `the process stayed ${ms} ms after its window closed`);
    assert.match(stderr, /the event loop has ended; work still running is not waited for/);
  });

  test('an update started while pkexec waits: the shell ends within about 0.9 s + 2 s, pkexec and the installer run on', async () => {
    const started = `installer-${process.pid}.pid`;
    const installer = `#!/bin/sh\necho $$ > "$HOME/${started}"\nsleep 20\n`;
    const { ms, env } = await installThen(`
      await api.invoke('kelvo_update_begin', { filename: 'Shell-9.9.AppImage' });
      await api.invoke('kelvo_update_chunk', { data: ${JSON.stringify(Buffer.from(installer).toString('base64'))} });
      await api.invoke('kelvo_update_install', {});
      /*REPORT*/
    `);
    assert.ok(ms < 900 + ENDS_WITHIN_MS, `the shell ended ${ms} ms after the install`);
    const file = path.join(env.HOME, started);
    const installerPid = Number(await waitFor(() => fs.existsSync(file) && fs.readFileSync(file, 'utf8').trim(),
                                              { message: 'the installer' }));
    assert.ok(alive(installerPid), 'the installer still runs');
  });
});
