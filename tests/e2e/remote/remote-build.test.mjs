// The remote-desktop build controls the engine: with a stand-in engine in
// "engine/" beside a copy of the executable and recording stand-ins for
// systemctl and pkexec on the search path, each command runs its exact
// command line and answers as it should. Needs KELVO_REMOTE_SHELL_BIN (set
// by scripts/test-remote.sh).
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { control, inHarness, makeStub, waitFor } from '../../harness/lib.mjs';
import { REPORT_URL, probePage, servePage, waitReport } from '../shell/shell-lib.mjs';
import { REMOTE_SHELL_BIN, RD_PANEL_PATH, RD_CALLS, remoteInstall, remoteEnv, useRemoteShells } from './remote-lib.mjs';

const start = useRemoteShells();
const skip = (!inHarness && 'needs tests/harness/netns-run.sh') ||
  (!REMOTE_SHELL_BIN && 'needs the remote-desktop build (KELVO_REMOTE_SHELL_BIN, see scripts/test-remote.sh)');
const PASSWORD = 'p4ss w0rd; $(rm -rf ~) `x`';
const FRAMEWORK_ERROR = /password/;

// No engine may be installed on the machine itself for the "not installed" cases.
function machineHasEngine() {
  return ['/opt/kelvo-remote-desktop/kelvoremotedesktop', '/usr/bin/kelvoremotedesktop'].some((p) => fs.existsSync(p));
}

async function runPanel(install, env) {
  const page = await servePage(RD_PANEL_PATH, probePage(RD_CALLS(PASSWORD)));
  const shell = start(install.bin, env);
  const r = await waitReport(page.marker, 30000);
  return { r, shell };
}

describe('remote desktop in the remote-desktop build', { skip }, () => {
  before(() => control.reset());

  test('with an engine each command runs its exact command line', async () => {
    const env = remoteEnv();
    const systemctl = makeStub(env, 'systemctl', { exitCode: 5 });
    const pkexec = makeStub(env, 'pkexec', {
      script: 'printf "%s" "${APPDIR-unset}" > "$HARNESS_STUB_DIR/pkexec.appdir"; exit 126',
    });
    const install = remoteInstall(env, {
      engine: {
        stdout: 'Kelvo remote desktop 2.1\nstatus follows\n  {"service":true,"id":424242,"version":"2.1"}\n{"id":1}\n',
        exitCode: 3,
      },
    });
    const { r, shell } = await runPanel(install, env);

    // EngineInfo from the first JSON line, despite the exit status.
    assert.deepEqual(r.info, { ok: { service: true, id: 424242, version: '2.1', installed: true } });
    assert.deepEqual(r.start, { ok: null }, 'systemctl ran; its status is not looked at');
    assert.deepEqual(r.newPassword, { ok: null }, 'the new password stays with the engine');
    assert.match(r.noPassword.err, FRAMEWORK_ERROR);
    assert.match(r.numberPassword.err, FRAMEWORK_ERROR);
    assert.ok(!r.numberPassword.err.includes('12345678'), r.numberPassword.err);
    assert.deepEqual(r.short, { err: 'bad password' });
    assert.deepEqual(r.quote, { err: 'bad password' });
    assert.deepEqual(r.nul, { err: 'Invalid argument (os error 22)' }, 'a NUL passes the rule but cannot reach pkexec');
    assert.deepEqual(r.good, { ok: null }, 'pkexec ran; its status is not looked at');

    assert.deepEqual(install.calls(), [
      { args: ['--kelvo-info'], appdir: install.engineDir, stdin: '/dev/null' },
      { args: ['--kelvo-new-password'], appdir: install.engineDir, stdin: '/dev/null' },
    ]);
    assert.deepEqual(systemctl.calls(), [['--user', 'start', 'kelvo-remote-desktop.service']]);
    // The engine takes the password only on its command line: pkexec gets it
    // as one argument, without a shell and without APPDIR.
    assert.deepEqual(pkexec.calls(), [[install.enginePath, '--password', PASSWORD]]);
    assert.equal(fs.readFileSync(`${env.HARNESS_STUB_DIR}/pkexec.appdir`, 'utf8'), 'unset');

    await shell.kill();
    for (const text of [shell.stdout(), shell.stderr()]) assert.ok(!text.includes(PASSWORD), 'the password is never logged');
  });

  test('without an engine: "engine not installed", info says so, and the password rule comes first', async (t) => {
    if (machineHasEngine()) return t.skip('this machine has a remote-desktop engine installed');
    const env = remoteEnv();
    const systemctl = makeStub(env, 'systemctl');
    const pkexec = makeStub(env, 'pkexec');
    const install = remoteInstall(env);
    const { r } = await runPanel(install, env);
    assert.deepEqual(r.info, { ok: { installed: false } });
    assert.deepEqual(r.start, { ok: null }, 'the service start needs no engine');
    assert.deepEqual(r.newPassword, { err: 'engine not installed' });
    assert.deepEqual(r.short, { err: 'bad password' });
    assert.deepEqual(r.quote, { err: 'bad password' });
    assert.deepEqual(r.nul, { err: 'engine not installed' }, 'the engine is looked for before pkexec is started');
    assert.deepEqual(r.good, { err: 'engine not installed' });
    assert.deepEqual(systemctl.calls(), [['--user', 'start', 'kelvo-remote-desktop.service']]);
    assert.deepEqual(pkexec.calls(), []);
  });

  test('an engine that prints no service gets id null; missing programs answer the OS error', async () => {
    // Only the stand-in engine's folder and the stub folder: no systemctl, no pkexec.
    const env = remoteEnv();
    const install = remoteInstall(env, { engine: { stdout: 'booting\n{"service":"true","id":"abc"}\n', exitCode: 0 } });
    env.PATH = env.HARNESS_STUB_DIR;
    const { r } = await runPanel(install, env);
    assert.deepEqual(r.info, { ok: { service: 'true', id: null, installed: true } });
    assert.deepEqual(r.start, { err: 'No such file or directory (os error 2)' });
    assert.deepEqual(r.good, { err: 'No such file or directory (os error 2)' });
    assert.deepEqual(r.newPassword, { ok: null });
  });

  test('an engine that prints nothing is installed with id null', async () => {
    const env = remoteEnv();
    makeStub(env, 'systemctl');
    makeStub(env, 'pkexec');
    const install = remoteInstall(env, { engine: { stdout: '', exitCode: 1 } });
    const { r } = await runPanel(install, env);
    assert.deepEqual(r.info, { ok: { installed: true, id: null } });
  });

  test('an engine that leaves a child holding its output answers when it ends; a pkexec still waiting does not keep the closed shell', async () => {
    const env = remoteEnv();
    makeStub(env, 'systemctl');
    const pidFile = path.join(env.HARNESS_STUB_DIR, 'pkexec.pid');
    makeStub(env, 'pkexec', { script: `exec >/dev/null 2>&1; echo $$ > '${pidFile}.tmp'; mv '${pidFile}.tmp' '${pidFile}'; sleep 25` });
    const install = remoteInstall(env, { engine: { stdout: '{"service":true,"id":5}\n', backgroundSeconds: 8 } });
    const marker = `rd-exit-${process.pid}`;
    const go = `/t/rd-exit-go-${process.pid}`;
    const page = await servePage(RD_PANEL_PATH, probePage(`
      const t0 = performance.now();
      out.info = await call('kelvo_rd_info', {});
      out.infoMs = performance.now() - t0;
      call('kelvo_rd_set_password', { password: 'long enough' });
      for (;;) {
        try { if ((await fetch(${JSON.stringify(go)}, { cache: 'no-store' })).ok) break; } catch (e) { /* not yet */ }
        await new Promise((r) => setTimeout(r, 50));
      }
      await fetch(${JSON.stringify(REPORT_URL)}, { method: 'POST', body: JSON.stringify({ marker: ${JSON.stringify(marker)}, info: out.info, infoMs: out.infoMs }) });
      await call('kelvo_window_ctl', { op: 'close' });
    `));
    const shell = start(install.bin, env);
    const ended = new Promise((resolve) => shell.proc.once('exit', (code, signal) => resolve({ code, signal, at: Date.now() })));
    const pkexec = Number(await waitFor(() => fs.existsSync(pidFile) && fs.readFileSync(pidFile, 'utf8').trim(),
                                        { timeoutMs: 30000, message: 'the stand-in pkexec' }));
    await control.addPage(go, 'go');
    const r = await waitReport(marker, 20000);
    const closing = Date.now();
    assert.deepEqual(r.info, { ok: { service: true, id: 5, installed: true } });
    assert.ok(r.infoMs < 4000, `kelvo_rd_info waited ${r.infoMs} ms for the engine's background child`);
    const end = await ended;
    assert.deepEqual({ code: end.code, signal: end.signal }, { code: 0, signal: null }, shell.stderr());
    assert.ok(end.at - closing < 4500, `the shell stayed ${end.at - closing} ms after its window closed`);
    process.kill(pkexec, 0);  // throws when it has gone
  });
});
